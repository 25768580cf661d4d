// File list sorting over an ordered collection of name groups.
#include "shell/core/registry/FileListOrder.h"

#include "commonlib/memory/List.h"
#include "commonlib/orderedcollection/SearchTree.h"
#include "commonlib/pool/Pool.h"
#include "shell/core/registry/Collation.h"

#include <stddef.h>

namespace {

// The entries of one key, in their original order.
struct NameGroup {
  // Borrowed from the entry that opened the group, not copied, so that name must stay valid until
  // the group is released.
  const CHAR16 *Key;
  ListLink Entries;
};
// With 64-bit pointers, 8 bytes for the key and 16 for the list head.
static_assert(sizeof(NameGroup) == 24);

// A view of a pool node that begins with a link and an owned pointer; whatever follows these two
// is not looked at.
struct PayloadNode {
  ListLink Link;
  VOID *Payload;
};

INTN EFIAPI CompareGroups(const VOID *A, const VOID *B) {
  return StriColl(static_cast<const NameGroup *>(A)->Key, static_cast<const NameGroup *>(B)->Key);
}
// Lookups go through this one and insertions through CompareGroups; both must order alike, or a
// search could miss a group that is in the tree.
INTN EFIAPI CompareKeyToGroup(const VOID *Key, const VOID *Group) {
  return StriColl(static_cast<const CHAR16 *>(Key), static_cast<const NameGroup *>(Group)->Key);
}

EFI_SHELL_FILE_INFO *FileOf(ListLink *Link) {
  return ListRecord<EFI_SHELL_FILE_INFO, &EFI_SHELL_FILE_INFO::Link>(Link);
}

// Moves every entry of Group to the back of Target.
void DrainInto(NameGroup *Group, ListLink *Target) {
  while (!IsListVacant(&Group->Entries)) {
    ListLink *Link = PeekListFront(&Group->Entries);
    UnlinkNode(Link);
    LinkAtBack(Target, Link);
  }
}

// Empties the tree: each group's entries go to the back of Target (first entries of the groups
// to Main and the rest to Duplicates when given), and the groups are freed.
void ReleaseGroups(SearchTree *Tree, ListLink *Main, ListLink *Duplicates) {
  // Taking the lowest node each time yields the groups in ascending order, and appending at the
  // back keeps that order in the target lists.
  while (SearchTreeNode *Node = GetLowestTreeNode(Tree)) {
    VOID *Data = nullptr;
    RemoveFromSearchTree(Tree, Node, &Data);
    auto *Group = static_cast<NameGroup *>(Data);
    if (Duplicates != nullptr && !IsListVacant(&Group->Entries)) {
      ListLink *First = PeekListFront(&Group->Entries);
      UnlinkNode(First);
      LinkAtBack(Main, First);
      DrainInto(Group, Duplicates);
    } else {
      DrainInto(Group, Main);
    }
    ReleasePool(Group);
  }
  DestroySearchTree(Tree);
}

} // namespace

EFI_STATUS OrderFileList(EFI_SHELL_FILE_INFO **List, EFI_SHELL_FILE_INFO **Duplicates,
                         FileListKey Key) {
  // The enum has a fixed UINT32 base and can hold any such value, so 2 and above are turned away
  // here.
  if (UINT32(Key) > 1) {
    return EFI_INVALID_PARAMETER;
  }
  if (List == nullptr) {
    if (Duplicates != nullptr) {
      *Duplicates = nullptr;
    }
    return EFI_SUCCESS;
  }
  if (*List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Duplicates != nullptr) {
    *Duplicates = nullptr;
  }
  ListLink *Main = &(*List)->Link;
  SearchTree *Tree = CreateSearchTree(CompareGroups, CompareKeyToGroup);
  if (Tree == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The caller's head has to be empty to receive the sorted entries, so they wait here meanwhile.
  ListLink Pending;
  MakeEmptyList(&Pending);
  while (!IsListVacant(Main)) {
    ListLink *Link = PeekListFront(Main);
    UnlinkNode(Link);
    LinkAtBack(&Pending, Link);
  }

  EFI_STATUS Status = EFI_SUCCESS;
  // For b.txt, A.txt, c, a.TXT, B.TXT the groups become {b.txt, B.TXT}, {A.txt, a.TXT} and {c};
  // released lowest first they give A.txt, b.txt, c, with a.TXT, B.TXT as duplicates.
  while (!IsListVacant(&Pending)) {
    ListLink *Link = PeekListFront(&Pending);
    EFI_SHELL_FILE_INFO *File = FileOf(Link);
    const CHAR16 *Name = Key == FileListKey::FileName ? File->FileName : File->FullName;
    SearchTreeNode *Node = FindInSearchTree(Tree, Name);
    NameGroup *Group = Node != nullptr ? static_cast<NameGroup *>(GetTreeNodeData(Node)) : nullptr;
    if (Group == nullptr) {
      Group = static_cast<NameGroup *>(ObtainZeroedPool(sizeof(NameGroup)));
      if (Group == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Group->Key = Name;
      MakeEmptyList(&Group->Entries);
      // The entry is still linked in Pending here, so a failed insertion costs just the new group
      // and no entry.
      if (EFI_ERROR(InsertIntoSearchTree(Tree, nullptr, Group))) {
        ReleasePool(Group);
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
    }
    UnlinkNode(Link);
    LinkAtBack(&Group->Entries, Link);
  }

  if (EFI_ERROR(Status)) {
    // Nothing is lost: the grouped entries, then the ungrouped ones, go back.
    ReleaseGroups(Tree, Main, nullptr);
    while (!IsListVacant(&Pending)) {
      ListLink *Link = PeekListFront(&Pending);
      UnlinkNode(Link);
      LinkAtBack(Main, Link);
    }
    return Status;
  }

  EFI_SHELL_FILE_INFO *DuplicateHead = nullptr;
  // The head is obtained while the tree still holds the entries, so that a failure can put them
  // back in the caller's list.
  if (Duplicates != nullptr) {
    DuplicateHead =
        static_cast<EFI_SHELL_FILE_INFO *>(ObtainZeroedPool(sizeof(EFI_SHELL_FILE_INFO)));
    if (DuplicateHead == nullptr) {
      ReleaseGroups(Tree, Main, nullptr);
      return EFI_OUT_OF_RESOURCES;
    }
    MakeEmptyList(&DuplicateHead->Link);
  }
  ReleaseGroups(Tree, Main, DuplicateHead != nullptr ? &DuplicateHead->Link : nullptr);
  if (DuplicateHead != nullptr) {
    if (IsListVacant(&DuplicateHead->Link)) {
      ReleasePool(DuplicateHead);
    } else {
      *Duplicates = DuplicateHead;
    }
  }
  return EFI_SUCCESS;
}

void FreePayloadList(ListLink *List) {
  DrainList<PayloadNode, &PayloadNode::Link>(List, [](PayloadNode *Node) {
    if (Node->Payload != nullptr) {
      ReleasePool(Node->Payload);
    }
    ReleasePool(Node);
  });
}
