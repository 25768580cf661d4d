// The level 2 command set (file and system commands): its frame, the handlers it registers and
// the start every handler shares.
#pragma once

#include "commonlib/pool/PoolPointer.h"
#include "shell/commands/common/CommandStart.h"
#include "shell/core/support/options/OptionParser.h"
#include "uefi/Hii.h"
#include "uefi/protocol/Shell.h"

// The set's package list, NULL until the constructor has published it.
extern EFI_HII_HANDLE Level2HiiHandle;

// Library constructor: at support level 2 or above publishes the set's strings on the shell's
// image handle and registers its commands and their built-in aliases. EFI_DEVICE_ERROR (and
// nothing registered) when the strings cannot be published.
EFI_STATUS EFIAPI RegisterLevel2Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Library destructor: withdraws the strings; always EFI_SUCCESS.
EFI_STATUS EFIAPI UnloadLevel2Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

SHELL_STATUS EFIAPI CpCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MvCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CdCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MkdirCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI AttribCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VolCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI RmCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LsCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ParseCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MapCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// System commands.
SHELL_STATUS EFIAPI LoadCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ResetCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Prints every shell variable as name = value; SHELL_SUCCESS.
SHELL_STATUS ListShellVariables();
// Loads and starts the driver in FileName, then connects every controller when Connect.
// EFI_INVALID_PARAMETER when the name has no device path or the image is not a driver (it is
// unloaded); otherwise the status of loading, starting or connecting.
EFI_STATUS LoadDriverImage(const CHAR16 *FileName, BOOLEAN Connect);
// Connects every handle recursively, results ignored; fails only when the handles cannot be
// listed.
EFI_STATUS ConnectAllControllers();

// Copies one file, or a directory with its contents, from SourcePath to DestinationPath; the
// messages begin with CommandName. *AnswerSlot keeps an overwrite answer of "all" or "cancel"
// for the rest of the walk of whoever owns the slot. Quiet overwrites without asking.
SHELL_STATUS CopySingleItem(const CHAR16 *SourcePath, const CHAR16 *DestinationPath,
                            PoolPointer<UINT32> *AnswerSlot, BOOLEAN Quiet,
                            const CHAR16 *CommandName);

// Deletes one entry of a file list, a directory with its contents (asking first unless Quiet).
// The entry's handle is used up once the delete is tried (Entry->Handle becomes NULL).
SHELL_STATUS DeleteItem(EFI_SHELL_FILE_INFO *Entry, BOOLEAN Quiet);

// The start of a handler: rebinds the shell interfaces, binds the collation when asked, and
// parses the arguments against Table with page break (AlwaysAllowNumbers lets signed numbers
// through as values). An unknown flag prints the set's message with Command and sets Result to
// SHELL_INVALID_PARAMETER. FALSE when parsing did not succeed (Result then says what to return).
BOOLEAN StartLevel2Command(const CHAR16 *Command, const OptionDefinition *Table,
                           BOOLEAN WithCollation, CommandArguments &Arguments,
                           BOOLEAN AlwaysAllowNumbers = FALSE);

// Prints string StringId of the set at the current position (EFI_DEVICE_ERROR when missing).
template <typename... Values> EFI_STATUS PrintLevel2(UINTN StringId, Values... Arguments) {
  return PrintSetString(Level2HiiHandle, StringId, Arguments...);
}
// The same from column 0 of the cursor's row.
template <typename... Values>
EFI_STATUS PrintLevel2AtLineStart(UINTN StringId, Values... Arguments) {
  return PrintSetStringAtLineStart(Level2HiiHandle, StringId, Arguments...);
}
