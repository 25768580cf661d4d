// File lists: directory entries, wildcard searches across directories, and list upkeep.
#include "shell/core/fileops/FileLists.h"

#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/fileops/FileMembers.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/registry/FileListOrder.h"
#include "shell/core/support/lib/StringEdits.h"

#include <stddef.h>

namespace {

// Builds and looks after lists of file nodes, each list hanging on a head node that carries no
// file. ShellOpenFileList makes a path absolute and passes it to ShellFindFiles, which splits off
// the map name and opens the volume's root. SearchDirectoryTree then matches one path component
// per level against the entries from ShellFindFilesInDir and gathers copies of the matches. A node
// owns its strings, information and handle, so a handle must sit in one node only. Finally,
// ShellFreeFileList releases a list and ShellRemoveDupInFileList thins it.
EFI_SHELL_FILE_INFO *NodeOf(ListLink *Link) {
  return ListRecord<EFI_SHELL_FILE_INFO, &EFI_SHELL_FILE_INFO::Link>(Link);
}

void ReleaseIfSet(const VOID *Buffer) {
  if (Buffer != nullptr) {
    ReleasePool(const_cast<VOID *>(Buffer));
  }
}

// Frees the node's strings and information and closes its handle; the node must be unlinked.
void FreeNode(EFI_SHELL_FILE_INFO *Node) {
  ReleaseIfSet(Node->FullName);
  ReleaseIfSet(Node->FileName);
  ReleaseIfSet(Node->Info);
  if (Node->Handle != nullptr) {
    ShellCloseFile(Node->Handle);
  }
  ReleasePool(Node);
}

// Frees every node of Head's list and the head.
void FreeWholeList(EFI_SHELL_FILE_INFO *Head) {
  // The front is fetched anew on each round, because the node just handled no longer exists.
  while (!IsListVacant(&Head->Link)) {
    EFI_SHELL_FILE_INFO *Node = NodeOf(PeekListFront(&Head->Link));
    UnlinkNode(&Node->Link);
    FreeNode(Node);
  }
  // The head has no strings or handle of its own, so it is released directly.
  ReleasePool(Head);
}

// Links Node at the back of *List, whose head is made on first use. EFI_OUT_OF_RESOURCES (and
// Node freed) when the head cannot be made.
EFI_STATUS AppendNode(EFI_SHELL_FILE_INFO **List, EFI_SHELL_FILE_INFO *Node) {
  if (*List == nullptr) {
    auto *Head = static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
    if (Head == nullptr) {
      FreeNode(Node);
      return EFI_OUT_OF_RESOURCES;
    }
    // An empty list needs its head linked to itself before anything is added; zeroed memory alone
    // is not an empty list.
    MakeEmptyList(&Head->Link);
    *List = Head;
  }
  LinkAtBack(&(*List)->Link, &Node->Link);
  return EFI_SUCCESS;
}

EFI_FILE_INFO *CopyInfo(const EFI_FILE_INFO *Info) {
  if (Info == nullptr) {
    return nullptr;
  }
  // The record's own Size covers the name behind the fixed part. A smaller value, such as 0, is
  // raised so that the fixed fields are always copied.
  UINTN Size = Info->Size < SIZE_OF_EFI_FILE_INFO ? SIZE_OF_EFI_FILE_INFO : UINTN(Info->Size);
  return static_cast<EFI_FILE_INFO *>(DuplicateIntoPool(Size, Info));
}

BOOLEAN IsDotEntry(const CHAR16 *Name) {
  return CompareWide(Name, u".") == 0 || CompareWide(Name, u"..") == 0;
}

BOOLEAN IsDirectoryEntry(const EFI_SHELL_FILE_INFO *Node) {
  // A node without information counts as no directory, so a search does not descend into it.
  return Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// The node of the search's own directory when the pattern ends there.
EFI_STATUS AppendDirectoryItself(SHELL_FILE_HANDLE Directory, EFI_SHELL_FILE_INFO **FileList,
                                 const EFI_SHELL_FILE_INFO *Parent, const CHAR16 *MapName) {
  EFI_SHELL_FILE_INFO *Node = nullptr;
  if (Parent != nullptr) {
    // The handle is left out because SearchDirectoryTree closes the parent's handle itself after
    // the recursion.
    Node = CopyFileInfoNode(Parent, FALSE);
  } else {
    // At the root there is no parent node, so one is made from the map name: "fs0:" and "\" give
    // the full name "fs0:\".
    PoolPointer<EFI_FILE_INFO> Info(ReadFileInfo(Directory));
    Node = MakeFileInfoNode(MapName, EFI_SUCCESS, u"\\", nullptr, Info.Get());
  }
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return AppendNode(FileList, Node);
}

} // namespace

EFI_SHELL_FILE_INFO *MakeFileInfoNode(const CHAR16 *BasePath, EFI_STATUS Status,
                                      const CHAR16 *FileName, SHELL_FILE_HANDLE Handle,
                                      const EFI_FILE_INFO *Info) {
  auto *Node = static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Node == nullptr) {
    return nullptr;
  }
  // The two parts are joined without adding a separator, so BasePath has to end in one:
  // "fs0:\dir\" and "a.txt" give "fs0:\dir\a.txt".
  CHAR16 *FullName =
      AppendFormatted(nullptr, u"%s%s", BasePath != nullptr ? BasePath : u"", FileName);
  Node->FullName = NormalizePath(FullName);
  Node->FileName = CopyTextIntoPool(FileName);
  Node->Info = CopyInfo(Info);
  // Missing information is a failure only when the caller passed some to copy.
  if (Node->FullName == nullptr || Node->FileName == nullptr || (Info != nullptr && !Node->Info)) {
    FreeNode(Node);
    return nullptr;
  }
  Node->Status = Status;
  // Stored after the last failure exit, so FreeNode above never closes a handle that still belongs
  // to the caller.
  Node->Handle = Handle;
  return Node;
}

