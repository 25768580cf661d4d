// The shell parameters protocol instance on the shell's own image handle: its creation from the
// shell's command line (load options and "ShellOpt"), its removal, and the argument vectors that
// each command and script brings.
#pragma once

#include "uefi/protocol/Shell.h"

// Makes the shell's instance (pool, *NewInstance even on failure) with the shell's own command
// line split into Argv, and installs it on the image handle, in place of a parent shell's
// instance when there is one (whose streams it then inherits; PreviousParameters of
// CurrentShellState keeps it). *RootShell is TRUE when there was none; the root shell's streams
// are the console file objects. The command line is the load options, then "ShellOpt" after a
// blank. Returns the installation's status, a "ShellOpt" read error, or EFI_OUT_OF_RESOURCES.
EFI_STATUS InstallShellParameters(EFI_SHELL_PARAMETERS_PROTOCOL **NewInstance, BOOLEAN *RootShell);

// Puts the parent's instance back (or uninstalls Instance) and frees Instance with its vector.
EFI_STATUS RemoveShellParameters(EFI_SHELL_PARAMETERS_PROTOCOL *Instance);

// The command kind whose lines keep their quotes: a script.
inline constexpr UINT32 kCommandKindScript = 1;

// Installs the split of Line as Instance's vector, quotes kept for a script (CommandKind 1).
// The old vector goes to *SavedArgv/*SavedArgc when they are given and is freed otherwise.
// A split error is returned with the part made so far installed (RestoreArguments frees it).
EFI_STATUS ReplaceArguments(EFI_SHELL_PARAMETERS_PROTOCOL *Instance, const CHAR16 *Line,
                            UINT32 CommandKind, CHAR16 ***SavedArgv, UINTN *SavedArgc);

// Frees Instance's vector and puts the saved one back; the saved pointers are cleared.
void RestoreArguments(EFI_SHELL_PARAMETERS_PROTOCOL *Instance, CHAR16 ***SavedArgv,
                      UINTN *SavedArgc);
