// The Debug1 command set's frame as its handlers see it: the set's string package, the manual
// name, message printing, the start every handler shares, and the handler of every command the
// set registers. A command lives in a file of its own (or a folder of its own, for a large one)
// that includes this header; the set's constructor (shell/debug/Debug1Commands.cpp) lists it in
// its command table, and its messages and manual page join Debug1.strings.
#pragma once

#include "shell/commands/common/CommandStart.h"
#include "uefi/Hii.h"
#include "uefi/protocol/Shell.h"

// The set's string package; NULL until the constructor has published it.
extern EFI_HII_HANDLE gDebug1HiiHandle;

// The manual of every Debug1 command: "Debug1Commands".
const CHAR16 *EFIAPI GetDebug1ManName();

// Prints string StringId of the set at the cursor.
template <typename... Values> EFI_STATUS PrintDebug1(UINTN StringId, Values... Arguments) {
  return PrintSetString(gDebug1HiiHandle, StringId, Arguments...);
}

// The start of a Debug1 handler: rebinds the shell interfaces and the collation, then parses the
// command's arguments against Table with "-b" switching the page break on (AllowNumbers lets
// signed numbers through as values). FALSE when the command ends here with Arguments.Result: an
// unknown option-like argument prints "Unknown flag" naming Command (SHELL_INVALID_PARAMETER);
// a failed binding gives the shell status of its error, a parser without memory
// SHELL_OUT_OF_RESOURCES.
BOOLEAN StartDebug1Command(const CHAR16 *Command, const OptionDefinition *Table,
                           CommandArguments &Arguments, BOOLEAN AllowNumbers = FALSE);

// The vendor GUID of the option "-guid" into *Guid, which keeps its preset without the option.
// The value must be a GUID text of exactly 36 characters (8-4-4-4-12); otherwise FALSE with the
// invalid-argument message naming Command.
BOOLEAN ReadGuidOption(const CommandArguments &Arguments, const CHAR16 *Command, EFI_GUID *Guid);

// The shell status that carries the number of Status (an error's number without its high bit).
inline SHELL_STATUS ShellStatusOf(EFI_STATUS Status) {
  return static_cast<SHELL_STATUS>(Status & ~MAX_BIT);
}

// The handlers of the set, in registration order.
SHELL_STATUS EFIAPI SetSizeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CompCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ModeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MemMapCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfiCompressCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfiDecompressCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmemCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadPciRomCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MmCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetVarCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SerModeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PciCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SmbiosViewCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmpStoreCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DblkCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EditCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI HexEditCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
