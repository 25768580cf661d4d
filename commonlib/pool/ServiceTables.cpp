// The image's handle and service tables, captured once by the library constructor.
#include "commonlib/pool/ServiceTables.h"

EFI_HANDLE ModuleImageHandle;
EFI_SYSTEM_TABLE *ModuleSystemTable;
EFI_BOOT_SERVICES *ModuleBootServices;

EFI_STATUS EFIAPI CaptureServiceTables(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ModuleImageHandle = ImageHandle;
  ModuleSystemTable = SystemTable;
  ModuleBootServices = SystemTable->BootServices;
  return EFI_SUCCESS;
}
