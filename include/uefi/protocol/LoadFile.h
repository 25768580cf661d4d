// The load file protocols: a device that hands out files (a boot image, a driver) by device
// path; LoadImage falls back to them when no file system leads to the image.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID = {
    0x56ec3091, 0x954c, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

struct EFI_LOAD_FILE_PROTOCOL;

// With Buffer NULL or *BufferSize too small: EFI_BUFFER_TOO_SMALL and the size needed.
using EFI_LOAD_FILE = EFI_STATUS(EFIAPI *)(EFI_LOAD_FILE_PROTOCOL *This,
                                           EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy,
                                           UINTN *BufferSize, VOID *Buffer);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE LoadFile;
};

// The second form has the same layout; BootPolicy must be FALSE for it.
using EFI_LOAD_FILE2_PROTOCOL = EFI_LOAD_FILE_PROTOCOL;
