// The FAT12/16/32 file system over a block device: the simple file system and file protocols
// with long names, case-insensitive lookup, attributes, times, the volume label and free space.
#pragma once

#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <memory>
#include <string>

namespace platform {

struct FatVolume;
struct FatVolumeDeleter {
  void operator()(FatVolume *Volume) const;
};
using FatVolumePtr = std::unique_ptr<FatVolume, FatVolumeDeleter>;

enum class FatType { Fat12, Fat16, Fat32 };

// Mounts the FAT volume on BlockIo. Returns null with Error set when the device holds no valid
// FAT boot sector or its geometry is impossible. The device must outlive the volume.
FatVolumePtr MountFat(EFI_BLOCK_IO_PROTOCOL *BlockIo, std::string &Error);

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FatProtocol(FatVolume &Volume);
FatType FatTypeOf(const FatVolume &Volume);

// Number of file handles still open on the volume.
size_t FatOpenHandles(const FatVolume &Volume);

} // namespace platform
