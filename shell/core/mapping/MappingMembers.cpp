// The shell protocol's mapping, current-directory and path-conversion members.
#include "shell/core/mapping/MappingMembers.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/sortarray/NameCompare.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/mapping/MapList.h"
#include "shell/core/support/lib/StringEdits.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <stddef.h>

namespace {

// Converts between mapping names, device paths and shell file paths, and keeps the current
// directories. Each mapping remembers its own directory, while "cwd" holds the name and directory
// of the current mapping, so a change to that one has to be written to both. A file path is
// resolved through the name before its colon to a mapping, then to the handle of a file system;
// the way back compares handles to find the mapping. Ownership of results differs: some are pool
// copies for the caller to free, others belong to a mapping, the environment or KeepUntilLineEnds.
const CHAR16 *FindChar(const CHAR16 *Text, CHAR16 Char) {
  for (; *Text != 0; ++Text) {
    if (*Text == Char) {
      return Text;
    }
  }
  return nullptr;
}

BOOLEAN EndsWith(const CHAR16 *Text, CHAR16 Char) {
  UINTN Chars = CountWideChars(Text);
  // The length test comes first, because an empty text would otherwise be read in front of its
  // start.
  return Chars != 0 && Text[Chars - 1] == Char;
}

// Name with a ":" appended when it lacks one; a new pool string.
CHAR16 *NameWithColon(const CHAR16 *Name) {
  return EndsWith(Name, u':') ? CopyTextIntoPool(Name) : AppendFormatted(nullptr, u"%s:", Name);
}

// The handle of the device that carries Protocol along Path; NULL when there is none. Remaining
// (when given) receives the nodes after the device.
EFI_HANDLE LocateAlongPath(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path,
                           const EFI_DEVICE_PATH_PROTOCOL **Remaining = nullptr) {
  if (Path == nullptr) {
    return nullptr;
  }
  // LocateDevicePath moves the pointer it is given past the matched device, so it works on a local
  // one. The nodes themselves are not changed, which is why the const can be cast away.
  auto *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateDevicePath(Protocol, &Walk, &Handle))) {
    return nullptr;
  }
  if (Remaining != nullptr) {
    *Remaining = Walk;
  }
  return Handle;
}

// Stores "cwd" as Entry's name followed by its current directory.
EFI_STATUS StoreCwdOf(const MapEntry *Entry) {
  // An entry FS0: with the directory "\efi" gives "FS0:\efi"; without a directory it gives just
  // "FS0:".
  PoolPointer<CHAR16> Cwd(
      AppendFormatted(nullptr, u"%s%s", Entry->MapName,
                      Entry->CurrentDirectoryPath != nullptr ? Entry->CurrentDirectoryPath : u""));
  if (!Cwd) {
    return EFI_OUT_OF_RESOURCES;
  }
  return StoreShellVariable(u"cwd", Cwd.Get(), TRUE);
}

// Takes ownership of Directory, which must be a pool string or NULL to forget the directory. The
// old string is freed first, so Directory must not point into it.
void ReplaceCurrentDirectory(MapEntry *Entry, CHAR16 *Directory) {
  if (Entry->CurrentDirectoryPath != nullptr) {
    ReleasePool(Entry->CurrentDirectoryPath);
  }
  Entry->CurrentDirectoryPath = Directory;
}

} // namespace

// Accepts "FS0" as well as "FS0:". The result is the mapping's own path: the caller must not free
// it, and it lasts until the mapping is deleted.
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShellGetDevicePathFromMap(const CHAR16 *Mapping) {
  if (Mapping == nullptr) {
    return nullptr;
  }
  PoolPointer<CHAR16> Name(NameWithColon(Mapping));
  if (!Name) {
    return nullptr;
  }
  MapEntry *Entry = FindMapEntry(Name.Get());
  return Entry == nullptr ? nullptr : Entry->DevicePath;
}

