// The entry point every deliverable shares. Compiled into each deliverable with
// FW_IMAGE_SUBSYSTEM set to its PE subsystem number.
#include "commonlib/runtime/ImageEntry.h"

#ifndef FW_IMAGE_SUBSYSTEM
#error "FW_IMAGE_SUBSYSTEM must name the image's PE subsystem"
#endif

namespace {

constexpr bool kIsApplication = FW_IMAGE_SUBSYSTEM == 10;

// Constructors that ran, so that a failure part-way unwinds exactly those.
UINTN gConstructed;

void RunDestructorsFrom(UINTN Count, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  while (Count > 0) {
    --Count;
    if (gImageLibraries[Count].Destructor != nullptr) {
      gImageLibraries[Count].Destructor(ImageHandle, SystemTable);
    }
  }
}

} // namespace

#if defined(FW_HOST)
#define FW_ENTRY_EXPORT extern "C" __attribute__((visibility("default")))
// The platform reads the subsystem of a host shared object from this symbol.
FW_ENTRY_EXPORT const UINT16 gHostImageSubsystem = FW_IMAGE_SUBSYSTEM;
#else
#define FW_ENTRY_EXPORT extern "C"
#endif

EFI_STATUS EFIAPI RunImageDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RunDestructorsFrom(gConstructed, ImageHandle, SystemTable);
  gConstructed = 0;
  return EFI_SUCCESS;
}

FW_ENTRY_EXPORT EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable) {
  for (gConstructed = 0; gConstructed < gImageLibraryCount; ++gConstructed) {
    ImageLibraryHook Constructor = gImageLibraries[gConstructed].Constructor;
    if (Constructor == nullptr) {
      continue;
    }
    EFI_STATUS Status = Constructor(ImageHandle, SystemTable);
    if (EFI_ERROR(Status)) {
      RunImageDestructors(ImageHandle, SystemTable);
      return Status;
    }
  }

  EFI_STATUS Status = ImageMain(ImageHandle, SystemTable);
  if (kIsApplication || EFI_ERROR(Status)) {
    RunImageDestructors(ImageHandle, SystemTable);
  }
  return Status;
}
