// File lists through the shell protocol, or converted from the older environment's lists.
#include "shell/core/support/lib/ShellFileLists.h"

#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/StringEdits.h"

#include <stddef.h>

namespace {

// Opens the files a pattern matches as one list, and frees such lists. The shell protocol fills
// the caller's list directly; the older environment returns its own kind of list, which is
// converted node by node and then joined to the caller's. During the conversion each file handle
// moves to the new node and is cleared in the old one, so it has a single owner. The head is an
// extra node without a file. CloseFileList chooses how to free by what is bound at that moment, so
// the binding should not change while a list is held.
EFI_SHELL_FILE_INFO *NodeOf(ListLink *Link) {
  return ListRecord<EFI_SHELL_FILE_INFO, &EFI_SHELL_FILE_INFO::Link>(Link);
}

// Steps back from the embedded link to the entry around it. The list head is a bare link, so it
// must not be passed here.
SHELL_FILE_ARG *ArgOf(SHELL_COMPAT_LIST_ENTRY *Link) {
  return reinterpret_cast<SHELL_FILE_ARG *>(reinterpret_cast<UINT8 *>(Link) -
                                            offsetof(SHELL_FILE_ARG, Link));
}

// Tolerates null members because a half-copied node is released here too. CloseHandle is false for
// such a node, as the handle still belongs to the older entry.
void FreeNode(EFI_SHELL_FILE_INFO *Node, bool CloseHandle) {
  if (CloseHandle && Node->Handle != nullptr) {
    auto *File = static_cast<EFI_FILE_PROTOCOL *>(Node->Handle);
    File->Close(File);
  }
  auto Release = [](const VOID *Owned) {
    if (Owned != nullptr) {
      ReleasePool(const_cast<VOID *>(Owned));
    }
  };
  Release(Node->FullName);
  Release(Node->FileName);
  Release(Node->Info);
  ReleasePool(Node);
}

// Each node is unlinked before it is freed, because the link lies inside the node's own memory.
// The head holds no names or handle and is released alone.
void FreeConvertedList(EFI_SHELL_FILE_INFO *Head) {
  while (!IsListVacant(&Head->Link)) {
    EFI_SHELL_FILE_INFO *Node = NodeOf(PeekListFront(&Head->Link));
    UnlinkNode(&Node->Link);
    FreeNode(Node, true);
  }
  ReleasePool(Head);
}

// A node of the shell protocol's kind copied from an older entry, without its handle; NULL
// (nothing left) when memory runs out.
EFI_SHELL_FILE_INFO *CopyOlderEntry(const SHELL_FILE_ARG *Old) {
  auto *Node = static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Status = Old->Status;
  Node->FullName = CopyTextIntoPool(Old->FullName);
  Node->FileName = CopyTextIntoPool(Old->FileName);
  if (Old->Info != nullptr) {
    // The file name lies at the end of EFI_FILE_INFO, and Size covers it; copying only sizeof the
    // structure would cut it off.
    Node->Info = static_cast<EFI_FILE_INFO *>(DuplicateIntoPool(Old->Info->Size, Old->Info));
  }
  // A null copy means memory ran out only where the older entry had something to copy; members
  // that were null there stay null.
  if ((Old->FullName != nullptr && Node->FullName == nullptr) ||
      (Old->FileName != nullptr && Node->FileName == nullptr) ||
      (Old->Info != nullptr && Node->Info == nullptr)) {
    FreeNode(Node, false);
    return nullptr;
  }
  return Node;
}

// A list of the shell protocol's kind made from an older list; handles are taken over. NULL
// when memory runs out (nothing of the new list is left).
EFI_SHELL_FILE_INFO *ConvertOlderList(SHELL_COMPAT_LIST_ENTRY *OldHead) {
  auto *Head = static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
  if (Head == nullptr) {
    return nullptr;
  }
  MakeEmptyList(&Head->Link);
  // The older list is circular, so the walk ends on coming back to the head; an empty one ends at
  // once.
  for (SHELL_COMPAT_LIST_ENTRY *L = OldHead->ForwardLink; L != OldHead; L = L->ForwardLink) {
    SHELL_FILE_ARG *Old = ArgOf(L);
    // Skipped entries keep their handles and are left for the older list's own release.
    if (Old->Signature != SHELL_FILE_ARG_SIGNATURE || Old->Status != EFI_SUCCESS) {
      continue;
    }
    EFI_SHELL_FILE_INFO *Node = CopyOlderEntry(Old);
    if (Node == nullptr) {
      FreeConvertedList(Head);
      return nullptr;
    }
    // The handle moves only after the copy succeeded. If memory runs out, the failing entry still
    // owns its handle, while those already moved are closed with the new list.
    Node->Handle = Old->Handle;
    Old->Handle = nullptr;
    LinkAtBack(&Head->Link, &Node->Link);
  }
  return Head;
}

// Pattern without its double quotes, in pool.
CHAR16 *WithoutQuotes(const CHAR16 *Pattern) {
  auto *Copy = static_cast<CHAR16 *>(ObtainZeroedPool(MeasureWideString(Pattern)));
  if (Copy == nullptr) {
    return nullptr;
  }
  CHAR16 *Out = Copy;
  // Quotes are dropped wherever they stand, so "my dir"\*.txt becomes my dir\*.txt. The zeroed
  // buffer supplies the terminator.
  for (const CHAR16 *P = Pattern; *P != 0; ++P) {
    if (*P != u'"') {
      *Out++ = *P;
    }
  }
  return Copy;
}

} // namespace

