// Configuration-table look-ups over the captured system table.
#include "commonlib/pool/ConfigurationTable.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/ServiceTables.h"

// Scans the entries in order, so the earlier of two with the same GUID wins. ModuleSystemTable is
// dereferenced at once and must be captured before the first call.
EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  *Table = nullptr;
  for (UINTN Index = 0; Index < ModuleSystemTable->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE &Entry = ModuleSystemTable->ConfigurationTable[Index];
    if (IsSameGuid(&Entry.VendorGuid, Guid)) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
