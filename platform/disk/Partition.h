// Partition discovery over block I/O: MBR (primary and extended), GPT (header and entry-array
// CRCs checked, the backup header used when the primary is damaged) and the El Torito boot
// images of a CD image, each partition exposed as a child block device with a hard-drive (or
// CD-ROM) device path node and the partition information record.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/PartitionInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr EFI_GUID EFI_SYSTEM_PARTITION_GUID = {
    0xc12a7328, 0xf81f, 0x11d2, {0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b}};

#pragma pack(push, 1)
struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
#pragma pack(pop)

inline constexpr UINT8 MBR_TYPE_PCAT = 0x01;
inline constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE_HEADER = 0x02;
inline constexpr UINT8 NO_DISK_SIGNATURE = 0x00;
inline constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
inline constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

// One partition found on a disk.
struct FoundPartition {
  UINT32 Number = 0; // 1-based: MBR slot (extended ones from 5), or GPT entry index + 1
  EFI_LBA Start = 0;
  UINT64 Blocks = 0;
  EFI_PARTITION_INFO_PROTOCOL Info{};
  HARDDRIVE_DEVICE_PATH Node{};
  // An El Torito boot image: its entry in the boot catalog (0 the default one) and its start in
  // 2048-byte sectors, for a CD-ROM node instead of the hard-drive node.
  bool ElTorito = false;
  UINT32 BootEntry = 0;
  UINT64 CdStart = 0;
};

// Reads the partition table of Disk. A GPT (behind a protective MBR) wins over MBR entries; a
// disk without an MBR signature is looked at as a CD image with an El Torito boot catalog.
// Returns EFI_NOT_FOUND when the disk has no table, EFI_VOLUME_CORRUPTED when neither GPT
// header is valid; partitions that do not fit the disk are left out.
EFI_STATUS FindPartitions(EFI_BLOCK_IO_PROTOCOL *Disk, std::vector<FoundPartition> &Out);

struct PartitionDevice;
struct PartitionDeviceDeleter {
  void operator()(PartitionDevice *Device) const;
};
using PartitionDevicePtr = std::unique_ptr<PartitionDevice, PartitionDeviceDeleter>;

// A block device over one partition of Disk, and its device path (ParentPath + the node).
PartitionDevicePtr OpenPartition(EFI_BLOCK_IO_PROTOCOL *Disk,
                                 const EFI_DEVICE_PATH_PROTOCOL *ParentPath,
                                 const FoundPartition &Partition);
EFI_BLOCK_IO_PROTOCOL *PartitionBlockIo(PartitionDevice &Device);
EFI_DEVICE_PATH_PROTOCOL *PartitionDevicePath(PartitionDevice &Device);
EFI_PARTITION_INFO_PROTOCOL *PartitionInfo(PartitionDevice &Device);

} // namespace platform