EFI_STATUS OpenFilesByPattern(const CHAR16 *Pattern, UINT64 OpenMode, EFI_SHELL_FILE_INFO **List) {
  if (Pattern == nullptr || List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Clean(WithoutQuotes(Pattern));
  if (!Clean) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status;
  if (BoundShellProtocol != nullptr) {
    if (*List == nullptr) {
      *List = static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
      if (*List == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      MakeEmptyList(&(*List)->Link);
    }
    Status = BoundShellProtocol->OpenFileList(Clean.Get(), OpenMode, List);
    // Runs after a failed open as well; its own error is reported only when the open succeeded.
    EFI_STATUS Dup = BoundShellProtocol->RemoveDupInFileList(List);
    if (!EFI_ERROR(Status)) {
      Status = Dup;
    }
  } else if (BoundShellEnvironment != nullptr) {
    // Both links point at the head itself, which is the empty form of a circular list.
    SHELL_COMPAT_LIST_ENTRY Old = {&Old, &Old};
    Status = BoundShellEnvironment->FileMetaArg(Clean.Get(), &Old);
    if (!EFI_ERROR(Status)) {
      EFI_SHELL_FILE_INFO *Converted = ConvertOlderList(&Old);
      if (Converted == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
      } else if (*List == nullptr) {
        *List = Converted;
      } else {
        // Nodes move from front to back, which keeps their order behind the entries already held;
        // then only the empty head is left to free.
        while (!IsListVacant(&Converted->Link)) {
          ListLink *Moved = PeekListFront(&Converted->Link);
          UnlinkNode(Moved);
          LinkAtBack(&(*List)->Link, Moved);
        }
        ReleasePool(Converted);
      }
    }
    // Freed after success and failure alike. Entries that were converted have a null handle by
    // now, so their files stay open for the new list.
    BoundShellEnvironment->FreeFileList(&Old);
  } else {
    return EFI_UNSUPPORTED;
  }
  // An empty list becomes EFI_NOT_FOUND whatever Status was. If the caller's list already held
  // files, it is kept and Status is returned.
  if (*List != nullptr && IsListVacant(&(*List)->Link)) {
    ReleasePool(*List);
    *List = nullptr;
    return EFI_NOT_FOUND;
  }
  return Status;
}

// The matches really are opened; the guard closes them after the status has been taken.
EFI_STATUS ProbeFilePattern(const CHAR16 *Pattern) {
  FileListGuard List;
  return OpenFilesByPattern(Pattern, EFI_FILE_MODE_READ, List.Slot());
}

EFI_STATUS CloseFileList(EFI_SHELL_FILE_INFO **List) {
  if (List == nullptr || *List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BoundShellProtocol != nullptr) {
    return BoundShellProtocol->FreeFileList(List);
  }
  if (BoundShellEnvironment == nullptr) {
    return EFI_UNSUPPORTED;
  }
  FreeConvertedList(*List);
  *List = nullptr;
  return EFI_SUCCESS;
}
