// Test PEI module: only its form is checked (subsystem, entry, relocations); running PEIMs needs
// the PEI phase.
#include "commonlib/runtime/PeimEntry.h"

PEIM_WITHOUT_LIBRARIES();

namespace {
UINT32 gMarker = 0x5045494d; // "PEIM"
}

extern UINT32 *gMarkerPointer;
UINT32 *gMarkerPointer = &gMarker;

EFI_STATUS EFIAPI PeimMain(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **) {
  return FileHandle == nullptr || *gMarkerPointer != 0x5045494d ? EFI_INVALID_PARAMETER
                                                                : EFI_SUCCESS;
}
