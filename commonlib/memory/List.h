// Circular doubly linked lists: the link that list members embed and the operations on it.
//
// A list head is a bare ListLink, never a member; an empty list is a head whose Next and Prev
// point to itself. A walk starts at Head->Next and ends when it is back at the head. None of
// these operations allocates; the owner of a list serialises access to it.
#pragma once

#include "commonlib/memory/Record.h"
#include "uefi/Base.h"
#include "uefi/ListLink.h"

// The member record that embeds Link as its Member:
//   MapEntry *Entry = ListRecord<MapEntry, &MapEntry::Link>(Node);
template <typename Record, auto Member> Record *ListRecord(ListLink *Link) {
  return RecordOfMember<Record, Member>(Link);
}

// Makes Head an empty list; returns Head.
ListLink *MakeEmptyList(ListLink *Head);

// Inserts Entry right after Head (it becomes the first member); returns Head.
ListLink *LinkAtFront(ListLink *Head, ListLink *Entry);

// Inserts Entry right before Head (it becomes the last member); returns Head.
ListLink *LinkAtBack(ListLink *Head, ListLink *Entry);

// The first member; Head itself when the list is empty.
ListLink *PeekListFront(const ListLink *Head);

// Node->Next and Node->Prev; Head is not consulted.
ListLink *StepListForward(const ListLink *Head, const ListLink *Node);
ListLink *StepListBackward(const ListLink *Head, const ListLink *Node);

// TRUE when the list has no member.
BOOLEAN IsListVacant(const ListLink *Head);

// TRUE when Node is the head: the end test of a walk.
BOOLEAN IsListHead(const ListLink *Head, const ListLink *Node);

// TRUE when Node is the last member (not the head, and Head->Prev).
BOOLEAN IsLastListLink(const ListLink *Head, const ListLink *Node);

// Joins Entry's neighbours to each other and returns the former Entry->Next. Entry's own links
// are left pointing at its former neighbours; relink it before reusing it.
ListLink *UnlinkNode(ListLink *Entry);

// Makes First and Second, members of one list (adjacent or not), trade places; returns Second.
// First == Second changes nothing.
ListLink *ExchangeListNodes(ListLink *First, ListLink *Second);

// A module-level head is zero at load; it becomes an empty list on first use.
inline ListLink *StaticListHead(ListLink *Head) {
  if (Head->Next == nullptr) {
    MakeEmptyList(Head);
  }
  return Head;
}

// The records of a list in order, for range-for:
//   for (MapEntry &Entry : ListRange<MapEntry, &MapEntry::Link>(Head)) { ... }
// The next link is read before the body runs, so the body may unlink and free the current record
// (not any other).
template <typename Record, auto Member> class ListRange {
public:
  explicit ListRange(const ListLink *Head) : Head(const_cast<ListLink *>(Head)) {}

  class Iterator {
  public:
    Iterator(ListLink *Node) : Node(Node), Following(Node->Next) {}
    Record &operator*() const { return *ListRecord<Record, Member>(Node); }
    Record *operator->() const { return ListRecord<Record, Member>(Node); }
    Iterator &operator++() {
      Node = Following;
      Following = Node->Next;
      return *this;
    }
    bool operator!=(const Iterator &Other) const { return Node != Other.Node; }

  private:
    ListLink *Node;
    ListLink *Following;
  };

  Iterator begin() const { return Iterator(Head->Next); }
  Iterator end() const { return Iterator(Head); }

private:
  ListLink *Head;
};

// Unlinks every record of List (front first) and hands it to Free; a NULL or never-used head is
// left alone.
template <typename Record, auto Member, typename FreeRecord>
void DrainList(ListLink *List, FreeRecord Free) {
  if (List == nullptr || List->Next == nullptr) {
    return;
  }
  while (!IsListVacant(List)) {
    ListLink *Link = PeekListFront(List);
    UnlinkNode(Link);
    Free(ListRecord<Record, Member>(Link));
  }
}
