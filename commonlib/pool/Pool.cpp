// Pool memory of the image. The typed forms take the memory type first; the image uses only
// EfiBootServicesData.
#include "commonlib/pool/Pool.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/ServiceTables.h"

namespace {

// Obtains, fills and releases pool memory through ModuleBootServices, which must be captured
// before the first call. The public functions pass EfiBootServicesData to the typed helpers, and
// these all build on ObtainPoolOfType, so a failed allocation surfaces as NULL from each before
// any byte is written.
VOID *ObtainPoolOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(ModuleBootServices->AllocatePool(Type, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *ObtainZeroedPoolOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = ObtainPoolOfType(Type, Size);
  return Buffer == nullptr ? nullptr : ZeroBytes(Buffer, Size);
}

VOID *DuplicateIntoPoolOfType(EFI_MEMORY_TYPE Type, UINTN Size, const VOID *Source) {
  VOID *Buffer = ObtainPoolOfType(Type, Size);
  return Buffer == nullptr ? nullptr : MoveBytes(Buffer, Source, Size);
}

VOID *ResizePoolOfType(EFI_MEMORY_TYPE Type, UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *Buffer = ObtainZeroedPoolOfType(Type, NewSize);
  // Without an old buffer this is a plain zeroed allocation and OldSize is ignored.
  if (Buffer == nullptr || OldBuffer == nullptr) {
    return Buffer;
  }
  // Growing from 16 to 64 bytes copies 16 and leaves 48 zero; shrinking to 8 copies just 8. The
  // copy must precede the release.
  MoveBytes(Buffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
  ReleasePool(OldBuffer);
  return Buffer;
}

} // namespace

VOID *ObtainPool(UINTN Size) {
  return ObtainPoolOfType(EfiBootServicesData, Size);
}

VOID *ObtainZeroedPool(UINTN Size) {
  return ObtainZeroedPoolOfType(EfiBootServicesData, Size);
}

VOID *DuplicateIntoPool(UINTN Size, const VOID *Source) {
  return DuplicateIntoPoolOfType(EfiBootServicesData, Size, Source);
}

EFI_STATUS ReleasePool(VOID *Buffer) {
  return ModuleBootServices->FreePool(Buffer);
}

VOID *ResizePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  return ResizePoolOfType(EfiBootServicesData, OldSize, NewSize, OldBuffer);
}
