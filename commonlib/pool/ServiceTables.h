// The image's handle and service tables, captured by the library constructors at image entry
// and read by every routine that needs a boot or runtime service or a console.
#pragma once

#include "uefi/SystemTable.h"

extern EFI_HANDLE ModuleImageHandle;
extern EFI_SYSTEM_TABLE *ModuleSystemTable;
extern EFI_BOOT_SERVICES *ModuleBootServices;
extern EFI_RUNTIME_SERVICES *ModuleRuntimeServices;

// Library constructor: stores the image handle, the system table and its boot services.
// Always EFI_SUCCESS.
EFI_STATUS EFIAPI CaptureServiceTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Recomputes the system table header's CRC32 after one of its members (a console) changed.
void UpdateSystemTableCrc();

// Library constructor: stores the system table's runtime services. Always EFI_SUCCESS.
EFI_STATUS EFIAPI CaptureRuntimeServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
