// Boot option device path expansion: a boot option's path often names less than a file (a
// whole disk, a partition by its signature alone, a bare file name, a USB device by class or
// serial number, a URI, a network interface whose addresses changed). Each expander lists the
// full paths that may hold the image in a fixed order; GetNextPossibleFullPath gives the one
// after Previous, so the boot code can try them in turn. A load-file producer that answers with
// a disk image gets its RAM disk's removable-media file as the candidate.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/WideString.h"
#include "pi/FirmwareVolume2.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/LoadFile.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/RamDisk.h"
#include "uefi/protocol/SimpleFileSystem.h"
#include "uefi/protocol/UsbIo.h"

namespace {

using PathPointer = PoolPointer<EFI_DEVICE_PATH_PROTOCOL>;

// Turns a short or incomplete boot path into full paths that can be tried one by one.
// GetNextPossibleFullPath looks at the form of the path and hands it to one expander, and several
// expanders join a real device path to the rest and call it again. No position is stored between
// calls: CandidateWalk replays the list up to Previous, so the order of candidates must be
// repeatable. Returned paths are pool memory owned by the caller. Known hard disk partitions are
// remembered in a variable, latest find first.
const CHAR16 kRemovableMediaFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";
// New finds go to the front of the cache, so the entries lost to this limit are those that have
// gone unused the longest.
constexpr UINTN kHardDriveCacheLimit = 12;
// Without runtime access the cache is visible to boot-time code only.
constexpr UINT32 kCacheAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
EFI_GUID gHardDriveCache = kHardDrivePathCacheGuid;

// Filled at the first successful lookup in RamDiskProtocol; while it is NULL, each request looks
// again.
EFI_RAM_DISK_PROTOCOL *gRamDisk = nullptr;

// Node must not be NULL. An end node matches nothing, so callers can test the next node without
// checking for the end first.
BOOLEAN IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  return !IsEndTypeNode(Node) && GetNodeType(Node) == Type && GetNodeSubType(Node) == SubType;
}

// The handle LocateDevicePath finds for Guid along Path; *Remaining (when given) the rest.
EFI_HANDLE LocateAlong(const EFI_GUID &Guid, const EFI_DEVICE_PATH_PROTOCOL *Path,
                       EFI_DEVICE_PATH_PROTOCOL **Remaining = nullptr) {
  // LocateDevicePath moves this pointer past the nodes it matched, so it works on a copy.
  // *Remaining is written on success only and points into Path, not into new memory.
  auto *Rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  if (Path == nullptr || EFI_ERROR(ModuleBootServices->LocateDevicePath(
                             const_cast<EFI_GUID *>(&Guid), &Rest, &Handle))) {
    return nullptr;
  }
  if (Remaining != nullptr) {
    *Remaining = Rest;
  }
  return Handle;
}

EFI_HANDLE *HandlesWith(const EFI_GUID &Guid, UINTN *Count) {
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&Guid),
                                                       nullptr, Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

// The interface belongs to its driver and must not be freed. NULL means that the handle lacks the
// protocol, so this also serves as a presence test.
template <typename T> T *InterfaceOf(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          ModuleBootServices->HandleProtocol(Handle, const_cast<EFI_GUID *>(&Guid), &Interface))) {
    return nullptr;
  }
  return static_cast<T *>(Interface);
}

// Leaves out the end node, because a path that continues has another node in that place and would
// fail a prefix comparison.
UINTN PathBodySize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return MeasureDevicePath(Path) - END_DEVICE_PATH_LENGTH;
}

BOOLEAN SamePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  UINTN Size = MeasureDevicePath(A);
  return Size == MeasureDevicePath(B) && CompareBytes(A, B, Size) == 0;
}

// Walks an expander's candidates in its order: the first one without Previous, else the one
// after Previous; those passed over are released (their RAM disks destroyed when asked).
class CandidateWalk {
public:
  // Previous is borrowed and must outlive the walk. Without it the walk counts as already past, so
  // the first candidate offered is the answer.
  CandidateWalk(const EFI_DEVICE_PATH_PROTOCOL *Previous, BOOLEAN DestroyRamDisks)
      : Previous(Previous), Passed(Previous == nullptr), DestroyRamDisks(DestroyRamDisks) {}

  // TRUE when Candidate is the answer, which the caller then returns; otherwise it is released.
  BOOLEAN Offer(EFI_DEVICE_PATH_PROTOCOL *Candidate) {
    // Expanders may offer the NULL of a failed build; it is skipped and the walk goes on.
    if (Candidate == nullptr) {
      return FALSE;
    }
    if (Passed) {
      return TRUE;
    }
    // With candidates A, B, C and Previous B, A is released, B is released and sets Passed, and C
    // is the answer. If Previous does not turn up again, the walk ends without an answer.
    Passed = SamePath(Candidate, Previous);
    // The candidate that equals Previous keeps its RAM disk. The disks of other skipped candidates
    // are removed, or their reserved pages would stay taken.
    if (DestroyRamDisks && !Passed) {
      PathPointer RamDisk(GetRamDiskPathOfLoadFile(Candidate));
      if (RamDisk) {
        DestroyRamDisk(RamDisk.Get());
      }
    }
    ReleasePool(Candidate);
    return FALSE;
  }

private:
  const EFI_DEVICE_PATH_PROTOCOL *Previous;
  BOOLEAN Passed;
  BOOLEAN DestroyRamDisks;
};

