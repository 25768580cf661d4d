// The HOB list pointer, looked up in the configuration table once it is there.
#include "commonlib/pool/ConfigurationTable.h"

#include "pi/Hob.h"

VOID *ModuleHobList;

VOID *LookUpHobList() {
  if (ModuleHobList == nullptr) {
    FindConfigurationTable(&HOB_LIST_GUID, &ModuleHobList);
  }
  return ModuleHobList;
}

EFI_STATUS EFIAPI CacheHobList(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  LookUpHobList();
  return EFI_SUCCESS;
}
