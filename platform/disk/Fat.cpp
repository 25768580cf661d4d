// FAT12/16/32 over block I/O. The whole first FAT is held in memory and written back to every
// copy at the end of each changing operation; directories are read whole, changed, and written
// back, so every operation leaves the volume consistent for a checker. Every cluster number and
// chain read from the disk is validated: a loop, a number past the end or an entry pointing at
// a free cluster makes the operation fail with EFI_VOLUME_CORRUPTED instead of running away.
#include "platform/disk/Fat.h"

#include "platform/fs/FileSystemCommon.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_set>
#include <vector>

namespace platform {

namespace {

// Serves a FAT volume through the UEFI file protocols. MountFat checks the boot sector and builds
// the volume, OpenVolume and FileOpen hand out handles, and handles to the same directory entry
// share one node, so a size or name changed through one is seen by the others. Paths are resolved
// from the root by listing one directory after another. Changes edit links in the in-memory FAT
// with FatSet and entries with StoreNode or StoreDir, and the links reach the disk only with
// FlushFat. Destroying the volume closes its remaining handles and flushes.
constexpr UINT32 kVolumeSignature = SIGNATURE_32('F', 'A', 'T', 'V');
constexpr UINT32 kFileSignature = SIGNATURE_32('F', 'A', 'T', 'F');
constexpr UINT8 kAttrReadOnly = 0x01;
constexpr UINT8 kAttrHidden = 0x02;
constexpr UINT8 kAttrSystem = 0x04;
constexpr UINT8 kAttrVolumeId = 0x08;
constexpr UINT8 kAttrDirectory = 0x10;
constexpr UINT8 kAttrArchive = 0x20;
// Read-only, hidden, system and volume-id together (0x01 + 0x02 + 0x04 + 0x08), so code looking
// for a label must rule out this value before it tests the volume-id bit.
constexpr UINT8 kAttrLongName = 0x0F;
// First name byte of a deleted entry. It frees one slot, while 0x00 in that place ends the whole
// directory.
constexpr UINT8 kEntryFree = 0xE5;
// Flags in byte 12 of an 8.3 entry: the base or the extension, stored in upper case, is shown in
// lower case.
constexpr UINT8 kNtLowerBase = 0x08;
constexpr UINT8 kNtLowerExt = 0x10;
constexpr size_t kEntrySize = 32;

// Disk fields are little-endian and may be unaligned, so they are assembled from bytes.
UINT16 Get16(const UINT8 *P) { return UINT16(P[0] | (P[1] << 8)); }
UINT32 Get32(const UINT8 *P) { return UINT32(P[0] | (P[1] << 8) | (P[2] << 16) | (UINT32(P[3]) << 24)); }
void Put16(UINT8 *P, UINT16 V) {
  P[0] = UINT8(V);
  P[1] = UINT8(V >> 8);
}
void Put32(UINT8 *P, UINT32 V) {
  for (int I = 0; I < 4; ++I) {
    P[I] = UINT8(V >> (8 * I));
  }
}

// Lower case is not accepted, so callers fold the character first. Space is not accepted either;
// WriteLabel allows it separately.
bool ShortNameChar(char16_t C) {
  return (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
         std::u16string_view(u"$%'-_@~`!(){}^#&").find(C) != std::u16string_view::npos;
}

// Ties long-name entries to their 8.3 entry: rotate the sum right by one bit, then add the next of
// the 11 name bytes, modulo 256. A sum of 0x01 becomes 0x80 before the addition.
UINT8 Checksum(const UINT8 *ShortName) {
  UINT8 Sum = 0;
  for (int I = 0; I < 11; ++I) {
    Sum = UINT8(((Sum & 1) ? 0x80 : 0) + (Sum >> 1) + ShortName[I]);
  }
  return Sum;
}

// The name an 8.3 entry shows: "NAME.EXT", with the lower-case flags applied.
std::u16string ShortDisplayName(const UINT8 *E) {
  std::u16string Base;
  std::u16string Ext;
  for (int I = 0; I < 8; ++I) {
    // A name that really begins with 0xE5 is stored with 0x05, since 0xE5 there would mark the
    // entry as deleted.
    UINT8 C = (I == 0 && E[0] == 0x05) ? 0xE5 : E[I];
    Base += char16_t(C);
  }
  for (int I = 8; I < 11; ++I) {
    Ext += char16_t(E[I]);
  }
  // Only the padding at the end is removed; a space inside the name stays.
  while (!Base.empty() && Base.back() == u' ') {
    Base.pop_back();
  }
  while (!Ext.empty() && Ext.back() == u' ') {
    Ext.pop_back();
  }
  auto Lower = [](std::u16string &S) {
    for (auto &C : S) {
      if (C >= u'A' && C <= u'Z') {
        C = char16_t(C + 32);
      }
    }
  };
  if (E[12] & kNtLowerBase) {
    Lower(Base);
  }
  if (E[12] & kNtLowerExt) {
    Lower(Ext);
  }
  // The bytes "README  TXT" give README.TXT, or readme.txt when both lower-case flags are set.
  return Ext.empty() ? Base : Base + u"." + Ext;
}

// FAT date/time <-> EFI_TIME (FAT keeps local time without a zone).
void DecodeTime(UINT16 Date, UINT16 Time, UINT8 Tenths, EFI_TIME &Out) {
  Out = EFI_TIME{};
  // Date 0 means that no time was recorded and gives an all-zero EFI_TIME, which SetFileInfo in
  // turn reads as "leave unchanged".
  if (Date == 0) {
    return;
  }
  Out.Year = UINT16(1980 + (Date >> 9));
  Out.Month = UINT8((Date >> 5) & 0x0F);
  Out.Day = UINT8(Date & 0x1F);
  Out.Hour = UINT8(Time >> 11);
  Out.Minute = UINT8((Time >> 5) & 0x3F);
  // Time counts in steps of two seconds and Tenths in hundredths of a second up to 199. Time
  // 0x6DAF with Tenths 150 is 13:45:30 plus 1.5 s, so Second is 31 and Nanosecond 500000000.
  Out.Second = UINT8((Time & 0x1F) * 2 + Tenths / 100);
  Out.Nanosecond = UINT32(Tenths % 100) * 10000000u;
  Out.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
}

// The year has seven bits counted from 1980, so it is clamped to 1980..2107. An odd second
// survives only in Tenths: second 31 is stored as 15 with 100 in Tenths, and a caller passing null
// loses it.
void EncodeTime(const EFI_TIME &T, UINT16 &Date, UINT16 &Time, UINT8 *Tenths) {
  UINT16 Year = T.Year < 1980 ? 1980 : (T.Year > 2107 ? 2107 : T.Year);
  Date = UINT16(((Year - 1980) << 9) | (T.Month << 5) | T.Day);
  Time = UINT16((T.Hour << 11) | (T.Minute << 5) | (T.Second / 2));
  if (Tenths != nullptr) {
    *Tenths = UINT8((T.Second % 2) * 100 + T.Nanosecond / 10000000u);
  }
}

EFI_TIME Now() {
  EFI_TIME T{};
  time_t Seconds = time(nullptr);
  struct tm Tm {};
  localtime_r(&Seconds, &Tm);
  T.Year = UINT16(Tm.tm_year + 1900);
  T.Month = UINT8(Tm.tm_mon + 1);
  T.Day = UINT8(Tm.tm_mday);
  T.Hour = UINT8(Tm.tm_hour);
  T.Minute = UINT8(Tm.tm_min);
  T.Second = UINT8(Tm.tm_sec);
  T.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return T;
}

} // namespace

// A file or directory that is open through one or more handles. Directory entries are found
// again by (directory cluster, entry index); the root is cluster 0 on FAT12/16.
struct FatNode {
  std::vector<std::u16string> Path; // from the root; empty for the root
  bool IsRoot = false;
  bool IsDirectory = false;
  UINT32 DirCluster = 0; // directory holding the entry
  size_t EntryIndex = 0; // index of the 8.3 entry there
  size_t FirstIndex = 0; // first entry of the set (long-name entries first)
  UINT32 FirstCluster = 0;
  UINT32 Size = 0;
  UINT8 Attributes = 0;
  UINT8 Entry[kEntrySize] = {}; // the 8.3 entry as stored
  unsigned References = 0;
};

// One open handle. Position and write permission belong to the handle, while size, clusters and
// attributes live in the shared node.
struct FatFile {
  EFI_FILE_PROTOCOL Protocol; // first: the interface pointer is the record
  UINT32 Signature = kFileSignature;
  FatVolume *Volume = nullptr;
  FatNode *Node = nullptr;
  bool Writable = false;
  UINT64 Position = 0; // byte offset, or the entry index for directories
};

// One mounted volume: the geometry from the boot sector, the first FAT in memory, and the nodes of
// the entries that are open. Sector numbers here count in BytesPerSector, which may be larger than
// the device's block.
struct FatVolume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol; // first: the interface pointer is the record
  UINT32 Signature = kVolumeSignature;
  EFI_BLOCK_IO_PROTOCOL *Io = nullptr;
  UINT32 MediaId = 0;
  FatType Type = FatType::Fat12;
  bool ReadOnly = false;
  UINT32 BytesPerSector = 0;
  UINT32 SectorsPerCluster = 0;
  UINT32 ClusterSize = 0;
  UINT32 ReservedSectors = 0;
  UINT32 NumFats = 0;
  UINT32 FatSectors = 0;
  UINT32 RootEntries = 0;
  UINT32 RootDirSectors = 0;
  UINT64 RootDirStart = 0;
  UINT64 DataStart = 0;
  UINT32 ClusterCount = 0;
  UINT32 RootCluster = 0;
  // 0 and 0xFFFF both mean that there is no summary sector.
  UINT32 FsInfoSector = 0;
  std::vector<UINT8> BootSector;
  std::vector<UINT8> Fat;
  // One flag per sector of a FAT copy, set by FatSet and cleared only once that sector has been
  // written to every copy.
  std::vector<bool> DirtyFat;
  // Counted once at mount and then kept in step by FatSet, so links must not be changed in any
  // other way.
  UINT32 FreeClusters = 0;
  // Where the next search for a free cluster begins; it stays within 2..ClusterCount + 1.
  UINT32 NextFree = 2;
  // Open entries by directory cluster and index of the 8.3 entry. A rename must move the key along
  // with the entry; the root is kept apart in RootNode.
  std::map<std::pair<UINT32, size_t>, FatNode *> Nodes;
  FatNode *RootNode = nullptr;
  size_t OpenHandles = 0;
  bool Mounted = false; // set once every check passed; only a mounted volume is written
};

namespace {

// The handles of all volumes. Membership is what makes a pointer from a caller a valid handle.
std::unordered_set<FatFile *> &LiveFiles() {
  static auto *Set = new std::unordered_set<FatFile *>();
  return *Set;
}

// The set is searched before the record is read, so a closed handle is turned down without
// touching its freed memory.
FatFile *FileFrom(EFI_FILE_PROTOCOL *This) {
  auto *F = reinterpret_cast<FatFile *>(This);
  if (This == nullptr || LiveFiles().count(F) == 0 || F->Signature != kFileSignature) {
    return nullptr;
  }
  return F;
}

// Sector I/O in the volume's sector size.
EFI_STATUS ReadSectors(FatVolume &V, UINT64 Sector, UINT64 Count, void *Buffer) {
  // Block and sector sizes are both powers of two and a sector is at least a block, so the
  // division is exact: sector 3 of 4096 bytes on a 512-byte device is block 24.
  UINT32 Block = V.Io->Media->BlockSize;
  return V.Io->ReadBlocks(V.Io, V.MediaId, Sector * V.BytesPerSector / Block,
                          UINTN(Count * V.BytesPerSector), Buffer);
}

EFI_STATUS WriteSectors(FatVolume &V, UINT64 Sector, UINT64 Count, const void *Buffer) {
  UINT32 Block = V.Io->Media->BlockSize;
  return V.Io->WriteBlocks(V.Io, V.MediaId, Sector * V.BytesPerSector / Block,
                           UINTN(Count * V.BytesPerSector), Buffer);
}

// Data clusters are numbered from 2, and a smaller number would wrap around. With DataStart 33 and
// one sector per cluster, cluster 5 is at sector 36.
UINT64 ClusterSector(const FatVolume &V, UINT32 Cluster) {
  return V.DataStart + UINT64(Cluster - 2) * V.SectorsPerCluster;
}

// Numbers 0 and 1 are reserved, so the last cluster is ClusterCount + 1.
bool ValidCluster(const FatVolume &V, UINT32 Cluster) {
  return Cluster >= 2 && Cluster < V.ClusterCount + 2;
}

UINT32 EndOfChain(const FatVolume &V) {
  return V.Type == FatType::Fat12 ? 0xFFF : V.Type == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
}

// A range of values ends a chain, not just the one EndOfChain writes, because other systems may
// store any of them.
bool IsEndOfChain(const FatVolume &V, UINT32 Value) {
  return V.Type == FatType::Fat12 ? Value >= 0xFF8
         : V.Type == FatType::Fat16 ? Value >= 0xFFF8
                                    : Value >= 0x0FFFFFF8;
}

UINT32 FatGet(const FatVolume &V, UINT32 Cluster) {
  switch (V.Type) {
  case FatType::Fat12: {
    // Entries are 12 bits, so two of them share three bytes. Cluster 4 is the low 12 bits of the
    // word at offset 6, cluster 5 the high 12 bits of the word at offset 7.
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

// Both end sectors are marked, because a FAT12 entry can straddle two: with 512-byte sectors,
// cluster 341 occupies bytes 511 and 512.
void MarkFat(FatVolume &V, size_t Offset, size_t Bytes) {
  for (size_t S = Offset / V.BytesPerSector; S <= (Offset + Bytes - 1) / V.BytesPerSector; ++S) {
    V.DirtyFat[S] = true;
  }
}

// The one place where a link changes: it keeps the neighbouring FAT12 bits, marks the sector dirty
// and adjusts the free count. Nothing reaches the disk until FlushFat.
void FatSet(FatVolume &V, UINT32 Cluster, UINT32 Value) {
  UINT32 Old = FatGet(V, Cluster);
  switch (V.Type) {
  case FatType::Fat12: {
    size_t Off = Cluster + Cluster / 2;
    UINT16 W = Get16(&V.Fat[Off]);
    W = (Cluster & 1) ? UINT16((W & 0x000F) | (Value << 4)) : UINT16((W & 0xF000) | (Value & 0xFFF));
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
  // Only a change between free and used counts; relinking a cluster that is already in use leaves
  // the total alone.
  if (Old == 0 && Value != 0) {
    --V.FreeClusters;
  } else if (Old != 0 && Value == 0) {
    ++V.FreeClusters;
  }
}

// The clusters of a chain, validated: every link in range and in use, no loop.
EFI_STATUS GetChain(const FatVolume &V, UINT32 First, std::vector<UINT32> &Chain) {
  Chain.clear();
  // First cluster 0 is how an empty file is stored, so it yields an empty chain, not an error.
  if (First == 0) {
    return EFI_SUCCESS;
  }
  UINT32 C = First;
  for (;;) {
    // A chain cannot have more links than the volume has clusters, so reaching that length proves
    // a loop.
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
  for (UINT32 S = 0; S < V.FatSectors; ++S) {
    if (!V.DirtyFat[S]) {
      continue;
    }
    // An error part way leaves the sector dirty, so the next flush writes it to all copies again.
    for (UINT32 Copy = 0; Copy < V.NumFats; ++Copy) {
      EFI_STATUS Status = WriteSectors(V, V.ReservedSectors + UINT64(Copy) * V.FatSectors + S, 1,
                                       &V.Fat[size_t(S) * V.BytesPerSector]);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    V.DirtyFat[S] = false;
  }
  // The summary is rewritten on each FAT32 flush that gets this far, even when no FAT sector was
  // dirty.
  if (V.Type == FatType::Fat32 && V.FsInfoSector != 0 && V.FsInfoSector != 0xFFFF) {
    std::vector<UINT8> Info(V.BytesPerSector);
    EFI_STATUS Status = ReadSectors(V, V.FsInfoSector, 1, Info.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A sector without both marker values is left as it is, so a wrong sector number in the boot
    // sector does not cause unrelated data to be overwritten.
    if (Get32(&Info[0]) == 0x41615252 && Get32(&Info[484]) == 0x61417272) {
      Put32(&Info[488], V.FreeClusters);
      Put32(&Info[492], V.NextFree);
      return WriteSectors(V, V.FsInfoSector, 1, Info.data());
    }
  }
  return EFI_SUCCESS;
}

// Allocates a zeroed cluster and links it after Previous (0: a new chain).
EFI_STATUS AllocateCluster(FatVolume &V, UINT32 Previous, UINT32 &Out) {
  if (V.FreeClusters == 0) {
    return EFI_VOLUME_FULL;
  }
  for (UINT32 Tried = 0; Tried < V.ClusterCount; ++Tried) {
    // The search starts at NextFree and wraps round. With 100 clusters and NextFree 101, the first
    // try is 101 and the second is 2.
    UINT32 C = 2 + (V.NextFree - 2 + Tried) % V.ClusterCount;
    if (FatGet(V, C) != 0) {
      continue;
    }
    std::vector<UINT8> Zero(V.ClusterSize);
    // Zeroed before it is linked: a directory's new cluster then reads as end markers, and a
    // failed write leaves the FAT unchanged.
    EFI_STATUS Status = WriteSectors(V, ClusterSector(V, C), V.SectorsPerCluster, Zero.data());
    if (EFI_ERROR(Status)) {
      return Status;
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

// Keeps the first Keep clusters of Chain, ending the chain there, and frees the rest. With Keep 0
// everything is freed, and the caller must also clear the first cluster it has stored.
void FreeChainFrom(FatVolume &V, const std::vector<UINT32> &Chain, size_t Keep) {
  if (Keep > 0 && Keep <= Chain.size()) {
    FatSet(V, Chain[Keep - 1], EndOfChain(V));
  }
  for (size_t I = Keep; I < Chain.size(); ++I) {
    FatSet(V, Chain[I], 0);
  }
}

// A directory read whole: the fixed root of FAT12/16 (Cluster 0) or a cluster chain.
struct DirImage {
  UINT32 Cluster = 0;
  std::vector<UINT32> Chain;
  std::vector<UINT8> Data;
  size_t Entries() const { return Data.size() / kEntrySize; }
  UINT8 *Entry(size_t I) { return &Data[I * kEntrySize]; }
};

// The value by which the root is known as a directory: 0 for the fixed area of FAT12/16, a real
// cluster on FAT32.
UINT32 RootClusterOf(const FatVolume &V) { return V.Type == FatType::Fat32 ? V.RootCluster : 0; }

// Cluster 0 selects the fixed root area, which has no chain and therefore cannot grow. Otherwise
// the chain is validated first and its clusters are read into one contiguous buffer.
EFI_STATUS LoadDir(FatVolume &V, UINT32 Cluster, DirImage &D) {
  D = DirImage{};
  D.Cluster = Cluster;
  if (Cluster == 0) {
    D.Data.resize(size_t(V.RootDirSectors) * V.BytesPerSector);
    return ReadSectors(V, V.RootDirStart, V.RootDirSectors, D.Data.data());
  }
  EFI_STATUS Status = GetChain(V, Cluster, D.Chain);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  D.Data.resize(D.Chain.size() * V.ClusterSize);
  for (size_t I = 0; I < D.Chain.size(); ++I) {
    Status = ReadSectors(V, ClusterSector(V, D.Chain[I]), V.SectorsPerCluster,
                         &D.Data[I * V.ClusterSize]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Writes the whole image back, including clusters that ReserveEntries added. Links to such
// clusters still need FlushFat.
EFI_STATUS StoreDir(FatVolume &V, DirImage &D) {
  if (D.Cluster == 0) {
    return WriteSectors(V, V.RootDirStart, V.RootDirSectors, D.Data.data());
  }
  for (size_t I = 0; I < D.Chain.size(); ++I) {
    EFI_STATUS Status = WriteSectors(V, ClusterSector(V, D.Chain[I]), V.SectorsPerCluster,
                                     &D.Data[I * V.ClusterSize]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// One directory entry as found by ListDir. FirstIndex to Index spans its entry set, and the two
// are equal when there are no long-name entries.
struct Listed {
  size_t FirstIndex = 0;
  size_t Index = 0;
  std::u16string Name;      // the long name, or the 8.3 name shown
  std::u16string ShortName; // the 8.3 name shown
  // Points into the DirImage that was listed, so it must not be used after that image is gone or
  // its data has been resized.
  const UINT8 *Entry = nullptr;
};

// The visible entries of a directory: no free entries, no labels, no "." and "..".
std::vector<Listed> ListDir(DirImage &D) {
  std::vector<Listed> Out;
  std::u16string Long;
  // The sequence number the next long-name entry must have. 0 means the set is complete and its
  // 8.3 entry must follow; -1 means no set is under way.
  int Expect = -1;
  UINT8 Sum = 0;
  size_t LongStart = 0;
  for (size_t I = 0; I < D.Entries(); ++I) {
    const UINT8 *E = D.Entry(I);
    if (E[0] == 0x00) {
      break;
    }
    if (E[0] == kEntryFree) {
      Expect = -1;
      continue;
    }
    if ((E[11] & 0x3F) == kAttrLongName) {
      int Ord = E[0] & 0x1F;
      // Long-name entries are stored last part first, and 0x40 marks that first stored one. Its
      // number gives the length of the set: 3 makes room for 39 characters and expects 3, 2, 1.
      if (E[0] & 0x40) {
        Expect = Ord;
        Sum = E[13];
        Long.assign(size_t(Ord) * 13, u'\0');
        LongStart = I;
      } else if (Ord != Expect || E[13] != Sum) {
        Expect = -1;
        continue;
      }
      // Catches a starting entry with number 0, for which no room was made in Long.
      if (Expect < 1 || Ord != Expect) {
        Expect = -1;
        continue;
      }
      static const int Offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int K = 0; K < 13; ++K) {
        Long[size_t(Ord - 1) * 13 + K] = char16_t(Get16(E + Offsets[K]));
      }
      --Expect;
      continue;
    }
    // A long name counts only if its set ran down to 1 and its checksum fits this 8.3 entry.
    // Leftovers from a deleted or renamed file fail this, and the short name is shown.
    bool HaveLong = Expect == 0 && Checksum(E) == Sum;
    Expect = -1;
    if (E[11] & kAttrVolumeId) {
      continue;
    }
    if (E[0] == '.' && (E[1] == ' ' || (E[1] == '.' && E[2] == ' '))) {
      continue;
    }
    Listed L;
    L.Index = I;
    L.Entry = E;
    L.ShortName = ShortDisplayName(E);
    L.FirstIndex = HaveLong ? LongStart : I;
    if (HaveLong) {
      // Names that fill their last entry exactly have no terminator, in which case the full length
      // is used.
      size_t End = Long.find(u'\0');
      L.Name = Long.substr(0, End == std::u16string::npos ? Long.size() : End);
      if (L.Name.empty()) {
        L.Name = L.ShortName;
      }
    } else {
      L.Name = L.ShortName;
    }
    Out.push_back(L);
  }
  return Out;
}

// Either name of an entry matches, so a file can be opened by its long name or by its generated
// 8.3 name.
bool FindInDir(DirImage &D, const std::u16string &Name, Listed &Out) {
  for (const Listed &L : ListDir(D)) {
    if (SameNameIgnoringCase(L.Name, Name) || SameNameIgnoringCase(L.ShortName, Name)) {
      Out = L;
      return true;
    }
  }
  return false;
}

// The upper half is read only on FAT32; on the other types bytes 20 and 21 are not part of the
// cluster number.
UINT32 EntryCluster(const FatVolume &V, const UINT8 *E) {
  UINT32 High = V.Type == FatType::Fat32 ? Get16(E + 20) : 0;
  return (High << 16) | Get16(E + 26);
}

void SetEntryCluster(UINT8 *E, UINT32 Cluster) {
  Put16(E + 20, UINT16(Cluster >> 16));
  Put16(E + 26, UINT16(Cluster));
}

// Builds the 8.3 name for Name in D: the name itself when it is a valid upper-case (or uniformly
// lower-case) 8.3 name, else a basis name with a numeric tail unique in the directory. NtFlags
// gets the lower-case flags; NeedsLong says whether long-name entries must accompany it.
void MakeShortName(DirImage &D, const std::u16string &Name, UINT8 Out[11], UINT8 &NtFlags,
                   bool &NeedsLong) {
  std::memset(Out, ' ', 11);
  NtFlags = 0;
  size_t Dot = Name.rfind(u'.');
  // The last dot splits the name, so a.b.txt has base a.b and extension txt. A dot in first place
  // starts no extension.
  std::u16string Base = Dot == std::u16string::npos || Dot == 0 ? Name : Name.substr(0, Dot);
  std::u16string Ext = Dot == std::u16string::npos || Dot == 0 ? u"" : Name.substr(Dot + 1);
  auto Uniform = [](const std::u16string &S, bool &Lower) {
    bool HasUpper = false;
    bool HasLower = false;
    for (char16_t C : S) {
      HasUpper |= C >= u'A' && C <= u'Z';
      HasLower |= C >= u'a' && C <= u'z';
    }
    Lower = HasLower;
    // Mixed case cannot be expressed by one flag for the whole part, so such a name needs
    // long-name entries.
    return !(HasUpper && HasLower);
  };
  bool BaseLower = false;
  bool ExtLower = false;
  bool Exact = !Base.empty() && Base.size() <= 8 && Ext.size() <= 3 &&
               Uniform(Base, BaseLower) && Uniform(Ext, ExtLower);
  // Writes the folded characters to Dest and sets Lossy when one is dropped, replaced by '_' or
  // does not fit. A lossy result no longer stands for the name, which then needs a long form.
  auto Convert = [&](const std::u16string &S, size_t Max, UINT8 *Dest, bool &Lossy) {
    size_t N = 0;
    for (char16_t C : S) {
      if (C == u' ' || C == u'.') {
        Lossy = true;
        continue;
      }
      char16_t U = FoldNameChar(C);
      if (!ShortNameChar(U)) {
        U = u'_';
        Lossy = true;
      }
      if (N < Max) {
        Dest[N++] = UINT8(U);
      } else {
        Lossy = true;
      }
    }
    return N;
  };
  bool Lossy = false;
  size_t BaseLen = Convert(Base, 8, Out, Lossy);
  Convert(Ext, 3, Out + 8, Lossy);
  // readme.txt ends here as README.TXT with both flags set, while Readme.txt is not uniform in
  // case and goes on to get a numeric tail.
  if (Exact && !Lossy && BaseLen > 0) {
    NtFlags = UINT8((BaseLower ? kNtLowerBase : 0) | (ExtLower ? kNtLowerExt : 0));
    NeedsLong = false;
    if (Out[0] == kEntryFree) {
      Out[0] = 0x05;
    }
    return;
  }
  NeedsLong = true;
  // A base made only of dots and spaces leaves nothing, and the tail needs something to follow.
  if (BaseLen == 0) {
    Out[0] = '_';
    BaseLen = 1;
  }
  // Collects the 8.3 names in use. A rename within one directory marks the old set deleted
  // beforehand, so the file's former name does not count as taken.
  std::vector<std::vector<UINT8>> Taken;
  for (size_t I = 0; I < D.Entries(); ++I) {
    const UINT8 *E = D.Entry(I);
    if (E[0] == 0) {
      break;
    }
    if (E[0] != kEntryFree && (E[11] & 0x3F) != kAttrLongName) {
      Taken.emplace_back(E, E + 11);
    }
  }
  for (unsigned N = 1; N < 1000000; ++N) {
    std::string Tail = "~" + std::to_string(N);
    // The base gives way to the tail so that both fit in eight characters. "Long file name.html"
    // converts to LONGFILE and HTM, and with "~1" six characters are kept: LONGFI~1.HTM.
    size_t Keep = std::min(BaseLen, 8 - Tail.size());
    UINT8 Candidate[11];
    std::memcpy(Candidate, Out, 11);
    std::memset(Candidate + Keep, ' ', 8 - Keep);
    std::memcpy(Candidate + Keep, Tail.data(), Tail.size());
    bool Clash = std::any_of(Taken.begin(), Taken.end(), [&](const std::vector<UINT8> &T) {
      return std::memcmp(T.data(), Candidate, 11) == 0;
    });
    if (!Clash) {
      std::memcpy(Out, Candidate, 11);
      if (Out[0] == kEntryFree) {
        Out[0] = 0x05;
      }
      return;
    }
  }
}

// Finds (or makes, by growing a cluster directory) Count consecutive free entries.
EFI_STATUS ReserveEntries(FatVolume &V, DirImage &D, size_t Count, size_t &Start) {
  // Length of the run of free entries that ends just before I.
  size_t Run = 0;
  for (size_t I = 0; I < D.Entries(); ++I) {
    UINT8 First = D.Entry(I)[0];
    if (First == 0x00) {
      // Everything from here on is free.
      if (D.Entries() - I >= Count - Run) {
        Start = I - Run;
        return EFI_SUCCESS;
      }
      // The free tail is too short but still counts as the start of the run. With 16 entries, the
      // end marker at 14 and 3 needed, Run becomes 2 and the new set starts at 14, reaching into
      // the next cluster.
      Run += D.Entries() - I;
      break;
    }
    Run = First == kEntryFree ? Run + 1 : 0;
    if (Run == Count) {
      Start = I + 1 - Count;
      return EFI_SUCCESS;
    }
  }
  // The root of FAT12/16 has a fixed size.
  if (D.Cluster == 0) {
    return EFI_VOLUME_FULL;
  }
  size_t Begin = D.Entries() - Run;
  while (D.Entries() - Begin < Count) {
    UINT32 C = 0;
    // A failure here may leave clusters that are already linked to the directory, so callers flush
    // the FAT even on error to keep the disk in step.
    EFI_STATUS Status = AllocateCluster(V, D.Chain.back(), C);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    D.Chain.push_back(C);
    // AllocateCluster has zeroed the cluster on disk, so the added part of the image matches it.
    // The resize can move the data, which makes earlier entry pointers invalid.
    D.Data.resize(D.Data.size() + V.ClusterSize, 0);
  }
  // A directory that grew must not end early: the old end marker moves to the new clusters.
  Start = Begin;
  return EFI_SUCCESS;
}

// Writes the entry set for Name (long-name entries, then the 8.3 entry from Short) into D at
// Start. Short already holds everything but the name bytes.
void PlaceEntries(DirImage &D, size_t Start, const std::u16string &Name, UINT8 *Short,
                  const UINT8 ShortName[11], UINT8 NtFlags, bool NeedsLong) {
  std::memcpy(Short, ShortName, 11);
  Short[12] = UINT8((Short[12] & ~(kNtLowerBase | kNtLowerExt)) | NtFlags);
  // 13 characters per entry, rounded up: 13 characters take one entry, 14 take two.
  size_t LongCount = NeedsLong ? (Name.size() + 12) / 13 : 0;
  UINT8 Sum = Checksum(ShortName);
  static const int Offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t K = 0; K < LongCount; ++K) {
    // The highest part goes first, so that the numbers count down to 1 directly before the 8.3
    // entry, as ListDir expects.
    size_t Ord = LongCount - K;
    UINT8 *E = D.Entry(Start + K);
    std::memset(E, 0, kEntrySize);
    E[0] = UINT8(Ord | (K == 0 ? 0x40 : 0));
    E[11] = kAttrLongName;
    E[13] = Sum;
    for (int C = 0; C < 13; ++C) {
      size_t At = (Ord - 1) * 13 + size_t(C);
      // One zero ends the name and 0xFFFF fills the rest. A name of 14 characters leaves its last
      // character, a zero and eleven fillers in the first stored entry; a name of 13 has neither.
      UINT16 Unit = At < Name.size() ? UINT16(Name[At]) : At == Name.size() ? 0x0000 : 0xFFFF;
      Put16(E + Offsets[C], Unit);
    }
  }
  std::memcpy(D.Entry(Start + LongCount), Short, kEntrySize);
}

// Must agree with the count PlaceEntries writes, since it decides how many entries are reserved.
size_t EntriesNeeded(const std::u16string &Name, bool NeedsLong) {
  return 1 + (NeedsLong ? (Name.size() + 12) / 13 : 0);
}

// Last is included, so passing FirstIndex and EntryIndex removes the long-name entries together
// with the 8.3 entry.
void MarkDeleted(DirImage &D, size_t First, size_t Last) {
  for (size_t I = First; I <= Last; ++I) {
    D.Entry(I)[0] = kEntryFree;
  }
}

void StampEntry(UINT8 *E, bool Created, bool Modified) {
  EFI_TIME T = Now();
  UINT16 Date;
  UINT16 Time;
  UINT8 Tenths;
  EncodeTime(T, Date, Time, &Tenths);
  if (Created) {
    E[13] = Tenths;
    Put16(E + 14, Time);
    Put16(E + 16, Date);
  }
  if (Modified) {
    Put16(E + 22, Time);
    Put16(E + 24, Date);
  }
  // The access field holds a date without a time and is set on every stamp.
  Put16(E + 18, Date);
}

// Writes a node's 8.3 entry back to its directory.
EFI_STATUS StoreNode(FatVolume &V, FatNode &N) {
  if (N.IsRoot) {
    return EFI_SUCCESS;
  }
  // The directory is read afresh, so changes made to its other entries since this node was opened
  // are not overwritten.
  DirImage D;
  EFI_STATUS Status = LoadDir(V, N.DirCluster, D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (N.EntryIndex >= D.Entries()) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT8 *E = D.Entry(N.EntryIndex);
  std::memcpy(E, N.Entry, kEntrySize);
  // Attributes, first cluster and size are held in the node's own fields and override the stored
  // bytes; times come from N.Entry. Copying the result back keeps the two in agreement.
  E[11] = N.Attributes;
  SetEntryCluster(E, N.FirstCluster);
  Put32(E + 28, N.IsDirectory ? 0 : N.Size);
  std::memcpy(N.Entry, E, kEntrySize);
  return StoreDir(V, D);
}

// Returns the node already open for this entry, if there is one, so its handles share size and
// clusters. A new node has no references until NewHandle adds one, so a caller that gives up
// before that must free it.
FatNode *NodeFor(FatVolume &V, UINT32 DirCluster, const Listed &L,
                 const std::vector<std::u16string> &Path) {
  auto Key = std::make_pair(DirCluster, L.Index);
  auto It = V.Nodes.find(Key);
  if (It != V.Nodes.end()) {
    return It->second;
  }
  auto *N = new FatNode();
  N->Path = Path;
  N->DirCluster = DirCluster;
  N->EntryIndex = L.Index;
  N->FirstIndex = L.FirstIndex;
  std::memcpy(N->Entry, L.Entry, kEntrySize);
  N->Attributes = L.Entry[11];
  N->IsDirectory = (L.Entry[11] & kAttrDirectory) != 0;
  N->FirstCluster = EntryCluster(V, L.Entry);
  N->Size = N->IsDirectory ? 0 : Get32(L.Entry + 28);
  V.Nodes[Key] = N;
  return N;
}

// Ends one reference and frees the node with the last one. The root node stays until the volume is
// destroyed.
void DropNode(FatVolume &V, FatNode *N) {
  if (--N->References > 0 || N->IsRoot) {
    return;
  }
  auto It = V.Nodes.find({N->DirCluster, N->EntryIndex});
  // A deleted file's slot may by now belong to another node, so only a key that still leads to N
  // is removed.
  if (It != V.Nodes.end() && It->second == N) {
    V.Nodes.erase(It);
  }
  delete N;
}

UINT32 DirClusterOf(const FatVolume &V, const FatNode &N) {
  return N.IsRoot ? RootClusterOf(V) : N.FirstCluster;
}

// Walks Parts[0..Count) from the root; DirCluster gets the last directory's cluster.
EFI_STATUS WalkDirectories(FatVolume &V, const std::vector<std::u16string> &Parts, size_t Count,
                           UINT32 &DirCluster, std::vector<std::u16string> &Shown) {
  DirCluster = RootClusterOf(V);
  Shown.clear();
  for (size_t I = 0; I < Count; ++I) {
    DirImage D;
    EFI_STATUS Status = LoadDir(V, DirCluster, D);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Listed L;
    if (!FindInDir(D, Parts[I], L) || (L.Entry[11] & kAttrDirectory) == 0) {
      return EFI_NOT_FOUND;
    }
    DirCluster = EntryCluster(V, L.Entry);
    // Cluster 0 would make LoadDir read the fixed root area, so a subdirectory entry has to carry
    // a real cluster.
    if (!ValidCluster(V, DirCluster)) {
      return EFI_VOLUME_CORRUPTED;
    }
    // Collects the names as stored on disk, not as the caller typed them, so a node's path shows
    // the real spelling.
    Shown.push_back(L.Name);
  }
  return EFI_SUCCESS;
}

FatFile *NewHandle(FatVolume &V, FatNode *N, bool Writable);

// Adds an entry for Name, which the caller must already have found to be missing. Created points
// into D, so D has to outlive it. Links changed here are in memory only, and the caller flushes
// them, also after a failure.
EFI_STATUS CreateEntry(FatVolume &V, UINT32 DirCluster, const std::u16string &Name,
                       UINT64 Attributes, Listed &Created, DirImage &D) {
  EFI_STATUS Status = LoadDir(V, DirCluster, D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 ShortName[11];
  UINT8 Nt = 0;
  bool NeedsLong = false;
  MakeShortName(D, Name, ShortName, Nt, NeedsLong);
  size_t Count = EntriesNeeded(Name, NeedsLong);
  size_t Start = 0;
  Status = ReserveEntries(V, D, Count, Start);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bool IsDir = (Attributes & EFI_FILE_DIRECTORY) != 0;
  UINT8 Short[kEntrySize] = {};
  // Only these three attribute bits are taken from the caller. A new directory gets the directory
  // bit and a new file the archive bit.
  Short[11] = UINT8((Attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) |
                    (IsDir ? kAttrDirectory : kAttrArchive));
  StampEntry(Short, true, true);
  UINT32 Cluster = 0;
  if (IsDir) {
    Status = AllocateCluster(V, 0, Cluster);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // "." and ".." (a parent that is the root is cluster 0, also on FAT32).
    std::vector<UINT8> Block(V.ClusterSize, 0);
    // Both dot entries start as copies of Short, which gives them the directory attribute and the
    // same time stamps.
    std::memcpy(Block.data(), Short, kEntrySize);
    std::memset(Block.data(), ' ', 11);
    Block[0] = '.';
    SetEntryCluster(Block.data(), Cluster);
    std::memcpy(Block.data() + kEntrySize, Block.data(), kEntrySize);
    Block[kEntrySize + 1] = '.';
    SetEntryCluster(Block.data() + kEntrySize, DirCluster == RootClusterOf(V) ? 0 : DirCluster);
    // The new directory's content is written before the entry that points to it, so a failure here
    // leaves no entry to a directory without its dot entries.
    Status = WriteSectors(V, ClusterSector(V, Cluster), V.SectorsPerCluster, Block.data());
    if (EFI_ERROR(Status)) {
      FatSet(V, Cluster, 0);
      return Status;
    }
  }
  SetEntryCluster(Short, Cluster);
  PlaceEntries(D, Start, Name, Short, ShortName, Nt, NeedsLong);
  Status = StoreDir(V, D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Created = Listed{};
  Created.FirstIndex = Start;
  Created.Index = Start + Count - 1;
  Created.Entry = D.Entry(Created.Index);
  Created.Name = Name;
  Created.ShortName = ShortDisplayName(Created.Entry);
  return EFI_SUCCESS;
}

// Resolves the name to an entry, creates it if asked to, and returns a new handle on the entry's
// shared node. The root has no entry of its own and is answered directly with RootNode.
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandleOut,
                           const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  FatFile *Dir = FileFrom(This);
  if (Dir == nullptr || NewHandleOut == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  EFI_STATUS ModeStatus = CheckOpenMode(OpenMode, Attributes);
  if (EFI_ERROR(ModeStatus)) {
    return ModeStatus;
  }
  FatVolume &V = *Dir->Volume;
  bool Write = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (Write && V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // A name relative to a plain file resolves against the file's own path: "." is the file,
  // ".." its directory, and anything below it is not found.
  std::vector<std::u16string> Parts;
  EFI_STATUS Status = NormaliseUefiPath(Dir->Node->Path, FileName, Parts);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Parts.empty()) {
    *NewHandleOut = &NewHandle(V, V.RootNode, Write)->Protocol;
    return EFI_SUCCESS;
  }
  UINT32 Parent = 0;
  std::vector<std::u16string> Shown;
  Status = WalkDirectories(V, Parts, Parts.size() - 1, Parent, Shown);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DirImage D;
  Status = LoadDir(V, Parent, D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Listed L;
  bool Found = FindInDir(D, Parts.back(), L);
  if (!Found) {
    // Only the full read, write and create combination may add a file; any other mode reports the
    // name as missing.
    if (OpenMode != Create) {
      return EFI_NOT_FOUND;
    }
    Status = CreateEntry(V, Parent, Parts.back(), Attributes, L, D);
    // Flushed even when the creation failed, because the directory may already have grown by a
    // cluster.
    EFI_STATUS FlushStatus = FlushFat(V);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (EFI_ERROR(FlushStatus)) {
      return FlushStatus;
    }
  } else if (Write && (L.Entry[11] & kAttrReadOnly) && !(L.Entry[11] & kAttrDirectory)) {
    return EFI_ACCESS_DENIED;
  }
  Shown.push_back(L.Name);
  FatNode *N = NodeFor(V, Parent, L, Shown);
  if (N->IsDirectory) {
    std::vector<UINT32> Chain;
    // Every subdirectory has at least the cluster with its dot entries, so a missing or broken
    // chain is reported now and not at the first read.
    if (N->FirstCluster == 0 || EFI_ERROR(GetChain(V, N->FirstCluster, Chain))) {
      // With no handle on it, the node was made by this call and would otherwise stay in the map.
      if (N->References == 0) {
        V.Nodes.erase({N->DirCluster, N->EntryIndex});
        delete N;
      }
      return EFI_VOLUME_CORRUPTED;
    }
  }
  *NewHandleOut = &NewHandle(V, N, Write)->Protocol;
  return EFI_SUCCESS;
}

// The handle leaves the live set first, so the pointer is no longer accepted. DropNode needs the
// volume and node, so it comes before the record is freed.
void ReleaseHandle(FatFile *F) {
  LiveFiles().erase(F);
  --F->Volume->OpenHandles;
  DropNode(*F->Volume, F->Node);
  F->Signature = 0;
  delete F;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  FatFile *F = FileFrom(This);
  if (F == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ReleaseHandle(F);
  return EFI_SUCCESS;
}

// Closes the handle whatever happens; a file that could not be deleted is reported by a warning,
// as UEFI requires.
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  FatFile *F = FileFrom(This);
  if (F == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FatVolume &V = *F->Volume;
  FatNode *N = F->Node;
  bool Deleted = false;
  if (F->Writable && !N->IsRoot && !V.ReadOnly) {
    bool Empty = true;
    if (N->IsDirectory) {
      DirImage Sub;
      // A directory that cannot be read counts as not empty and is kept.
      Empty = !EFI_ERROR(LoadDir(V, N->FirstCluster, Sub)) && ListDir(Sub).empty();
    }
    DirImage D;
    if (Empty && !EFI_ERROR(LoadDir(V, N->DirCluster, D)) && N->EntryIndex < D.Entries()) {
      std::vector<UINT32> Chain;
      if (!EFI_ERROR(GetChain(V, N->FirstCluster, Chain))) {
        MarkDeleted(D, N->FirstIndex, N->EntryIndex);
        if (!EFI_ERROR(StoreDir(V, D))) {
          // The entry is gone from the disk before its clusters are freed. A stop between the two
          // leaves unused clusters marked as taken, not an entry whose clusters might be given to
          // another file.
          FreeChainFrom(V, Chain, 0);
          Deleted = !EFI_ERROR(FlushFat(V));
          // The slot can be used by a new file at once, so the key must not lead to the deleted
          // node any more.
          V.Nodes.erase({N->DirCluster, N->EntryIndex});
          N->EntryIndex = ~size_t(0); // other handles to it no longer reach an entry
          N->FirstCluster = 0;
        }
      }
    }
  }
  ReleaseHandle(F);
  return Deleted ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

// Shared by FileGetInfo and directory reads. When the buffer is too small, the needed size is
// stored and nothing else is written, so callers can ask with size 0 and a null buffer.
EFI_STATUS FillInfo(FatVolume &V, const FatNode &N, const std::u16string &Name,
                    UINTN *BufferSize, VOID *Buffer) {
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  Info->FileSize = N.IsDirectory ? 0 : N.Size;
  // Size rounded up to whole clusters: 5000 bytes in clusters of 4096 occupy 8192.
  UINT64 Clusters = N.IsDirectory ? 0 : (UINT64(N.Size) + V.ClusterSize - 1) / V.ClusterSize;
  Info->PhysicalSize = Clusters * V.ClusterSize;
  if (!N.IsRoot) {
    DecodeTime(Get16(N.Entry + 16), Get16(N.Entry + 14), N.Entry[13], Info->CreateTime);
    DecodeTime(Get16(N.Entry + 18), 0, 0, Info->LastAccessTime);
    DecodeTime(Get16(N.Entry + 24), Get16(N.Entry + 22), 0, Info->ModificationTime);
  }
  // The mask lets through read-only, hidden, system, directory and archive.
  Info->Attribute = N.IsRoot ? EFI_FILE_DIRECTORY : UINT64(N.Attributes & 0x37);
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// For a file, copies up to the end of the data. For a directory, returns one entry per call and
// size 0 after the last.
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  FatFile *F = FileFrom(This);
  if (F == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  FatVolume &V = *F->Volume;
  FatNode &N = *F->Node;
  if (N.IsDirectory) {
    DirImage D;
    EFI_STATUS Status = LoadDir(V, DirClusterOf(V, N), D);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (const Listed &L : ListDir(D)) {
      // Position is an index into the raw entries, so slots already passed are skipped even if
      // entries were added or deleted between calls.
      if (L.Index < F->Position) {
        continue;
      }
      FatNode Temp;
      std::memcpy(Temp.Entry, L.Entry, kEntrySize);
      Temp.Attributes = L.Entry[11];
      Temp.IsDirectory = (L.Entry[11] & kAttrDirectory) != 0;
      Temp.Size = Temp.IsDirectory ? 0 : Get32(L.Entry + 28);
      Status = FillInfo(V, Temp, L.Name, BufferSize, Buffer);
      // The position moves only after success, so a caller told that its buffer is too small gets
      // the same entry on the next call.
      if (!EFI_ERROR(Status)) {
        F->Position = L.Index + 1;
      }
      return Status;
    }
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  // Exactly at the end is allowed and reads 0 bytes; only a position beyond it is an error.
  if (F->Position > N.Size) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Want = std::min<UINT64>(*BufferSize, N.Size - F->Position);
  std::vector<UINT32> Chain;
  EFI_STATUS Status = GetChain(V, N.FirstCluster, Chain);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Checked before the loop, which indexes Chain by position without further tests.
  if ((UINT64(N.Size) + V.ClusterSize - 1) / V.ClusterSize > Chain.size()) {
    return EFI_VOLUME_CORRUPTED; // a size the chain cannot hold
  }
  std::vector<UINT8> Cluster(V.ClusterSize);
  UINT64 Done = 0;
  while (Done < Want) {
    UINT64 Pos = F->Position + Done;
    size_t Index = size_t(Pos / V.ClusterSize);
    UINT32 Offset = UINT32(Pos % V.ClusterSize);
    Status = ReadSectors(V, ClusterSector(V, Chain[Index]), V.SectorsPerCluster, Cluster.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Stops at the cluster's end or at the last wanted byte. Reading 3000 bytes from position 3000
    // with clusters of 4096 takes 1096 bytes, then 1904.
    UINT64 Take = std::min<UINT64>(V.ClusterSize - Offset, Want - Done);
    std::memcpy(static_cast<UINT8 *>(Buffer) + Done, Cluster.data() + Offset, Take);
    Done += Take;
  }
  F->Position += Done;
  *BufferSize = UINTN(Done);
  return EFI_SUCCESS;
}

// Makes the chain of N hold at least Bytes; on a full volume it holds what could be allocated.
EFI_STATUS GrowChain(FatVolume &V, FatNode &N, std::vector<UINT32> &Chain, UINT64 Bytes) {
  UINT64 Need = (Bytes + V.ClusterSize - 1) / V.ClusterSize;
  while (Chain.size() < Need) {
    UINT32 C = 0;
    EFI_STATUS Status = AllocateCluster(V, Chain.empty() ? 0 : Chain.back(), C);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // An empty file has no chain yet, so the node must learn its first cluster; StoreNode later
    // puts it in the entry.
    if (Chain.empty()) {
      N.FirstCluster = C;
    }
    Chain.push_back(C);
  }
  return EFI_SUCCESS;
}

// Writes Length bytes at Pos, or zeros when Data is null. Chain must already cover the whole
// range; neither the chain nor the file size is changed here.
EFI_STATUS WriteAt(FatVolume &V, const std::vector<UINT32> &Chain, UINT64 Pos, const UINT8 *Data,
                   UINT64 Length) {
  std::vector<UINT8> Cluster(V.ClusterSize);
  UINT64 Done = 0;
  while (Done < Length) {
    UINT64 At = Pos + Done;
    size_t Index = size_t(At / V.ClusterSize);
    UINT32 Offset = UINT32(At % V.ClusterSize);
    UINT64 Take = std::min<UINT64>(V.ClusterSize - Offset, Length - Done);
    UINT64 Sector = ClusterSector(V, Chain[Index]);
    // A cluster written only in part is read first to keep its other bytes; one that is replaced
    // entirely needs no read.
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

// Extends the chain, zeroes any gap, writes the data, then stores the entry and the FAT. On a full
// volume it writes what fits and reports both that count and the error.
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  FatFile *F = FileFrom(This);
  if (F == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  FatVolume &V = *F->Volume;
  FatNode &N = *F->Node;
  if (N.IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  if (V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (!F->Writable) {
    return EFI_ACCESS_DENIED;
  }
  if (N.EntryIndex == ~size_t(0)) {
    return EFI_NOT_FOUND; // deleted through another handle
  }
  if (*BufferSize == 0) {
    return EFI_SUCCESS;
  }
  UINT64 End = F->Position + *BufferSize;
  if (End > 0xFFFFFFFFull) {
    return EFI_VOLUME_FULL; // FAT files stop at 4 GiB - 1
  }
  std::vector<UINT32> Chain;
  EFI_STATUS Status = GetChain(V, N.FirstCluster, Chain);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The error is held back, because clusters obtained before the volume filled up can still take
  // data.
  EFI_STATUS Grow = GrowChain(V, N, Chain, End);
  UINT64 Capacity = UINT64(Chain.size()) * V.ClusterSize;
  UINT64 Written = 0;
  Status = EFI_SUCCESS;
  if (F->Position > N.Size && N.Size < Capacity) {
    // The gap between the old end and the position reads as zeros.
    Status = WriteAt(V, Chain, N.Size, nullptr, std::min<UINT64>(F->Position, Capacity) - N.Size);
  }
  if (!EFI_ERROR(Status) && F->Position < Capacity) {
    // With clusters of 4096 and only two to be had, writing 10000 bytes at position 0 gives a
    // Capacity of 8192. So 8192 bytes are written and returned in BufferSize, along with
    // EFI_VOLUME_FULL.
    Written = std::min<UINT64>(*BufferSize, Capacity - F->Position);
    Status = WriteAt(V, Chain, F->Position, static_cast<const UINT8 *>(Buffer), Written);
    if (EFI_ERROR(Status)) {
      Written = 0;
    }
  }
  if (!EFI_ERROR(Status) && EFI_ERROR(Grow)) {
    Status = Grow;
  }
  // Without written data the size stays as it was, even if the gap has been zeroed, and the
  // clusters taken for it are released below.
  UINT64 NewEnd = Written != 0 ? F->Position + Written : N.Size;
  if (NewEnd > N.Size) {
    N.Size = UINT32(NewEnd);
  }
  // Clusters allocated beyond what the size needs are given back, so nothing leaks.
  UINT64 Keep = (UINT64(N.Size) + V.ClusterSize - 1) / V.ClusterSize;
  if (Keep < Chain.size()) {
    FreeChainFrom(V, Chain, Keep);
    if (Keep == 0) {
      N.FirstCluster = 0;
    }
  }
  N.Attributes |= kAttrArchive;
  StampEntry(N.Entry, false, true);
  // Stored even after a failed write, because the chain and its first cluster may have changed.
  EFI_STATUS Store = StoreNode(V, N);
  EFI_STATUS Flush = FlushFat(V);
  F->Position += Written;
  *BufferSize = UINTN(Written);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EFI_ERROR(Store) ? Store : Flush;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  FatFile *F = FileFrom(This);
  if (F == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (F->Node->IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  *Position = F->Position;
  return EFI_SUCCESS;
}

// All ones means the end of the file. A position past the end is accepted and changes nothing yet;
// a later write fills the gap with zeros. A directory can only be rewound to its start.
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FatFile *F = FileFrom(This);
  if (F == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (F->Node->IsDirectory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    F->Position = 0;
    return EFI_SUCCESS;
  }
  F->Position = Position == ~UINT64(0) ? F->Node->Size : Position;
  return EFI_SUCCESS;
}

// The label: the root directory's volume entry, else the boot sector's; "NO NAME" is none.
std::u16string ReadLabel(FatVolume &V) {
  std::string Raw;
  DirImage D;
  if (!EFI_ERROR(LoadDir(V, RootClusterOf(V), D))) {
    for (size_t I = 0; I < D.Entries(); ++I) {
      const UINT8 *E = D.Entry(I);
      if (E[0] == 0) {
        break;
      }
      // The long-name test is needed because those entries carry the volume-id bit too.
      if (E[0] != kEntryFree && (E[11] & 0x3F) != kAttrLongName && (E[11] & kAttrVolumeId)) {
        Raw.assign(reinterpret_cast<const char *>(E), 11);
        break;
      }
    }
  }
  if (Raw.empty()) {
    // The boot sector keeps its label further back on FAT32, where additional fields come before
    // it.
    size_t At = V.Type == FatType::Fat32 ? 71 : 43;
    Raw.assign(reinterpret_cast<const char *>(&V.BootSector[At]), 11);
  }
  while (!Raw.empty() && Raw.back() == ' ') {
    Raw.pop_back();
  }
  if (Raw == "NO NAME") {
    Raw.clear();
  }
  return std::u16string(Raw.begin(), Raw.end());
}

// Sets the label in both the root directory and the boot sector; an empty one removes the entry
// and writes "NO NAME". The text is checked in full before anything is changed.
EFI_STATUS WriteLabel(FatVolume &V, const std::u16string &Label) {
  if (V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  UINT8 Raw[11];
  std::memset(Raw, ' ', 11);
  if (Label.size() > 11) {
    return EFI_INVALID_PARAMETER;
  }
  for (size_t I = 0; I < Label.size(); ++I) {
    char16_t C = FoldNameChar(Label[I]);
    if (!(ShortNameChar(C) || C == u' ')) {
      return EFI_INVALID_PARAMETER;
    }
    Raw[I] = UINT8(C);
  }
  DirImage D;
  EFI_STATUS Status = LoadDir(V, RootClusterOf(V), D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  size_t Found = ~size_t(0);
  for (size_t I = 0; I < D.Entries(); ++I) {
    const UINT8 *E = D.Entry(I);
    if (E[0] == 0) {
      break;
    }
    if (E[0] != kEntryFree && (E[11] & 0x3F) != kAttrLongName && (E[11] & kAttrVolumeId)) {
      Found = I;
      break;
    }
  }
  if (Label.empty()) {
    if (Found != ~size_t(0)) {
      D.Entry(Found)[0] = kEntryFree;
    }
  } else {
    if (Found == ~size_t(0)) {
      Status = ReserveEntries(V, D, 1, Found);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // The reserved slot may hold the remains of a deleted entry, so it is cleared before the
      // label goes in.
      std::memset(D.Entry(Found), 0, kEntrySize);
      D.Entry(Found)[11] = kAttrVolumeId;
    }
    std::memcpy(D.Entry(Found), Raw, 11);
    StampEntry(D.Entry(Found), false, true);
  }
  Status = StoreDir(V, D);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  size_t At = V.Type == FatType::Fat32 ? 71 : 43;
  if (Label.empty()) {
    std::memcpy(&V.BootSector[At], "NO NAME    ", 11);
  } else {
    std::memcpy(&V.BootSector[At], Raw, 11);
  }
  Status = WriteSectors(V, 0, 1, V.BootSector.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Needed because reserving a slot can have added a cluster to a FAT32 root.
  return FlushFat(V);
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize,
                              VOID *Buffer) {
  FatFile *F = FileFrom(This);
  if (F == nullptr || Type == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FatVolume &V = *F->Volume;
  if (*Type == EFI_FILE_INFO_ID) {
    const FatNode &N = *F->Node;
    // The root's path is empty, so it reports an empty name.
    return FillInfo(V, N, N.Path.empty() ? u"" : N.Path.back(), BufferSize, Buffer);
  }
  std::u16string Label = ReadLabel(V);
  if (*Type == EFI_FILE_SYSTEM_INFO_ID) {
    return FillFileSystemInfo(V.ReadOnly, UINT64(V.ClusterCount) * V.ClusterSize,
                              UINT64(V.FreeClusters) * V.ClusterSize, V.ClusterSize, Label,
                              BufferSize, Buffer);
  }
  if (*Type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID) {
    return CopyOutWideText(Label, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

// Moves N's entry set to NewName (relative to its directory, or root-relative with '\').
EFI_STATUS RenameNode(FatVolume &V, FatNode &N, const std::u16string &NewName) {
  // N must not be the root, whose path has no last part to remove.
  std::vector<std::u16string> ParentPath(N.Path.begin(), N.Path.end() - 1);
  std::vector<std::u16string> Target;
  EFI_STATUS Status = NormaliseUefiPath(ParentPath, NewName.c_str(), Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Target.empty()) {
    return EFI_ACCESS_DENIED;
  }
  UINT32 NewParent = 0;
  std::vector<std::u16string> Shown;
  Status = WalkDirectories(V, Target, Target.size() - 1, NewParent, Shown);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A directory cannot move below itself.
  if (N.IsDirectory && Shown.size() >= N.Path.size()) {
    // N's old path is compared with the start of the target directory's path. Moving \a to \a\b\c
    // gives the parent \a\b, which begins with \a, and is refused.
    bool Below = true;
    for (size_t I = 0; I < N.Path.size(); ++I) {
      Below = Below && SameNameIgnoringCase(Shown[I], N.Path[I]);
    }
    if (Below) {
      return EFI_ACCESS_DENIED;
    }
  }
  DirImage Dest;
  Status = LoadDir(V, NewParent, Dest);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Listed Existing;
  // The target name may match N's own entry, which allows a rename that changes only the case.
  if (FindInDir(Dest, Target.back(), Existing) &&
      !(NewParent == N.DirCluster && Existing.Index == N.EntryIndex)) {
    return EFI_ACCESS_DENIED;
  }
  // Remove the old set first when both are in one directory, so the new one may reuse it.
  bool Same = NewParent == N.DirCluster;
  DirImage Old;
  Status = LoadDir(V, N.DirCluster, Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Short[kEntrySize];
  // Attributes, times, cluster and size are taken from the entry on disk, so pending changes must
  // have gone through StoreNode before this point.
  std::memcpy(Short, Old.Entry(N.EntryIndex), kEntrySize);
  DirImage &Into = Same ? Old : Dest;
  if (Same) {
    // So far only the image in memory is marked. If no room is found for the new set, the
    // directory on disk still has the old one.
    MarkDeleted(Old, N.FirstIndex, N.EntryIndex);
  }
  UINT8 ShortName[11];
  UINT8 Nt = 0;
  bool NeedsLong = false;
  MakeShortName(Into, Target.back(), ShortName, Nt, NeedsLong);
  size_t Count = EntriesNeeded(Target.back(), NeedsLong);
  size_t Start = 0;
  Status = ReserveEntries(V, Into, Count, Start);
  if (EFI_ERROR(Status)) {
    FlushFat(V);
    return Status;
  }
  PlaceEntries(Into, Start, Target.back(), Short, ShortName, Nt, NeedsLong);
  if (!Same) {
    MarkDeleted(Old, N.FirstIndex, N.EntryIndex);
    // The new place is written before the old one is cleared, so a failure between the two leaves
    // the file listed twice, not lost.
    Status = StoreDir(V, Dest);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = StoreDir(V, Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A moved directory's ".." follows it.
  if (N.IsDirectory && !Same && N.FirstCluster != 0) {
    DirImage Sub;
    if (!EFI_ERROR(LoadDir(V, N.FirstCluster, Sub)) && Sub.Entries() > 1) {
      // Entry 1 of a directory is its "..".
      SetEntryCluster(Sub.Entry(1), NewParent == RootClusterOf(V) ? 0 : NewParent);
      StoreDir(V, Sub);
    }
  }
  // The open node moves to its new key, so handles that exist already keep working and a later
  // open of the new name finds the same node.
  V.Nodes.erase({N.DirCluster, N.EntryIndex});
  N.DirCluster = NewParent;
  N.FirstIndex = Start;
  N.EntryIndex = Start + Count - 1;
  std::memcpy(N.Entry, Into.Entry(N.EntryIndex), kEntrySize);
  Shown.push_back(Target.back());
  N.Path = Shown;
  V.Nodes[{N.DirCluster, N.EntryIndex}] = &N;
  return FlushFat(V);
}

// Checks the whole request before changing anything, then applies size, attributes and times, and
// the name last. A request that equals the present state succeeds even on a read-only volume.
EFI_STATUS SetFileInfo(FatFile *F, UINTN BufferSize, const EFI_FILE_INFO *Info) {
  FatVolume &V = *F->Volume;
  FatNode &N = *F->Node;
  std::u16string Name;
  // BufferSize is tested first, because Info->Size may be read only when the buffer holds the
  // fixed part and at least one character.
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Info->Size > BufferSize ||
      Info->Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) ||
      !TerminatedWithin(Info->FileName, Info->Size - SIZE_OF_EFI_FILE_INFO, Name)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if ((Info->Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The directory bit has to be repeated as it is; a file cannot be turned into a directory or the
  // reverse.
  if (((Info->Attribute & EFI_FILE_DIRECTORY) != 0) != N.IsDirectory) {
    return EFI_ACCESS_DENIED;
  }
  for (const EFI_TIME *T : {&Info->CreateTime, &Info->LastAccessTime, &Info->ModificationTime}) {
    // An all-zero time asks for no change, so it is exempt from the range check.
    if (!IsZeroTime(*T) && !ValidFileTime(*T, 1980, 2107)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (N.IsRoot) {
    // Nothing of the root can change.
    return Name.empty() ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
  if (N.EntryIndex == ~size_t(0)) {
    return EFI_NOT_FOUND;
  }
  // 0x27 covers read-only, hidden, system and archive; the remaining bits are kept from the node.
  UINT8 NewAttributes = UINT8((N.Attributes & ~0x27) | (Info->Attribute & 0x27));
  bool NameChange = Name != N.Path.back();
  bool SizeChange = !N.IsDirectory && Info->FileSize != N.Size;
  // New times go into a copy, so the node is untouched if one of the checks below refuses the
  // request.
  UINT8 Entry[kEntrySize];
  std::memcpy(Entry, N.Entry, kEntrySize);
  UINT16 Date;
  UINT16 Time;
  UINT8 Tenths;
  if (!IsZeroTime(Info->CreateTime)) {
    EncodeTime(Info->CreateTime, Date, Time, &Tenths);
    Entry[13] = Tenths;
    Put16(Entry + 14, Time);
    Put16(Entry + 16, Date);
  }
  if (!IsZeroTime(Info->LastAccessTime)) {
    EncodeTime(Info->LastAccessTime, Date, Time, nullptr);
    Put16(Entry + 18, Date);
  }
  if (!IsZeroTime(Info->ModificationTime)) {
    EncodeTime(Info->ModificationTime, Date, Time, nullptr);
    Put16(Entry + 22, Time);
    Put16(Entry + 24, Date);
  }
  // Bytes 13 to 25 hold all the time fields. The upper cluster half lies among them, but it was
  // copied and compares equal.
  bool TimeChange = std::memcmp(Entry + 13, N.Entry + 13, 13) != 0;
  if (!NameChange && !SizeChange && !TimeChange && NewAttributes == N.Attributes) {
    return EFI_SUCCESS;
  }
  if (V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // A change of attributes alone is let through on a handle opened for reading.
  if (!F->Writable && (NameChange || SizeChange || TimeChange)) {
    return EFI_ACCESS_DENIED;
  }
  // Resizing a read-only file is refused unless the same call also clears its read-only attribute.
  if ((N.Attributes & kAttrReadOnly) && (NewAttributes & kAttrReadOnly) && SizeChange) {
    return EFI_ACCESS_DENIED;
  }
  if (SizeChange) {
    std::vector<UINT32> Chain;
    EFI_STATUS Status = GetChain(V, N.FirstCluster, Chain);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT64 NewSize = Info->FileSize;
    if (NewSize > 0xFFFFFFFFull) {
      return EFI_VOLUME_FULL;
    }
    if (NewSize > N.Size) {
      Status = GrowChain(V, N, Chain, NewSize);
      if (!EFI_ERROR(Status)) {
        // The added part has to read as zeros, including the rest of the old last cluster, which
        // may hold earlier data.
        Status = WriteAt(V, Chain, N.Size, nullptr, NewSize - N.Size);
      }
      if (EFI_ERROR(Status)) {
        // Give back what was taken; the file keeps its old size.
        FreeChainFrom(V, Chain, (UINT64(N.Size) + V.ClusterSize - 1) / V.ClusterSize);
        if (N.Size == 0) {
          N.FirstCluster = 0;
        }
        FlushFat(V);
        return Status;
      }
    } else {
      // Rounded up, so shrinking to 5000 bytes with clusters of 4096 keeps two. A size of 0 keeps
      // none and clears the first cluster.
      size_t Keep = size_t((NewSize + V.ClusterSize - 1) / V.ClusterSize);
      FreeChainFrom(V, Chain, Keep);
      if (Keep == 0) {
        N.FirstCluster = 0;
      }
    }
    N.Size = UINT32(NewSize);
  }
  std::memcpy(N.Entry, Entry, kEntrySize);
  N.Attributes = NewAttributes;
  // Has to come before the rename, which copies the entry from disk to its new place.
  EFI_STATUS Status = StoreNode(V, N);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (NameChange) {
    Status = RenameNode(V, N, Name);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return FlushFat(V);
}

// File information is handled by SetFileInfo; other types go to LabelFromSetInfo, which either
// yields a label or an error to return.
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN BufferSize,
                              const VOID *Buffer) {
  FatFile *F = FileFrom(This);
  if (F == nullptr || Type == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Type == EFI_FILE_INFO_ID) {
    return SetFileInfo(F, BufferSize, static_cast<const EFI_FILE_INFO *>(Buffer));
  }
  std::u16string Label;
  EFI_STATUS Status = LabelFromSetInfo(*Type, BufferSize, Buffer, Label);
  return EFI_ERROR(Status) ? Status : WriteLabel(*F->Volume, Label);
}

// Writes pending FAT sectors first and then asks the device to flush, so that they are covered
// too.
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This) {
  FatFile *F = FileFrom(This);
  if (F == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (F->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (!F->Writable) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = FlushFat(*F->Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return F->Volume->Io->FlushBlocks(F->Volume->Io);
}

// Counts the handle on both the node and the volume and adds it to the live set; ReleaseHandle
// undoes all three. The caller closes the result with FileClose or FileDelete.
FatFile *NewHandle(FatVolume &V, FatNode *N, bool Writable) {
  auto *F = new FatFile();
  F->Protocol = {EFI_FILE_PROTOCOL_REVISION2,
                 FileOpen,
                 FileClose,
                 FileDelete,
                 FileRead,
                 FileWrite,
                 FileGetPosition,
                 FileSetPosition,
                 FileGetInfo,
                 FileSetInfo,
                 FileFlush,
                 FileOpenEx,
                 FileReadEx,
                 FileWriteEx,
                 FileFlushEx};
  F->Volume = &V;
  F->Node = N;
  F->Writable = Writable;
  ++N->References;
  ++V.OpenHandles;
  LiveFiles().insert(F);
  return F;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  auto *V = reinterpret_cast<FatVolume *>(This);
  if (This == nullptr || V->Signature != kVolumeSignature || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The in-memory FAT describes the medium that was mounted, so a different or absent one must not
  // be used with it.
  if (V->Io->Media->MediaId != V->MediaId || !V->Io->Media->MediaPresent) {
    return EFI_MEDIA_CHANGED;
  }
  *Root = &NewHandle(*V, V->RootNode, !V->ReadOnly)->Protocol;
  return EFI_SUCCESS;
}

// Clearing the lowest set bit leaves 0 only when there was just one; 0 itself is turned down.
bool PowerOfTwo(UINT32 X) { return X != 0 && (X & (X - 1)) == 0; }

} // namespace

// Validates the boot sector step by step, each check relying on those before it, and returns null
// with a reason in Error at the first that fails. The volume keeps Io, which must outlive it.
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
  std::vector<UINT8> Boot(Block);
  if (EFI_ERROR(Io->ReadBlocks(Io, Io->Media->MediaId, 0, Block, Boot.data()))) {
    Error = "cannot read the boot sector";
    return nullptr;
  }
  FatVolumePtr V(new FatVolume());
  V->Protocol = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  V->Io = Io;
  V->MediaId = Io->Media->MediaId;
  V->ReadOnly = Io->Media->ReadOnly;
  const UINT8 *B = Boot.data();
  V->BytesPerSector = Get16(B + 11);
  V->SectorsPerCluster = B[13];
  V->ReservedSectors = Get16(B + 14);
  V->NumFats = B[16];
  V->RootEntries = Get16(B + 17);
  // Counts that do not fit in 16 bits are stored as 0 there and taken from the 32-bit field
  // instead.
  UINT32 Total = Get16(B + 19) ? Get16(B + 19) : Get32(B + 32);
  UINT32 FatSize = Get16(B + 22) ? Get16(B + 22) : Get32(B + 36);
  if ((B[0] != 0xEB && B[0] != 0xE9) || Get16(B + 510) != 0xAA55 ||
      V->BytesPerSector < Block || V->BytesPerSector > 4096 ||
      !PowerOfTwo(V->BytesPerSector) || !PowerOfTwo(V->SectorsPerCluster) ||
      V->ReservedSectors == 0 || V->NumFats == 0 || FatSize == 0 || Total == 0) {
    Error = "not a FAT boot sector";
    return nullptr;
  }
  V->ClusterSize = V->BytesPerSector * V->SectorsPerCluster;
  V->FatSectors = FatSize;
  V->RootDirSectors = (V->RootEntries * 32 + V->BytesPerSector - 1) / V->BytesPerSector;
  // Sectors before the data area: reserved, all FAT copies and the fixed root. A floppy with 1
  // reserved sector, 2 FATs of 9 and 224 root entries (14 sectors) has 1 + 18 + 14 = 33.
  UINT64 Meta = UINT64(V->ReservedSectors) + UINT64(V->NumFats) * FatSize + V->RootDirSectors;
  UINT64 DeviceSectors =
      (UINT64(Io->Media->LastBlock) + 1) * Block / V->BytesPerSector;
  if (Meta >= Total || Total > DeviceSectors) {
    Error = "FAT geometry does not fit the device";
    return nullptr;
  }
  V->ClusterCount = UINT32((Total - Meta) / V->SectorsPerCluster);
  // The cluster count alone decides the type. The floppy's 2880 sectors less 33 leave 2847
  // clusters of one sector, so it is FAT12.
  V->Type = V->ClusterCount < 4085 ? FatType::Fat12
            : V->ClusterCount < 65525 ? FatType::Fat16
                                      : FatType::Fat32;
  V->RootDirStart = V->ReservedSectors + UINT64(V->NumFats) * FatSize;
  V->DataStart = Meta;
  // Two reserved entries are added to the clusters. FAT12 takes one and a half bytes per entry
  // plus one, so that the two-byte access to the last entry stays inside the buffer: 2849 entries
  // need 4274 bytes.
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
  if (V->BytesPerSector > Block) {
    if (EFI_ERROR(ReadSectors(*V, 0, 1, V->BootSector.data()))) {
      Error = "cannot read the boot sector";
      return nullptr;
    }
  }
  // The geometry check has already shown that the FAT fits on the device, which bounds this
  // allocation.
  V->Fat.resize(size_t(FatSize) * V->BytesPerSector);
  V->DirtyFat.assign(FatSize, false);
  if (EFI_ERROR(ReadSectors(*V, V->ReservedSectors, FatSize, V->Fat.data()))) {
    Error = "cannot read the FAT";
    return nullptr;
  }
  V->FreeClusters = 0;
  for (UINT32 C = 2; C < V->ClusterCount + 2; ++C) {
    if (FatGet(*V, C) == 0) {
      ++V->FreeClusters;
    }
  }
  V->RootNode = new FatNode();
  V->RootNode->IsRoot = true;
  V->RootNode->IsDirectory = true;
  V->RootNode->FirstCluster = RootClusterOf(*V);
  // With this extra reference the count does not reach zero when the last root handle closes.
  V->RootNode->References = 1; // held by the volume
  if (V->Type == FatType::Fat32) {
    std::vector<UINT32> Chain;
    if (EFI_ERROR(GetChain(*V, V->RootCluster, Chain))) {
      Error = "the root directory's chain is broken";
      return nullptr;
    }
  }
  V->Mounted = true;
  return V;
}

// Also runs for a volume given up half way through MountFat, when RootNode may still be null.
void FatVolumeDeleter::operator()(FatVolume *V) const {
  // Loops over a copy, because ReleaseHandle removes entries from the live set.
  for (FatFile *F : std::vector<FatFile *>(LiveFiles().begin(), LiveFiles().end())) {
    if (F->Volume == V) {
      ReleaseHandle(F);
    }
  }
  if (V->Mounted) {
    FlushFat(*V);
  }
  // The handles went first, because releasing one still uses its node and this map.
  for (auto &Entry : V->Nodes) {
    delete Entry.second;
  }
  delete V->RootNode;
  V->Signature = 0;
  delete V;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FatProtocol(FatVolume &Volume) { return &Volume.Protocol; }
FatType FatTypeOf(const FatVolume &Volume) { return Volume.Type; }
size_t FatOpenHandles(const FatVolume &Volume) { return Volume.OpenHandles; }

} // namespace platform
