// The level 1 command set: the script commands, their set frame and the helpers they share.
#pragma once

#include "shell/commands/common/CommandStart.h"
#include "shell/commands/level1/Level1Strings.h"
#include "uefi/protocol/Shell.h"

struct RunningScript;

// The set's string package, published by the constructor, withdrawn by the destructor.
extern EFI_HII_HANDLE gLevel1HiiHandle;

// The set's constructor and destructor, run from the image's constructor list.
EFI_STATUS EFIAPI RegisterLevel1Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UnregisterLevel1Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

SHELL_STATUS EFIAPI RunStall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RunFor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RunGoto(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RunIf(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RunShift(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RunExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RunElse(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RunEndif(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RunEndfor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints string Id of the set's package at the cursor, formatted with Arguments.
template <typename... Types> void PrintLevel1Message(EFI_STRING_ID Id, Types... Arguments) {
  PrintSetString(gLevel1HiiHandle, Id, Arguments...);
}

// The start of every handler: the shell-wide collation bound and, with Rebind, the shell
// interfaces bound again for this command.
void PrepareLevel1Command(BOOLEAN Rebind);

// TRUE while the shell runs a script.
BOOLEAN IsScriptActive();

// Parses the command's arguments against Table into Arguments. FALSE when the command ends here,
// with Arguments.Result its status: an unknown option-like argument is reported as Command's
// unknown flag (SHELL_INVALID_PARAMETER); any other parser failure ends the command quietly
// (SHELL_SUCCESS).
BOOLEAN ParseLevel1Arguments(const CHAR16 *Command, const OptionDefinition *Table,
                             CommandArguments &Arguments);

// The first word of a script line's Text: leading blanks and tabs skipped, up to the first blank
// (its length goes to *Length). No copy is made: the word points into Text.
const CHAR16 *FindFirstWord(const CHAR16 *Text, UINTN *Length);

// Whether the Length characters at Text (no NUL among them) equal Keyword without case, as the
// collation's StriColl of a copy of them would say. ASCII text is folded here, without a copy;
// *CopyFailed (when given) tells that other text needed a copy that could not be made.
BOOLEAN MatchesWithoutCase(const CHAR16 *Text, UINTN Length, const CHAR16 *Keyword,
                           BOOLEAN *CopyFailed = nullptr);

// TRUE when A and B are ASCII and differ once folded: texts that begin with them are not equal
// without case. (Every collation folds ASCII letters alike and compares position by position.)
inline BOOLEAN DifferAsAscii(CHAR16 A, CHAR16 B) {
  auto Fold = [](CHAR16 Char) {
    return (Char >= u'a' && Char <= u'z') ? CHAR16(Char - 0x20) : Char;
  };
  return A < 0x80 && B < 0x80 && Fold(A) != Fold(B);
}

// StriColl(A, B) == 0, with ASCII text folded here instead of in the collation.
BOOLEAN SameTextWithoutCase(const CHAR16 *A, const CHAR16 *B);
inline BOOLEAN SameWithoutCase(const CHAR16 *A, const CHAR16 *B) {
  return !DifferAsAscii(A[0], B[0]) && SameTextWithoutCase(A, B);
}

// The current line's number, for messages; 0 when the script has none.
INT32 CurrentLineNumber(const RunningScript *Script);
