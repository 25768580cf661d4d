// The Driver1 command set: the driver-model commands, their constructor and destructor, and what
// the handlers share (the start, handle arguments, languages, the console connection).
#pragma once

#include "commonlib/pool/PoolPointer.h"
#include "shell/commands/common/CommandStart.h"
#include "shell/core/support/protoinfo/ProtocolDumps.h"
#include "uefi/Hii.h"
#include "uefi/protocol/Shell.h"

// The set's string package; NULL while the set is not constructed.
extern EFI_HII_HANDLE gDriver1HiiHandle;
// TRUE only while reconnect runs: connect then takes a third handle argument.
extern BOOLEAN gDriver1InReconnect;

// Set constructor and destructor.
EFI_STATUS EFIAPI RegisterDriver1Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UnregisterDriver1Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

SHELL_STATUS EFIAPI ConnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevicesCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI OpenInfoCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DisconnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ReconnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI UnloadCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvDiagCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DhCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DriversCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevTreeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvCfgCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The shell status of a driver operation's last status: security violation and invalid
// parameter keep their meaning, every other error is "not found".
SHELL_STATUS DriverCommandStatus(EFI_STATUS Status);

// Rebinds the shell interfaces (and with WithCollation the Unicode collation), then parses the
// command's arguments against Table with automatic page break. FALSE when the command ends at
// once with Arguments.Result: an unknown option-like argument (its message printed,
// SHELL_INVALID_PARAMETER) or any other parser failure (SHELL_SUCCESS).
BOOLEAN StartDriver1Command(const CHAR16 *Command, const OptionDefinition *Table,
                            BOOLEAN WithCollation, CommandArguments &Arguments);

// StartDriver1Command for the commands that report a parser failure other than an unknown flag
// by its status mapping (DriverCommandStatus) instead of success.
BOOLEAN StartMappedDriver1Command(const CHAR16 *Command, const OptionDefinition *Table,
                                  BOOLEAN WithCollation, CommandArguments &Arguments);

// The handle that the hexadecimal handle number Text names; NULL when Text is no number or no
// handle has that number.
EFI_HANDLE HandleFromArgument(const CHAR16 *Text);

// The interface of Protocol on Handle opened GET_PROTOCOL for the shell; NULL when absent.
template <typename T> T *OpenForShell(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  return Handle != nullptr ? static_cast<T *>(OpenProtocolForDump(Handle, Protocol)) : nullptr;
}

// The support character of a listing: "X" or "-" in a table, "Y" or "N" in a record.
inline CHAR16 SupportMark(BOOLEAN Yes, BOOLEAN Sfo) {
  if (Sfo) {
    return Yes ? u'Y' : u'N';
  }
  return Yes ? u'X' : u'-';
}

// Whether Handle carries Protocol, tested with the shell's image handle as agent.
BOOLEAN HandleCarries(EFI_HANDLE Handle, const EFI_GUID *Protocol);

// The language a command was given with "-l", as an 8-bit pool string.
struct CommandLanguage {
  CHAR8 *Language = nullptr; // NULL without "-l"
  CommandLanguage() = default;
  CommandLanguage(const CommandLanguage &) = delete;
  CommandLanguage &operator=(const CommandLanguage &) = delete;
  ~CommandLanguage();
};

// Reads "-l" of Arguments into Out (Fallback copied when there is no "-l"). FALSE when the
// command ends with *Result: "-l" without a value (missing-value message, invalid parameter) or
// no memory for the copy (memory message, out of resources).
BOOLEAN ReadLanguageOption(const CHAR16 *Command, const CommandArguments &Arguments,
                           const CHAR8 *Fallback, CommandLanguage &Out, SHELL_STATUS *Result);

// The start of devices, drivers and devtree: StartDriver1Command, then "-l" into Language (no
// fallback), then at most MaxPositionals positional arguments (the command name included), else
// the too-many message. FALSE when the command ends with *Result.
BOOLEAN StartListingCommand(const CHAR16 *Command, const OptionDefinition *Table,
                            UINTN MaxPositionals, CommandArguments &Arguments,
                            CommandLanguage &Language, SHELL_STATUS *Result);

// The handles of a relation query (QueryHandleRelations), or Given alone when it is not NULL;
// Count is 0 when none qualifies.
class RelatedHandles {
public:
  RelatedHandles(EFI_HANDLE Driver, EFI_HANDLE Controller, UINT64 Mask, EFI_HANDLE Given = nullptr);
  EFI_HANDLE operator[](UINTN Index) const { return One != nullptr ? One : Found[Index]; }
  UINTN Count = 0;

private:
  PoolPointer<EFI_HANDLE> Found;
  EFI_HANDLE One = nullptr;
};

// A NULL-terminated driver list: Given alone, or every handle that carries either protocol
// (Drivers() NULL when there is none).
class DriverHandles {
public:
  DriverHandles(EFI_HANDLE Given, const EFI_GUID *First, const EFI_GUID *Second);
  EFI_HANDLE *Drivers() const {
    return One[0] != nullptr ? const_cast<EFI_HANDLE *>(One) : All.Get();
  }

private:
  PoolPointer<EFI_HANDLE> All;
  EFI_HANDLE One[2] = {nullptr, nullptr};
};

// The name of Handle as EFI_SHELL_PROTOCOL.GetDeviceName gives it with Flags in Language; a new
// pool string or NULL.
CHAR16 *DeviceNameOf(EFI_HANDLE Handle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, const CHAR8 *Language);

// Whether any of the NULL-terminated Drivers (or Handle alone, when Drivers is NULL) carries one
// of the two forms of a protocol.
BOOLEAN AnyCarriesEither(EFI_HANDLE *Drivers, UINTN Count, const EFI_GUID *First,
                         const EFI_GUID *Second);

// The device paths of the UEFI global variable VariableName connected instance by instance.
// EFI_SUCCESS when any instance was connected, EFI_NOT_FOUND when none, else the failure met.
EFI_STATUS ConnectVariableDevicePaths(const CHAR16 *VariableName);
// Connects the handles along DevicePath, nearest first. EFI_INVALID_PARAMETER for NULL.
EFI_STATUS ConnectAlongDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Connects every PCI root bridge, not recursively; a failure to list them.
EFI_STATUS ConnectRootBridges();
// The six console variables connected in their order, every one tried. TRUE when every one
// connected.
BOOLEAN ConnectConsoleVariables();

// Prints string StringId of the set at the cursor, in Language (NULL: the best one).
template <typename... Values>
EFI_STATUS PrintDriver1In(const CHAR8 *Language, UINTN StringId, Values... Arguments) {
  return PrintHiiStringAt(CurrentPosition, CurrentPosition, Language, gDriver1HiiHandle, StringId,
                          Arguments...);
}
// The same in the best language.
template <typename... Values> EFI_STATUS PrintDriver1(UINTN StringId, Values... Arguments) {
  return PrintDriver1In(nullptr, StringId, Arguments...);
}
