// The FAT driver's mount: the boot sector's geometry checked against the device, the FAT
// read into memory, and the simple file system protocol that opens the root.
//
// FAT12, FAT16 and FAT32 are told apart by the cluster count, as the format defines. A volume
// whose boot sector, geometry, FAT size or root directory does not hold together is refused
// with a reason; only a volume that passed every check is ever written (its FAT is flushed when
// it goes).
#include "platform/disk/FatInternal.h"

#include "platform/core/Records.h"

#include <vector>

namespace platform {

namespace fat {
namespace {

// The record is recovered from the interface pointer by its signature. Handles to the root all
// share RootNode, and each is writable unless the medium was read-only at mount.
EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  auto *V = RecordFromInterface<FatVolume, &FatVolume::Protocol, kVolumeSignature>(This);
  if (V == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The FAT held in memory belongs to the medium seen at mount, so a swapped or removed one gets
  // no handle.
  if (V->Io->Media->MediaId != V->MediaId || !V->Io->Media->MediaPresent) {
    return EFI_MEDIA_CHANGED;
  }
  *Root = &NewHandle(*V, V->RootNode, !V->ReadOnly)->Protocol;
  return EFI_SUCCESS;
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
// Zero itself is refused, which keeps the divisors checked with this nonzero.
bool PowerOfTwo(UINT32 X) {
  return X != 0 && (X & (X - 1)) == 0;
}

} // namespace
} // namespace fat

using namespace fat;

// Returns null with Error set on failure. Once V exists, an early return runs its deleter, which
// frees what was built and writes nothing because Mounted is still false.
FatVolumePtr MountFat(EFI_BLOCK_IO_PROTOCOL *Io, std::string &Error) {
  if (Io == nullptr || Io->Media == nullptr || !Io->Media->MediaPresent) {
    Error = "no media";
    return nullptr;
  }
  UINT32 Block = Io->Media->BlockSize;
  if (Block < 512 || Block > 4096 || !PowerOfTwo(Block)) {
    Error = "unsupported block size";
    return nullptr;
  }
  // One device block is read directly, since the volume's own sector size is only known from its
  // contents.
  std::vector<UINT8> Boot(Block);
  if (EFI_ERROR(Io->ReadBlocks(Io, Io->Media->MediaId, 0, Block, Boot.data()))) {
    Error = "cannot read the boot sector";
    return nullptr;
  }
  FatVolumePtr V(new FatVolume());
  V->Protocol = {.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, .OpenVolume = OpenVolume};
  V->Io = Io;
  V->MediaId = Io->Media->MediaId;
  V->ReadOnly = Io->Media->ReadOnly;
  const UINT8 *B = Boot.data();
  V->BytesPerSector = Get16(B + 11);
  V->SectorsPerCluster = B[13];
  V->ReservedSectors = Get16(B + 14);
  V->NumFats = B[16];
  V->RootEntries = Get16(B + 17);
  // A zero 16-bit field means that the value is in the 32-bit one; the FAT size below follows the
  // same rule.
  UINT32 Total = Get16(B + 19) ? Get16(B + 19) : Get32(B + 32);
  UINT32 FatSize = Get16(B + 22) ? Get16(B + 22) : Get32(B + 36);
  if ((B[0] != 0xEB && B[0] != 0xE9) || Get16(B + 510) != 0xAA55 || V->BytesPerSector < Block ||
      V->BytesPerSector > 4096 || !PowerOfTwo(V->BytesPerSector) ||
      !PowerOfTwo(V->SectorsPerCluster) || V->ReservedSectors == 0 || V->NumFats == 0 ||
      FatSize == 0 || Total == 0) {
    Error = "not a FAT boot sector";
    return nullptr;
  }
  V->ClusterSize = V->BytesPerSector * V->SectorsPerCluster;
  V->FatSectors = FatSize;
  // Rounded up to whole sectors: 512 entries of 32 bytes take 32 sectors of 512 bytes. With no
  // root entries, as on FAT32, this is 0.
  V->RootDirSectors = (V->RootEntries * 32 + V->BytesPerSector - 1) / V->BytesPerSector;
  UINT64 Meta = UINT64(V->ReservedSectors) + UINT64(V->NumFats) * FatSize + V->RootDirSectors;
  // LastBlock is an index, hence the 1 added. With 512-byte blocks and 4096-byte sectors, eight
  // blocks make one sector.
  UINT64 DeviceSectors = (UINT64(Io->Media->LastBlock) + 1) * Block / V->BytesPerSector;
  if (Meta >= Total || Total > DeviceSectors) {
    Error = "FAT geometry does not fit the device";
    return nullptr;
  }
  // Meta < Total, checked above, keeps the subtraction from wrapping. Sectors left over after the
  // last whole cluster are not used.
  V->ClusterCount = UINT32((Total - Meta) / V->SectorsPerCluster);
  V->Type = V->ClusterCount < 4085    ? FatType::Fat12
            : V->ClusterCount < 65525 ? FatType::Fat16
                                      : FatType::Fat32;
  V->RootDirStart = V->ReservedSectors + UINT64(V->NumFats) * FatSize;
  V->DataStart = Meta;
  // Entries 0 and 1 stand for no cluster, hence the 2 added. FAT12 packs an entry into a byte and
  // a half, and the final 1 covers the half byte lost in the division: 2847 clusters need 4274
  // bytes.
  UINT64 FatBytesNeeded = V->Type == FatType::Fat12   ? (UINT64(V->ClusterCount) + 2) * 3 / 2 + 1
                          : V->Type == FatType::Fat16 ? (UINT64(V->ClusterCount) + 2) * 2
                                                      : (UINT64(V->ClusterCount) + 2) * 4;
  if (UINT64(FatSize) * V->BytesPerSector < FatBytesNeeded) {
    Error = "the FAT is too small for the clusters";
    return nullptr;
  }
  if (V->Type == FatType::Fat32) {
    if (V->RootEntries != 0 || Get16(B + 22) != 0) {
      Error = "inconsistent FAT32 boot sector";
      return nullptr;
    }
    V->RootCluster = Get32(B + 44);
    V->FsInfoSector = Get16(B + 48);
    if (!ValidCluster(*V, V->RootCluster)) {
      Error = "root cluster out of range";
      return nullptr;
    }
  } else if (V->RootEntries == 0) {
    Error = "FAT12/16 volume without a root directory";
    return nullptr;
  }
  V->BootSector.assign(Boot.begin(), Boot.begin() + 512);
  V->BootSector.resize(V->BytesPerSector, 0);
  // The block read earlier holds only the start of such a sector, so the whole of it is read
  // again.
  if (V->BytesPerSector > Block) {
    if (EFI_ERROR(ReadSectors(*V, 0, 1, V->BootSector.data()))) {
      Error = "cannot read the boot sector";
      return nullptr;
    }
  }
  V->Fat.resize(size_t(FatSize) * V->BytesPerSector);
  V->DirtyFat.assign(FatSize, false);
  if (EFI_ERROR(ReadSectors(*V, V->ReservedSectors, FatSize, V->Fat.data()))) {
    Error = "cannot read the FAT";
    return nullptr;
  }
  V->FreeClusters = 0;
  // Clusters are numbered from 2, so the last is ClusterCount + 1. The size check above ensures
  // that the FAT has an entry for each.
  for (UINT32 C = 2; C < V->ClusterCount + 2; ++C) {
    if (FatGet(*V, C) == 0) {
      ++V->FreeClusters;
    }
  }
  V->RootNode = new FatNode();
  V->RootNode->IsRoot = true;
  V->RootNode->IsDirectory = true;
  V->RootNode->FirstCluster = RootClusterOf(*V);
  // This reference keeps the node alive when the last root handle closes; the deleter frees it.
  V->RootNode->References = 1; // held by the volume
  if (V->Type == FatType::Fat32) {
    std::vector<UINT32> Chain;
    if (EFI_ERROR(GetChain(*V, V->RootCluster, Chain))) {
      Error = "the root directory's chain is broken";
      return nullptr;
    }
  }
  // Set last, because the deleter flushes the FAT only for a mounted volume.
  V->Mounted = true;
  return V;
}

// Handles go first, while the volume and its nodes still exist, and the flush follows so that FAT
// changes made by releasing them are written too. RootNode may be null after a failed mount, which
// delete accepts.
void FatVolumeDeleter::operator()(FatVolume *V) const {
  ReleaseHandlesOf(*V);
  if (V->Mounted) {
    FlushFat(*V);
  }
  for (auto &Entry : V->Nodes) {
    delete Entry.second;
  }
  delete V->RootNode;
  V->Signature = 0;
  delete V;
}

// The pointer refers into the volume itself, so it is valid only as long as Volume lives.
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FatProtocol(FatVolume &Volume) {
  return &Volume.Protocol;
}
FatType FatTypeOf(const FatVolume &Volume) {
  return Volume.Type;
}
size_t FatOpenHandles(const FatVolume &Volume) {
  return Volume.OpenHandles;
}

} // namespace platform
