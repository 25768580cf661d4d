// The Foundation's load-file PPI: finds the image section of a PEIM's file (TE first), and runs
// the image where it lies or copies it into memory and relocates it there.
#pragma once

#include "pei/foundation/FoundationState.h"

// The load-file PPI of this image and its descriptor.
const EFI_PEI_PPI_DESCRIPTOR *LoadFilePpiDescriptor();

// Loads the image of FileHandle: address, size (when the pointers are given), entry point and the
// image section's authentication status. EFI_UNSUPPORTED for a machine other than x86 or x64.
EFI_STATUS LoadImageFile(const EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                         EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                         EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

// Loads a PEIM through the installed load-file PPIs in turn; PeimState 2 (registered for shadow)
// refuses an image without relocations, and only x64 images are started.
EFI_STATUS LoadImageFromFile(const EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                             UINT8 PeimState, EFI_PHYSICAL_ADDRESS *EntryPoint,
                             UINT32 *AuthenticationState);

// Validates the image at ImageData (ImageDataSize bytes there), then runs it in place or copies
// and relocates it into boot-services-code pages. EFI_WARN_BUFFER_TOO_SMALL: no pages were left
// and the image, linked where it lies, runs in place.
EFI_STATUS LoadAndRelocateImage(PeiFoundationState &State, EFI_PEI_FILE_HANDLE FileHandle,
                                const VOID *ImageData, UINT64 ImageDataSize,
                                EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                EFI_PHYSICAL_ADDRESS *EntryPoint);
