// The network1 command set: ping and ifconfig over the IPv4 driver's service binding, children
// and configuration protocol, their constructor and destructor, and the set's message printer.
#pragma once

#include "shell/commands/common/CommandStart.h"
#include "uefi/Hii.h"
#include "uefi/protocol/Ip4Config2.h"
#include "uefi/protocol/Shell.h"

// The set's string package; NULL while the set is not constructed.
extern EFI_HII_HANDLE gNetwork1HiiHandle;

// Set constructor and destructor.
EFI_STATUS EFIAPI RegisterNetwork1Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UnregisterNetwork1Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

SHELL_STATUS EFIAPI PingCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfconfigCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints message StringId of the set at the cursor.
template <typename... Values> EFI_STATUS PrintNetwork1(UINTN StringId, Values... Arguments) {
  return PrintSetString(gNetwork1HiiHandle, StringId, Arguments...);
}

// Rebinds the shell interfaces and parses the running command's arguments against Table. FALSE
// when the command ends at once with Arguments.Result: an unknown option-like argument prints
// the invalid-argument message naming Command (SHELL_INVALID_PARAMETER); a failed rebind ends it
// with its status; any other parser failure leaves SHELL_SUCCESS.
BOOLEAN StartNetwork1Command(const CHAR16 *Command, const OptionDefinition *Table,
                             CommandArguments &Arguments);

// The interface information of Config in a zero-filled pool buffer (*Info) that the caller
// frees, its route table behind it: a size probe that must answer EFI_BUFFER_TOO_SMALL, then the
// fetch. EFI_OUT_OF_RESOURCES, or the GetData failure.
EFI_STATUS ReadInterfaceInfo(EFI_IP4_CONFIG2_PROTOCOL *Config,
                             EFI_IP4_CONFIG2_INTERFACE_INFO **Info);

// The four network-order bytes of an IPv4 address as a host-order number.
inline UINT32 HostOrderIp4(const UINT8 Address[4]) {
  return UINT32(Address[0]) << 24 | UINT32(Address[1]) << 16 | UINT32(Address[2]) << 8 |
         UINT32(Address[3]);
}
