// Image start-up: the library list a deliverable declares, run by the shared entry point.
//
// Every deliverable defines gImageLibraries (its libraries' constructors and destructors, in the
// order they must run) and ImageMain. The entry point runs the constructors in declared order,
// then ImageMain, then the destructors in reverse order. A driver that stays resident (its
// ImageMain succeeded) keeps its libraries; their destructors then run only if it is unloaded.
#pragma once

#include "uefi/SystemTable.h"

using ImageLibraryHook = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable);

struct ImageLibrary {
  ImageLibraryHook Constructor; // may be NULL
  ImageLibraryHook Destructor;  // may be NULL
};

extern const ImageLibrary gImageLibraries[];
extern const UINTN gImageLibraryCount;

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Runs the destructors of a resident driver's libraries; a driver's unload routine calls it last.
EFI_STATUS EFIAPI RunImageDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Declares an image that links no library with a constructor.
#define IMAGE_WITHOUT_LIBRARIES()                                                                  \
  const ImageLibrary gImageLibraries[1] = {{nullptr, nullptr}};                                    \
  const UINTN gImageLibraryCount = 0
