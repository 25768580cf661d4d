// Pool memory of the image, always of type EfiBootServicesData.
#include "commonlib/pool/Pool.h"

#include "commonlib/pool/ServiceTables.h"

VOID *ObtainPool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(ModuleBootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

EFI_STATUS ReleasePool(VOID *Buffer) {
  return ModuleBootServices->FreePool(Buffer);
}
