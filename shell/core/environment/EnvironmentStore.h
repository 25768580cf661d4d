// The environment store: the in-memory list of the shell's environment variables (UEFI variables
// under the shell variable GUID), snapshots of all of them, and their wholesale replacement.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/Base.h"

// One shell variable.
struct EnvEntry {
  ListLink Link;
  CHAR16 *Name;  // pool, NUL-terminated
  CHAR16 *Value; // pool, NUL-terminated
  UINT32 Attributes;
  // In the environment list only: rises along the list, and the next record of the name index.
  UINT64 Order;
  EnvEntry *NextInBucket;
};

// *Volatile is TRUE when the variable Name lacks NON_VOLATILE or does not exist. Variable
// service errors other than EFI_NOT_FOUND are returned with *Volatile untouched.
EFI_STATUS IsVolatileVariable(const CHAR16 *Name, BOOLEAN *Volatile);

// Fills List (initialised and empty) with a record per shell variable. On failure List is left
// empty and the error returned.
EFI_STATUS SnapshotShellVariables(ListLink *List);

// Makes the shell variables exactly those of List (volatile or non-volatile by their bit 0),
// then frees List's records. Returns the last variable operation's status.
EFI_STATUS RestoreShellVariables(ListLink *List);

// Makes the shell variables exactly the NULL-terminated "name=value" Entries, all volatile.
EFI_STATUS ApplyExecuteEnvironment(CHAR16 **Entries);

// A pool copy of the value of Name from the environment list (*Value, the caller frees it), its
// size in bytes with the NUL and, when asked, its attributes. EFI_NOT_FOUND when absent.
EFI_STATUS FindEnvEntry(const CHAR16 *Name, CHAR16 **Value, UINTN *Size, UINT32 *Attributes);

// The environment list's record of the Chars characters at Name (no NUL needed there); NULL when
// there is none. The record stays valid until the next change of the list. Takes constant time:
// the list is indexed by name.
const EnvEntry *LookUpEnvEntry(const CHAR16 *Name, UINTN Chars);

// Sets Name's record to Size bytes of Value with Attributes (appending a record for a new name).
// On failure the list is unchanged.
EFI_STATUS SetEnvEntry(const CHAR16 *Name, const CHAR16 *Value, UINTN Size, UINT32 Attributes);

// Removes Name's record; EFI_NOT_FOUND when there is none.
EFI_STATUS RemoveEnvEntry(const CHAR16 *Name);

// Loads the environment list from the variable store; FreeEnvironmentList empties it.
EFI_STATUS LoadEnvironmentList();
void FreeEnvironmentList();

// The environment list (read by GetEnvEx for the list of all names).
const ListLink *GetEnvironmentList();

// Frees every record of List and leaves it empty; NULL is ignored.
void FreeEnvEntries(ListLink *List);
