// The image's handle and service tables, captured once by the library constructor at image
// entry and read by every routine that needs a boot service or a console.
#pragma once

#include "uefi/SystemTable.h"

extern EFI_HANDLE ModuleImageHandle;
extern EFI_SYSTEM_TABLE *ModuleSystemTable;
extern EFI_BOOT_SERVICES *ModuleBootServices;

// Library constructor: stores the image handle, the system table and its boot services.
// Always EFI_SUCCESS.
EFI_STATUS EFIAPI CaptureServiceTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
