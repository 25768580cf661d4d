// The FAT driver's file protocol: the handles images hold on files and directories of a volume.
//
// A handle refers to a node of its volume (shared by every handle to the same entry) and keeps
// its own position: a byte offset in a file, the index of the next entry in a directory. The
// handles are counted and checked by the file systems' common bookkeeping (OpenFiles), so a
// stale handle is refused. A change to a directory ends by writing the FAT back; a file's writes
// keep its chain and entry in the node and write them (FAT first) on Flush and on Close, so the
// disk is consistent after every call without a FAT write per block.
#include "platform/disk/FatInternal.h"

#include "platform/fs/FileSystemCommon.h"

#include <algorithm>
#include <cstring>

namespace platform::fat {

namespace {

using FatFiles = OpenFiles<FatFile, kFileSignature>;
// Declared ahead of its body because the two depend on each other: the set is built from
// kFileProtocol, and the functions in that table call Files().
FatFiles &Files();

FatFile *FileFrom(EFI_FILE_PROTOCOL *This) {
  return Files().From(This);
}

// What releasing a handle undoes besides the bookkeeping: what its writes left pending, and its
// reference to the node.
void DropHandleNode(FatFile &F) {
  // Runs while this handle still holds its reference, so the node is alive for the store. On a
  // volume no longer mounted, pending writes are dropped instead of being sent to the device.
  if (F.Writable && F.Volume->Mounted && !F.Volume->ReadOnly) {
    StorePending(*F.Volume, *F.Node);
  }
  DropNode(*F.Volume, F.Node);
}

// Splits the path into a parent directory and a last name, finds or creates that name in the
// parent, and puts a handle on the entry's shared node. NewHandleOut is set only on success.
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
  UINT32 Parent = 0;
  // Shown collects the names on the way down and becomes the node's path. Walked collects the
  // first clusters of the directories passed, for the loop check below.
  std::vector<std::u16string> Shown;
  std::vector<UINT32> Walked;
  EFI_STATUS Status = ResolveParent(V, Dir->Node->Path, FileName, Parts, Parent, Shown, &Walked);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No name left means the path led to the root, which has no directory entry to look up. Past
  // this point Parts.back() is valid.
  if (Parts.empty()) {
    *NewHandleOut = &NewHandle(V, V.RootNode, Write)->Protocol;
    return EFI_SUCCESS;
  }
  Listed L;
  bool Found = FindEntry(V, Parent, Parts.back(), L, Status);
  // Checked before Found: a directory that could not be read must not pass for one that lacks the
  // name, or a create could add a duplicate.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Found) {
    if (OpenMode != Create) {
      return EFI_NOT_FOUND;
    }
    Status = CreateEntry(V, Parent, Parts.back(), Attributes, L);
    // Flushed even when the create failed, so that FAT changes made before the failure also reach
    // the disk. The create's own error is reported first.
    EFI_STATUS FlushStatus = FlushFat(V);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (EFI_ERROR(FlushStatus)) {
      return FlushStatus;
    }
  } else if (Write && (L.Entry[11] & kAttrReadOnly) && !(L.Entry[11] & kAttrDirectory)) {
    // Only entries that already existed get here. A file just created with the read-only attribute
    // stays writable through the handle that created it.
    return EFI_ACCESS_DENIED;
  }
  // The path takes the name from the entry, not the caller's spelling of it.
  Shown.push_back(L.Name);
  FatNode *N = NodeFor(V, Parent, L, Shown);
  if (N->IsDirectory) {
    // A directory that is one of its own ancestors would make every walk of the tree endless.
    bool Loop = std::find(Walked.begin(), Walked.end(), N->FirstCluster) != Walked.end();
    if (N->FirstCluster == 0 || Loop || EFI_ERROR(CheckDirChain(V, N->FirstCluster))) {
      // NodeFor takes no reference, NewHandle does. A node at zero has no handle whose release
      // would free it, so it goes here; one held by other handles must stay. The map key is read
      // from the node, hence erase before delete.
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

void ReleaseHandle(FatFile *F) {
  Files().Release(F);
}

// Closing also stores pending writes, through the DropHandleNode callback the set was built with.
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  return Files().Close(This);
}

// Removes the entry first, then frees the clusters and writes the FAT. Stopping halfway leaves
// clusters without an owner, which is milder than an entry pointing at clusters that another file
// may take.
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
      // A directory that cannot be read counts as not empty, so it is kept.
      Empty = !EFI_ERROR(LoadDir(V, N->FirstCluster, Sub)) && !HoldsEntries(Sub);
    }
    DirImage D;
    // The index check also turns away a node already deleted through another handle, whose index
    // is the largest size_t.
    if (Empty && !EFI_ERROR(LoadDir(V, N->DirCluster, D)) && N->EntryIndex < D.Entries()) {
      std::vector<UINT32> Chain;
      // The chain is read before the entry is touched, so a broken chain stops the deletion while
      // the disk is unchanged.
      if (!EFI_ERROR(GetChain(V, N->FirstCluster, Chain))) {
        // FAT puts long-name entries right before the short one. With two of them at 5 and 6 and
        // the short entry at 7, FirstIndex is 5 and EntryIndex is 7, and all three go.
        MarkDeleted(D, N->FirstIndex, N->EntryIndex);
        if (!EFI_ERROR(StoreDir(V, D, {DirChange::Kind::Removed, N->FirstIndex, N->EntryIndex}))) {
          if (N->IsDirectory) {
            ForgetDir(V, N->FirstCluster);
          }
          FreeChainFrom(V, Chain, 0);
          Deleted = !EFI_ERROR(FlushFat(V));
          // Must come before EntryIndex is overwritten, as that is half of the key. Off the map,
          // the node serves just its remaining handles, and a new entry in the same slot gets a
          // node of its own.
          V.Nodes.erase({N->DirCluster, N->EntryIndex});
          N->EntryIndex = ~size_t(0); // other handles to it no longer reach an entry
          N->FirstCluster = 0;
          N->Chain.clear();
          // Otherwise a later release could write the old entry back into a slot that is now free.
          N->EntryDirty = false;
        }
      }
    }
  }
  // The handle ends whether or not the deletion worked, so F must not be used after this. The
  // failure code is a UEFI warning, which EFI_ERROR does not count as an error.
  ReleaseHandle(F);
  return Deleted ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