// Returns every matching name in list order, such as "FS0:;HD0a1:", and on success moves
// *DevicePath to its end node. Without a match the pointer stays where it was.
const CHAR16 *EFIAPI ShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (DevicePath == nullptr || *DevicePath == nullptr) {
    return nullptr;
  }
  // Paths match when their texts do; a path without a text matches none. Each mapping's text
  // is rendered once, as its path never changes.
  PoolPointer<CHAR16> Probe(RenderDevicePathText(*DevicePath, FALSE, FALSE));
  if (!Probe) {
    return nullptr;
  }
  const CHAR16 *ProbeText = Probe.Get();
  CHAR16 *Names = nullptr;
  ListLink *Head = MapListHead();
  for (MapEntry &Entry : ListRange<MapEntry, &MapEntry::Link>(Head)) {
    if (Entry.DevicePathText == nullptr) {
      // When rendering fails the field stays NULL, so the next call tries again.
      Entry.DevicePathText = RenderDevicePathText(Entry.DevicePath, FALSE, FALSE);
    }
    const CHAR16 *MappedText = Entry.DevicePathText;
    if (MappedText == nullptr || CompareWideEntriesNoCase(&MappedText, &ProbeText) != 0) {
      continue;
    }
    // The longer list is a new string made from the old one, so the old one can be freed only
    // after this call, whether it succeeded or not.
    CHAR16 *Joined = AppendFormatted(Names, Names == nullptr ? u"%s" : u";%s", Entry.MapName);
    if (Names != nullptr) {
      ReleasePool(Names);
    }
    if (Joined == nullptr) {
      return nullptr;
    }
    Names = Joined;
  }
  if (Names == nullptr) {
    return nullptr;
  }
  // The walk stops at the first end node of either kind. An end-of-instance node is changed in
  // place to end the entire path, so the caller's buffer must be writable and a path of several
  // instances is cut after its first.
  EFI_DEVICE_PATH_PROTOCOL *Node = *DevicePath;
  while (!IsEndTypeNode(Node)) {
    Node = StepToNextNode(Node);
  }
  if (!IsEndOfPath(Node)) {
    Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  }
  *DevicePath = Node;
  return KeepUntilLineEnds(Names);
}

EFI_STATUS EFIAPI ShellSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping) {
  if (Mapping == nullptr || !EndsWith(Mapping, u':')) {
    return EFI_INVALID_PARAMETER;
  }
  // A NULL path asks for the mapping to be deleted.
  if (DevicePath == nullptr) {
    if (IsListVacant(MapListHead())) {
      return EFI_NOT_FOUND;
    }
    MapEntry *Entry = FindMapEntry(Mapping);
    if (Entry == nullptr) {
      return EFI_NOT_FOUND;
    }
    DeleteMapEntry(Entry);
    return EFI_SUCCESS;
  }
  // A mapping is accepted only for a path that leads to a file system or a block device, so an
  // unknown device changes nothing in the list.
  if (LocateAlongPath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, DevicePath) == nullptr &&
      LocateAlongPath(&EFI_BLOCK_IO_PROTOCOL_GUID, DevicePath) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MapEntry *Old = FindMapEntry(Mapping);
  // Must be worked out before the deletion, which frees Old and resolves the current mapping while
  // the name is missing from the list.
  BOOLEAN ReplacesCurrent = Old != nullptr && Old == GetCurrentMapping();
  if (Old != nullptr) {
    DeleteMapEntry(Old);
  }
  // The replacement goes to the end of the list and starts without a current directory.
  EFI_STATUS Status = AddMapEntry(Mapping, DevicePath, 0, FALSE);
  if (ReplacesCurrent) {
    // The new entry of the same name becomes the current mapping.
    ResolveCurrentMappingFromCwd();
  }
  return Status;
}

const CHAR16 *EFIAPI ShellGetCurDir(const CHAR16 *FileSystemMapping) {
  // With no mappings there is no current directory, even if "cwd" still has a value.
  if (IsListVacant(MapListHead())) {
    return nullptr;
  }
  if (FileSystemMapping == nullptr) {
    return ShellGetEnv(u"cwd");
  }
  PoolPointer<CHAR16> Name(NameWithColon(FileSystemMapping));
  MapEntry *Entry = Name ? FindMapEntry(Name.Get()) : nullptr;
  if (Entry == nullptr) {
    return nullptr;
  }
  // Handed to KeepUntilLineEnds, so the caller does not free it.
  return KeepUntilLineEnds(
      AppendFormatted(nullptr, u"%s%s", Entry->MapName,
                      Entry->CurrentDirectoryPath != nullptr ? Entry->CurrentDirectoryPath : u""));
}

