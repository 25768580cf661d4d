// Block I/O over a host disk-image file: 512-byte blocks, read-only when the file is, and a media
// change (the file replaced, grown or shrunk) reported on the next access.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/protocol/BlockIo.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Vendor GUID of the hardware device path node naming a disk image; the node's data is the
// image's index (u32).
inline constexpr EFI_GUID kDiskImageVendorGuid = {
    0x8c3e41d2, 0x6a0f, 0x4b57, {0xb2, 0x19, 0x4e, 0x7d, 0x05, 0xa3, 0xc6, 0x28}};

inline constexpr UINT32 kDiskBlockSize = 512;

struct DiskImage;
struct DiskImageDeleter {
  void operator()(DiskImage *Record) const;
};
using DiskImagePtr = std::unique_ptr<DiskImage, DiskImageDeleter>;

// Opens Path as a disk. It is read-only when ReadOnly is set or the file is not writable.
// Returns null with Error set on failure (missing file, not a regular file).
DiskImagePtr OpenDiskImage(const std::string &Path, bool ReadOnly, uint32_t Index,
                           std::string &Error);

EFI_BLOCK_IO_PROTOCOL *DiskImageBlockIo(DiskImage &Disk);
EFI_DEVICE_PATH_PROTOCOL *DiskImageDevicePath(DiskImage &Disk);

// Installs a disk image on a new handle with its device path and block I/O protocol through
// BootServices. The disk lives until the process ends.
EFI_STATUS AddDiskImage(EFI_BOOT_SERVICES *BootServices, const std::string &Path, bool ReadOnly,
                        EFI_HANDLE *Handle, std::string &Error);

} // namespace platform
