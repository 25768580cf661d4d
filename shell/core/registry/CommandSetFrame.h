// The frame every command set's constructor and destructor follow: a gate by support level or
// profile bit, the set's string package, its commands and its built-in aliases.
#pragma once

#include "commonlib/hii/PackageList.h"
#include "shell/core/registry/CommandRegistry.h"

// The profiles this build offers (bit 0 Driver1, 1 Debug1, 2 Install1, 3 network1).
inline constexpr UINT32 kShellProfileMask = 0xFF;

struct CommandDefinition {
  const CHAR16 *Name;
  CommandHandler Handler;
  BOOLEAN CanAffectLastError;
  UINT16 HelpStringId;
};

struct AliasDefinition {
  const CHAR16 *CommandText;
  const CHAR16 *Alias;
};

struct CommandSetDefinition {
  // A level set: the support level it needs (1 to 3), with an empty Profile. A profile set:
  // level 0, its ProfileBit of the mask, and its profile name ("Driver1", ...).
  UINT32 Level;
  UINT32 ProfileBit;
  const CHAR16 *Profile;
  const EFI_GUID *PackageListGuid;
  const HiiPackageBlock *Strings;
  ManNameGetter GetManName;
  const CommandDefinition *Commands; // ends with a NULL Name
  const AliasDefinition *Aliases;    // ends with a NULL Alias; may be NULL
  // The level 1 set gives its help ids only at support level 3.
  BOOLEAN HelpOnlyWhenInteractive;
};

// The set's constructor: does nothing (EFI_SUCCESS) when the set is gated out; otherwise
// publishes its strings for the shell's image handle into *HiiHandle (EFI_DEVICE_ERROR when that
// fails, and nothing is registered), then registers its commands and aliases.
EFI_STATUS ConstructCommandSet(const CommandSetDefinition &Set, EFI_HII_HANDLE *HiiHandle);

// The set's destructor: withdraws its strings when they were published.
EFI_STATUS DestructCommandSet(EFI_HII_HANDLE *HiiHandle);