CHAR16 *CopyCurrentDirectory() {
  if (IsListVacant(MapListHead())) {
    return nullptr;
  }
  CHAR16 *Value = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(FindEnvEntry(u"cwd", &Value, &Size, nullptr))) {
    // This buffer goes to the caller as it is, whereas the fallback below is borrowed and has to
    // be copied. Either way the caller frees the result.
    return Value;
  }
  const CHAR16 *Kept = ShellGetEnv(u"cwd");
  return Kept != nullptr ? CopyTextIntoPool(Kept) : nullptr;
}

// Allocates nothing, unlike CopyCurrentDirectory; the text stays with its store and must not be
// freed.
const CHAR16 *PeekCurrentDirectory() {
  if (IsListVacant(MapListHead())) {
    return nullptr;
  }
  if (const CHAR16 *Value = FindShellVariable(u"cwd", 3, nullptr)) {
    return Value;
  }
  return ShellGetStoredEnv(u"cwd", nullptr);
}

EFI_STATUS EFIAPI ShellSetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir) {
  if (Dir == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsListVacant(MapListHead())) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<CHAR16> Text(CopyTextIntoPool(Dir));
  if (!Text) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Done before the search for the colon, because Colon points into this text and normalizing may
  // change it.
  NormalizePath(Text.Get());
  const CHAR16 *Colon = FindChar(Text.Get(), u':');
  MapEntry *Entry = nullptr;
  if (FileSystem == nullptr) {
    if (Colon != nullptr) {
      // For "FS0:\efi" the colon is at offset 3, so four characters are copied and the zeroed
      // buffer of five supplies the NUL.
      UINTN NameChars = UINTN(Colon - Text.Get()) + 1;
      PoolPointer<CHAR16> Name(ObtainZeroedPool((NameChars + 1) * sizeof(CHAR16)));
      if (!Name) {
        return EFI_OUT_OF_RESOURCES;
      }
      MoveBytes(Name.Get(), Text.Get(), NameChars * sizeof(CHAR16));
      Entry = FindMapEntry(Name.Get());
      if (Entry == nullptr) {
        return EFI_NOT_FOUND;
      }
      SetCurrentMapping(Entry);
    } else {
      Entry = GetCurrentMapping();
      if (Entry == nullptr) {
        return EFI_NOT_FOUND;
      }
    }
    // A bare "FS1:" switches to that mapping and keeps the directory it remembers. Other text
    // forgets the old directory first, so an empty Dir leads back to the root.
    if (!EndsWith(Text.Get(), u':')) {
      ReplaceCurrentDirectory(Entry, nullptr);
    }
    const CHAR16 *Directory = Colon != nullptr ? Colon + 1 : Text.Get();
    if (*Directory != 0) {
      CHAR16 *Copy = CopyTextIntoPool(Directory);
      if (Copy == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      ReplaceCurrentDirectory(Entry, Copy);
    }
  } else {
    // The mapping is already named by FileSystem, so a second one inside Dir is refused.
    if (Colon != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    PoolPointer<CHAR16> Name(NameWithColon(FileSystem));
    Entry = Name ? FindMapEntry(Name.Get()) : nullptr;
    if (Entry == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    CHAR16 *Directory = AppendFormatted(nullptr, u"\\%s", Text.Get());
    if (Directory == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // A directory that starts with "\" must not give "\\".
    ReplaceCurrentDirectory(Entry, NormalizePath(Directory));
  }
  // "\efi\" is stored as "\efi" and the root "\" as an empty text. MakeAbsoluteShellPath relies on
  // this, as it puts its own "\" between "cwd" and a relative path.
  if (Entry->CurrentDirectoryPath != nullptr && EndsWith(Entry->CurrentDirectoryPath, u'\\')) {
    Entry->CurrentDirectoryPath[CountWideChars(Entry->CurrentDirectoryPath) - 1] = 0;
  }
  // Changing the directory of another mapping leaves "cwd" alone; that directory shows up once its
  // mapping becomes current.
  if (Entry == GetCurrentMapping()) {
    return StoreCwdOf(Entry);
  }
  return EFI_SUCCESS;
}

EFI_STATUS CopyFilePathNodeText(const EFI_DEVICE_PATH_PROTOCOL *Node, CHAR16 **Text) {
  *Text = nullptr;
  // A length below the four-byte node header would make the subtraction below wrap around to a
  // huge size.
  if (GetNodeType(Node) != MEDIA_DEVICE_PATH || GetNodeSubType(Node) != MEDIA_FILEPATH_DP ||
      GetNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return EFI_UNSUPPORTED;
  }
  // The text sits at an odd offset in many paths and need not end with a NUL.
  UINTN TextSize = GetNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  *Text = static_cast<CHAR16 *>(ObtainZeroedPool(TextSize + sizeof(CHAR16)));
  if (*Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The extra zeroed character behind these bytes ends the text when the node brings no NUL of its
  // own.
  MoveBytes(*Text, reinterpret_cast<const UINT8 *>(Node) + sizeof(*Node), TextSize);
  return EFI_SUCCESS;
}

CHAR16 *MakeAbsoluteShellPath(const CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  if (FindChar(Path, u':') != nullptr) {
    return CopyTextIntoPool(Path);
  }
  PoolPointer<CHAR16> Cwd(CopyCurrentDirectory());
  if (!Cwd) {
    return nullptr;
  }
  // With "cwd" at "FS0:\efi", "boot" becomes "FS0:\efi\boot". An empty Path also comes this way
  // and gives "FS0:\efi\".
  if (Path[0] != u'\\') {
    return AppendFormatted(nullptr, u"%s\\%s", Cwd.Get(), Path);
  }
  // A path that starts with "\" is taken from the root of the current mapping, so elements are
  // trimmed until none is left. The trimming works in place on the private copy, and Path + 1
  // leaves out the leading "\".
  PoolPointer<CHAR16> Root(Cwd.Release());
  while (TrimLastPathElement(Root.Get())) {
  }
  return AppendFormatted(nullptr, u"%s%s", Root.Get(), Path + 1);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShellGetDevicePathFromFilePath(const CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  if (FindChar(Path, u':') == nullptr) {
    PoolPointer<CHAR16> Absolute(MakeAbsoluteShellPath(Path));
    return Absolute ? ShellGetDevicePathFromFilePath(Absolute.Get()) : nullptr;
  }
  const CHAR16 *Colon = FindChar(Path, u':');
  UINTN NameChars = UINTN(Colon - Path) + 1;
  PoolPointer<CHAR16> Name(ObtainZeroedPool((NameChars + 1) * sizeof(CHAR16)));
  if (!Name) {
    return nullptr;
  }
  MoveBytes(Name.Get(), Path, NameChars * sizeof(CHAR16));
  // An unknown mapping gives a NULL path here, which LocateAlongPath turns into a NULL handle, so
  // one test covers both failures.
  EFI_HANDLE Device =
      LocateAlongPath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, ShellGetDevicePathFromMap(Name.Get()));
  if (Device == nullptr) {
    return nullptr;
  }
  return BuildFilePathForHandle(Device, Colon + 1);
}

CHAR16 *EFIAPI ShellGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Device = LocateAlongPath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Path, &Remaining);
  if (Device == nullptr) {
    return nullptr;
  }
  const MapEntry *Mapping = nullptr;
  ListLink *Head = MapListHead();
  for (const MapEntry &Entry : ListRange<MapEntry, &MapEntry::Link>(Head)) {
    // Handles are compared instead of path texts, so a mapping matches however its path is
    // written. The first one in the list wins; after a rebuild that is the sequential name, since
    // it is added before the consistent one.
    if (LocateAlongPath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Entry.DevicePath) == Device) {
      Mapping = &Entry;
      break;
    }
  }
  if (Mapping == nullptr) {
    return nullptr;
  }
  CHAR16 *Result = CopyTextIntoPool(Mapping->MapName);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; Result != nullptr && !IsEndOfPath(Node);
       Node = StepToNextNode(Node)) {
    CHAR16 *Text = nullptr;
    // Behind the file system only file path nodes can be put into text; a node of another kind
    // gives up the whole result.
    if (EFI_ERROR(CopyFilePathNodeText(Node, &Text))) {
      ReleasePool(Result);
      return nullptr;
    }
    PoolPointer<CHAR16> NodeText(Text);
    // "FS0:" and "efi" need a separator and give "FS0:\efi"; a following node "\boot" brings its
    // own and is appended directly.
    BOOLEAN NeedsSeparator = !EndsWith(Result, u'\\') && NodeText.Get()[0] != u'\\';
    // If joining fails, Result becomes NULL after the old text is freed, which ends the loop and
    // is returned as the failure.
    CHAR16 *Joined = AppendFormatted(Result, NeedsSeparator ? u"\\%s" : u"%s", NodeText.Get());
    ReleasePool(Result);
    Result = Joined;
  }
  return Result;
}
