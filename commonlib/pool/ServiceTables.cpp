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

void UpdateSystemTableCrc() {
  EFI_SYSTEM_TABLE *St = ModuleSystemTable;
  St->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ModuleBootServices->CalculateCrc32(St, St->Hdr.HeaderSize, &Crc);
  St->Hdr.CRC32 = Crc;
}
