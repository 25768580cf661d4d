// The image's runtime services table, captured by its own constructor so that an image may take
// it without the boot-services globals.
#include "commonlib/pool/ServiceTables.h"

EFI_RUNTIME_SERVICES *ModuleRuntimeServices;

EFI_STATUS EFIAPI CaptureRuntimeServices(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  ModuleRuntimeServices = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}