// The removable-media file on the file system of Handle.
EFI_DEVICE_PATH_PROTOCOL *RemovableMediaFileOn(EFI_HANDLE Handle) {
  return BuildFilePathForHandle(Handle, kRemovableMediaFile);
}

// Accepts a path that leads to an existing firmware volume, or one made of exactly a memory-mapped
// node and a firmware file node. The second form covers a volume whose address is no longer the
// same.
BOOLEAN IsFirmwareVolumeFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (LocateAlong(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, FilePath) != nullptr) {
    return TRUE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *File = StepToNextNode(FilePath);
  return IsNode(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP) &&
         IsNode(File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) &&
         IsEndOfPath(StepToNextNode(File));
}

// The BlockIo handle of the RAM disk whose node starts at Base, with its path; NULL when none.
EFI_DEVICE_PATH_PROTOCOL *FindRamDiskAt(UINT64 Base) {
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID, &Count));
  for (UINTN I = 0; I < Count; ++I) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[I]);
    for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !IsEndTypeNode(Node);
         Node = StepToNextNode(Node)) {
      // The node stores the start address as two 32-bit halves at offsets 4 and 8, perhaps
      // unaligned. For Base 0x123456000 they are 0x23456000 and 1.
      if (IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP) &&
          LoadUnaligned32(reinterpret_cast<const UINT8 *>(Node) + 4) == UINT32(Base) &&
          LoadUnaligned32(reinterpret_cast<const UINT8 *>(Node) + 8) == UINT32(Base >> 32)) {
        // This is the path installed on the handle, not a copy, so the caller must not free it.
        return Path;
      }
    }
  }
  return nullptr;
}

// TRUE when the file a removable-media candidate names opens on its file system.
BOOLEAN BootFileExists(const EFI_DEVICE_PATH_PROTOCOL *Candidate) {
  EFI_DEVICE_PATH_PROTOCOL *FileNode = nullptr;
  EFI_HANDLE Handle = LocateAlong(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Candidate, &FileNode);
  auto *Fs = Handle == nullptr ? nullptr
                               : InterfaceOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(
                                     Handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  EFI_FILE_PROTOCOL *Root = nullptr;
  // The tests run in this order because FileNode is still NULL when no file system was found, and
  // the volume is opened only for a path that names a file.
  if (Fs == nullptr || !IsNode(FileNode, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP) ||
      EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
    return FALSE;
  }
  // The node need not be aligned: open a copy of its name.
  const UINTN NameSize = GetNodeLength(FileNode) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  // The extra zeroed character ends the name even if the node lacks a terminator.
  PoolPointer<CHAR16> Name(ObtainZeroedPool(NameSize + sizeof(CHAR16)));
  EFI_FILE_PROTOCOL *File = nullptr;
  BOOLEAN Found = FALSE;
  if (Name) {
    MoveBytes(Name.Get(), reinterpret_cast<const UINT8 *>(FileNode) + 4, NameSize);
    // Opening for reading is the whole test; the contents of the file are not looked at.
    Found = !EFI_ERROR(Root->Open(Root, &File, Name.Get(), EFI_FILE_MODE_READ, 0));
    if (Found) {
      File->Close(File);
    }
  }
  Root->Close(Root);
  return Found;
}

EFI_RAM_DISK_PROTOCOL *RamDiskProtocol() {
  if (gRamDisk == nullptr) {
    ModuleBootServices->LocateProtocol(const_cast<EFI_GUID *>(&EFI_RAM_DISK_PROTOCOL_GUID), nullptr,
                                       reinterpret_cast<VOID **>(&gRamDisk));
  }
  return gRamDisk;
}

EFI_DEVICE_PATH_PROTOCOL *ReadHardDriveCache(UINTN *Size) {
  VOID *Value = nullptr;
  if (EFI_ERROR(ReadVariableIntoPool(u"HDDP", &gHardDriveCache, &Value, Size))) {
    return nullptr;
  }
  // The value must be valid device path data that ends exactly where the variable ends. Anything
  // else is deleted, so that the next search can build the cache anew.
  if (!TestDevicePathValid(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value), *Size) ||
      MeasureDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value)) != *Size) {
    ModuleRuntimeServices->SetVariable(const_cast<CHAR16 *>(u"HDDP"), &gHardDriveCache, 0, 0,
                                       nullptr);
    ReleasePool(Value);
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Value);
}

// The status is ignored because the cache is a shortcut: without it, the partition is found again
// by searching. Cache must not be NULL.
VOID WriteHardDriveCache(const EFI_DEVICE_PATH_PROTOCOL *Cache) {
  ModuleRuntimeServices->SetVariable(const_cast<CHAR16 *>(u"HDDP"), &gHardDriveCache,
                                     kCacheAttributes, MeasureDevicePath(Cache),
                                     const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Cache));
}

// Instance's nodes followed by the nodes of Path after its first node.
EFI_DEVICE_PATH_PROTOCOL *JoinAfterFirstNode(const EFI_DEVICE_PATH_PROTOCOL *Instance,
                                             const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Both paths contain the partition node, one as its last node and the other as its first.
  // Dropping the second turns Pci/Sata/HD plus HD/File into Pci/Sata/HD/File.
  return JoinDevicePaths(Instance, StepToNextNode(Path));
}

