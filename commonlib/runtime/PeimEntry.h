// PEI module start-up: the library list a PEIM declares, run by the shared PEIM entry point.
//
// Every PEIM defines gPeimLibraries (its libraries' constructors, in the order they must run)
// and PeimMain. The entry point runs the constructors in order, then PeimMain. PEIMs are never
// unloaded, so they have no destructors.
#pragma once

#include "pi/PeimEntry.h"

using PeimLibraryHook = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle,
                                             const EFI_PEI_SERVICES **PeiServices);

extern const PeimLibraryHook gPeimLibraries[];
extern const UINTN gPeimLibraryCount;

EFI_STATUS EFIAPI PeimMain(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

// Declares a PEIM that links no library with a constructor.
#define PEIM_WITHOUT_LIBRARIES()                                                                   \
  const PeimLibraryHook gPeimLibraries[1] = {nullptr};                                             \
  const UINTN gPeimLibraryCount = 0
