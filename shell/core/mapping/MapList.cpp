// The mapping list, its default contents and the "path" variable that follows it.
#include "shell/core/mapping/MapList.h"

#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/sortarray/NameCompare.h"
#include "commonlib/sortarray/SortArray.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/mapping/ConsistentMapping.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/support/lib/StringEdits.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <stddef.h>

namespace {

// Keeps the shell's one list of mappings, the pointer to the current one and the counters for
// sequential names in a single static state. Default mappings come from collecting the device
// paths of the file systems and then the block devices, sorting each group by text and handing
// every path to AddMapEntry. An entry belongs to the list once it is linked, and it is unlinked
// before it is freed. The current mapping is a bare pointer to a list entry, so code that frees
// entries either clears it beforehand or resolves it again from "cwd" afterwards.
struct MappingState {
  ListLink List;
  MapEntry *Current;
  // Next number for an "FS" name. RebuildDefaultMappings returns it to 0, while
  // AddMappingsForNewDevices carries on from it.
  UINT64 FileSystemCounter;
  UINT64 BlockCounter;
};

MappingState State;

MapEntry *EntryOf(ListLink *Link) {
  return ListRecord<MapEntry, &MapEntry::Link>(Link);
}

// The entry must be unlinked already, or never have been linked, since its link is not touched
// here. The NULL checks let AddMapEntry hand over a half-built entry.
void FreeEntry(MapEntry *Entry) {
  if (Entry->DevicePath != nullptr) {
    ReleasePool(Entry->DevicePath);
  }
  if (Entry->MapName != nullptr) {
    ReleasePool(Entry->MapName);
  }
  if (Entry->CurrentDirectoryPath != nullptr) {
    ReleasePool(Entry->CurrentDirectoryPath);
  }
  if (Entry->DevicePathText != nullptr) {
    ReleasePool(Entry->DevicePathText);
  }
  ReleasePool(Entry);
}

// Device paths of the handles that carry Protocol, sorted by their text. Both arrays are pool
// buffers the caller frees; Count 0 (and NULL arrays) when there are none.
struct SortedDevices {
  EFI_HANDLE *Handles = nullptr;
  EFI_DEVICE_PATH_PROTOCOL **Paths = nullptr;
  UINTN Count = 0;
  // Frees the two arrays but not the device paths that Paths points to.
  ~SortedDevices() {
    if (Handles != nullptr) {
      ReleasePool(Handles);
    }
    if (Paths != nullptr) {
      ReleasePool(Paths);
    }
  }
};

EFI_STATUS CollectSortedDevices(const EFI_GUID *Protocol, SortedDevices &Devices) {
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(ByProtocol, Protocol, nullptr,
                                                       &Devices.Count, &Devices.Handles))) {
    // A failed search counts as having no devices, so the caller sees success with Count 0. The
    // reset also keeps the destructor from freeing a value left behind by the failed call.
    Devices.Count = 0;
    Devices.Handles = nullptr;
    return EFI_SUCCESS;
  }
  if (Devices.Count == 0) {
    return EFI_SUCCESS;
  }
  Devices.Paths = static_cast<EFI_DEVICE_PATH_PROTOCOL **>(
      ObtainZeroedPool(Devices.Count * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (Devices.Paths == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Devices.Count; ++Index) {
    Devices.Paths[Index] = GetHandleDevicePath(Devices.Handles[Index]);
  }
  // Sorting moves the paths alone, so from here on Paths[Index] no longer belongs to
  // Handles[Index]. The order decides the numbering: in a rebuild the file system whose text sorts
  // first becomes FS0:.
  SortArray(Devices.Paths, Devices.Count, sizeof(Devices.Paths[0]), CompareDevicePathsByText);
  return EFI_SUCCESS;
}

// Releases the table on every way out of the functions that build one. A failed build leaves Table
// NULL, which the release ignores.
struct TableGuard {
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  ~TableGuard() { FreeConsistentMappingTable(Table); }
};

} // namespace

ListLink *MapListHead() {
  // The static state starts zeroed, so a NULL Next marks a head that has not been set up yet.
  // Reach the list through this function, not through State.List.
  if (State.List.Next == nullptr) {
    MakeEmptyList(&State.List);
  }
  return &State.List;
}