// The node must be at least as long as its fixed part, or the subtraction wraps; MatchUsbWwid
// checks this. Twelve bytes after the fixed part are six characters, or five if the last one is a
// terminator.
UINTN UsbSerialLength(const USB_WWID_DEVICE_PATH *Node, const CHAR16 *Serial) {
  UINTN Length = (GetNodeLength(&Node->Header) - sizeof(USB_WWID_DEVICE_PATH)) / sizeof(CHAR16);
  if (Length > 0) {
    CHAR16 Last;
    // Serial points into the node and may be unaligned, so the character is copied out instead of
    // read in place.
    MoveBytes(&Last, &Serial[Length - 1], sizeof Last);
    if (Last == 0) {
      --Length;
    }
  }
  return Length;
}

} // namespace

BOOLEAN MatchHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                           const EFI_DEVICE_PATH_PROTOCOL *HardDriveNode) {
  if (DevicePath == nullptr || HardDriveNode == nullptr) {
    return FALSE;
  }
  HARDDRIVE_DEVICE_PATH Wanted;
  // Copied because nodes in a path need not be aligned. The caller must pass a complete hard drive
  // node.
  MoveBytes(&Wanted, HardDriveNode, sizeof Wanted);
  // The walk stops at the first end node of either kind, so in a path with several instances just
  // the first one is looked at.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsEndTypeNode(Node);
       Node = StepToNextNode(Node)) {
    if (!IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
      continue;
    }
    HARDDRIVE_DEVICE_PATH Found;
    MoveBytes(&Found, Node, sizeof Found);
    // The partition's start and size are not compared: number, table type and signature identify
    // it.
    if (Found.PartitionNumber == Wanted.PartitionNumber && Found.MBRType == Wanted.MBRType &&
        Found.SignatureType == Wanted.SignatureType &&
        CompareBytes(Found.Signature, Wanted.Signature, sizeof Found.Signature) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID PutPathInstanceFirst(EFI_DEVICE_PATH_PROTOCOL **MultiPath,
                          const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // Takes out an equal instance first so that it is moved rather than doubled: B put first in A,
  // B, C gives B, A, C.
  EFI_DEVICE_PATH_PROTOCOL *Rest = RemovePathInstance(*MultiPath, Instance);
  // Rest and *MultiPath are both released further down, so they must be two separate buffers.
  if (Rest == *MultiPath) {
    Rest = *MultiPath != nullptr ? CloneDevicePath(*MultiPath) : nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Result = AppendPathInstance(Instance, Rest);
  if (Rest != nullptr) {
    ReleasePool(Rest);
  }
  // If the joined list cannot be built, the new instance alone becomes the list.
  if (Result == nullptr) {
    Result = CloneDevicePath(Instance);
  }
  // Keep at most the first twelve instances.
  UINTN Kept = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Result; Result != nullptr; Node = StepToNextNode(Node)) {
    if (!IsEndTypeNode(Node)) {
      continue;
    }
    if (IsEndOfPath(Node)) {
      break;
    }
    // Instances are divided by end-of-instance nodes. Thirteen instances have twelve of these;
    // turning the twelfth into an end of path cuts the thirteenth off in place. Twelve instances
    // have eleven, so nothing is cut.
    if (++Kept == kHardDriveCacheLimit) {
      WriteEndOfPathNode(Node);
      break;
    }
  }
  if (*MultiPath != nullptr) {
    // The old list is freed here, so *MultiPath must be owned by the caller and must not be used
    // through older pointers. The new value is NULL when memory runs out.
    ReleasePool(*MultiPath);
  }
  *MultiPath = Result;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandMediaPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                          const EFI_DEVICE_PATH_PROTOCOL *Previous) {
  CandidateWalk Walk(Previous, FALSE);
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE FileSystem = LocateAlong(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, DevicePath, &Remaining);
  // A path that names the file system itself has one candidate, so with a Previous the answer is
  // NULL.
  if (FileSystem != nullptr && IsEndOfPath(Remaining)) {
    EFI_DEVICE_PATH_PROTOCOL *Candidate = RemovableMediaFileOn(FileSystem);
    return Walk.Offer(Candidate) ? Candidate : nullptr;
  }
  EFI_HANDLE Block = LocateAlong(EFI_BLOCK_IO_PROTOCOL_GUID, DevicePath);
  if (Block == nullptr) {
    return nullptr;
  }
  // The recursive connect lets partition and file system drivers attach, so that the file systems
  // on the disk have handles before they are listed below.
  ModuleBootServices->ConnectController(Block, nullptr, nullptr, TRUE);
  // A read makes removable media notice a change of disc.
  auto *BlockIo = InterfaceOf<EFI_BLOCK_IO_PROTOCOL>(Block, EFI_BLOCK_IO_PROTOCOL_GUID);
  if (BlockIo != nullptr) {
    PoolPointer<UINT8> Sector(ObtainPool(BlockIo->Media->BlockSize));
    if (Sector) {
      // The data and the status are both dropped, since the access itself is what counts.
      BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize,
                          Sector.Get());
    }
  }
  const UINTN PrefixSize = PathBodySize(DevicePath);
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Count));
  for (UINTN I = 0; I < Count; ++I) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[I]);
    // Keeps the file systems whose path starts with the disk's own nodes, that is, those on its
    // partitions. The length is tested first so that the comparison stays inside a shorter path.
    if (Path == nullptr || PathBodySize(Path) < PrefixSize ||
        CompareBytes(Path, DevicePath, PrefixSize) != 0) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Candidate = RemovableMediaFileOn(Handles[I]);
    if (Walk.Offer(Candidate)) {
      return Candidate;
    }
  }
  return nullptr;
}

