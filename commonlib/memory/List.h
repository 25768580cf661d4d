// Circular doubly linked lists: the link that list members embed and the operations on it.
//
// A list head is a bare ListLink, never a member; an empty list is a head whose Next and Prev
// point to itself. A walk starts at Head->Next and ends when it is back at the head. None of
// these operations allocates; the owner of a list serialises access to it.
#pragma once

#include "uefi/Base.h"

struct ListLink {
  ListLink *Next;
  ListLink *Prev;
};
static_assert(sizeof(ListLink) == 16);

// The member record that embeds Link at byte offset Offset (from offsetof):
//   auto *Entry = ListRecord<MapEntry, offsetof(MapEntry, Link)>(Node);
template <typename Record, UINTN Offset> Record *ListRecord(ListLink *Link) {
  return reinterpret_cast<Record *>(reinterpret_cast<UINT8 *>(Link) - Offset);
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
