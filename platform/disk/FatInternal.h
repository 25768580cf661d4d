// What the FAT driver's files share: the volume, node and file records, the on-disk constants,
// and each concern's routines (FatChain.cpp, FatDirectory.cpp, FatFile.cpp, FatMount.cpp).
//
// A volume holds the whole first FAT in memory (written back to every copy by FlushFat at the end
// of each changing operation on a directory, and for file data when the file is flushed or
// closed) and the nodes that open handles refer to. Directories are read whole into a DirImage,
// changed, and written back (only the sectors that changed); the volume keeps the directories it
// read, with an index of their names, so that a lookup in a large directory costs neither a read
// nor a walk of every entry. A file's writes keep its cluster chain and its entry in the node
// and leave the disk as it was before them (the new clusters are free there), so the volume is
// consistent for a checker at any point, also when the process is killed. Every cluster number and
// chain read from the disk is validated: a loop, a number past the end or an entry pointing at a
// free cluster makes the operation fail with EFI_VOLUME_CORRUPTED instead of running away.
#pragma once

#include "platform/disk/Fat.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

namespace fat {

inline constexpr UINT32 kVolumeSignature = SIGNATURE_32('F', 'A', 'T', 'V');
inline constexpr UINT32 kFileSignature = SIGNATURE_32('F', 'A', 'T', 'F');
inline constexpr UINT8 kAttrReadOnly = 0x01;
inline constexpr UINT8 kAttrHidden = 0x02;
inline constexpr UINT8 kAttrSystem = 0x04;
inline constexpr UINT8 kAttrVolumeId = 0x08;
inline constexpr UINT8 kAttrDirectory = 0x10;
inline constexpr UINT8 kAttrArchive = 0x20;
inline constexpr UINT8 kAttrLongName = 0x0F;
inline constexpr UINT8 kEntryFree = 0xE5;
inline constexpr UINT8 kNtLowerBase = 0x08;
inline constexpr UINT8 kNtLowerExt = 0x10;
inline constexpr size_t kEntrySize = 32;

// Little-endian fields of the on-disk structures.
inline UINT16 Get16(const UINT8 *P) {
  return UINT16(P[0] | (P[1] << 8));
}
inline UINT32 Get32(const UINT8 *P) {
  return UINT32(P[0] | (P[1] << 8) | (P[2] << 16) | (UINT32(P[3]) << 24));
}
inline void Put16(UINT8 *P, UINT16 V) {
  P[0] = UINT8(V);
  P[1] = UINT8(V >> 8);
}
inline void Put32(UINT8 *P, UINT32 V) {
  for (int I = 0; I < 4; ++I) {
    P[I] = UINT8(V >> (8 * I));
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

// A visible entry of a directory: the index of its first (long-name) entry and of its 8.3 entry.
struct Listed {
  size_t FirstIndex = 0;
  size_t Index = 0;
  std::u16string Name;      // the long name, or the 8.3 name shown
  std::u16string ShortName; // the 8.3 name shown
  const UINT8 *Entry = nullptr;
};

// A directory as the disk holds it, kept by the volume so that a lookup neither reads nor
// parses the whole directory again. Its visible entries are indexed by folded name once a
// lookup needs them; a store that changes the directory in a way the index cannot follow
// exactly drops the index, and the next lookup builds it again.
struct CachedDir {
  DirImage Image;
  // The volume's DirLinkChanges when Image.Chain was last found to be the chain in the FAT; any
  // other value (the first is none) has the chain walked again.
  UINT64 ChainCheckedAt = ~UINT64(0);
  size_t NoFreeBefore = 0; // no free entry lies before this index
  bool Indexed = false;
  std::map<size_t, Listed> Sets; // by the index of the 8.3 entry; Entry is not kept
  std::unordered_map<std::u16string, std::set<size_t>> ByName; // folded long and short names
};

} // namespace fat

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
  UINT8 Entry[fat::kEntrySize] = {}; // the 8.3 entry as stored, or as the next store writes it
  unsigned References = 0;
  std::vector<UINT32> Chain; // a file's clusters, once read (ChainKnown)
  bool ChainKnown = false;
  bool EntryDirty = false; // size, cluster or times changed since the entry was stored
};

struct FatFile {
  EFI_FILE_PROTOCOL Protocol; // first: the interface pointer is the record
  UINT32 Signature = fat::kFileSignature;
  FatVolume *Volume = nullptr;
  FatNode *Node = nullptr;
  bool Writable = false;
  UINT64 Position = 0; // byte offset, or the entry index for directories
};

struct FatVolume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol; // first: the interface pointer is the record
  UINT32 Signature = fat::kVolumeSignature;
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
  UINT32 FsInfoSector = 0;
  std::vector<UINT8> BootSector;
  std::vector<UINT8> Fat;
  std::vector<bool> DirtyFat;
  UINT32 DirtyFrom = ~UINT32(0); // the dirty sectors lie in [DirtyFrom, DirtyTo)
  UINT32 DirtyTo = 0;
  std::vector<UINT8> FsInfo; // the FAT32 summary sector as last read or written, once read
  bool SummaryDirty = false; // the free count or next-free hint changed since the last flush
  UINT32 FreeClusters = 0;
  UINT32 NextFree = 2;
  std::map<std::pair<UINT32, size_t>, FatNode *> Nodes;
  std::map<UINT32, fat::CachedDir> Dirs; // by first cluster (0: the root of FAT12/16)
  // Clusters on a cached directory's chain as last walked, and how many times the FAT entry of
  // one of them changed: a cached chain holds as long as none did, since a walk reads the
  // entries of its own clusters only. A freed cluster loses its mark.
  std::vector<bool> DirLinkClusters;
  UINT64 DirLinkChanges = 0;
  FatNode *RootNode = nullptr;
  size_t OpenHandles = 0;
  bool Mounted = false; // set once every check passed; only a mounted volume is written
};

