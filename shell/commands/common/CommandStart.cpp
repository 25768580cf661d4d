// The frame the three command sets share.
#include "shell/commands/common/CommandStart.h"

#include "commonlib/hii/HiiStrings.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "uefi/protocol/SimpleText.h"

// Gives shell commands a common start: a command creates a CommandArguments, calls StartCommand
// and goes on only if that returns TRUE. StartCommand rebinds the shell interfaces, binds
// collation if asked and parses the options. While at least one CommandArguments is alive,
// SetString shares looked-up texts through a small ring of slots, and the last one to be destroyed
// empties it.
const CHAR16 *EFIAPI GetShellCommandsManName() {
  return u"ShellCommands";
}

EFI_STATUS ConstructLevelCommandSet(UINT32 Level, const EFI_GUID *PackageListGuid,
                                    const UINT8 *Strings, const CommandDefinition *Commands,
                                    const AliasDefinition *Aliases, EFI_HII_HANDLE *HiiHandle,
                                    BOOLEAN HelpOnlyWhenInteractive) {
  const CommandSetDefinition Set = {
      .Level = Level,
      .ProfileBit = 0,
      .Profile = u"",
      .PackageListGuid = PackageListGuid,
      .Strings = reinterpret_cast<const HiiPackageBlock *>(Strings),
      .GetManName = GetShellCommandsManName,
      .Commands = Commands,
      .Aliases = Aliases,
      .HelpOnlyWhenInteractive = HelpOnlyWhenInteractive,
  };
  return ConstructCommandSet(Set, HiiHandle);
}

INTN CursorRowOrCurrent() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  // ConOut or its Mode can be null; CurrentPosition then stands in for a row number.
  return Out != nullptr && Out->Mode != nullptr ? Out->Mode->CursorRow : CurrentPosition;
}

namespace {

// Format strings fetched during the running command: a few slots reused in turn. A slot is
// reused only after 16 other strings, and a SetString lives for one print, so none is freed
// while in use.
struct KeptString {
  EFI_HII_HANDLE HiiHandle;
  UINTN StringId;
  CHAR16 *Text; // pool
};
constexpr UINTN kKeptStrings = 16;
KeptString gKept[kKeptStrings];
UINTN gNextKept;
UINTN gLiveCommands; // CommandArguments alive

// Frees texts that a SetString may still point to, so it is run only once no CommandArguments is
// left.
void ForgetKeptStrings() {
  for (KeptString &K : gKept) {
    if (K.Text != nullptr) {
      ReleasePool(K.Text);
    }
    K = {};
  }
  gNextKept = 0;
}

} // namespace

SetString::SetString(EFI_HII_HANDLE HiiHandle, UINTN StringId) {
  // Outside a command nothing would come along to empty the slots, so the text is owned by this
  // object and freed with it.
  if (gLiveCommands == 0) {
    Owned = LookUpHiiString(HiiHandle, EFI_STRING_ID(StringId), nullptr);
    return;
  }
  for (const KeptString &K : gKept) {
    // Both parts must match, because a string id has meaning only within its own package list.
    if (K.Text != nullptr && K.HiiHandle == HiiHandle && K.StringId == StringId) {
      Kept = K.Text;
      return;
    }
  }
  CHAR16 *Text = LookUpHiiString(HiiHandle, EFI_STRING_ID(StringId), nullptr);
  // A failed lookup takes no slot, so the next request for the same string tries again.
  if (Text == nullptr) {
    return;
  }
  KeptString &Slot = gKept[gNextKept];
  // Slots are taken in a circle: after slot 15 comes (15 + 1) % 16 = 0, so the seventeenth
  // different string replaces the first.
  gNextKept = (gNextKept + 1) % kKeptStrings;
  if (Slot.Text != nullptr) {
    ReleasePool(Slot.Text);
  }
  Slot = {HiiHandle, StringId, Text};
  Kept = Text;
}

SetString::~SetString() {
  // Text held through Kept belongs to its slot and must not be released here.
  if (Owned != nullptr) {
    ReleasePool(Owned);
  }
}

CommandArguments::CommandArguments() {
  ++gLiveCommands;
}

CommandArguments::~CommandArguments() {
  FreeParsedOptions(List);
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  // Commands can nest: when an inner one ends the count goes from 2 to 1 and the outer one's
  // strings stay.
  if (--gLiveCommands == 0) {
    ForgetKeptStrings();
  }
}

BOOLEAN ParseCommandArguments(const CHAR16 *Command, const OptionDefinition *Table,
                              BOOLEAN PageBreak, BOOLEAN AllowNumbers,
                              const CommandSetStrings &Strings, CommandArguments &Arguments) {
  EFI_STATUS Status = ParseArgumentsAgainstTable(Table, &Arguments.List, &Arguments.Problem,
                                                 PageBreak, AllowNumbers);
  if (!EFI_ERROR(Status)) {
    return TRUE;
  }
  // Only this status together with a named problem prints a message and sets Result. After other
  // errors Result keeps the value it had.
  if (Status == EFI_VOLUME_CORRUPTED && Arguments.Problem != nullptr) {
    PrintSetString(*Strings.HiiHandle, Strings.ProblemId, Command, Arguments.Problem);
    Arguments.Result = SHELL_INVALID_PARAMETER;
  }
  return FALSE;
}

BOOLEAN StartCommand(const CHAR16 *Command, const OptionDefinition *Table, BOOLEAN WithCollation,
                     BOOLEAN AllowNumbers, const CommandSetStrings &Strings,
                     CommandArguments &Arguments) {
  EFI_STATUS Status = RebindShellInterfaces();
  if (EFI_ERROR(Status)) {
    // The top bit marks an EFI error and is removed for the shell's own code: EFI_NOT_FOUND
    // becomes 0xE.
    Arguments.Result = SHELL_STATUS(Status & ~MAX_BIT);
    return FALSE;
  }
  if (WithCollation) {
    BindUnicodeCollation();
  }
  // Page breaks are always allowed on this path; a command that wants otherwise can call
  // ParseCommandArguments itself.
  return ParseCommandArguments(Command, Table, TRUE, AllowNumbers, Strings, Arguments);
}
