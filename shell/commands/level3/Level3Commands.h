// The level 3 command set: its constructor and destructor, the handlers of its commands and
// the start every handler shares.
#pragma once

#include "commonlib/memory/List.h"
#include "shell/commands/common/CommandStart.h"
#include "uefi/Hii.h"
#include "uefi/protocol/Shell.h"

// The set's string package; NULL while the set is not constructed.
extern EFI_HII_HANDLE gLevel3HiiHandle;

// Set constructor and destructor.
EFI_STATUS EFIAPI RegisterLevel3Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UnregisterLevel3Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

SHELL_STATUS EFIAPI TypeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TouchCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VerCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI AliasCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ClsCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EchoCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PauseCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GetMtcCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI HelpCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// help's sorted name list: Name (NULL and empty names are ignored) joins the NUL-terminated
// names in *Buffer in collation order, after the names equal to it; *Size counts the names'
// bytes. The buffer always ends with an empty name; the caller frees it.
void AddSortedName(CHAR16 **Buffer, UINTN *Size, const CHAR16 *Name);
// Adds the name of every command of the registry list Head.
void AddRegisteredNames(CHAR16 **Buffer, UINTN *Size, const ListLink *Head);
// Prints the help of the dynamic commands that match Name or the command text of the alias
// Name, reporting each failure. EFI_SUCCESS when some help was printed, else the last failure,
// EFI_NOT_FOUND when none matched.
EFI_STATUS PrintDynamicCommandHelp(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN Brief);

// Rebinds the shell interfaces (and with WithCollation the Unicode collation), then parses the
// command's arguments against Table with automatic page break. FALSE when the command ends at
// once with Arguments.Result: an unknown option-like argument (its message printed,
// SHELL_INVALID_PARAMETER) or any other parser failure (SHELL_SUCCESS).
BOOLEAN StartLevel3Command(const CHAR16 *Command, const OptionDefinition *Table,
                           BOOLEAN WithCollation, BOOLEAN AllowNumbers,
                           CommandArguments &Arguments);

// Prints string StringId of the set at the cursor.
template <typename... Values> EFI_STATUS PrintLevel3(UINTN StringId, Values... Arguments) {
  return PrintSetString(gLevel3HiiHandle, StringId, Arguments...);
}
// The same from column 0 of the cursor's row.
template <typename... Values>
EFI_STATUS PrintLevel3AtLineStart(UINTN StringId, Values... Arguments) {
  return PrintSetStringAtLineStart(gLevel3HiiHandle, StringId, Arguments...);
}
