// List helpers of the network drivers.
#include "net/support/NetLists.h"

#include "commonlib/memory/List.h"

namespace {

UINTN CountMembers(const ListLink *List) {
  UINTN Count = 0;
  for (const ListLink *Node = List->Next; Node != List; Node = Node->Next) {
    ++Count;
  }
  return Count;
}

bool IsMember(const ListLink *List, const ListLink *Entry) {
  for (const ListLink *Node = List->Next; Node != List; Node = Node->Next) {
    if (Node == Entry) {
      return true;
    }
  }
  return false;
}

} // namespace

ListLink *PopListHead(ListLink *Head) {
  if (IsListVacant(Head)) {
    return nullptr;
  }
  ListLink *First = Head->Next;
  UnlinkNode(First);
  First->Next = nullptr;
  First->Prev = nullptr;
  return First;
}

VOID LinkBeforeEntry(ListLink *Entry, ListLink *NewEntry) {
  LinkAtBack(Entry, NewEntry); // in front of Entry is at the back of the ring that Entry heads
}

EFI_STATUS DestroyListWithCallback(ListLink *List, ListEntryCallback Callback, VOID *Context,
                                   UINTN *Remaining) {
  if (List == nullptr || Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Before = 0;
  for (;;) {
    for (ListLink *Node = List->Next; Node != List;) {
      EFI_STATUS Status = Callback(Node, Context);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // A callback that took the member (and maybe others) out: start again from the head.
      Node = IsMember(List, Node) ? Node->Next : List->Next;
    }
    UINTN After = CountMembers(List);
    if (After == Before) {
      if (Remaining != nullptr) {
        *Remaining = After;
      }
      return EFI_SUCCESS;
    }
    Before = After;
  }
}