// Serves open nodes as well as the temporary ones FileRead builds, so it relies only on the entry,
// attributes, size and the two kind flags.
EFI_STATUS FillInfo(FatVolume &V, const FatNode &N, const std::u16string &Name, UINTN *BufferSize,
                    VOID *Buffer) {
  EFI_FILE_INFO *Info = nullptr;
  EFI_STATUS Status = StartFileInfo(Name, BufferSize, Buffer, Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Info->FileSize = N.IsDirectory ? 0 : N.Size;
  // Rounds up to whole clusters: 5000 bytes in 4096-byte clusters give (5000 + 4095) / 4096 = 2,
  // so 8192 bytes on disk. An empty file takes none.
  UINT64 Clusters = N.IsDirectory ? 0 : (UINT64(N.Size) + V.ClusterSize - 1) / V.ClusterSize;
  Info->PhysicalSize = Clusters * V.ClusterSize;
  if (!N.IsRoot) {
    DecodeTime(Get16(N.Entry + 16), Get16(N.Entry + 14), N.Entry[13], Info->CreateTime);
    // FAT keeps only a date for the last access, so the time of day is passed as zero.
    DecodeTime(Get16(N.Entry + 18), 0, 0, Info->LastAccessTime);
    DecodeTime(Get16(N.Entry + 24), Get16(N.Entry + 22), 0, Info->ModificationTime);
  }
  // FAT and UEFI use the same attribute bits. The mask drops 0x08, FAT's volume label bit, which
  // has no UEFI counterpart.
  Info->Attribute = N.IsRoot ? EFI_FILE_DIRECTORY : UINT64(N.Attributes & 0x37);
  return EFI_SUCCESS;
}

// On a directory, each call returns one entry as file information; on a file, it returns bytes
// from the position on, cut at the end of the file.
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
    for (const Listed &L : ListDir(D, !N.IsRoot)) {
      // Position is a slot index, not a count of entries read. After an entry at slot 7 it becomes
      // 8; if long-name slots 8 and 9 follow, the next entry returned is the one at 10.
      if (L.Index < F->Position) {
        continue;
      }
      // A file open for writing shows what its pending writes made of it.
      auto Open = V.Nodes.find({DirClusterOf(V, N), L.Index});
      const UINT8 *Entry =
          Open != V.Nodes.end() && Open->second->EntryDirty ? Open->second->Entry : L.Entry;
      // Never enters the volume's node map; it only gives the entry the shape FillInfo takes.
      FatNode Temp;
      std::memcpy(Temp.Entry, Entry, kEntrySize);
      Temp.Attributes = Entry[11];
      Temp.IsDirectory = (Entry[11] & kAttrDirectory) != 0;
      Temp.Size = Temp.IsDirectory ? 0 : Get32(Entry + 28);
      Status = FillInfo(V, Temp, L.Name, BufferSize, Buffer);
      // The position moves only on success, so a caller told its buffer is too small can retry
      // with a larger one and get the same entry.
      if (!EFI_ERROR(Status)) {
        F->Position = L.Index + 1;
      }
      return Status;
    }
    *BufferSize = 0;
    // Success with a size of zero tells the caller that the directory is at its end.
    return EFI_SUCCESS;
  }
  // Exactly at the end is allowed and reads zero bytes. Past it, the subtraction below would wrap
  // around.
  if (F->Position > N.Size) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Want = std::min<UINT64>(*BufferSize, N.Size - F->Position);
  std::vector<UINT32> *Kept = nullptr;
  EFI_STATUS Status = NodeChain(V, N, Kept);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const std::vector<UINT32> &Chain = *Kept;
  // This also keeps Chain[Index] in range in the loop below, since no position read there reaches
  // N.Size.
  if ((UINT64(N.Size) + V.ClusterSize - 1) / V.ClusterSize > Chain.size()) {
    return EFI_VOLUME_CORRUPTED; // a size the chain cannot hold
  }
  std::vector<UINT8> Cluster(V.ClusterSize);
  UINT64 Done = 0;
  // With 4096-byte clusters, position 5000 and 4000 bytes wanted, the first pass takes 3192 bytes
  // from offset 904 of cluster index 1, the second 808 from the start of index 2.
  while (Done < Want) {
    UINT64 Pos = F->Position + Done;
    size_t Index = size_t(Pos / V.ClusterSize);
    UINT32 Offset = UINT32(Pos % V.ClusterSize);
    Status = ReadSectors(V, ClusterSector(V, Chain[Index]), V.SectorsPerCluster, Cluster.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT64 Take = std::min<UINT64>(V.ClusterSize - Offset, Want - Done);
    std::memcpy(static_cast<UINT8 *>(Buffer) + Done, Cluster.data() + Offset, Take);
    Done += Take;
  }
  // Reached only when every cluster was read. After an error the position and the caller's size
  // are unchanged, though part of the buffer may be filled.
  F->Position += Done;
  *BufferSize = UINTN(Done);
  return EFI_SUCCESS;
}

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
  std::vector<UINT32> *Kept = nullptr;
  EFI_STATUS Status = NodeChain(V, N, Kept);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::vector<UINT32> &Chain = *Kept;
  // A failure is held back, not returned at once: whatever the chain can hold is still written,
  // and the error is reported with the shorter count.
  EFI_STATUS Grow = GrowChain(V, N, Chain, End, F->Position);
  UINT64 Capacity = UINT64(Chain.size()) * V.ClusterSize;
  UINT64 Written = 0;
  Status = EFI_SUCCESS;
  if (F->Position > N.Size && N.Size < Capacity) {
    // The gap between the old end and the position reads as zeros.
    Status = WriteAt(V, Chain, N.Size, nullptr, std::min<UINT64>(F->Position, Capacity) - N.Size);
  }
  // If growth fell short of the position, nothing is written. With size 1000, position 10000 and
  // capacity 8192, the step above zeros 7192 bytes, Written stays 0 and the size remains 1000.
  if (!EFI_ERROR(Status) && F->Position < Capacity) {
    Written = std::min<UINT64>(*BufferSize, Capacity - F->Position);
    Status = WriteAt(V, Chain, F->Position, static_cast<const UINT8 *>(Buffer), Written);
    if (EFI_ERROR(Status)) {
      Written = 0;
    }
  }
  if (!EFI_ERROR(Status) && EFI_ERROR(Grow)) {
    Status = Grow;
  }
  // Without written bytes the old size stands, so a position past the end does not stretch the
  // file by itself.
  UINT64 NewEnd = Written != 0 ? F->Position + Written : N.Size;
  if (NewEnd > N.Size) {
    N.Size = UINT32(NewEnd);
  }
  // Clusters allocated beyond what the size needs are given back, so nothing leaks.
  UINT64 Keep = (UINT64(N.Size) + V.ClusterSize - 1) / V.ClusterSize;
  // The clusters must be freed before the resize, which drops their numbers from the list. A file
  // left with no clusters must have first cluster 0 in its entry.
  if (Keep < Chain.size()) {
    FreeChainFrom(V, Chain, Keep);
    Chain.resize(size_t(Keep));
    if (Keep == 0) {
      N.FirstCluster = 0;
    }
  }
  // The entry as the next store writes it; the disk keeps the old one until Flush or Close.
  N.Attributes |= kAttrArchive;
  N.Entry[11] = N.Attributes;
  SetEntryCluster(N.Entry, N.FirstCluster);
  Put32(N.Entry + 28, N.Size);
  StampEntry(N.Entry, false, true);
  // From now on directory reads show this entry in place of the one on disk.
  N.EntryDirty = true;
  F->Position += Written;
  *BufferSize = UINTN(Written);
  return Status;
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

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FatFile *F = FileFrom(This);
  if (F == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A directory's position is an entry index, so the only move offered is back to the start.
  if (F->Node->IsDirectory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    F->Position = 0;
    return EFI_SUCCESS;
  }
  // All ones means the end of the file. A position past the end is accepted here: reading there
  // fails, while writing fills the gap with zeros.
  F->Position = Position == ~UINT64(0) ? F->Node->Size : Position;
  return EFI_SUCCESS;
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
    // Taken from the live node, so sizes and times from writes not yet stored are included. The
    // root has an empty path and so an empty name.
    return FillInfo(V, N, N.Path.empty() ? u"" : N.Path.back(), BufferSize, Buffer);
  }
  std::u16string Label = ReadLabel(V);
  if (*Type == EFI_FILE_SYSTEM_INFO_ID) {
    // Widened before multiplying, so the products are formed in 64 bits: 2,000,000 clusters of
    // 4096 bytes are 8,192,000,000, more than 32 bits hold.
    return FillFileSystemInfo(V.ReadOnly, UINT64(V.ClusterCount) * V.ClusterSize,
                              UINT64(V.FreeClusters) * V.ClusterSize, V.ClusterSize, Label,
                              BufferSize, Buffer);
  }
  if (*Type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID) {
    return CopyOutWideText(Label, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

// Works out what differs from the node and checks the rights for it first, then applies the size,
// the entry and the name in that order, and writes the FAT last.
EFI_STATUS SetFileInfo(FatFile *F, UINTN BufferSize, const EFI_FILE_INFO *Info) {
  FatVolume &V = *F->Volume;
  FatNode &N = *F->Node;
  std::u16string Name;
  EFI_STATUS Checked = CheckSetFileInfo(BufferSize, Info, Name);
  if (EFI_ERROR(Checked)) {
    return Checked;
  }
  if (((Info->Attribute & EFI_FILE_DIRECTORY) != 0) != N.IsDirectory) {
    return EFI_ACCESS_DENIED;
  }
  // FAT stores the year in 7 bits counted from 1980, which ends at 1980 + 127 = 2107.
  if (!ValidFileInfoTimes(*Info, 1980, 2107)) {
    return EFI_INVALID_PARAMETER;
  }
  if (N.IsRoot) {
    // Nothing of the root can change.
    return Name.empty() ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
  if (N.EntryIndex == ~size_t(0)) {
    return EFI_NOT_FOUND;
  }
  // Only read-only, hidden, system and archive can be set; the remaining bits stay. A directory at
  // 0x10 asked for 0x12 becomes 0x12, and the directory bit comes from the old value.
  UINT8 NewAttributes = UINT8((N.Attributes & ~0x27) | (Info->Attribute & 0x27));
  bool NameChange = Name != N.Path.back();
  bool SizeChange = !N.IsDirectory && Info->FileSize != N.Size;
  UINT8 Entry[kEntrySize];
  // The new times go into a copy, so the node's entry is untouched if a check or the resize fails.
  // An all-zero time leaves its field as it was.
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
  // Bytes 13 to 25 span all the time fields. The cluster bytes among them are equal in both
  // copies, so only times can differ.
  bool TimeChange = std::memcmp(Entry + 13, N.Entry + 13, 13) != 0;
  // Setting what is already there succeeds even on a read-only volume or through a read-only
  // handle, so this comes before those checks.
  if (!NameChange && !SizeChange && !TimeChange && NewAttributes == N.Attributes) {
    return EFI_SUCCESS;
  }
  if (V.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // Attributes alone may be changed through a handle opened for reading.
  if (!F->Writable && (NameChange || SizeChange || TimeChange)) {
    return EFI_ACCESS_DENIED;
  }
  // A read-only file can be resized only by a call that also clears the attribute.
  if ((N.Attributes & kAttrReadOnly) && (NewAttributes & kAttrReadOnly) && SizeChange) {
    return EFI_ACCESS_DENIED;
  }
  if (SizeChange) {
    std::vector<UINT32> *Kept = nullptr;
    EFI_STATUS Status = NodeChain(V, N, Kept);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::vector<UINT32> &Chain = *Kept;
    UINT64 NewSize = Info->FileSize;
    if (NewSize > 0xFFFFFFFFull) {
      return EFI_VOLUME_FULL;
    }
    if (NewSize > N.Size) {
      Status = GrowChain(V, N, Chain, NewSize);
      if (!EFI_ERROR(Status)) {
        // The added range reads as zeros: growing from 1000 to 10000 bytes writes 9000 zeros from
        // offset 1000.
        Status = WriteAt(V, Chain, N.Size, nullptr, NewSize - N.Size);
      }
      if (EFI_ERROR(Status)) {
        // Give back what was taken; the file keeps its old size.
        size_t Had = size_t((UINT64(N.Size) + V.ClusterSize - 1) / V.ClusterSize);
        FreeChainFrom(V, Chain, Had);
        // The minimum keeps resize from lengthening the list, which would add zeros as cluster
        // numbers.
        Chain.resize(std::min(Had, Chain.size()));
        if (N.Size == 0) {
          N.FirstCluster = 0;
        }
        FlushFat(V);
        return Status;
      }
    } else {
      // Shrinking from 10000 to 5000 bytes with 4096-byte clusters keeps 2 of 3. A new size of 0
      // keeps none, and the first cluster is cleared.
      size_t Keep = size_t((NewSize + V.ClusterSize - 1) / V.ClusterSize);
      FreeChainFrom(V, Chain, Keep);
      Chain.resize(std::min(Keep, Chain.size()));
      if (Keep == 0) {
        N.FirstCluster = 0;
      }
    }
    N.Size = UINT32(NewSize);
  }
  std::memcpy(N.Entry, Entry, kEntrySize);
  N.Attributes = NewAttributes;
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
  // Any type other than file information is tried as a way to set the volume label.
  EFI_STATUS Status = LabelFromSetInfo(*Type, BufferSize, Buffer, Label);
  return EFI_ERROR(Status) ? Status : WriteLabel(*F->Volume, Label);
}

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
  // Pending changes belong to the shared node, so this also stores writes made through other
  // handles to the file. The device is flushed afterwards so that its cache includes them.
  EFI_STATUS Status = StorePending(*F->Volume, *F->Node);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return F->Volume->Io->FlushBlocks(F->Volume->Io);
}

constexpr EFI_FILE_PROTOCOL kFileProtocol = {
    .Revision = EFI_FILE_PROTOCOL_REVISION2,
    .Open = FileOpen,
    .Close = FileClose,
    .Delete = FileDelete,
    .Read = FileRead,
    .Write = FileWrite,
    .GetPosition = FileGetPosition,
    .SetPosition = FileSetPosition,
    .GetInfo = FileGetInfo,
    .SetInfo = FileSetInfo,
    .Flush = FileFlush,
    .OpenEx = FileOpenEx,
    .ReadEx = FileReadEx,
    .WriteEx = FileWriteEx,
    .FlushEx = FileFlushEx,
};

FatFiles &Files() {
  // Created on first use and never deleted, so no destructor runs on it at exit while handles may
  // still be in use.
  static auto *Set = new FatFiles(kFileProtocol, DropHandleNode);
  return *Set;
}

} // namespace

// Takes the node reference that DropHandleNode later gives back. The set keeps track of the handle
// from here on.
FatFile *NewHandle(FatVolume &V, FatNode *N, bool Writable) {
  auto *F = new FatFile();
  F->Volume = &V;
  F->Node = N;
  F->Writable = Writable;
  ++N->References;
  return Files().Add(F);
}

// Releasing stores pending writes only while the volume is marked mounted, so whether the caller
// clears that mark before or after this call decides if they reach the disk.
void ReleaseHandlesOf(FatVolume &V) {
  Files().ReleaseAllOf(&V);
}

} // namespace platform::fat
