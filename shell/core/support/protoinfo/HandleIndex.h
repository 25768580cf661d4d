// Handle numbers: every handle the shell sees gets a small number, counting from 1, that is
// never given to another handle, so numbers stay stable while handles come and go.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/SystemTable.h"

struct HandleIndexEntry {
  ListLink Link;
  EFI_HANDLE Handle; // NULL once the handle has vanished
  UINT64 Index;
};

// The number of Handle, numbering it now when it is new; 0 for NULL, for a handle that no
// longer exists (its entry is dropped) or when memory runs out.
UINT64 GetHandleIndex(EFI_HANDLE Handle);

// The handle numbered Index; NULL when no handle has that number or it has vanished.
EFI_HANDLE GetHandleByIndex(UINT64 Index);

// Starts numbering afresh on the next use (called by the library constructor; the entries of
// an earlier run are not released).
void ForgetHandleIndexes();