// Tries the places that cost least first: cached partitions, then block devices that are already
// connected, then those that appear once everything is connected. Returns the first candidate
// found, so there is no Previous.
EFI_DEVICE_PATH_PROTOCOL *ExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  UINTN CacheSize = 0;
  PathPointer Cache(ReadHardDriveCache(&CacheSize));
  BOOLEAN NeedsUpdate = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Walk = Cache.Get();
  while (Walk != nullptr) {
    UINTN Size = 0;
    // The instance is a copy of its own, while Walk moves on inside the cache buffer.
    PathPointer Instance(TakeNextPathInstance(&Walk, &Size));
    if (!Instance) {
      break;
    }
    // A remembered partition helps only if its device is still there, so its path is connected
    // before use.
    if (MatchHardDriveNode(Instance.Get(), FilePath) &&
        !EFI_ERROR(ConnectDevicePath(Instance.Get(), nullptr))) {
      PathPointer Joined(JoinAfterFirstNode(Instance.Get(), FilePath));
      // The joined path starts at the hardware instead of at the partition node, so this call
      // takes another branch and does not come back here.
      EFI_DEVICE_PATH_PROTOCOL *Candidate = GetNextPossibleFullPath(Joined.Get(), nullptr);
      if (Candidate != nullptr) {
        // A hit on the first instance leaves the variable as it is and saves a flash write. A
        // later hit is moved to the front, so the next boot finds it at once.
        if (NeedsUpdate) {
          // PutPathInstanceFirst frees the list it is given, so the smart pointer gives it up
          // first. Walk points into that buffer and must not be used after this.
          EFI_DEVICE_PATH_PROTOCOL *Updated = Cache.Release();
          PutPathInstanceFirst(&Updated, Instance.Get());
          Cache.Reset(Updated);
          WriteHardDriveCache(Cache.Get());
        }
        return Candidate;
      }
    }
    NeedsUpdate = TRUE;
  }
  // The first pass uses the devices present now; connecting everything is slow and is put off
  // until that has found nothing.
  for (UINTN Pass = 0; Pass < 2; ++Pass) {
    if (Pass == 1) {
      ConnectAllControllers();
    }
    UINTN Count = 0;
    PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID, &Count));
    for (UINTN I = 0; I < Count; ++I) {
      EFI_DEVICE_PATH_PROTOCOL *Partition = GetHandleDevicePath(Handles[I]);
      // A handle without a device path gives NULL here, which counts as no match.
      if (!MatchHardDriveNode(Partition, FilePath)) {
        continue;
      }
      PathPointer Joined(JoinAfterFirstNode(Partition, FilePath));
      EFI_DEVICE_PATH_PROTOCOL *Candidate = GetNextPossibleFullPath(Joined.Get(), nullptr);
      if (Candidate != nullptr) {
        // The cache may be empty at this point; the list then starts with this partition.
        EFI_DEVICE_PATH_PROTOCOL *Updated = Cache.Release();
        PutPathInstanceFirst(&Updated, Partition);
        Cache.Reset(Updated);
        if (Cache) {
          WriteHardDriveCache(Cache.Get());
        }
        return Candidate;
      }
    }
  }
  return nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                         const EFI_DEVICE_PATH_PROTOCOL *Previous) {
  // Connecting comes before the handles are listed, so that file systems of devices not yet
  // started are among them.
  ConnectAllControllers();
  CandidateWalk Walk(Previous, FALSE);
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Count));
  // Removable media first, then fixed ones, then file systems without a block device.
  for (UINTN Group = 0; Group < 3; ++Group) {
    for (UINTN I = 0; I < Count; ++I) {
      auto *BlockIo = InterfaceOf<EFI_BLOCK_IO_PROTOCOL>(Handles[I], EFI_BLOCK_IO_PROTOCOL_GUID);
      // Gives 0 for removable, 1 for fixed and 2 for no block device. Running through the same
      // handles once per group sorts them without a second array.
      UINTN Of = BlockIo == nullptr ? 2 : BlockIo->Media->RemovableMedia ? 0 : 1;
      if (Of != Group) {
        continue;
      }
      EFI_DEVICE_PATH_PROTOCOL *Candidate =
          JoinDevicePaths(GetHandleDevicePath(Handles[I]), FilePath);
      // The file is not checked for existence here; a caller that fails to load it asks for the
      // next candidate.
      if (Walk.Offer(Candidate)) {
        return Candidate;
      }
    }
  }
  return nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *GetRamDiskPathOfLoadFile(const EFI_DEVICE_PATH_PROTOCOL *FullPath) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  // The RAM disk node must come directly after the producer's own nodes, or the path is not that
  // of a downloaded disk image.
  if (LocateAlong(EFI_LOAD_FILE_PROTOCOL_GUID, FullPath, &Remaining) == nullptr ||
      !IsNode(Remaining, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
    return nullptr;
  }
  // Remaining points into FullPath, so the difference gives the bytes up to and including the RAM
  // disk node. A file name behind it is dropped and a new end node takes its place.
  UINTN Size = UINTN(reinterpret_cast<const UINT8 *>(StepToNextNode(Remaining)) -
                     reinterpret_cast<const UINT8 *>(FullPath));
  auto *Copy = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ObtainPool(Size + END_DEVICE_PATH_LENGTH));
  if (Copy != nullptr) {
    MoveBytes(Copy, FullPath, Size);
    WriteEndOfPathNode(
        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Copy) + Size));
  }
  return Copy;
}

