// A boot driver that leaves pages of two memory types above the standard ones in the map (an
// OEM type and an OS type), so that memmap shows types it has no name for.
#include "commonlib/runtime/ImageEntry.h"

IMAGE_WITHOUT_LIBRARIES();

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *St) {
  EFI_PHYSICAL_ADDRESS Oem = 0, Os = 0, More = 0;
  EFI_STATUS Status = St->BootServices->AllocatePages(
      AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(0x70000000), 2, &Oem);
  if (!EFI_ERROR(Status)) {
    Status = St->BootServices->AllocatePages(AllocateAnyPages,
                                             static_cast<EFI_MEMORY_TYPE>(0x80000001), 3, &Os);
  }
  if (!EFI_ERROR(Status)) {
    // A second range of the OS type, apart from the first, sums into the same summary line.
    Status = St->BootServices->AllocatePages(AllocateAnyPages,
                                             static_cast<EFI_MEMORY_TYPE>(EfiLoaderData), 1, &More);
  }
  if (!EFI_ERROR(Status)) {
    Status = St->BootServices->AllocatePages(AllocateAnyPages,
                                             static_cast<EFI_MEMORY_TYPE>(0x80000001), 4, &More);
  }
  return Status;
}
