// Variable rule entries and their submission to the variable rules protocol.
#include "commonlib/loadoption/VariableRule.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/strings/WideString.h"

// Packs a variable name and the limits set on it into one pool block, a fixed header with the name
// directly behind it, and hands such blocks to the variable rules protocol. Submission builds the
// entry, registers it and releases it whatever the registration returns, so there the entry lives
// only for the call.
EFI_STATUS BuildVariableRuleEntry(const EFI_GUID *VendorGuid, const CHAR16 *Name16,
                                  UINT32 MinimumSize, UINT32 MaximumSize, UINT32 RequiredAttributes,
                                  UINT32 ForbiddenAttributes, UINT8 LockKind,
                                  VariableRuleEntry **Entry) {
  if (VendorGuid == nullptr || Entry == nullptr ||
      LockKind > VARIABLE_RULE_LOCK_ON_VARIABLE_STATE) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN NameSize = MeasureWideStringBounded(Name16, 0xFFFF);
  UINTN Size = sizeof(VariableRuleEntry) + NameSize;
  // The total is stored through a UINT16 cast below, which would cut a larger one: 0x10002 would
  // become 2.
  if (Size > 0xFFFF) {
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *New = static_cast<VariableRuleEntry *>(ObtainZeroedPool(Size));
  if (New == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  New->Version = VARIABLE_RULE_ENTRY_VERSION;
  New->Size = UINT16(Size);
  New->NameOffset = UINT16(sizeof(VariableRuleEntry));
  AssignGuid(&New->VendorGuid, VendorGuid);
  New->MinimumSize = MinimumSize;
  New->MaximumSize = MaximumSize == 0 ? VARIABLE_RULE_NO_MAXIMUM_SIZE : MaximumSize;
  New->RequiredAttributes = RequiredAttributes;
  New->ForbiddenAttributes = ForbiddenAttributes;
  New->LockKind = LockKind;
  // Without a name the entry is the header alone, and NameOffset then equals Size.
  if (NameSize != 0) {
    MoveBytes(reinterpret_cast<UINT8 *>(New) + sizeof(VariableRuleEntry), Name16, NameSize);
  }
  *Entry = New;
  return EFI_SUCCESS;
}

EFI_STATUS SubmitVariableRule(VARIABLE_RULES_PROTOCOL *RulesProtocol, const EFI_GUID *VendorGuid,
                              const CHAR16 *Name16, UINT32 MinimumSize, UINT32 MaximumSize,
                              UINT32 RequiredAttributes, UINT32 ForbiddenAttributes,
                              UINT8 LockKind) {
  if (RulesProtocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VariableRuleEntry *Entry = nullptr;
  EFI_STATUS Status =
      BuildVariableRuleEntry(VendorGuid, Name16, MinimumSize, MaximumSize, RequiredAttributes,
                             ForbiddenAttributes, LockKind, &Entry);
  // A failed build leaves Entry NULL, so there is nothing to release on this path.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RulesProtocol->RegisterRule(Entry);
  // The release comes before the status is returned, so a refused rule does not leak its entry.
  ReleasePool(Entry);
  return Status;
}
