// Small list idioms of the shell core: module-level heads that start as zero, and emptying a
// list record by record.
#pragma once

#include "commonlib/memory/List.h"

// A module-level head is zero at load; it becomes an empty list on first use.
inline ListLink *StaticListHead(ListLink *Head) {
  if (Head->Next == nullptr) {
    MakeEmptyList(Head);
  }
  return Head;
}

// Unlinks every record of List (front first) and hands it to Free; a NULL or never-used head is
// left alone.
template <typename Record, UINTN Offset, typename FreeRecord>
void DrainList(ListLink *List, FreeRecord Free) {
  if (List == nullptr || List->Next == nullptr) {
    return;
  }
  while (!IsListVacant(List)) {
    ListLink *Link = PeekListFront(List);
    UnlinkNode(Link);
    Free(ListRecord<Record, Offset>(Link));
  }
}
