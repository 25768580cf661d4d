// The frame the three command sets share: their help file, the registration of a level set, and
// the start of a handler with the parsed arguments it frees on every exit.
#pragma once

#include "commonlib/hii/PackageList.h"
#include "shell/core/registry/CommandSetFrame.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/options/OptionParser.h"
#include "uefi/Hii.h"
#include "uefi/protocol/Shell.h"

// The help file of every command of the level sets.
const CHAR16 *EFIAPI GetShellCommandsManName();

// The constructor of the level set Level (1 to 3): its string package Strings under
// PackageListGuid, its Commands and Aliases (NULL for none), published into *HiiHandle as
// ConstructCommandSet does. HelpOnlyWhenInteractive as CommandSetDefinition has it.
EFI_STATUS ConstructLevelCommandSet(UINT32 Level, const EFI_GUID *PackageListGuid,
                                    const UINT8 *Strings, const CommandDefinition *Commands,
                                    const AliasDefinition *Aliases, EFI_HII_HANDLE *HiiHandle,
                                    BOOLEAN HelpOnlyWhenInteractive = FALSE);

// The cursor's row on the console, or CurrentPosition when the console has no mode.
INTN CursorRowOrCurrent();

// A format string of a set's package in the platform's language. While a command's arguments
// are live (see CommandArguments) each string is fetched once and kept until the command ends,
// so a command that prints a line per entry does not look its formats up per entry; otherwise
// the string is this object's and goes with it.
class SetString {
public:
  SetString(EFI_HII_HANDLE HiiHandle, UINTN StringId);
  SetString(const SetString &) = delete;
  SetString &operator=(const SetString &) = delete;
  ~SetString();
  // NULL when the string is missing.
  const CHAR16 *Text() const { return Kept != nullptr ? Kept : Owned; }

private:
  const CHAR16 *Kept = nullptr;
  CHAR16 *Owned = nullptr; // pool
};

// Prints string StringId of a set's package HiiHandle at the cursor (EFI_DEVICE_ERROR when
// missing).
template <typename... Values>
EFI_STATUS PrintSetString(EFI_HII_HANDLE HiiHandle, UINTN StringId, Values... Arguments) {
  SetString Format(HiiHandle, StringId);
  if (Format.Text() == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  return PrintFormattedAt(CurrentPosition, CurrentPosition, Format.Text(), Arguments...);
}
// The same from column 0 of the cursor's row.
template <typename... Values>
EFI_STATUS PrintSetStringAtLineStart(EFI_HII_HANDLE HiiHandle, UINTN StringId,
                                     Values... Arguments) {
  SetString Format(HiiHandle, StringId);
  if (Format.Text() == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  return PrintFormattedAt(0, CursorRowOrCurrent(), Format.Text(), Arguments...);
}

// A handler's parsed arguments, freed when it returns.
struct CommandArguments {
  ListLink *List = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The argument the parser refused as an unknown flag (pool, owned here); NULL otherwise.
  CHAR16 *Problem = nullptr;

  // The set strings fetched while any command's arguments are live are kept until the last
  // of them goes.
  CommandArguments();
  CommandArguments(const CommandArguments &) = delete;
  CommandArguments &operator=(const CommandArguments &) = delete;
  ~CommandArguments();

  BOOLEAN Has(const CHAR16 *Name) const { return HasOption(List, Name); }
  const CHAR16 *Value(const CHAR16 *Name) const { return GetOptionValue(List, Name); }
  const CHAR16 *Positional(UINTN Index) const { return GetPositionalArgument(List, Index); }
  // The positional arguments, the command name included.
  UINTN Count() const { return CountPositionalArguments(List); }
};

// Where a set's messages come from: its package and its unknown-flag message (Command, Problem).
struct CommandSetStrings {
  const EFI_HII_HANDLE *HiiHandle;
  EFI_STRING_ID ProblemId;
};

// Parses the running command's arguments against Table into Arguments, with page break and
// AllowNumbers as the option parser takes them. FALSE when the command ends here with
// Arguments.Result: an unknown option-like argument prints the set's message naming Command
// (SHELL_INVALID_PARAMETER); any other parser failure leaves Result as it is.
BOOLEAN ParseCommandArguments(const CHAR16 *Command, const OptionDefinition *Table,
                              BOOLEAN PageBreak, BOOLEAN AllowNumbers,
                              const CommandSetStrings &Strings, CommandArguments &Arguments);

// The start of a level 2 or 3 handler: rebinds the shell interfaces (a failure ends the command
// with its status as Result), binds the collation when WithCollation, then parses the arguments
// with page break as ParseCommandArguments does.
BOOLEAN StartCommand(const CHAR16 *Command, const OptionDefinition *Table, BOOLEAN WithCollation,
                     BOOLEAN AllowNumbers, const CommandSetStrings &Strings,
                     CommandArguments &Arguments);
