// The command-set constructor and destructor frame.
#include "shell/core/registry/CommandSetFrame.h"

#include "commonlib/pool/ServiceTables.h"

namespace {

// Registers a whole command set from a constant table if its support level or profile bit lets it
// in. The strings are published first because each command stores the resulting HII handle for its
// help text. That handle also tells the destructor whether there is anything to withdraw; the
// commands themselves stay in the registry.
bool IsGatedIn(const CommandSetDefinition &Set) {
  if (Set.Level != 0) {
    return kShellSupportLevel >= Set.Level;
  }
  return (kShellProfileMask & (1u << Set.ProfileBit)) != 0;
}

} // namespace

EFI_STATUS ConstructCommandSet(const CommandSetDefinition &Set, EFI_HII_HANDLE *HiiHandle) {
  *HiiHandle = nullptr;
  if (!IsGatedIn(Set)) {
    return EFI_SUCCESS;
  }
  *HiiHandle = PublishHiiPackageList(Set.PackageListGuid, ModuleImageHandle, Set.Strings,
                                     static_cast<const HiiPackageBlock *>(nullptr));
  if (*HiiHandle == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  const CHAR16 *Profile = Set.Level != 0 ? u"" : Set.Profile;
  bool GiveHelp = !Set.HelpOnlyWhenInteractive || kShellSupportLevel >= 3;
  for (const CommandDefinition *Command = Set.Commands; Command->Name != nullptr; ++Command) {
    // The result is ignored: a command whose name is taken is skipped and the rest still register.
    // Profile sets pass level 0, which clears the registry's level check.
    AddCommandToRegistry(Command->Name, Command->Handler, Set.GetManName, Set.Level, Profile,
                         Command->CanAffectLastError, *HiiHandle,
                         GiveHelp ? Command->HelpStringId : 0);
  }
  for (const AliasDefinition *Alias = Set.Aliases; Alias != nullptr && Alias->Alias != nullptr;
       ++Alias) {
    AddBuiltInAlias(Alias->CommandText, Alias->Alias);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DestructCommandSet(EFI_HII_HANDLE *HiiHandle) {
  if (*HiiHandle == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = WithdrawHiiPackageList(*HiiHandle);
  *HiiHandle = nullptr;
  return Status;
}