VOID DestroyRamDisk(const EFI_DEVICE_PATH_PROTOCOL *RamDiskPath) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  if (RamDiskPath == nullptr ||
      LocateAlong(EFI_LOAD_FILE_PROTOCOL_GUID, RamDiskPath, &Remaining) == nullptr ||
      !IsNode(Remaining, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
    return;
  }
  MEDIA_RAM_DISK_DEVICE_PATH Node;
  // The node is copied because it may be unaligned; its addresses are kept as low and high 32-bit
  // halves.
  MoveBytes(&Node, Remaining, sizeof Node);
  const UINT64 Start = UINT64(Node.StartingAddr[0]) | (UINT64(Node.StartingAddr[1]) << 32);
  const UINT64 End = UINT64(Node.EndingAddr[0]) | (UINT64(Node.EndingAddr[1]) << 32);
  EFI_RAM_DISK_PROTOCOL *RamDisk = RamDiskProtocol();
  if (RamDisk != nullptr) {
    // The block device has to go before its memory does, or it would go on reading pages that may
    // have a new owner.
    RamDisk->Unregister(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(RamDiskPath));
  }
  // The end address is inclusive, hence the 1. From 0x1000 to 0x2FFF is 0x2000 bytes or two pages;
  // an end of 0x3000 adds one byte and makes it three.
  ReleasePages(reinterpret_cast<VOID *>(Start),
               UINTN((End + 1 - Start + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE));
}

EFI_DEVICE_PATH_PROTOCOL *ExpandLoadFileHandle(EFI_HANDLE LoadFileHandle,
                                               const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  if (EFI_ERROR(ModuleBootServices->OpenProtocol(
          LoadFileHandle, const_cast<EFI_GUID *>(&EFI_LOAD_FILE_PROTOCOL_GUID),
          reinterpret_cast<VOID **>(&LoadFile), ModuleImageHandle, nullptr,
          EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  auto *Path = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath);
  UINTN Size = 0;
  // The call without a buffer asks for kind and size. A buffer that is too small means an ordinary
  // image, and the file system warning means a disk image.
  EFI_STATUS Status = LoadFile->LoadFile(LoadFile, Path, TRUE, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The image itself is read later through the same producer.
    return CloneDevicePath(GetHandleDevicePath(LoadFileHandle));
  }
  // Other answers, plain success among them, give neither an image nor a disk to boot from.
  if (Status != EFI_WARN_FILE_SYSTEM) {
    return nullptr;
  }
  // A disk image: in reserved memory, so that the operating system keeps seeing the RAM disk.
  const UINTN Pages = (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  VOID *Buffer = ObtainReservedPages(Pages);
  if (Buffer == nullptr) {
    return nullptr;
  }
  // EFI_ERROR is false for warnings, so a repeated file system warning counts as success here.
  if (EFI_ERROR(LoadFile->LoadFile(LoadFile, Path, TRUE, &Size, Buffer))) {
    ReleasePages(Buffer, Pages);
    return nullptr;
  }
  // The producer registered the RAM disk itself; find its block device below this producer.
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID, &Count));
  for (UINTN I = 0; I < Count; ++I) {
    EFI_DEVICE_PATH_PROTOCOL *BlockPath = GetHandleDevicePath(Handles[I]);
    EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
    // Takes a block device reached through this very producer with the RAM disk node right behind
    // it; a disk below another producer has a different handle.
    if (LocateAlong(EFI_LOAD_FILE_PROTOCOL_GUID, BlockPath, &Remaining) != LoadFileHandle ||
        !IsNode(Remaining, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
      continue;
    }
    // The first of its file systems that holds the removable-media file.
    EFI_DEVICE_PATH_PROTOCOL *Candidate = ExpandMediaPath(BlockPath, nullptr);
    while (Candidate != nullptr && !BootFileExists(Candidate)) {
      // The next candidate is fetched before the present one is freed, because the walk needs it
      // as Previous.
      EFI_DEVICE_PATH_PROTOCOL *Next = ExpandMediaPath(BlockPath, Candidate);
      ReleasePool(Candidate);
      Candidate = Next;
    }
    // With nothing to boot on it, the disk is removed along with its pages, so Buffer is not
    // released again here. When a candidate is returned, both stay in place for the boot.
    if (Candidate == nullptr) {
      PathPointer RamDisk(GetRamDiskPathOfLoadFile(BlockPath));
      DestroyRamDisk(RamDisk.Get());
    }
    return Candidate;
  }
  // The RAM disk sits somewhere else (or nowhere): it must not outlive the pages it covers.
  EFI_DEVICE_PATH_PROTOCOL *Stray = FindRamDiskAt(reinterpret_cast<UINT64>(Buffer));
  EFI_RAM_DISK_PROTOCOL *RamDisk = RamDiskProtocol();
  if (Stray != nullptr && RamDisk != nullptr) {
    // The path found belongs to the RAM disk's handle and goes away with it, so Unregister gets a
    // copy.
    PathPointer Copy(CloneDevicePath(Stray));
    if (Copy) {
      RamDisk->Unregister(Copy.Get());
    }
  }
  ReleasePages(Buffer, Pages);
  return nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandUriPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                        const EFI_DEVICE_PATH_PROTOCOL *Previous) {
  ConnectAllControllers();
  // Asking a producer may create a RAM disk, so this walk is told to remove those of the
  // candidates it passes over.
  CandidateWalk Walk(Previous, TRUE);
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_LOAD_FILE_PROTOCOL_GUID, &Count));
  for (UINTN I = 0; I < Count; ++I) {
    // Each producer is asked for the same URI. One that cannot serve it gives NULL, which the walk
    // skips.
    EFI_DEVICE_PATH_PROTOCOL *Candidate = ExpandLoadFileHandle(Handles[I], FilePath);
    if (Walk.Offer(Candidate)) {
      return Candidate;
    }
  }
  return nullptr;
}

// Compares the paths node by node but forgives settings that change between boots.
// Mac/IPv4(old)/Uri(a) matches Mac/IPv4(new)/Dns/Uri(b): the Mac nodes are equal, the IPv4 nodes
// agree in kind, Dns is stepped over and the Uri nodes agree in kind. A different Mac node, or
// IPv4 against IPv6, fails.
BOOLEAN MatchPartialLoadFilePath(const EFI_DEVICE_PATH_PROTOCOL *ProducerPath,
                                 const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  const EFI_DEVICE_PATH_PROTOCOL *A = ProducerPath;
  const EFI_DEVICE_PATH_PROTOCOL *B = FilePath;
  for (;;) {
    // Both paths must end together; nodes left over on one side mean different interfaces, even if
    // the rest is a DNS node.
    if (IsEndOfPath(A) || IsEndOfPath(B)) {
      return IsEndOfPath(A) && IsEndOfPath(B);
    }
    UINT16 Length = GetNodeLength(A);
    if (Length == GetNodeLength(B) && CompareBytes(A, B, Length) == 0) {
      A = StepToNextNode(A);
      B = StepToNextNode(B);
      continue;
    }
    if (GetNodeType(A) != MESSAGING_DEVICE_PATH || GetNodeType(B) != MESSAGING_DEVICE_PATH) {
      return FALSE;
    }
    // A DNS node may be present on one side alone, so just that side moves on and the other node
    // is compared again.
    if (GetNodeSubType(A) == MSG_DNS_DP) {
      A = StepToNextNode(A);
      continue;
    }
    if (GetNodeSubType(B) == MSG_DNS_DP) {
      B = StepToNextNode(B);
      continue;
    }
    const UINT8 Sub = GetNodeSubType(A);
    if (Sub != GetNodeSubType(B) ||
        (Sub != MSG_IPv4_DP && Sub != MSG_IPv6_DP && Sub != MSG_URI_DP)) {
      return FALSE;
    }
    A = StepToNextNode(A);
    B = StepToNextNode(B);
  }
}

EFI_DEVICE_PATH_PROTOCOL *ExpandLoadFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Producer = LocateAlong(EFI_LOAD_FILE_PROTOCOL_GUID, FilePath, &Remaining);
  // An exact producer path leaves the end node, and that is what the producer is given as the path
  // to load.
  if (Producer != nullptr && IsEndOfPath(Remaining)) {
    return ExpandLoadFileHandle(Producer, Remaining);
  }
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_LOAD_FILE_PROTOCOL_GUID, &Count));
  for (UINTN I = 0; I < Count; ++I) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[I]);
    // The first interface that fits decides: if it yields nothing, later matches are not tried.
    if (Path != nullptr && MatchPartialLoadFilePath(Path, FilePath)) {
      return ExpandLoadFileHandle(Handles[I], FilePath);
    }
  }
  return nullptr;
}

