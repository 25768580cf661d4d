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

// Prints string StringId of a set's package HiiHandle at the cursor.
template <typename... Values>
EFI_STATUS PrintSetString(EFI_HII_HANDLE HiiHandle, UINTN StringId, Values... Arguments) {
  return PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, HiiHandle, StringId,
                          Arguments...);
}
// The same from column 0 of the cursor's row.
template <typename... Values>
EFI_STATUS PrintSetStringAtLineStart(EFI_HII_HANDLE HiiHandle, UINTN StringId,
                                     Values... Arguments) {
  return PrintHiiStringAt(0, CursorRowOrCurrent(), nullptr, HiiHandle, StringId, Arguments...);
}

// A handler's parsed arguments, freed when it returns.
struct CommandArguments {
  ListLink *List = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The argument the parser refused as an unknown flag (pool, owned here); NULL otherwise.
  CHAR16 *Problem = nullptr;

  CommandArguments() = default;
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
