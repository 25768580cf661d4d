// The shell protocol's members that open, create, close and delete files by shell path, the
// special names of the standard streams, the NUL file and shell variables, and volume roots.
#pragma once

#include "uefi/protocol/Shell.h"

// Opens FileName: ">i" (standard input, not for writing), ">o" and ">e" (console output and
// error, not for reading), "NUL"/"NULL" (any case), ">v" and a variable name, or a shell path
// (a mapping name and a path, or a path relative to the current directory). *FileHandle is NULL
// on failure. EFI_NOT_FOUND for a path that cannot be converted; EFI_INVALID_PARAMETER for a
// mode a special name refuses.
EFI_STATUS EFIAPI ShellOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                      UINT64 OpenMode);

// Creates (or opens) FileName for reading and writing with FileAttribs; directories on the way
// that do not exist are created with the same attributes. ">v" names give a variable file.
EFI_STATUS EFIAPI ShellCreateFile(const CHAR16 *FileName, UINT64 FileAttribs,
                                  SHELL_FILE_HANDLE *FileHandle);

// Forgets the handle's recorded path and closes it; the file's Close status.
EFI_STATUS EFIAPI ShellCloseFile(SHELL_FILE_HANDLE FileHandle);

// Deletes FileName (a name that does not exist is created and deleted, so it succeeds).
EFI_STATUS EFIAPI ShellDeleteFileByName(const CHAR16 *FileName);

// Opens the root directory of the file system along DevicePath (EFI_NOT_FOUND without one) or on
// DeviceHandle (EFI_NOT_FOUND without a file system and a device path). The root is recorded
// under the mapping names of its device.
EFI_STATUS EFIAPI ShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI ShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);

// Opens the file DevicePath names: the root of its file system, then each file path node in
// turn, the last with OpenMode and Attributes. With EFI_FILE_MODE_CREATE a directory on the way
// that does not exist is created with OpenMode and Attributes. EFI_UNSUPPORTED for a node that is
// not a file path; the first failing open's status otherwise.
EFI_STATUS OpenFileAlongPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes);
