// The entry point every PEI module shares. Compiled into each PEIM (see fw_deliverable's KIND
// peim), so the host shared object form exports it too.
#include "commonlib/runtime/PeimEntry.h"

#if defined(FW_HOST)
#define FW_ENTRY_EXPORT extern "C" __attribute__((visibility("default")))
FW_ENTRY_EXPORT const UINT16 gHostImageSubsystem = FW_IMAGE_SUBSYSTEM;
#else
#define FW_ENTRY_EXPORT extern "C"
#endif

FW_ENTRY_EXPORT EFI_STATUS EFIAPI ImageEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES **PeiServices) {
  for (UINTN I = 0; I < gPeimLibraryCount; ++I) {
    if (gPeimLibraries[I] == nullptr) {
      continue;
    }
    EFI_STATUS Status = gPeimLibraries[I](FileHandle, PeiServices);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return PeimMain(FileHandle, PeiServices);
}
