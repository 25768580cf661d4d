// The file explorer's menu: one item per volume, or one per entry of the directory being shown
// (directories first, then the files the filter lets through), each with its display string
// registered in the explorer's package list, its full path on the volume and its device path.
//
// Full paths are built by joining the directory's path and the entry's name and folding "\..\"
// and "\.\" away, so that a walk through <..> does not grow the path; a trailing ".." or "." is
// left for the file system, which resolves it when the directory is opened.
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/BoundedCopy.h"
#include "commonlib/strings/WideString.h"
#include "setup/fileexplorer/FileExplorerInternal.h"
#include "uefi/DevicePathNodes.h"

// Builds, holds and frees the explorer's single menu, a global list filled either with volumes or
// with the entries of one directory. Each item starts zeroed, gets its file record and display
// string, and is linked only when complete, so a half-filled one can be freed at any point. A
// volume item owns its open root, while directory items share one handle that the global below
// keeps until the list is freed. The listing functions append and do not clear, so the old menu
// has to be freed before a new one is built.
ExplorerList gExplorerMenu = {kExplorerListSignature, {nullptr, nullptr}, 0};
EFI_FILE_HANDLE gExplorerListedDirectory = nullptr;

namespace {

// Room for one directory entry's information and its name.
constexpr UINTN kEntryInfoBytes = 1112;
// The volume line: "LABEL, [PATH]".
constexpr UINTN kVolumeLineChars = 240;

// The head's links start out NULL in the initializer, so the functions here reach the list through
// this call and not through Items directly.
ListLink *MenuHead() {
  return StaticListHead(&gExplorerMenu.Items);
}

// The display string has to be final by now, because its text is registered here. Count is left to
// the callers, which keep it in step with the list.
VOID AppendToMenu(ExplorerItem *Item) {
  Item->DisplayStringId = StoreHiiString(gExplorerHiiHandle, 0, Item->DisplayString, nullptr);
  LinkAtBack(MenuHead(), &Item->Link);
}

// The volume's label as the file system reports it; an empty label or no label information
// give the fixed texts.
CHAR16 *VolumeLabelOf(EFI_FILE_HANDLE Root) {
  // The first call passes no buffer and only asks for the size; any answer but "buffer too small"
  // means there is no label to read.
  UINTN Size = 0;
  EFI_STATUS Status = Root->GetInfo(Root, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &Size, nullptr);
  CHAR16 *Label = nullptr;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The extra zeroed character ends the label even if the file system returns it without a
    // terminator.
    Label = static_cast<CHAR16 *>(ObtainZeroedPool(Size + sizeof(CHAR16)));
  }
  if (Label == nullptr) {
    const CHAR16 Text[] = u"NO FILE SYSTEM INFO";
    // The fixed text is copied to the pool so that the caller can free the result the same way in
    // each case.
    return static_cast<CHAR16 *>(DuplicateIntoPool(sizeof Text, Text));
  }
  // The status is not needed: the buffer was zeroed, so a call that fails without writing leaves
  // an empty label, handled next.
  Root->GetInfo(Root, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &Size, Label);
  if (Label[0] == 0) {
    ReleasePool(Label);
    const CHAR16 Text[] = u"NO VOLUME LABEL";
    return static_cast<CHAR16 *>(DuplicateIntoPool(sizeof Text, Text));
  }
  return Label;
}

// One volume's item; FALSE when its root cannot be opened (the item is freed then).
BOOLEAN FillVolumeItem(ExplorerItem *Item, EFI_HANDLE Handle) {
  ExplorerItemFile *File = Item->File;
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                   &Interface))) {
    return FALSE;
  }
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  if (EFI_ERROR(Fs->OpenVolume(Fs, &File->FileHandle))) {
    File->FileHandle = nullptr;
    return FALSE;
  }
  File->DeviceHandle = Handle;
  // Set as soon as the root is open, because FreeExplorerItem closes the handle only for a root; a
  // later failure in this function then still closes it.
  File->IsRoot = TRUE;
  File->IsDir = TRUE;
  Item->HelpString = DevicePathToText(GetHandleDevicePath(Handle));
  const CHAR16 Root[] = u"\\";
  File->FileName = static_cast<CHAR16 *>(DuplicateIntoPool(sizeof Root, Root));
  File->DevicePath = BuildFilePathForHandle(Handle, Root);
  PoolPointer<CHAR16> Label(VolumeLabelOf(File->FileHandle));
  Item->DisplayString = static_cast<CHAR16 *>(ObtainZeroedPool(kVolumeLineChars * sizeof(CHAR16)));
  // A missing help string or label is tolerated and printed as empty text, but without these three
  // the volume is dropped from the menu.
  if (Item->DisplayString == nullptr || File->FileName == nullptr || File->DevicePath == nullptr) {
    return FALSE;
  }
  FormatToBuffer(Item->DisplayString, kVolumeLineChars * sizeof(CHAR16), u"%s, [%s]",
                 Label ? Label.Get() : u"", Item->HelpString != nullptr ? Item->HelpString : u"");
  return TRUE;
}

