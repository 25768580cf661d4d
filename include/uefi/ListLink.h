// The link of a circular doubly linked list, which the public structures that are list members
// (the shell's file-list nodes) embed. The operations on lists are the common library's.
#pragma once

#include "uefi/Base.h"

struct ListLink {
  ListLink *Next;
  ListLink *Prev;
};
static_assert(sizeof(ListLink) == 16);