MapEntry *GetCurrentMapping() {
  return State.Current;
}

// Stores the pointer alone and does not write "cwd". Entry must stay in the list for as long as it
// is current.
void SetCurrentMapping(MapEntry *Entry) {
  State.Current = Entry;
}

EFI_STATUS ResolveCurrentMappingFromCwd() {
  // Cleared first, so that each early return below leaves no current mapping instead of a stale
  // one.
  State.Current = nullptr;
  const CHAR16 *Cwd = ShellGetEnv(u"cwd");
  if (Cwd == nullptr) {
    return EFI_SUCCESS;
  }
  PoolPointer<CHAR16> Name(DuplicateIntoPool(MeasureWideString(Cwd), Cwd));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Colon = Name.Get();
  while (*Colon != 0 && *Colon != u':') {
    ++Colon;
  }
  if (*Colon == 0) {
    return EFI_UNSUPPORTED;
  }
  // "FS0:\efi\boot" is cut to "FS0:". When the colon is the last character, the write lands on the
  // copy's own terminating NUL.
  Colon[1] = 0;
  State.Current = FindMapEntry(Name.Get());
  return EFI_SUCCESS;
}

// Duplicate names are not checked for: a second entry of the same name would stay hidden behind
// the first, because FindMapEntry stops at the first match. ShellSetMap therefore deletes the old
// entry before it calls this.
EFI_STATUS AddMapEntry(const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                       BOOLEAN AddToPath) {
  auto *Entry = static_cast<MapEntry *>(ObtainZeroedPool(sizeof(MapEntry)));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->MapName = CopyTextIntoPool(Name);
  Entry->DevicePath = CloneDevicePath(DevicePath);
  Entry->Flags = Flags;
  if (Entry->MapName == nullptr || Entry->DevicePath == nullptr) {
    FreeEntry(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  LinkAtBack(MapListHead(), &Entry->Link);
  if (!AddToPath) {
    return EFI_SUCCESS;
  }
  const CHAR16 *OldPath = ShellGetEnv(u"path");
  // For FS0: with no earlier value this gives "FS0:\efi\tools\;FS0:\efi\boot\;FS0:\". The entry is
  // already linked here, so a failure from now on is reported but leaves the mapping in place.
  PoolPointer<CHAR16> NewPath(AppendFormatted(nullptr, u"%s%s%s\\efi\\tools\\;%s\\efi\\boot\\;%s\\",
                                              OldPath != nullptr ? OldPath : u"",
                                              OldPath != nullptr ? u";" : u"", Name, Name, Name));
  if (!NewPath) {
    return EFI_OUT_OF_RESOURCES;
  }
  return ShellSetEnv(u"path", NewPath.Get(), TRUE);
}

CHAR16 *CreateMappingName(UINT32 Kind) {
  // The longest name, "BLK" with a 20-digit number, ":" and the NUL, takes 25 of the 50
  // characters. The counter advances after this allocation, so running out of memory uses up no
  // number.
  auto *Name = static_cast<CHAR16 *>(ObtainZeroedPool(MappingNameChars * sizeof(CHAR16)));
  if (Name == nullptr) {
    return nullptr;
  }
  if (Kind == MappingKindFileSystem) {
    FormatToBuffer(Name, MappingNameChars * sizeof(CHAR16), u"FS%d:",
                   UINTN(State.FileSystemCounter++));
  } else {
    FormatToBuffer(Name, MappingNameChars * sizeof(CHAR16), u"BLK%d:", UINTN(State.BlockCounter++));
  }
  return Name;
}

EFI_STATUS RebuildDefaultMappings() {
  State.FileSystemCounter = 0;
  State.BlockCounter = 0;
  // Has to be emptied before AddMapEntry runs, since that function appends to the value it finds.
  ShellSetEnv(u"path", u"", TRUE);
  // Kept as a flag because the entry itself is about to be freed. The mapping is found again by
  // name once the file systems are back.
  BOOLEAN HadCurrent = State.Current != nullptr;
  State.Current = nullptr;
  while (!IsListVacant(MapListHead())) {
    MapEntry *Entry = EntryOf(PeekListFront(MapListHead()));
    UnlinkNode(&Entry->Link);
    FreeEntry(Entry);
  }

  SortedDevices FileSystems;
  EFI_STATUS Status = CollectSortedDevices(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, FileSystems);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (FileSystems.Count != 0) {
    TableGuard Table;
    Status = BuildConsistentMappingTable(&Table.Table);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (UINTN Index = 0; Index < FileSystems.Count; ++Index) {
      PoolPointer<CHAR16> Name(CreateMappingName(MappingKindFileSystem));
      if (!Name) {
        break;
      }
      // The sequential name alone extends "path". The consistent name below is a second entry for
      // the same device and would only repeat the same directories.
      AddMapEntry(Name.Get(), FileSystems.Paths[Index], 0, TRUE);
      PoolPointer<CHAR16> Consistent(MakeConsistentMapName(FileSystems.Paths[Index], Table.Table));
      if (Consistent) {
        AddMapEntry(Consistent.Get(), FileSystems.Paths[Index], 0, FALSE);
      }
    }
  }

  // Done before the block devices are added, so "cwd" is matched against file-system mappings
  // alone. The match is by name: FS1: now means whichever device received that name in this
  // rebuild.
  if (HadCurrent) {
    Status = ResolveCurrentMappingFromCwd();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  SortedDevices Blocks;
  Status = CollectSortedDevices(&EFI_BLOCK_IO_PROTOCOL_GUID, Blocks);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Blocks.Count == 0) {
    return FileSystems.Count == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Blocks.Count; ++Index) {
    PoolPointer<CHAR16> Name(CreateMappingName(MappingKindBlockDevice));
    if (!Name) {
      return EFI_OUT_OF_RESOURCES;
    }
    AddMapEntry(Name.Get(), Blocks.Paths[Index], 0, FALSE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS AddMappingsForNewDevices() {
  SortedDevices FileSystems;
  EFI_STATUS Status = CollectSortedDevices(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, FileSystems);
  if (EFI_ERROR(Status) || FileSystems.Count == 0) {
    return Status;
  }
  TableGuard Table;
  Status = BuildConsistentMappingTable(&Table.Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < FileSystems.Count; ++Index) {
    EFI_DEVICE_PATH_PROTOCOL *Path = FileSystems.Paths[Index];
    if (Path == nullptr) {
      continue;
    }
    // The member moves its argument, so it gets a pointer of its own.
    EFI_DEVICE_PATH_PROTOCOL *Probe = Path;
    // A device counts as mapped when some mapping's path has the same text, whatever its name. If
    // the last rebuild numbered FS0: and FS1:, the next new disk gets FS2:.
    if (ShellGetMapFromDevicePath(&Probe) != nullptr) {
      continue;
    }
    PoolPointer<CHAR16> Name(CreateMappingName(MappingKindFileSystem));
    if (!Name) {
      return EFI_OUT_OF_RESOURCES;
    }
    // ShellSetMap checks that the path leads to a device and replaces an entry that already has
    // this name. It does not extend "path".
    Status = ShellSetMap(Path, Name.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    PoolPointer<CHAR16> Consistent(MakeConsistentMapName(Path, Table.Table));
    if (Consistent) {
      Status = ShellSetMap(Path, Consistent.Get());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return EFI_SUCCESS;
}

MapEntry *FindMapEntry(const CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  ListLink *Head = MapListHead();
  for (MapEntry &Entry : ListRange<MapEntry, &MapEntry::Link>(Head)) {
    if (StriColl(Entry.MapName, Name) == 0) {
      return &Entry;
    }
  }
  return nullptr;
}

void DeleteMapEntry(MapEntry *Entry) {
  // Compared before the entry is freed. The lookup below cannot return this entry, because it is
  // unlinked by then.
  BOOLEAN WasCurrent = Entry == State.Current;
  UnlinkNode(&Entry->Link);
  FreeEntry(Entry);
  if (WasCurrent) {
    // Never leave the current mapping pointing at a freed entry.
    ResolveCurrentMappingFromCwd();
  }
}

void FreeMappingList() {
  // With the pointer cleared up front, the entries can be freed directly, without the "cwd" lookup
  // that DeleteMapEntry makes for the current mapping.
  State.Current = nullptr;
  while (!IsListVacant(MapListHead())) {
    MapEntry *Entry = EntryOf(PeekListFront(MapListHead()));
    UnlinkNode(&Entry->Link);
    FreeEntry(Entry);
  }
}
