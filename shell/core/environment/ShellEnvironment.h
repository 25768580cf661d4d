// The shell protocol's environment and alias members: shell variables through the environment
// store, aliases as UEFI variables of their own namespace.
#pragma once

#include "uefi/protocol/Shell.h"

// The value of Name (shell-owned until the command line ends), NULL when unset.
const CHAR16 *EFIAPI ShellGetEnv(const CHAR16 *Name);

// The value of Name with its attributes (when asked), shell-owned; with a NULL Name every
// variable name, each followed by a NUL, with one more NUL at the end. A name missing from the
// environment list but present in the variable store rebuilds the list.
const CHAR16 *EFIAPI ShellGetEnvEx(const CHAR16 *Name, UINT32 *Attributes);

// ShellGetEnvEx's answer for a Name the environment list is known to lack: read from the variable
// store, the list rebuilt when the store has it.
const CHAR16 *ShellGetStoredEnv(const CHAR16 *Name, UINT32 *Attributes);

// The value of the shell variable named by the Chars characters at Name (no NUL needed there),
// straight from the environment list without a copy, with *Order (when asked) rising along the
// list; NULL when the list has no such variable. The value stays valid until the variable
// changes. Constant time, however many variables there are.
const CHAR16 *FindShellVariable(const CHAR16 *Name, UINTN Chars, UINT64 *Order);

// Sets Name to Value (an empty Value deletes it). EFI_INVALID_PARAMETER for an empty or read-only
// name ("cwd", "lasterror", "profiles", "uefishellsupport", "uefishellversion", "uefiversion",
// and "nonesting" unless the shell was started with "-nonest").
EFI_STATUS EFIAPI ShellSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);

// The shell's own setter, without the read-only names. A NULL or empty Value deletes the
// variable. A refused write leaves the old value in the store and in the environment list.
EFI_STATUS StoreShellVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);

// The command text of Alias (any case), shell-owned, with *Volatile when asked; NULL when there
// is none. A NULL Alias lists every alias name, each followed by ";" (NULL when there are none).
const CHAR16 *EFIAPI ShellGetAlias(const CHAR16 *Alias, BOOLEAN *Volatile);

// Defines Alias for Command (or, with a NULL Alias, deletes the alias named Command).
// EFI_ACCESS_DENIED for a built-in alias name, or an existing alias without Replace;
// EFI_INVALID_PARAMETER for an empty Command.
EFI_STATUS EFIAPI ShellSetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace,
                                BOOLEAN Volatile);

// The shell's own alias setter, without the checks: writes the lower-cased Alias with Command
// (its NUL included), or with a NULL Alias deletes the alias named by Command.
EFI_STATUS StoreShellAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Volatile);
