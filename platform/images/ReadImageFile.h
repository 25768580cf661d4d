// Finding the bytes of an image from its device path: a file system, or a device that loads
// files itself.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

#include <cstdint>
#include <vector>

namespace platform::images {

// Reads the file DevicePath leads to: the PE32 section of a firmware file in a firmware volume,
// else through the simple file system on the handle the path
// leads to (the rest of the path must be file path nodes), else through LOAD_FILE2 (only when
// BootPolicy is FALSE), else through LOAD_FILE. Device receives the handle that gave the file
// and FilePath the part of DevicePath after it. EFI_NOT_FOUND when no way gives the file.
EFI_STATUS ReadFileByDevicePath(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                std::vector<uint8_t> &Data, EFI_HANDLE &Device,
                                EFI_DEVICE_PATH_PROTOCOL *&FilePath);

// For an image given as a buffer: the device its path names (a file system, load file or any
// device path handle) and the rest of the path; Device null and FilePath the whole path when no
// handle matches.
void FindImageDevice(EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE &Device,
                     EFI_DEVICE_PATH_PROTOCOL *&FilePath);

} // namespace platform::images
