// EFI_RAM_DISK_PROTOCOL (UEFI 2.x, 13.20): registers memory as a RAM disk, a block device whose
// path is the parent's path and a RAM disk node, and unregisters it by that path.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_RAM_DISK_PROTOCOL_GUID = {
    0xab38a0df, 0x6873, 0x44a9, {0x87, 0xe6, 0xd4, 0xeb, 0x56, 0x14, 0x84, 0x49}};

using EFI_RAM_DISK_REGISTER_RAMDISK = EFI_STATUS(EFIAPI *)(
    UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
    EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
using EFI_RAM_DISK_UNREGISTER_RAMDISK = EFI_STATUS(EFIAPI *)(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

struct EFI_RAM_DISK_PROTOCOL {
  EFI_RAM_DISK_REGISTER_RAMDISK Register;
  EFI_RAM_DISK_UNREGISTER_RAMDISK Unregister;
};
static_assert(sizeof(EFI_RAM_DISK_PROTOCOL) == 16);
