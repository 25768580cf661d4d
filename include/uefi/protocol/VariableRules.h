// The variable rules protocol: rules that the platform's variable service enforces on the
// writes of one variable (or of every variable of a vendor GUID), registered as entries.
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID VARIABLE_RULES_PROTOCOL_GUID = {
    0x81d1675c, 0x86f6, 0x48df, {0xbd, 0x95, 0x9a, 0x6e, 0x4f, 0x09, 0x25, 0xc3}};
inline constexpr UINT64 VARIABLE_RULES_PROTOCOL_REVISION = 0x10000;

inline constexpr UINT32 VARIABLE_RULE_ENTRY_VERSION = 0x10000;
inline constexpr UINT32 VARIABLE_RULE_NO_MAXIMUM_SIZE = 0xFFFFFFFF;

// Lock kinds. How the platform honours each is its own (the hosted one: see platform/varrules).
inline constexpr UINT8 VARIABLE_RULE_NO_LOCK = 0;
inline constexpr UINT8 VARIABLE_RULE_LOCK_NOW = 1;
inline constexpr UINT8 VARIABLE_RULE_LOCK_ON_VARIABLE_STATE = 2;

// One rule, little-endian and unaligned; the UCS-2 name with its NUL follows at NameOffset, and
// is absent (Size == NameOffset) for a rule that covers every variable of VendorGuid.
#pragma pack(push, 1)
struct VariableRuleEntry {
  UINT32 Version;
  UINT16 Size;
  UINT16 NameOffset;
  EFI_GUID VendorGuid;
  UINT32 MinimumSize;
  UINT32 MaximumSize;
  UINT32 RequiredAttributes;
  UINT32 ForbiddenAttributes;
  UINT8 LockKind;
  UINT8 Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(VariableRuleEntry) == 44);
static_assert(__builtin_offsetof(VariableRuleEntry, VendorGuid) == 8);
static_assert(__builtin_offsetof(VariableRuleEntry, LockKind) == 40);

using VARIABLE_RULES_DISABLE = EFI_STATUS(EFIAPI *)();
using VARIABLE_RULES_IS_DISABLED = EFI_STATUS(EFIAPI *)(BOOLEAN *State);
using VARIABLE_RULES_REGISTER = EFI_STATUS(EFIAPI *)(const VariableRuleEntry *Entry);

struct VARIABLE_RULES_PROTOCOL {
  UINT64 Revision;
  VARIABLE_RULES_DISABLE DisableRules;
  VARIABLE_RULES_IS_DISABLED AreRulesDisabled;
  VARIABLE_RULES_REGISTER RegisterRule;
};