BOOLEAN MatchUsbClass(EFI_USB_IO_PROTOCOL *UsbIo, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP)) {
    return FALSE;
  }
  USB_CLASS_DEVICE_PATH Class;
  MoveBytes(&Class, Node, sizeof Class);
  EFI_USB_DEVICE_DESCRIPTOR Device;
  // 0xFFFF in the path stands for any vendor or product; other values must equal those of the
  // device.
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) ||
      (Class.VendorId != 0xFFFF && Class.VendorId != Device.IdVendor) ||
      (Class.ProductId != 0xFFFF && Class.ProductId != Device.IdProduct)) {
    return FALSE;
  }
  UINT8 DeviceClass = Device.DeviceClass;
  UINT8 SubClass = Device.DeviceSubClass;
  UINT8 Protocol = Device.DeviceProtocol;
  // Device class 0 means that the class is given per interface. A memory stick often reports 0
  // here and 8, mass storage, in its interface, so the interface values are compared instead.
  if (DeviceClass == 0) {
    EFI_USB_INTERFACE_DESCRIPTOR Interface;
    if (EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
      return FALSE;
    }
    DeviceClass = Interface.InterfaceClass;
    SubClass = Interface.InterfaceSubClass;
    Protocol = Interface.InterfaceProtocol;
  }
  return (Class.DeviceClass == 0xFF || Class.DeviceClass == DeviceClass) &&
         (Class.DeviceSubClass == 0xFF || Class.DeviceSubClass == SubClass) &&
         (Class.DeviceProtocol == 0xFF || Class.DeviceProtocol == Protocol);
}

