// Circular doubly linked list operations.
#include "commonlib/memory/List.h"

// Keeps circular lists through a head that links to itself when empty, so insertion and removal
// need no null checks. Both insertions go through LinkBetween, and ExchangeListNodes is built from
// unlinking and inserting.
ListLink *MakeEmptyList(ListLink *Head) {
  Head->Next = Head;
  Head->Prev = Head;
  return Head;
}

namespace {

// Puts Entry between the adjacent links Before and After.
void LinkBetween(ListLink *Before, ListLink *After, ListLink *Entry) {
  Entry->Prev = Before;
  Entry->Next = After;
  Before->Next = Entry;
  After->Prev = Entry;
}

} // namespace

ListLink *LinkAtFront(ListLink *Head, ListLink *Entry) {
  // In an empty list both neighbours are Head itself, and the same four stores still close the
  // circle.
  LinkBetween(Head, Head->Next, Entry);
  return Head;
}

ListLink *LinkAtBack(ListLink *Head, ListLink *Entry) {
  LinkBetween(Head->Prev, Head, Entry);
  return Head;
}

ListLink *PeekListFront(const ListLink *Head) {
  return Head->Next;
}

ListLink *StepListForward(const ListLink *, const ListLink *Node) {
  return Node->Next;
}

ListLink *StepListBackward(const ListLink *, const ListLink *Node) {
  return Node->Prev;
}

BOOLEAN IsListVacant(const ListLink *Head) {
  return Head->Next == Head;
}

BOOLEAN IsListHead(const ListLink *Head, const ListLink *Node) {
  return Node == Head;
}

BOOLEAN IsLastListLink(const ListLink *Head, const ListLink *Node) {
  return Node != Head && Node == Head->Prev;
}

ListLink *UnlinkNode(ListLink *Entry) {
  ListLink *Next = Entry->Next;
  Entry->Prev->Next = Next;
  Next->Prev = Entry->Prev;
  return Next;
}

ListLink *ExchangeListNodes(ListLink *First, ListLink *Second) {
  if (First == Second) {
    return Second;
  }
  ListLink *FormerNext = UnlinkNode(First);
  // First's links still name its former neighbours.
  if (Second == First->Prev) {
    LinkAtBack(Second, First);
    return Second;
  }
  LinkAtFront(Second, First);
  if (Second == FormerNext) {
    return Second;
  }
  // Swapping A and C in A B C D: by now the list is B C A D. C leaves and re-enters before B, A's
  // former successor, giving C B A D.
  UnlinkNode(Second);
  LinkAtBack(FormerNext, Second);
  return Second;
}
