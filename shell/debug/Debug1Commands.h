// The Debug1 command set's constructor and destructor (the library pair the shell image lists).
#pragma once

#include "uefi/SystemTable.h"

// Library constructor: when the profile mask enables Debug1 (bit 0x02), publishes the set's
// strings on the shell's image handle, registers its commands in order, the built-in alias
// "mem" for "dmem" and bcfg (for the profile "Debug1" unless another set registered it first).
// EFI_DEVICE_ERROR (and nothing registered) when the strings cannot be published; EFI_SUCCESS
// otherwise, also when the profile is off.
EFI_STATUS EFIAPI RegisterDebug1Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Library destructor: withdraws the set's strings and bcfg's. Always EFI_SUCCESS; the commands
// stay in the registry, which ends with the image.
EFI_STATUS EFIAPI UnregisterDebug1Commands(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
