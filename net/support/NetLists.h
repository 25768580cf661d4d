// List helpers of the network drivers: popping, linking in front, and draining a list whose
// members a callback removes (possibly with others).
#pragma once

#include "uefi/ListLink.h"
#include "uefi/SystemTable.h"

// Unlinks and returns the first member; NULL for an empty list. The member's links are cleared.
ListLink *PopListHead(ListLink *Head);

// Links NewEntry in front of Entry.
VOID LinkBeforeEntry(ListLink *Entry, ListLink *NewEntry);

using ListEntryCallback = EFI_STATUS(EFIAPI *)(ListLink *Entry, VOID *Context);

// Calls Callback on every member in order, starting over from the head whenever the current
// member left the list, and repeats whole passes until one ends with as many members as the
// pass before. A failing callback ends the walk with its status. *Remaining (when given)
// receives the final count. EFI_INVALID_PARAMETER for a NULL List or Callback.
EFI_STATUS DestroyListWithCallback(ListLink *List, ListEntryCallback Callback, VOID *Context,
                                   UINTN *Remaining);
