// The DXE services table, found in the configuration table at image entry.
#include "commonlib/pool/ConfigurationTable.h"

DXE_SERVICES *ModuleDxeServices;

EFI_STATUS EFIAPI FindDxeServicesTable(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  VOID *Table = nullptr;
  EFI_STATUS Status = FindConfigurationTable(&DXE_SERVICES_TABLE_GUID, &Table);
  ModuleDxeServices = static_cast<DXE_SERVICES *>(Table);
  return Status;
}
