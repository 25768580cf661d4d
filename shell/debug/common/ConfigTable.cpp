// A configuration table by GUID, leaving the caller's preset alone when there is none.
#include "commonlib/pool/ConfigurationTable.h"
#include "shell/debug/common/Debug1Support.h"

EFI_STATUS FindConfigTableByGuid(const EFI_GUID *Guid, VOID **Table) {
  VOID *Found = nullptr;
  EFI_STATUS Status = FindConfigurationTable(Guid, &Found);
  if (!EFI_ERROR(Status)) {
    *Table = Found;
  }
  return Status;
}
