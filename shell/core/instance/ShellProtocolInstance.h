// The shell's EFI_SHELL_PROTOCOL instance: its member table, its installation in place of other
// shells' instances and its removal, the members that report the shell's own state, and the
// Ctrl-C and Ctrl-S key notifications.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/protocol/Shell.h"
#include "uefi/protocol/SimpleText.h"

// The one instance (revision 2.2).
extern EFI_SHELL_PROTOCOL ShellProtocolInstance;

// A shell protocol instance of another shell that this shell's instance stands in for.
struct ReplacedShell {
  ListLink Link;
  EFI_SHELL_PROTOCOL *Interface; // what was installed before
  EFI_HANDLE Handle;             // where
};

// Creates the ExecutionBreak event and installs the instance: in place of every instance another
// shell installed (each remembered in the replaced-shells list), or on the shell's image handle
// when there is none. *Result receives the instance on success. EFI_INVALID_PARAMETER for a NULL
// Result, EFI_OUT_OF_RESOURCES (with every replaced instance put back), or the boot service's
// error.
EFI_STATUS InstallShellProtocolInstance(EFI_SHELL_PROTOCOL **Result);

// Puts every replaced instance back on its handle, or, when nothing was replaced, uninstalls the
// instance from the image handle. Always EFI_SUCCESS.
EFI_STATUS RestoreReplacedShells(EFI_SHELL_PROTOCOL *Instance);

// Takes the instance down: restores the replaced shells, closes ExecutionBreak, and unregisters
// the break and pause key notifications. Always EFI_SUCCESS.
EFI_STATUS RemoveShellProtocolInstance(EFI_SHELL_PROTOCOL *Instance);

// Registers Ctrl-C (either Ctrl key, "c" and its control character) with the console's input-ex
// protocol. Without input-ex a notice is printed and the result is EFI_SUCCESS; EFI_UNSUPPORTED
// before the instance has its ExecutionBreak event; otherwise the last registration's status.
EFI_STATUS StartBreakKeyMonitor();
// The same for Ctrl-S, which pauses output.
EFI_STATUS StartPauseKeyMonitor();

// The notification of all eight registrations: Ctrl-C signals ExecutionBreak (EFI_UNSUPPORTED
// when there is none), Ctrl-S sets the paused flag; a shift state other than exactly one Ctrl key
// does not count for the letters.
EFI_STATUS EFIAPI OnBreakOrPauseKey(EFI_KEY_DATA *KeyData);

// Members: TRUE while a script runs; TRUE when this shell was not started by another shell; the
// page-break switch.
BOOLEAN EFIAPI BatchIsActive();
BOOLEAN EFIAPI IsRootShell();
VOID EFIAPI EnablePageBreak();
VOID EFIAPI DisablePageBreak();
BOOLEAN EFIAPI GetPageBreak();
