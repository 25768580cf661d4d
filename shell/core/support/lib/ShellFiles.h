// File operations through the shell, so that mappings, current directories and redirection
// apply. Handles are shell file handles (EFI_FILE_PROTOCOL pointers).
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/protocol/Shell.h"

// The file's information as a pool buffer (the caller frees it); NULL on failure.
EFI_FILE_INFO *GetFileInfoViaShell(SHELL_FILE_HANDLE Handle);
EFI_STATUS SetFileInfoViaShell(SHELL_FILE_HANDLE Handle, EFI_FILE_INFO *Info);
EFI_STATUS ReadFileViaShell(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer);
EFI_STATUS WriteFileViaShell(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer);
// Closes, or deletes and closes, *Handle.
EFI_STATUS CloseFileViaShell(SHELL_FILE_HANDLE *Handle);
EFI_STATUS DeleteFileViaShell(SHELL_FILE_HANDLE *Handle);
EFI_STATUS GetFilePositionViaShell(SHELL_FILE_HANDLE Handle, UINT64 *Position);
EFI_STATUS SetFilePositionViaShell(SHELL_FILE_HANDLE Handle, UINT64 Position);
EFI_STATUS GetFileSizeViaShell(SHELL_FILE_HANDLE Handle, UINT64 *Size);

// Opens Name with OpenMode. In create mode a name with the directory attribute becomes a
// directory; otherwise the parent directory is created first (one level) and the file gets
// Attributes. "NUL" and "NULL" open the NUL file whatever the mode. EFI_INVALID_PARAMETER for a
// NULL Name; the open error otherwise. A failure after the open (no collation to tell the NUL
// file apart, attributes that cannot be set) closes the file again and leaves *Handle NULL.
EFI_STATUS OpenFileViaShell(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 OpenMode,
                            UINT64 Attributes);
// Opens the file a device path names.
EFI_STATUS OpenFileByDevicePathViaShell(EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                        SHELL_FILE_HANDLE *Handle, UINT64 OpenMode,
                                        UINT64 Attributes);
// Creates (or opens) the directory Name.
EFI_STATUS MakeDirectoryViaShell(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle);
// Deletes Name when a file of that name exists; results are ignored.
VOID DeleteFileIfPresent(const CHAR16 *Name);
// EFI_SUCCESS when Name opens for reading and is not a directory; EFI_NOT_FOUND for a
// directory; the open error otherwise.
EFI_STATUS IsExistingFile(const CHAR16 *Name);
// EFI_SUCCESS when Path is a directory (a bare mapping such as "fs0:" or "fs0:\" counts when
// the shell knows it); EFI_NOT_FOUND for a file; the open error otherwise.
EFI_STATUS IsDirectoryPath(const CHAR16 *Path);

// A shell file handle closed through the shell when the guard ends, unless Release() hands it
// on. Pass Out() where an open routine stores the handle.
class ShellFileGuard {
public:
  explicit ShellFileGuard(SHELL_FILE_HANDLE Handle = nullptr) : Handle(Handle) {}
  ~ShellFileGuard() { Close(); }
  ShellFileGuard(const ShellFileGuard &) = delete;
  ShellFileGuard &operator=(const ShellFileGuard &) = delete;

  SHELL_FILE_HANDLE Get() const { return Handle; }
  explicit operator bool() const { return Handle != nullptr; }
  // Where an open routine stores the handle; a handle held is closed first.
  SHELL_FILE_HANDLE *Out() {
    Close();
    return &Handle;
  }
  SHELL_FILE_HANDLE Release() {
    SHELL_FILE_HANDLE Result = Handle;
    Handle = nullptr;
    return Result;
  }
  // Closes the handle now (if any); the close status, EFI_SUCCESS when none was held.
  EFI_STATUS Close() {
    if (Handle == nullptr) {
      return EFI_SUCCESS;
    }
    EFI_STATUS Status = CloseFileViaShell(&Handle);
    Handle = nullptr;
    return Status;
  }

private:
  SHELL_FILE_HANDLE Handle;
};
