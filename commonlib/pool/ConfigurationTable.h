// Look-ups in the system table's configuration table: any entry by GUID, the hand-off block list
// and the DXE services table, with the constructors that find the last two at image entry.
#pragma once

#include "pi/DxeServices.h"
#include "uefi/SystemTable.h"

// The HOB list, filled by the first LookUpHobList that finds it.
extern VOID *ModuleHobList;
// The DXE services table, filled by FindDxeServicesTable.
extern DXE_SERVICES *ModuleDxeServices;

// Sets *Table to the vendor table of the first configuration-table entry whose GUID is Guid and
// returns EFI_SUCCESS; EFI_NOT_FOUND with *Table NULL when there is none.
EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, VOID **Table);

// The start of the HOB list, found on first use and kept; NULL when the configuration table has
// none (it is looked for again on the next call).
VOID *LookUpHobList();

// Library constructor: LookUpHobList. Always EFI_SUCCESS, whatever it finds.
EFI_STATUS EFIAPI CacheHobList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Library constructor: finds the DXE services table into ModuleDxeServices; the status of
// FindConfigurationTable.
EFI_STATUS EFIAPI FindDxeServicesTable(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
