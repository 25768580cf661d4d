// File systems over host directories: a volume is a host folder seen through the simple file
// system and file protocols, with FAT-like names (case-insensitive, case-preserving) and every
// path confined to the folder.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// The vendor GUID of the hardware device path node that names a host-folder volume; the node's
// data is the volume's index (u32).
inline constexpr EFI_GUID kHostVolumeVendorGuid = {
    0x5f0b2e7a, 0x3c41, 0x4d8e, {0x9a, 0x6b, 0x1e, 0x2d, 0x7c, 0x40, 0x8b, 0x13}};

struct HostVolume;
struct HostVolumeDeleter {
  void operator()(HostVolume *Record) const;
};
using HostVolumePtr = std::unique_ptr<HostVolume, HostVolumeDeleter>;

// Opens Dir as a volume. ReadOnly volumes refuse every change with EFI_WRITE_PROTECTED.
// Returns null with Error set when Dir is not a readable directory.
HostVolumePtr OpenHostVolume(const std::string &Dir, bool ReadOnly, uint32_t Index,
                             std::string &Error);

// The volume's simple file system protocol instance; valid while the volume lives.
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *HostVolumeProtocol(HostVolume &Volume);

// The volume's device path (a vendor hardware node carrying the index, then the end node).
EFI_DEVICE_PATH_PROTOCOL *HostVolumeDevicePath(HostVolume &Volume);

// Number of file handles still open on the volume (for tests and for a clean take-down).
size_t HostVolumeOpenHandles(const HostVolume &Volume);

void CloseHostVolume(HostVolumePtr &Volume);

// Installs a volume over Dir on a new handle with its device path and simple file system
// protocol through BootServices. The volume lives until the process ends. Returns the status of
// the installation, or EFI_NOT_FOUND with Error set when Dir is not a readable directory.
EFI_STATUS AddHostFileSystem(EFI_BOOT_SERVICES *BootServices, const std::string &Dir, bool ReadOnly,
                             EFI_HANDLE *Handle, std::string &Error);

} // namespace platform