// The name held by a file path node, copied out (the node may sit at any alignment).
CHAR16 *NameOfFileNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The node's length includes its 4-byte header: a node of 14 bytes holds 10 bytes of name,
  // copied into a zeroed buffer of 12 so that the text is always terminated.
  UINTN Bytes = GetNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  auto *Name = static_cast<CHAR16 *>(ObtainZeroedPool(Bytes + sizeof(CHAR16)));
  if (Name != nullptr) {
    MoveBytes(Name, reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL),
              Bytes);
  }
  return Name;
}

// The closing backslash is required, so "\..\" matches but a trailing "\.." does not, and neither
// does "\...\". The scan stops at the first difference, so it does not run past the end of a short
// string.
BOOLEAN IsBackslashThen(const CHAR16 *At, const CHAR16 *Dots) {
  if (At[0] != u'\\') {
    return FALSE;
  }
  UINTN I = 0;
  for (; Dots[I] != 0; ++I) {
    if (At[1 + I] != Dots[I]) {
      return FALSE;
    }
  }
  return At[1 + I] == u'\\';
}

// The start (its backslash) of the component that ends right before End; 0 at the root.
UINTN ComponentBefore(const CHAR16 *Path, UINTN End) {
  while (End > 0) {
    // Stepping back before the test skips the backslash at End itself: for "\A\C" with End 2 the
    // result is 0, not 2.
    --End;
    if (Path[End] == u'\\') {
      return End;
    }
  }
  return 0;
}

// Works in place, since folding only shortens the text. Component is the backslash of the last
// component passed, the one a following ".." removes. For "\A\B\..\C" the match is at 4 and
// Component is 2, so the tail "\C" from 7 moves to 2 and gives "\A\C".
VOID FoldDotComponents(CHAR16 *Path) {
  UINTN Component = 0;
  for (UINTN I = 0; Path[I] != 0;) {
    if (IsBackslashThen(Path + I, u"..")) {
      // "A\B\..\C": the text from the second backslash moves onto B's backslash.
      UINTN Tail = I + 3;
      MoveBytes(Path + Component, Path + Tail, MeasureWideString(Path + Tail));
      // Scanning resumes at the joint, because the moved text may start with another "\..\":
      // "\A\B\..\..\C" becomes "\A\..\C" and then "\C". At the root Component stays 0, so "\..\A"
      // becomes "\A".
      I = Component;
      Component = ComponentBefore(Path, Component);
      continue;
    }
    if (IsBackslashThen(Path + I, u".")) {
      MoveBytes(Path + I, Path + I + 2, MeasureWideString(Path + I + 2));
      continue;
    }
    if (Path[I] == u'\\') {
      Component = I;
    }
    ++I;
  }
}

VOID ReleaseIfHeld(VOID *Buffer) {
  if (Buffer != nullptr) {
    ReleasePool(Buffer);
  }
}

} // namespace

ExplorerItem *NewExplorerItem() {
  auto *Item = static_cast<ExplorerItem *>(ObtainZeroedPool(sizeof(ExplorerItem)));
  if (Item == nullptr) {
    return nullptr;
  }
  Item->Signature = kExplorerItemSignature;
  Item->File = static_cast<ExplorerItemFile *>(ObtainZeroedPool(sizeof(ExplorerItemFile)));
  if (Item->File == nullptr) {
    ReleasePool(Item);
    return nullptr;
  }
  return Item;
}

// Accepts NULL and items filled only in part, since unset pointers are still zero. A directory
// entry's FileHandle is left open because its siblings use it too.
VOID FreeExplorerItem(ExplorerItem *Item) {
  if (Item == nullptr) {
    return;
  }
  ExplorerItemFile *File = Item->File;
  if (File != nullptr) {
    if (File->IsRoot && File->FileHandle != nullptr) {
      File->FileHandle->Close(File->FileHandle);
    }
    ReleaseIfHeld(File->DevicePath);
    ReleaseIfHeld(File->FileName);
    ReleasePool(File);
  }
  ReleaseIfHeld(Item->DisplayString);
  ReleaseIfHeld(Item->HelpString);
  ReleasePool(Item);
}

// Positions count from 0 in list order, which is the order in which the items were appended.
ExplorerItem *GetExplorerItem(UINTN Position) {
  UINTN I = 0;
  for (ExplorerItem &Item : ListRange<ExplorerItem, &ExplorerItem::Link>(MenuHead())) {
    if (I++ == Position) {
      return &Item;
    }
  }
  return nullptr;
}