BOOLEAN MatchUsbWwid(EFI_USB_IO_PROTOCOL *UsbIo, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The length test must come before the copy below and before the serial length is worked out by
  // subtraction.
  if (!IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP) ||
      GetNodeLength(Node) < sizeof(USB_WWID_DEVICE_PATH)) {
    return FALSE;
  }
  USB_WWID_DEVICE_PATH Wwid;
  MoveBytes(&Wwid, Node, sizeof Wwid);
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  // Index 0 means that the device has no serial number string, so a path by serial number cannot
  // fit it.
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) ||
      Device.IdVendor != Wwid.VendorId || Device.IdProduct != Wwid.ProductId ||
      EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface)) ||
      Interface.InterfaceNumber != Wwid.InterfaceNumber || Device.StrSerialNumber == 0) {
    return FALSE;
  }
  // The serial number is read from the original node, since the copy holds the fixed part alone.
  // The copied header still gives the full node length.
  const auto *Serial = reinterpret_cast<const CHAR16 *>(reinterpret_cast<const UINT8 *>(Node) +
                                                        sizeof(USB_WWID_DEVICE_PATH));
  const UINTN SerialLength = UsbSerialLength(&Wwid, Serial);
  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  if (EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableSize))) {
    return FALSE;
  }
  // TableSize is in bytes. The string is tried in each language the device lists until one fits.
  for (UINTN I = 0; I < TableSize / sizeof(UINT16); ++I) {
    CHAR16 *Text = nullptr;
    if (EFI_ERROR(
            UsbIo->UsbGetStringDescriptor(UsbIo, Languages[I], Device.StrSerialNumber, &Text)) ||
        Text == nullptr) {
      continue;
    }
    // The path may hold just the end of the serial number: for device ABC1234 and path 1234 the
    // lengths are 7 and 4, and the comparison starts at index 3.
    UINTN Length = CountWideChars(Text);
    BOOLEAN Match = Length >= SerialLength && CompareBytes(&Text[Length - SerialLength], Serial,
                                                           SerialLength * sizeof(CHAR16)) == 0;
    // The string is freed before the result is looked at, so both outcomes give it back.
    ModuleBootServices->FreePool(Text);
    if (Match) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_HANDLE *FindMatchingUsbIo(const EFI_DEVICE_PATH_PROTOCOL *FilePath, UINTN PrefixSize,
                              UINTN *Count) {
  UINTN All = 0;
  EFI_HANDLE *Handles = HandlesWith(EFI_USB_IO_PROTOCOL_GUID, &All);
  const auto *UsbNode = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
      reinterpret_cast<const UINT8 *>(FilePath) + PrefixSize);
  UINTN Kept = 0;
  for (UINTN I = 0; I < All; ++I) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles[I]);
    auto *UsbIo = InterfaceOf<EFI_USB_IO_PROTOCOL>(Handles[I], EFI_USB_IO_PROTOCOL_GUID);
    // The nodes before the USB node must equal the start of the device's path. With PrefixSize 0
    // there are none, and devices on every controller are considered.
    if (Path == nullptr || UsbIo == nullptr || PathBodySize(Path) < PrefixSize ||
        CompareBytes(Path, FilePath, PrefixSize) != 0 ||
        (!MatchUsbClass(UsbIo, UsbNode) && !MatchUsbWwid(UsbIo, UsbNode))) {
      continue;
    }
    // The array is filtered in place. Kept is at most I, so no handle is overwritten before it has
    // been read.
    Handles[Kept++] = Handles[I];
  }
  *Count = Kept;
  // The caller gets either a filled array to free or NULL, so an array without matches is freed
  // here.
  if (Kept == 0 && Handles != nullptr) {
    ReleasePool(Handles);
    return nullptr;
  }
  return Handles;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandUsbShortFormPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                 const EFI_DEVICE_PATH_PROTOCOL *Previous,
                                                 const EFI_DEVICE_PATH_PROTOCOL *UsbNode) {
  const UINTN PrefixSize =
      UINTN(reinterpret_cast<const UINT8 *>(UsbNode) - reinterpret_cast<const UINT8 *>(FilePath));
  const EFI_DEVICE_PATH_PROTOCOL *Suffix = StepToNextNode(UsbNode);
  CandidateWalk Walk(Previous, FALSE);
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(FindMatchingUsbIo(FilePath, PrefixSize, &Count));
  for (UINTN I = 0; I < Count; ++I) {
    // The device's real path replaces the prefix and the USB node, and whatever followed that node
    // is put behind it.
    PathPointer Joined(JoinDevicePaths(GetHandleDevicePath(Handles[I]), Suffix));
    if (!Joined) {
      continue;
    }
    // Every candidate of the device, not only its first: a stick whose first partition has no
    // boot file still boots from the second.
    PathPointer DevicePrevious;
    for (;;) {
      // The joined path leads to a real USB device, so this call does not enter the short-form
      // branch again.
      EFI_DEVICE_PATH_PROTOCOL *Candidate =
          GetNextPossibleFullPath(Joined.Get(), DevicePrevious.Get());
      if (Candidate == nullptr) {
        break;
      }
      // The copy is made first because Offer frees a candidate that it turns down, and the inner
      // loop still needs it as its Previous.
      PathPointer Copy(CloneDevicePath(Candidate));
      if (Walk.Offer(Candidate)) {
        return Candidate;
      }
      // Without the copy the inner loop could not move on and would get the same candidate again,
      // so this device is given up.
      if (!Copy) {
        break;
      }
      DevicePrevious.Reset(Copy.Release());
    }
  }
  return nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandFvFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (LocateAlong(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, FilePath) != nullptr) {
    return CloneDevicePath(FilePath);
  }
  if (!IsNode(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *FileNode = StepToNextNode(FilePath);
  // The volume setup came from first, then every other one.
  EFI_HANDLE Own = nullptr;
  auto *Image =
      InterfaceOf<EFI_LOADED_IMAGE_PROTOCOL>(ModuleImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID);
  // The volume counts as setup's own only if the device it was loaded from really carries the
  // firmware volume protocol.
  if (Image != nullptr &&
      InterfaceOf<VOID>(Image->DeviceHandle, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID) != nullptr) {
    Own = Image->DeviceHandle;
    PathPointer Candidate(AppendNodeToPath(GetHandleDevicePath(Own), FileNode));
    EFI_DEVICE_PATH_PROTOCOL *Full = Candidate ? ExpandFvFilePath(Candidate.Get()) : nullptr;
    if (Full != nullptr) {
      return Full;
    }
  }
  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Handles(HandlesWith(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Count));
  for (UINTN I = 0; I < Count; ++I) {
    // Setup's own volume was dealt with above. Own is NULL if there was none, and then no handle
    // is skipped.
    if (Handles[I] == Own) {
      continue;
    }
    PathPointer Candidate(AppendNodeToPath(GetHandleDevicePath(Handles[I]), FileNode));
    EFI_DEVICE_PATH_PROTOCOL *Full = Candidate ? ExpandFvFilePath(Candidate.Get()) : nullptr;
    if (Full != nullptr) {
      return Full;
    }
  }
  return nullptr;
}

// Start with Previous NULL and pass each result back to get the next one; NULL ends the list. The
// caller frees the results. The order of the tests matters: complete device paths come first, then
// the forms known by their first node, and load-file producers take what is left.
EFI_DEVICE_PATH_PROTOCOL *GetNextPossibleFullPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                  const EFI_DEVICE_PATH_PROTOCOL *Previous) {
  if (FilePath == nullptr) {
    return nullptr;
  }
  // 1. A path that ends at a file system or block device names its removable-media file.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  if (LocateAlong(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, FilePath, &Remaining) != nullptr ||
      LocateAlong(EFI_BLOCK_IO_PROTOCOL_GUID, FilePath, &Remaining) != nullptr) {
    // If nodes remain, the path names something on that device, such as a file, and the later
    // tests deal with it.
    if (IsEndOfPath(Remaining)) {
      return ExpandMediaPath(FilePath, Previous);
    }
  }
  if (IsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    // The partition search gives a single candidate, so a second request ends the list.
    return Previous != nullptr ? nullptr : ExpandHardDrivePath(FilePath);
  }
  if (IsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    return ExpandFilePath(FilePath, Previous);
  }
  if (IsNode(FilePath, MESSAGING_DEVICE_PATH, MSG_URI_DP)) {
    return ExpandUriPath(FilePath, Previous);
  }
  // A path that already leads to a USB device is complete and needs no search for a matching one.
  if (LocateAlong(EFI_USB_IO_PROTOCOL_GUID, FilePath) == nullptr) {
    for (const EFI_DEVICE_PATH_PROTOCOL *Node = FilePath; !IsEndTypeNode(Node);
         Node = StepToNextNode(Node)) {
      if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
          IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP)) {
        // With the USB node in front, the path does not say which controller to start, so
        // connecting is left to a helper that works from the description of the device.
        if (Node == FilePath) {
          ConnectUsbShortFormPath(FilePath);
        }
        return ExpandUsbShortFormPath(FilePath, Previous, Node);
      }
    }
  }
  // The forms below have one candidate each, so a Previous means that it has already been tried.
  if (Previous != nullptr) {
    return nullptr;
  }
  if (IsFirmwareVolumeFilePath(FilePath)) {
    return ExpandFvFilePath(FilePath);
  }
  // Nodes remain after the file system, so the path already names a file and is its own candidate.
  if (LocateAlong(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, FilePath) != nullptr) {
    return CloneDevicePath(FilePath);
  }
  return ExpandLoadFilePath(FilePath);
}
