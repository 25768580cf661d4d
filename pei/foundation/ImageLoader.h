// The PE32/PE32+ and TE image loader of the PEI Foundation: header validation and image
// information, section copy, base relocation and the CodeView debug record.
#pragma once

#include "uefi/Base.h"

// Reads *Size bytes at Offset of the image behind Handle into Buffer; a short read sets *Size.
using ReadImageBytesFunction = EFI_STATUS (*)(VOID *Handle, UINTN Offset, UINTN *Size,
                                              VOID *Buffer);

// LoadFailureReason values.
enum : UINT32 {
  kImageReadFailed = 1,
  kImageNotAnImage = 3,
  kImageStrippedRuntime = 4,
  kImageBadAddress = 5,
  kImageTooSmall = 6,
  kImageMisaligned = 7,
  kImageSectionOutside = 8,
  kImageRelocationFailed = 9,
  kImageHeaderOutOfBounds = 11,
};

struct ImageLoadContext {
  UINT64 ImageAddress;
  UINT64 ImageSize;
  UINT64 RunAddress;
  UINT64 EntryPoint;
  ReadImageBytesFunction ReadImageBytes;
  VOID *Handle;
  VOID *FixupLog;
  UINT32 SectionAlignment;
  UINT32 PeHeaderOffset;
  UINT32 DebugEntryRva;
  VOID *DebugRecord;
  CHAR8 *DebugFileName;
  UINT64 SizeOfHeaders;
  UINT32 LoadFailureReason;
  UINT64 FixupLogSize;
  UINT16 Machine;
  UINT16 ImageType;
  UINT16 DllCharacteristics;
  UINT32 DllCharacteristicsEx;
  UINT8 NoRelocations;
  UINT8 TeFormat;
  UINT64 HiiResourceAddress;
};

// An image in memory for ReadImageInPlace: its first byte and how many bytes there are to read.
struct InPlaceImage {
  const UINT8 *Base;
  UINT64 Size;
};

// Reads from an InPlaceImage; a read past its end is short.
EFI_STATUS ReadImageInPlace(VOID *Handle, UINTN Offset, UINTN *Size, VOID *Buffer);

// Validates the headers and fills in the image's information (ImageAddress := its own base).
EFI_STATUS ReadImageLayout(ImageLoadContext *Context);

// Copies headers and sections to ImageAddress (ImageSize bytes there), zero-fills the rest of
// each section and sets EntryPoint and the debug record.
EFI_STATUS CopyImageSections(ImageLoadContext *Context);

// Applies the base relocations for running at RunAddress (ImageAddress when 0). A fixup whose
// full width does not lie inside the image fails the load.
EFI_STATUS ApplyImageRelocations(ImageLoadContext *Context);

// Small readers of an image already in memory (a DOS header may lead the PE one).
EFI_STATUS GetImageEntryPoint(const VOID *Image, VOID **EntryPoint);
UINT16 GetImageMachine(const VOID *Image);
BOOLEAN AreRelocationsStripped(const VOID *Image);
BOOLEAN IsMachineSupported(UINT16 Machine);
