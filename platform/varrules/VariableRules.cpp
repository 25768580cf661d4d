// Variable rules: registration, validation of entries and the check on variable writes.
#include "platform/varrules/VariableRules.h"

#include "platform/runtime/RuntimeServices.h"
#include "uefi/protocol/VariableRules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

// A decoded entry. WholeNamespace is set when the entry had no name; Name is then empty and the
// rule covers every variable under Guid. Otherwise Name is stored without its NUL.
struct Rule {
  EFI_GUID Guid;
  bool WholeNamespace;
  std::u16string Name;
  UINT32 MinimumSize, MaximumSize, RequiredAttributes, ForbiddenAttributes;
  UINT8 LockKind;
};

std::vector<Rule> &Rules() {
  static std::vector<Rule> R;
  return R;
}

// Reads the entry (unaligned, Size bytes) into a rule; an error status when it is malformed.
EFI_STATUS DecodeEntry(const VariableRuleEntry *Entry, Rule &Out) {
  VariableRuleEntry Head;
  // The fixed part is copied to an aligned local before any field is read.
  std::memcpy(&Head, Entry, sizeof(Head));
  // Checked before the other fields, whose meaning depends on the version.
  if (Head.Version != VARIABLE_RULE_ENTRY_VERSION) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  // NameOffset may equal Size, which means no name, but never exceed it, or the subtraction below
  // would wrap. An attribute both required and forbidden could never be satisfied, so it is
  // refused too.
  if (Head.Size < sizeof(VariableRuleEntry) || Head.NameOffset < sizeof(VariableRuleEntry) ||
      Head.NameOffset > Head.Size || Head.MinimumSize > Head.MaximumSize ||
      (Head.RequiredAttributes & Head.ForbiddenAttributes) != 0 ||
      Head.LockKind > VARIABLE_RULE_LOCK_ON_VARIABLE_STATE) {
    return EFI_INVALID_PARAMETER;
  }
  if (Head.LockKind == VARIABLE_RULE_LOCK_ON_VARIABLE_STATE) {
    return EFI_UNSUPPORTED;
  }
  size_t NameBytes = Head.Size - Head.NameOffset;
  Out = Rule{Head.VendorGuid,          NameBytes == 0,   {},
             Head.MinimumSize,         Head.MaximumSize, Head.RequiredAttributes,
             Head.ForbiddenAttributes, Head.LockKind};
  if (NameBytes == 0) {
    return EFI_SUCCESS;
  }
  // A name is UCS-2 with exactly one NUL, at its end.
  if (NameBytes % 2 != 0 || NameBytes < 4) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Name(NameBytes / 2, u'\0');
  std::memcpy(Name.data(), reinterpret_cast<const char *>(Entry) + Head.NameOffset, NameBytes);
  // The first NUL found must be the last unit: for "Boot" that is index 4 of 5. This refuses both
  // a missing NUL and one in the middle.
  if (Name.back() != 0 || Name.find(u'\0') != Name.size() - 1) {
    return EFI_INVALID_PARAMETER;
  }
  Name.pop_back();
  Out.Name = std::move(Name);
  return EFI_SUCCESS;
}

// Rules can't be switched off here, which agrees with AreRulesDisabled reporting FALSE.
EFI_STATUS EFIAPI DisableRules() {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI AreRulesDisabled(BOOLEAN *State) {
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *State = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterRule(const VariableRuleEntry *Entry) {
  if (Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Rule New;
  if (EFI_STATUS Status = DecodeEntry(Entry, New); EFI_ERROR(Status)) {
    return Status;
  }
  // A second rule for the same target is refused, not merged. A rule for a whole namespace and one
  // for a name within it are different targets and can stand together.
  for (const Rule &Old : Rules()) {
    if (Old.Guid == New.Guid && Old.WholeNamespace == New.WholeNamespace && Old.Name == New.Name) {
      return EFI_ALREADY_STARTED;
    }
  }
  Rules().push_back(std::move(New));
  return EFI_SUCCESS;
}

// Every matching rule must allow the write, and the first one that objects decides the status.
// With no match the write is allowed.
EFI_STATUS CheckWrite(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize,
                      bool Exists) {
  // An append of zero bytes isn't a deletion, so it goes through the size and attribute tests
  // below.
  bool Delete = Attributes == 0 || (DataSize == 0 && (Attributes & EFI_VARIABLE_APPEND_WRITE) == 0);
  std::u16string_view Wanted(Name);
  for (const Rule &R : Rules()) {
    if (!(R.Guid == Guid) || (!R.WholeNamespace && R.Name != Wanted)) {
      continue;
    }
    // Comes before the deletion test, so a locked variable can't be deleted either. One that
    // doesn't exist yet can still be created.
    if (R.LockKind == VARIABLE_RULE_LOCK_NOW && Exists) {
      return EFI_WRITE_PROTECTED;
    }
    if (Delete) {
      continue;
    }
    if (DataSize < R.MinimumSize || DataSize > R.MaximumSize ||
        (Attributes & R.RequiredAttributes) != R.RequiredAttributes ||
        (Attributes & R.ForbiddenAttributes) != 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

VARIABLE_RULES_PROTOCOL gProtocol = {
    .Revision = VARIABLE_RULES_PROTOCOL_REVISION,
    .DisableRules = DisableRules,
    .AreRulesDisabled = AreRulesDisabled,
    .RegisterRule = RegisterRule,
};

} // namespace

void InstallVariableRules(Platform &P) {
  // Rules belong to one platform, and those of a previous one must not restrict the new one.
  Rules().clear();
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(P.BootServices.InstallProtocolInterface(&Handle, &VARIABLE_RULES_PROTOCOL_GUID,
                                                        EFI_NATIVE_INTERFACE, &gProtocol))) {
    std::fprintf(stderr, "fwrun: variable rules: the protocol cannot be installed\n");
    std::exit(2);
  }
  // From here on the runtime services can consult the rules on variable writes.
  SetVariableWriteCheck(CheckWrite);
}

} // namespace platform