VOID FreeExplorerList() {
  // The items go first because those of a directory still refer to the handle closed below.
  // Clearing the global makes a second call harmless.
  DrainList<ExplorerItem, &ExplorerItem::Link>(MenuHead(), FreeExplorerItem);
  gExplorerMenu.Count = 0;
  if (gExplorerListedDirectory != nullptr) {
    gExplorerListedDirectory->Close(gExplorerListedDirectory);
    gExplorerListedDirectory = nullptr;
  }
}

// Running out of memory for an item ends the listing, but the volumes appended so far stay linked
// and counted for FreeExplorerList.
EFI_STATUS BuildVolumeMenu() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    // No handles, or a failed search, is an empty menu and not an error.
    return EFI_SUCCESS;
  }
  PoolPointer<EFI_HANDLE> Volumes(Handles);
  for (UINTN I = 0; I < Count; ++I) {
    ExplorerItem *Item = NewExplorerItem();
    if (Item == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (!FillVolumeItem(Item, Handles[I])) {
      FreeExplorerItem(Item);
      continue;
    }
    AppendToMenu(Item);
    ++gExplorerMenu.Count;
  }
  return EFI_SUCCESS;
}

// On success the caller owns *Directory and *Name; on failure *Name is NULL and no handle stays
// open.
EFI_STATUS OpenDirectoryOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                     EFI_FILE_HANDLE *Directory, CHAR16 **Name,
                                     EFI_HANDLE *DeviceHandle) {
  *Name = nullptr;
  // LocateDevicePath moves this pointer past the part that names the volume, leaving the file path
  // nodes; the cast only suits its parameter type.
  auto *Rest = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_STATUS Status = ModuleBootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                           &Rest, DeviceHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = nullptr;
  Status = ModuleBootServices->HandleProtocol(*DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                              &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_HANDLE Current = nullptr;
  Status = Fs->OpenVolume(Fs, &Current);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Nothing follows the volume's part, so the path names the root itself.
  if (IsEndTypeNode(Rest)) {
    const CHAR16 Root[] = u"\\";
    *Name = static_cast<CHAR16 *>(DuplicateIntoPool(sizeof Root, Root));
    if (*Name == nullptr) {
      Current->Close(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    *Directory = Current;
    return EFI_SUCCESS;
  }
  PoolPointer<CHAR16> Joined;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Rest; !IsEndTypeNode(Node);
       Node = StepToNextNode(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node))) {
    if (GetNodeType(Node) != MEDIA_DEVICE_PATH || GetNodeSubType(Node) != MEDIA_FILEPATH_DP) {
      Current->Close(Current);
      return EFI_UNSUPPORTED;
    }
    PoolPointer<CHAR16> NodeName(NameOfFileNode(Node));
    if (!NodeName) {
      Current->Close(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_FILE_HANDLE Next = nullptr;
    Status = Current->Open(Current, &Next, NodeName.Get(), EFI_FILE_MODE_READ, 0);
    // The parent is closed before the status is looked at, so a failed Open leaves nothing to
    // clean up. The child does not need its parent open.
    Current->Close(Current);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current = Next;
    // The first name is taken as it stands and later ones are joined to it: nodes "\EFI" and
    // "BOOT" give "\EFI\BOOT".
    if (!Joined) {
      Joined.Reset(NodeName.Release());
    } else {
      CHAR16 *Longer = JoinExplorerPath(Joined.Get(), NodeName.Get());
      if (Longer == nullptr) {
        Current->Close(Current);
        return EFI_OUT_OF_RESOURCES;
      }
      Joined.Reset(Longer);
    }
  }
  *Name = Joined.Release();
  *Directory = Current;
  return EFI_SUCCESS;
}

EFI_STATUS AppendDirectoryEntries(EFI_FILE_HANDLE Directory, const CHAR16 *DirectoryName,
                                  EFI_HANDLE DeviceHandle) {
  // Recorded before anything can fail, so FreeExplorerList closes the directory even after an
  // error return; the caller must not close it as well.
  gExplorerListedDirectory = Directory;
  PoolPointer<EFI_FILE_INFO> Info(ObtainZeroedPool(kEntryInfoBytes));
  if (!Info) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 Appended = 0;
  // The directory is read twice from its start, first for directories and then for files. Entries
  // b.efi, EFI, a.efi are listed as <EFI>, b.efi, a.efi; within a pass the file system's order is
  // kept.
  for (UINTN Pass = 0; Pass < 2; ++Pass) {
    const BOOLEAN Directories = Pass == 0;
    Directory->SetPosition(Directory, 0);
    for (;;) {
      // Read overwrites Size with the bytes it returned, so the full room is stated again each
      // time.
      UINTN Size = kEntryInfoBytes;
      // Size 0 marks the end of the directory. A read error ends the pass in the same way, and
      // what was read so far is kept.
      if (EFI_ERROR(Directory->Read(Directory, &Size, Info.Get())) || Size == 0) {
        break;
      }
      const BOOLEAN IsDir = (Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0;
      const CHAR16 *Name = Info.Get()->FileName;
      if (IsDir != Directories || (!IsDir && !MatchesFileFilter(Name, gExplorerFilter))) {
        continue;
      }
      ExplorerItem *Item = NewExplorerItem();
      if (Item == nullptr) {
        // Items already linked stay in the menu, so the count has to cover them on the error
        // returns too.
        gExplorerMenu.Count = Appended;
        return EFI_OUT_OF_RESOURCES;
      }
      ExplorerItemFile *File = Item->File;
      File->FileName = JoinExplorerPath(DirectoryName, Name);
      if (File->FileName == nullptr) {
        FreeExplorerItem(Item);
        gExplorerMenu.Count = Appended;
        return EFI_OUT_OF_RESOURCES;
      }
      File->DeviceHandle = DeviceHandle;
      // Shared by all entries; IsRoot stays FALSE, which keeps FreeExplorerItem from closing it.
      File->FileHandle = Directory;
      File->DevicePath = BuildFilePathForHandle(DeviceHandle, File->FileName);
      File->IsDir = IsDir;
      // Three more for "<", ">" and the terminator: "EFI" needs 6 for "<EFI>". A plain file leaves
      // two unused.
      const UINTN Chars = CountWideChars(Name) + 3;
      Item->DisplayString = static_cast<CHAR16 *>(ObtainZeroedPool(Chars * sizeof(CHAR16)));
      if (Item->DisplayString == nullptr) {
        FreeExplorerItem(Item);
        gExplorerMenu.Count = Appended;
        return EFI_OUT_OF_RESOURCES;
      }
      FormatToBuffer(Item->DisplayString, Chars * sizeof(CHAR16), IsDir ? u"<%s>" : u"%s", Name);
      AppendToMenu(Item);
      ++Appended;
    }
  }
  gExplorerMenu.Count = Appended;
  return EFI_SUCCESS;
}

// Both sizes are in bytes and include a terminator, and 2 more bytes make room for the backslash.
// "\A" (6) and "B" (4) give 6 characters, enough for "\A\B" and its terminator. The check before
// the sum keeps it from wrapping.
CHAR16 *JoinExplorerPath(const CHAR16 *Directory, const CHAR16 *Name) {
  const UINTN DirectoryBytes = MeasureWideString(Directory);
  const UINTN NameBytes = MeasureWideString(Name);
  if (DirectoryBytes > ~UINTN(0) - NameBytes - 2) {
    return nullptr;
  }
  const UINTN Chars = (DirectoryBytes + NameBytes + 2) / sizeof(CHAR16);
  auto *Path = static_cast<CHAR16 *>(ObtainZeroedPool(Chars * sizeof(CHAR16)));
  if (Path == nullptr) {
    return nullptr;
  }
  CopyWideBounded(Path, Chars, Directory);
  // The root already ends in a backslash; a second one would give "\\EFI" instead of "\EFI".
  if (CompareWide(Directory, u"\\") != 0) {
    AppendWideBounded(Path, Chars, u"\\");
  }
  AppendWideBounded(Path, Chars, Name);
  FoldDotComponents(Path);
  return Path;
}

VOID LowerCaseInPlace(CHAR16 *Text) {
  for (CHAR16 *C = Text; C != nullptr && *C != 0; ++C) {
    if (*C >= u'A' && *C <= u'Z') {
      *C = CHAR16(*C - u'A' + u'a');
    }
  }
}

BOOLEAN MatchesFileFilter(const CHAR16 *Name, const CHAR16 *Filter) {
  if (Filter == nullptr) {
    return TRUE;
  }
  const CHAR16 *Dot = nullptr;
  for (const CHAR16 *C = Name; *C != 0; ++C) {
    if (*C == u'.') {
      Dot = C;
    }
  }
  // A name without a dot, or whose only dot comes first, has no extension to test and is always
  // listed.
  if (Dot == nullptr || Dot == Name) {
    return TRUE;
  }
  // The extension is copied because the name must keep its case for display. If the copy fails,
  // the file is not listed.
  PoolPointer<CHAR16> Extension(DuplicateIntoPool(MeasureWideString(Dot), Dot));
  if (!Extension) {
    return FALSE;
  }
  LowerCaseInPlace(Extension.Get());
  // The filter is searched as one string, so it can hold several extensions: "A.CFG" gives ".cfg",
  // which is found in ".efi.cfg".
  return FindWideSubstring(Filter, Extension.Get()) != nullptr;
}
