// bcfg, the boot and driver option editor, as the command sets that register it see it.
#pragma once

#include "uefi/protocol/Shell.h"

// Registers bcfg for ProfileName with its own string package, once per shell: EFI_SUCCESS with
// nothing done when an earlier set registered it. EFI_DEVICE_ERROR when the strings cannot be
// published.
EFI_STATUS InstallBcfgCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                              const CHAR16 *ProfileName);

// Withdraws bcfg's strings when they were published.
VOID RemoveBcfgStrings();

// The handler.
SHELL_STATUS EFIAPI BcfgCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