namespace fat {

inline UINT32 RootClusterOf(const FatVolume &V) {
  return V.Type == FatType::Fat32 ? V.RootCluster : 0;
}

// The sector I/O and the FAT (FatChain.cpp) ----------------------------------------------------

// Sector I/O in the volume's sector size.
EFI_STATUS ReadSectors(FatVolume &V, UINT64 Sector, UINT64 Count, void *Buffer);
EFI_STATUS WriteSectors(FatVolume &V, UINT64 Sector, UINT64 Count, const void *Buffer);
UINT64 ClusterSector(const FatVolume &V, UINT32 Cluster);
bool ValidCluster(const FatVolume &V, UINT32 Cluster);
UINT32 EndOfChain(const FatVolume &V);
// The FAT entry of Cluster; setting one keeps the free count and marks the sector dirty.
UINT32 FatGet(const FatVolume &V, UINT32 Cluster);
void FatSet(FatVolume &V, UINT32 Cluster, UINT32 Value);
// The clusters of a chain, validated: every link in range and in use, no loop.
EFI_STATUS GetChain(const FatVolume &V, UINT32 First, std::vector<UINT32> &Chain);
// Writes the dirty FAT sectors to every copy and, on FAT32, the free-cluster summary.
EFI_STATUS FlushFat(FatVolume &V);
// Allocates a cluster (zeroed unless Zero is false) and links it after Previous (0: a new
// chain).
EFI_STATUS AllocateCluster(FatVolume &V, UINT32 Previous, UINT32 &Out, bool Zero = true);
// Frees Chain past its first Keep clusters (all of it for 0), ending it after them.
void FreeChainFrom(FatVolume &V, const std::vector<UINT32> &Chain, size_t Keep);
// Makes the chain of N hold at least Bytes; on a full volume it holds what could be allocated.
// New clusters wholly inside [CoveredFrom, Bytes), which the caller is about to write, are left
// unzeroed.
EFI_STATUS GrowChain(FatVolume &V, FatNode &N, std::vector<UINT32> &Chain, UINT64 Bytes,
                     UINT64 CoveredFrom = ~UINT64(0));
// Writes Length bytes of Data (zeros for a null Data) at byte Pos of the chain's clusters.
EFI_STATUS WriteAt(FatVolume &V, const std::vector<UINT32> &Chain, UINT64 Pos, const UINT8 *Data,
                   UINT64 Length);

// Directories, names and nodes (FatDirectory.cpp) ----------------------------------------------

// FAT date/time <-> EFI_TIME (FAT keeps local time without a zone).
void DecodeTime(UINT16 Date, UINT16 Time, UINT8 Tenths, EFI_TIME &Out);
void EncodeTime(const EFI_TIME &T, UINT16 &Date, UINT16 &Time, UINT8 *Tenths);
// A copy of the directory at Cluster (from the volume's cache; its chain is checked again).
EFI_STATUS LoadDir(FatVolume &V, UINT32 Cluster, DirImage &D);
// What a store changes, when the caller knows it: one entry set removed at FirstIndex..Index,
// so that the cached index follows without being built again.
struct DirChange {
  enum class Kind { Unknown, Removed } What = Kind::Unknown;
  size_t FirstIndex = 0;
  size_t Index = 0;
};
// Writes the sectors of D that differ from the disk's; D becomes the cached directory.
EFI_STATUS StoreDir(FatVolume &V, DirImage &D, DirChange Change = {});
// Drops the cached directory at Cluster (a directory deleted, or a cluster given a new use).
void ForgetDir(FatVolume &V, UINT32 Cluster);
// What GetChain says of the chain of the directory at Cluster: answered by the cache while the
// chain it holds is known to be the FAT's.
EFI_STATUS CheckDirChain(FatVolume &V, UINT32 Cluster);
// Finds Name (ignoring case) in the directory at Cluster, as FindInDir would; Out.Entry points
// into the cached directory until it changes. FALSE with *Status set when it cannot be read.
bool FindEntry(FatVolume &V, UINT32 Cluster, const std::u16string &Name, Listed &Out,
               EFI_STATUS &Status);
// The visible entries of a directory: no free entries, no labels, and no entry whose name FAT
// cannot hold (a separator, a wildcard, a control character, a trailing dot or blank). With
// WithDots the "." and ".." entries stored in a subdirectory are listed too.
std::vector<Listed> ListDir(DirImage &D, bool WithDots = false);
// TRUE when the directory holds any entry but "." and ".." (hidden ones with bad names too).
bool HoldsEntries(DirImage &D);
bool FindInDir(DirImage &D, const std::u16string &Name, Listed &Out);
UINT32 EntryCluster(const FatVolume &V, const UINT8 *E);
void SetEntryCluster(UINT8 *E, UINT32 Cluster);
// Marks the entries First..Last of D deleted.
void MarkDeleted(DirImage &D, size_t First, size_t Last);
// Sets the access date and, as asked, the creation and modification times of an entry to now.
void StampEntry(UINT8 *E, bool Created, bool Modified);
// Writes a node's 8.3 entry back to its directory.
EFI_STATUS StoreNode(FatVolume &V, FatNode &N);
// Writes what a file's writes left pending: the FAT (and summary), then the node's entry.
EFI_STATUS StorePending(FatVolume &V, FatNode &N);
// The clusters of file N, read once and kept in the node.
EFI_STATUS NodeChain(FatVolume &V, FatNode &N, std::vector<UINT32> *&Chain);
// The node of the entry L of the directory at DirCluster (shared by every handle to it).
FatNode *NodeFor(FatVolume &V, UINT32 DirCluster, const Listed &L,
                 const std::vector<std::u16string> &Path);
// Drops a handle's reference to N, freeing it with the last one.
void DropNode(FatVolume &V, FatNode *N);
// The cluster of the directory N is (the root's on FAT12/16: 0).
UINT32 DirClusterOf(const FatVolume &V, const FatNode &N);
// Resolves Text against the components Base (as NormaliseUefiPath does) into Parts and, unless
// Parts is empty (the root), walks to the directory holding the last one: Parent gets its
// cluster, Shown the names of the directories walked as the volume stores them, and Walked (when
// given) the clusters of the root and every directory walked. A directory whose cluster is
// already on the path (a chain leading back to an ancestor) makes the volume corrupted.
EFI_STATUS ResolveParent(FatVolume &V, const std::vector<std::u16string> &Base, const CHAR16 *Text,
                         std::vector<std::u16string> &Parts, UINT32 &Parent,
                         std::vector<std::u16string> &Shown, std::vector<UINT32> *Walked = nullptr);
// Creates the entry set for Name (a directory gets its first cluster with "." and "..") in the
// directory at DirCluster; Created describes the new entry (its Entry points into the cached
// directory until that changes).
EFI_STATUS CreateEntry(FatVolume &V, UINT32 DirCluster, const std::u16string &Name,
                       UINT64 Attributes, Listed &Created);
// Moves N's entry set to NewName (relative to its directory, or root-relative with '\').
EFI_STATUS RenameNode(FatVolume &V, FatNode &N, const std::u16string &NewName);
// The label: the root directory's volume entry, else the boot sector's; "NO NAME" is none.
std::u16string ReadLabel(FatVolume &V);
EFI_STATUS WriteLabel(FatVolume &V, const std::u16string &Label);

// The file protocol (FatFile.cpp) --------------------------------------------------------------

// A new handle to N (writable or not), counted on the volume.
FatFile *NewHandle(FatVolume &V, FatNode *N, bool Writable);
// Releases every handle still open on V, which is going.
void ReleaseHandlesOf(FatVolume &V);

} // namespace fat

} // namespace platform
