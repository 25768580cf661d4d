// The FAT driver's allocation: sector I/O, the FAT held in memory, and cluster chains.
//
// The volume keeps the whole first FAT in memory; FatSet changes an entry, keeps the free count
// and marks the entry's sector dirty, and FlushFat writes the dirty sectors to every copy (on
// FAT32 with the free-cluster summary, when it changed). Chains read from the
// FAT are checked link by link, so a loop or a link out of range reads as a corrupted volume.
#include "platform/disk/FatInternal.h"

#include <algorithm>
#include <cstring>

namespace platform::fat {

namespace {

bool IsEndOfChain(const FatVolume &V, UINT32 Value) {
  return V.Type == FatType::Fat12   ? Value >= 0xFF8
         : V.Type == FatType::Fat16 ? Value >= 0xFFF8
                                    : Value >= 0x0FFFFFF8;
}

void MarkFat(FatVolume &V, size_t Offset, size_t Bytes) {
  size_t First = Offset / V.BytesPerSector;
  size_t Last = (Offset + Bytes - 1) / V.BytesPerSector;
  for (size_t S = First; S <= Last; ++S) {
    V.DirtyFat[S] = true;
  }
  V.DirtyFrom = std::min(V.DirtyFrom, UINT32(First));
  V.DirtyTo = std::max(V.DirtyTo, UINT32(Last + 1));
}

} // namespace

// Sector I/O in the volume's sector size.
EFI_STATUS ReadSectors(FatVolume &V, UINT64 Sector, UINT64 Count, void *Buffer) {
  UINT32 Block = V.Io->Media->BlockSize;
  return V.Io->ReadBlocks(V.Io, V.MediaId, Sector * V.BytesPerSector / Block,
                          UINTN(Count * V.BytesPerSector), Buffer);
}

EFI_STATUS WriteSectors(FatVolume &V, UINT64 Sector, UINT64 Count, const void *Buffer) {
  UINT32 Block = V.Io->Media->BlockSize;
  return V.Io->WriteBlocks(V.Io, V.MediaId, Sector * V.BytesPerSector / Block,
                           UINTN(Count * V.BytesPerSector), Buffer);
}

UINT64 ClusterSector(const FatVolume &V, UINT32 Cluster) {
  return V.DataStart + UINT64(Cluster - 2) * V.SectorsPerCluster;
}

bool ValidCluster(const FatVolume &V, UINT32 Cluster) {
  return Cluster >= 2 && Cluster < V.ClusterCount + 2;
}

UINT32 EndOfChain(const FatVolume &V) {
  return V.Type == FatType::Fat12 ? 0xFFF : V.Type == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
}

UINT32 FatGet(const FatVolume &V, UINT32 Cluster) {
  switch (V.Type) {
  case FatType::Fat12: {
    size_t Off = Cluster + Cluster / 2;
    UINT16 W = Get16(&V.Fat[Off]);
    return (Cluster & 1) ? (W >> 4) : (W & 0xFFF);
  }
  case FatType::Fat16:
    return Get16(&V.Fat[size_t(Cluster) * 2]);
  case FatType::Fat32:
    return Get32(&V.Fat[size_t(Cluster) * 4]) & 0x0FFFFFFF;
  }
  return 0;
}

void FatSet(FatVolume &V, UINT32 Cluster, UINT32 Value) {
  UINT32 Old = FatGet(V, Cluster);
  if (Cluster < V.DirLinkClusters.size() && V.DirLinkClusters[Cluster]) {
    ++V.DirLinkChanges;
    V.DirLinkClusters[Cluster] = Value != 0;
  }
  switch (V.Type) {
  case FatType::Fat12: {
    size_t Off = Cluster + Cluster / 2;
    UINT16 W = Get16(&V.Fat[Off]);
    W = (Cluster & 1) ? UINT16((W & 0x000F) | (Value << 4))
                      : UINT16((W & 0xF000) | (Value & 0xFFF));
    Put16(&V.Fat[Off], W);
    MarkFat(V, Off, 2);
    break;
  }
  case FatType::Fat16:
    Put16(&V.Fat[size_t(Cluster) * 2], UINT16(Value));
    MarkFat(V, size_t(Cluster) * 2, 2);
    break;
  case FatType::Fat32: {
    // The top four bits are reserved and kept.
    UINT8 *P = &V.Fat[size_t(Cluster) * 4];
    Put32(P, (Get32(P) & 0xF0000000) | (Value & 0x0FFFFFFF));
    MarkFat(V, size_t(Cluster) * 4, 4);
    break;
  }
  }
  if (Old == 0 && Value != 0) {
    --V.FreeClusters;
  } else if (Old != 0 && Value == 0) {
    ++V.FreeClusters;
  }
  V.SummaryDirty = true;
}

// The clusters of a chain, validated: every link in range and in use, no loop.
EFI_STATUS GetChain(const FatVolume &V, UINT32 First, std::vector<UINT32> &Chain) {
  Chain.clear();
  if (First == 0) {
    return EFI_SUCCESS;
  }
  UINT32 C = First;
  for (;;) {
    if (!ValidCluster(V, C) || Chain.size() >= V.ClusterCount) {
      return EFI_VOLUME_CORRUPTED;
    }
    Chain.push_back(C);
    UINT32 Next = FatGet(V, C);
    if (IsEndOfChain(V, Next)) {
      return EFI_SUCCESS;
    }
    if (Next == 0 || !ValidCluster(V, Next)) {
      return EFI_VOLUME_CORRUPTED;
    }
    C = Next;
  }
}

// Writes the dirty FAT sectors to every copy and, on FAT32, the free-cluster summary.
EFI_STATUS FlushFat(FatVolume &V) {
  for (UINT32 S = V.DirtyFrom; S < V.DirtyTo && S < V.FatSectors; ++S) {
    if (!V.DirtyFat[S]) {
      continue;
    }
    for (UINT32 Copy = 0; Copy < V.NumFats; ++Copy) {
      EFI_STATUS Status = WriteSectors(V, V.ReservedSectors + UINT64(Copy) * V.FatSectors + S, 1,
                                       &V.Fat[size_t(S) * V.BytesPerSector]);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    V.DirtyFat[S] = false;
    // What is left dirty starts after this sector.
    V.DirtyFrom = S + 1;
  }
  V.DirtyFrom = ~UINT32(0);
  V.DirtyTo = 0;
  if (V.SummaryDirty && V.Type == FatType::Fat32 && V.FsInfoSector != 0 &&
      V.FsInfoSector != 0xFFFF) {
    // Only this driver writes the sector while the volume is mounted: it is read once.
    std::vector<UINT8> &Info = V.FsInfo;
    if (Info.empty()) {
      Info.resize(V.BytesPerSector);
      EFI_STATUS Status = ReadSectors(V, V.FsInfoSector, 1, Info.data());
      if (EFI_ERROR(Status)) {
        Info.clear();
        return Status;
      }
    }
    if (Get32(Info.data()) == 0x41615252 && Get32(&Info[484]) == 0x61417272) {
      Put32(&Info[488], V.FreeClusters);
      Put32(&Info[492], V.NextFree);
      EFI_STATUS Status = WriteSectors(V, V.FsInfoSector, 1, Info.data());
      if (EFI_ERROR(Status)) {
        Info.clear();
        return Status;
      }
    }
  }
  V.SummaryDirty = false;
  return EFI_SUCCESS;
}

// Allocates a cluster (zeroed unless Zero is false) and links it after Previous (0: a new
// chain).
EFI_STATUS AllocateCluster(FatVolume &V, UINT32 Previous, UINT32 &Out, bool Zero) {
  if (V.FreeClusters == 0) {
    return EFI_VOLUME_FULL;
  }
  for (UINT32 Tried = 0; Tried < V.ClusterCount; ++Tried) {
    UINT32 C = 2 + (V.NextFree - 2 + Tried) % V.ClusterCount;
    if (FatGet(V, C) != 0) {
      continue;
    }
    if (Zero) {
      std::vector<UINT8> Zeros(V.ClusterSize);
      EFI_STATUS Status = WriteSectors(V, ClusterSector(V, C), V.SectorsPerCluster, Zeros.data());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    FatSet(V, C, EndOfChain(V));
    if (Previous != 0) {
      FatSet(V, Previous, C);
    }
    V.NextFree = C + 1 < V.ClusterCount + 2 ? C + 1 : 2;
    Out = C;
    return EFI_SUCCESS;
  }
  return EFI_VOLUME_FULL;
}

void FreeChainFrom(FatVolume &V, const std::vector<UINT32> &Chain, size_t Keep) {
  if (Keep > 0 && Keep <= Chain.size()) {
    FatSet(V, Chain[Keep - 1], EndOfChain(V));
  }
  for (size_t I = Keep; I < Chain.size(); ++I) {
    FatSet(V, Chain[I], 0);
  }
}

// Makes the chain of N hold at least Bytes; on a full volume it holds what could be allocated.
// A new cluster lying wholly inside [CoveredFrom, Bytes) is not zeroed: the write that follows
// fills it, and on failure the size does not reach it, so it is given back.
EFI_STATUS GrowChain(FatVolume &V, FatNode &N, std::vector<UINT32> &Chain, UINT64 Bytes,
                     UINT64 CoveredFrom) {
  UINT64 Need = (Bytes + V.ClusterSize - 1) / V.ClusterSize;
  while (Chain.size() < Need) {
    UINT64 Start = UINT64(Chain.size()) * V.ClusterSize;
    bool Covered = Start >= CoveredFrom && Start + V.ClusterSize <= Bytes;
    UINT32 C = 0;
    EFI_STATUS Status = AllocateCluster(V, Chain.empty() ? 0 : Chain.back(), C, !Covered);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chain.empty()) {
      N.FirstCluster = C;
    }
    Chain.push_back(C);
  }
  return EFI_SUCCESS;
}

// Whole clusters that follow one another on the disk go out in one write straight from Data;
// only a cluster written in part goes through a buffer.
EFI_STATUS WriteAt(FatVolume &V, const std::vector<UINT32> &Chain, UINT64 Pos, const UINT8 *Data,
                   UINT64 Length) {
  std::vector<UINT8> Cluster;
  UINT64 Done = 0;
  while (Done < Length) {
    UINT64 At = Pos + Done;
    size_t Index = size_t(At / V.ClusterSize);
    UINT32 Offset = UINT32(At % V.ClusterSize);
    UINT64 Take = std::min<UINT64>(V.ClusterSize - Offset, Length - Done);
    UINT64 Sector = ClusterSector(V, Chain[Index]);
    if (Take == V.ClusterSize && Data != nullptr) {
      size_t Run = 1;
      while ((Done + (Run + 1) * V.ClusterSize) <= Length && Index + Run < Chain.size() &&
             Chain[Index + Run] == Chain[Index] + Run) {
        ++Run;
      }
      EFI_STATUS Status = WriteSectors(V, Sector, UINT64(Run) * V.SectorsPerCluster, Data + Done);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Done += UINT64(Run) * V.ClusterSize;
      continue;
    }
    Cluster.resize(V.ClusterSize);
    if (Take != V.ClusterSize) {
      EFI_STATUS Status = ReadSectors(V, Sector, V.SectorsPerCluster, Cluster.data());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (Data != nullptr) {
      std::memcpy(Cluster.data() + Offset, Data + Done, Take);
    } else {
      std::memset(Cluster.data() + Offset, 0, Take);
    }
    EFI_STATUS Status = WriteSectors(V, Sector, V.SectorsPerCluster, Cluster.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Done += Take;
  }
  return EFI_SUCCESS;
}

} // namespace platform::fat
