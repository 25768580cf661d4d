// How a command reaches the shell that runs it: the shell protocols bound for this image (or the
// older shell environment and interface protocols when those are absent), and the table of file
// operations every file routine of the support library goes through.
#pragma once

#include "uefi/protocol/Shell.h"
#include "uefi/protocol/ShellCompat.h"

// Ten file operations, in this order; the shell protocol's members when it is bound, else the
// file-handle routines.
struct FileFunctionTable {
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
};

// The bound interfaces; NULL when not bound.
extern EFI_SHELL_PROTOCOL *BoundShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *BoundShellParameters;
extern SHELL_ENVIRONMENT_PROTOCOL *BoundShellEnvironment;
extern SHELL_INTERFACE_PROTOCOL *BoundShellInterface;
extern FileFunctionTable ShellFileFunctions;

// Binds what is not bound yet: the shell protocol (opened on ImageHandle, else located), the
// shell parameters protocol of ImageHandle, and without a shell protocol the older pair.
// EFI_NOT_FOUND when there is neither a shell protocol nor both older protocols.
EFI_STATUS BindShellInterfaces(EFI_HANDLE ImageHandle);

// Closes what was bound, clearing each pointer whose close succeeded (a located shell protocol,
// which was never opened, is simply forgotten).
VOID UnbindShellInterfaces(EFI_HANDLE ImageHandle);

// Called first by every command handler: unbinds and binds again with the image's handle, so the
// handler finds the parameters protocol installed for its command line.
EFI_STATUS RebindShellInterfaces();

// Library constructor and destructor.
EFI_STATUS EFIAPI ShellSupportConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ShellSupportDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