EFI_SHELL_FILE_INFO *CopyFileInfoNode(const EFI_SHELL_FILE_INFO *Node, BOOLEAN KeepHandle) {
  auto *Copy = static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Copy == nullptr) {
    return nullptr;
  }
  Copy->FullName = Node->FullName != nullptr ? CopyTextIntoPool(Node->FullName) : nullptr;
  Copy->FileName = Node->FileName != nullptr ? CopyTextIntoPool(Node->FileName) : nullptr;
  Copy->Info = CopyInfo(Node->Info);
  // A member that is null in the source may be null in the copy; only a failed duplication counts
  // as an error.
  if ((Node->FullName != nullptr && Copy->FullName == nullptr) ||
      (Node->FileName != nullptr && Copy->FileName == nullptr) ||
      (Node->Info != nullptr && Copy->Info == nullptr)) {
    FreeNode(Copy);
    return nullptr;
  }
  Copy->Status = Node->Status;
  // With KeepHandle both nodes hold the same handle for a moment, and the caller must clear one of
  // them or it would be closed twice.
  Copy->Handle = KeepHandle ? Node->Handle : nullptr;
  return Copy;
}

EFI_STATUS EFIAPI ShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle,
                                      EFI_SHELL_FILE_INFO **FileList) {
  if (FileDirHandle == nullptr || FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = nullptr;
  auto *Directory = static_cast<EFI_FILE_PROTOCOL *>(FileDirHandle);
  CHAR16 *DirectoryPath = nullptr;
  EFI_STATUS Status = GetFullPathOfHandle(Directory, &DirectoryPath);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<CHAR16> BasePath(DirectoryPath);
  if (const CHAR16 *Record = GetRememberedFilePath(FileDirHandle); Record != nullptr) {
    UINTN NameChars = 0;
    // Only the text before the first semicolon is used. With a record of "fs0:;x" and the path
    // "\dir\" the base becomes "fs0:\dir\".
    while (Record[NameChars] != 0 && Record[NameChars] != u';') {
      ++NameChars;
    }
    BasePath.Reset(AppendFormatted(nullptr, u"%.*s%s", NameChars, Record, DirectoryPath));
    if (!BasePath) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  EFI_FILE_INFO *Entry = nullptr;
  Status = ReadFirstDirEntry(Directory, &Entry);
  // A directory without entries is a success with *FileList null, so callers have to test the list
  // and not just the status.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  // Each node copies what it needs from Entry, because the next read reuses that buffer.
  for (BOOLEAN NoMore = FALSE; !NoMore;) {
    // A name holding a separator is no entry of this directory: joined to its path it would
    // name a file elsewhere, and a tree walk would copy or delete that one.
    bool Joinable = FindWideSubstring(Entry->FileName, u"\\") == nullptr &&
                    FindWideSubstring(Entry->FileName, u"/") == nullptr &&
                    FindWideSubstring(Entry->FileName, u":") == nullptr;
    EFI_SHELL_FILE_INFO *Node =
        Joinable ? MakeFileInfoNode(BasePath.Get(), EFI_SUCCESS, Entry->FileName, nullptr, Entry)
                 : nullptr;
    // An entry that cannot be joined is passed over without an error. If all are, the result is
    // the same null list as for an empty directory.
    Status = !Joinable         ? EFI_SUCCESS
             : Node == nullptr ? EFI_OUT_OF_RESOURCES
                               : AppendNode(&List, Node);
    if (!EFI_ERROR(Status)) {
      Status = ReadNextDirEntry(Directory, Entry, &NoMore);
    }
    // The list is all or nothing: a failure halfway frees the nodes made so far and leaves
    // *FileList null.
    if (EFI_ERROR(Status)) {
      ReleasePool(Entry);
      if (List != nullptr) {
        FreeWholeList(List);
      }
      return Status;
    }
  }
  *FileList = List;
  return EFI_SUCCESS;
}

// Handles the first component of Pattern and calls itself for the rest. For "\a*\b.txt" this level
// matches "a*", and each matching directory is searched with "\b.txt". Matches are added to
// whatever *FileList already holds.
EFI_STATUS SearchDirectoryTree(const CHAR16 *Pattern, EFI_UNICODE_COLLATION_PROTOCOL *Collation,
                               SHELL_FILE_HANDLE Directory, EFI_SHELL_FILE_INFO **FileList,
                               const EFI_SHELL_FILE_INFO *Parent, const CHAR16 *MapName) {
  if (*Pattern == u'\\') {
    ++Pattern;
  }
  UINTN ComponentChars = 0;
  while (Pattern[ComponentChars] != 0 && Pattern[ComponentChars] != u'\\') {
    ++ComponentChars;
  }
  BOOLEAN MoreFollow = Pattern[ComponentChars] == u'\\';
  // The pattern is used up, as after the last separator of "fs0:\dir\", so the directory itself is
  // the match.
  if (ComponentChars == 0 && !MoreFollow) {
    return AppendDirectoryItself(Directory, FileList, Parent, MapName);
  }
  // One character more than the component, zeroed, to terminate the copy.
  PoolPointer<CHAR16> Component(ObtainZeroedPool((ComponentChars + 1) * sizeof(CHAR16)));
  if (!Component) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(Component.Get(), Pattern, ComponentChars * sizeof(CHAR16));
  // Still begins with the separator, which the next level strips.
  const CHAR16 *Rest = Pattern + ComponentChars;

  EFI_SHELL_FILE_INFO *Entries = nullptr;
  EFI_STATUS Status = ShellFindFilesInDir(Directory, &Entries);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Entries != nullptr) {
    for (EFI_SHELL_FILE_INFO &Entry :
         ListRange<EFI_SHELL_FILE_INFO, &EFI_SHELL_FILE_INFO::Link>(&Entries->Link)) {
      // Status carries over from the previous entry, so a failed append or a failed search below
      // ends the loop here.
      if (EFI_ERROR(Status)) {
        break;
      }
      if (!Collation->MetaiMatch(Collation, Entry.FileName, Component.Get())) {
        continue;
      }
      // Gives names without a map name their prefix, "\dir\a" becoming "fs0:\dir\a". Opening the
      // entry and the caller's later use both work from this full name.
      if (FindWideSubstring(Entry.FullName, u":") == nullptr) {
        CHAR16 *Full = AppendFormatted(nullptr, u"%s%s", MapName, Entry.FullName);
        if (Full == nullptr) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        ReleasePool(const_cast<CHAR16 *>(Entry.FullName));
        Entry.FullName = Full;
      }
      if (MoreFollow) {
        // Only directories hold the rest of the pattern.
        if (IsDotEntry(Entry.FileName) || !IsDirectoryEntry(&Entry)) {
          continue;
        }
        Entry.Status = ShellOpenFileByName(Entry.FullName, &Entry.Handle, EFI_FILE_MODE_READ);
        if (EFI_ERROR(Entry.Status)) {
          // A matching directory that cannot be opened ends the whole search with its error; it is
          // not skipped.
          Status = Entry.Status;
          break;
        }
        // The entry goes along as Parent, so a pattern that ends in a separator can add this
        // directory itself.
        Status = SearchDirectoryTree(Rest, Collation, Entry.Handle, FileList, &Entry, MapName);
        ShellCloseFile(Entry.Handle);
        // Cleared so that freeing Entries below does not close the handle a second time.
        Entry.Handle = nullptr;
        // A directory without a match is no failure of the search.
        if (Status == EFI_NOT_FOUND) {
          Status = EFI_SUCCESS;
        }
        continue;
      }
      EFI_SHELL_FILE_INFO *Copy = CopyFileInfoNode(&Entry, TRUE);
      if (Copy == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      // The copy now owns any handle the entry had. Clearing it here keeps it open when Entries is
      // freed.
      Entry.Handle = nullptr;
      Status = AppendNode(FileList, Copy);
    }
  }
  if (Entries != nullptr) {
    FreeWholeList(Entries);
  }
  // Matches gathered before an error stay in *FileList, where the caller still owns them.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The whole list is judged, not just this level, so earlier matches make a level without any a
  // success.
  return *FileList == nullptr || IsListVacant(&(*FileList)->Link) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Needs a pattern with a map name. *FileList is not reset, so an existing list grows by the new
// matches.
EFI_STATUS EFIAPI ShellFindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList) {
  if (FilePattern == nullptr || FileList == nullptr ||
      FindWideSubstring(FilePattern, u":") == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Pattern(CopyTextIntoPool(FilePattern));
  if (!Pattern) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Works in place, which is why the caller's constant pattern was copied first.
  NormalizePath(Pattern.Get());
  CHAR16 *AfterMap = FindWideSubstring(Pattern.Get(), u":") + 1;
  // Counts the colon as part of the name: for "fs0:\dir\*.txt" it is 4, MapName becomes "fs0:" and
  // AfterMap starts at "\dir\*.txt".
  UINTN NameChars = UINTN(AfterMap - Pattern.Get());
  PoolPointer<CHAR16> MapName(ObtainZeroedPool((NameChars + 1) * sizeof(CHAR16)));
  if (!MapName) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(MapName.Get(), Pattern.Get(), NameChars * sizeof(CHAR16));
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(ShellGetDevicePathFromFilePath(Pattern.Get()));
  if (!Path) {
    return EFI_INVALID_PARAMETER;
  }
  // The collation is bound on first use; without one names cannot be matched, so the search is
  // refused before anything is opened.
  if (gShellCollation == nullptr && EFI_ERROR(BindUnicodeCollation())) {
    return EFI_UNSUPPORTED;
  }
  SHELL_FILE_HANDLE Root = nullptr;
  EFI_STATUS Status = ShellOpenRoot(Path.Get(), &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No parent at the top level, so a pattern that ends right here yields the node of the root.
  Status = SearchDirectoryTree(AfterMap, gShellCollation, Root, FileList, nullptr, MapName.Get());
  ShellCloseFile(Root);
  return Status;
}

EFI_STATUS EFIAPI ShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList) {
  // The list must already exist: a null *FileList is refused here, although ShellFindFiles would
  // make a head for it.
  if (Path == nullptr || FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A relative path is joined to the current directory before its ".." elements are resolved:
  // normalised on its own, "..\.." would become "..\" and name the wrong directory.
  PoolPointer<CHAR16> AsGiven(CopyTextIntoPool(Path));
  if (!AsGiven) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Changes the caller's buffer, so Path must be writable and may read differently afterwards.
  NormalizePath(Path);
  const CHAR16 *Relative = Path;
  if (Relative[0] == u'.' && Relative[1] == u'\\') {
    Relative += 2;
  }
  bool IsRelative = FindWideSubstring(Relative, u":") == nullptr;
  // Only tests that there is a current directory; the temporary copy is released at once.
  if (IsRelative && !PoolPointer<CHAR16>(CopyCurrentDirectory())) {
    return EFI_NOT_FOUND;
  }
  if (IsRelative) {
    // AsGiven was taken before normalising, so its forward slashes are turned into separators
    // here.
    for (CHAR16 *C = AsGiven.Get(); *C != 0; ++C) {
      *C = *C == u'/' ? u'\\' : *C;
    }
  }
  PoolPointer<CHAR16> Pattern(MakeAbsoluteShellPath(IsRelative ? AsGiven.Get() : Relative));
  if (!Pattern) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Now ".." can be resolved against the full path: "..\.." in "fs0:\a\b" ends at "fs0:\".
  NormalizePath(Pattern.Get());
  EFI_STATUS Status = ShellFindFiles(Pattern.Get(), FileList);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Opened = 0;
  ListLink *Head = &(*FileList)->Link;
  for (EFI_SHELL_FILE_INFO &Node :
       ListRange<EFI_SHELL_FILE_INFO, &EFI_SHELL_FILE_INFO::Link>(Head)) {
    // Nodes that failed earlier or are already open are left alone, and they do not count towards
    // Opened.
    if (Node.Status != EFI_SUCCESS || Node.Handle != nullptr) {
      continue;
    }
    Node.Status = ShellOpenFileByName(Node.FullName, &Node.Handle, OpenMode);
    // An entry that refuses writing still belongs in the list, opened for reading, and the
    // command decides what that means. A read-only file opens without error (rm and mv refuse it
    // by its attribute, cp copies from it); on a write-protected volume the entry keeps
    // EFI_WRITE_PROTECTED, which rm and mv refuse.
    bool Writing = (OpenMode & EFI_FILE_MODE_WRITE) != 0 && (OpenMode & EFI_FILE_MODE_CREATE) == 0;
    if (Writing && (Node.Status == EFI_ACCESS_DENIED || Node.Status == EFI_WRITE_PROTECTED)) {
      EFI_STATUS Refused = Node.Status;
      EFI_STATUS Status = ShellOpenFileByName(Node.FullName, &Node.Handle, EFI_FILE_MODE_READ);
      // Three outcomes: if reading fails too, its error stays; after EFI_ACCESS_DENIED a
      // successful read gives EFI_SUCCESS; after EFI_WRITE_PROTECTED the node keeps that status
      // together with an open handle.
      Node.Status = EFI_ERROR(Status) || Refused == EFI_ACCESS_DENIED ? Status : Refused;
    }
    // Counts handles and not statuses, so an entry on a write-protected volume opened for reading
    // counts as opened.
    if (Node.Handle != nullptr) {
      ++Opened;
    }
  }
  // The nodes stay in the list even for EFI_NOT_FOUND, so the caller still has to free it.
  return Opened == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellFreeFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Closes every handle left in the nodes as well, so handles taken from the list are dead
  // afterwards.
  FreeWholeList(*FileList);
  *FileList = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*FileList == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_SHELL_FILE_INFO *Duplicates = nullptr;
  // The duplicates come back in a list of their own, and freeing it closes their handles. If this
  // fails, the walk below compares every pair instead.
  if (!EFI_ERROR(OrderFileList(FileList, &Duplicates, FileListKey::FullName))) {
    if (Duplicates != nullptr) {
      FreeWholeList(Duplicates);
    }
    return EFI_SUCCESS;
  }
  // By hand: the inner walk frees later nodes, which a range would have read ahead.
  ListLink *Head = &(*FileList)->Link;
  for (ListLink *Link = PeekListFront(Head); !IsListHead(Head, Link);
       Link = StepListForward(Head, Link)) {
    // Borrowed from the node that stays, so it remains valid while later nodes are freed.
    const CHAR16 *Name = NodeOf(Link)->FullName;
    for (ListLink *Later = StepListForward(Head, Link); !IsListHead(Head, Later);) {
      // Fetched before the node may be freed, since its link goes with it.
      ListLink *Next = StepListForward(Head, Later);
      EFI_SHELL_FILE_INFO *Node = NodeOf(Later);
      // The first of several equal names survives: A, B, A becomes A, B.
      if (StriColl(Node->FullName, Name) == 0) {
        UnlinkNode(Later);
        FreeNode(Node);
      }
      Later = Next;
    }
  }
  return EFI_SUCCESS;
}
