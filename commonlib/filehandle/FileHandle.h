// Routines over EFI_FILE_PROTOCOL handles: file information, reading and writing, positions,
// sizes, directory enumeration with one reusable entry, the full path of an open file, and
// opening a file along a device path. The routines typed with SHELL_FILE_HANDLE have exactly the
// signatures of the shell protocol members they serve as (GetFileInfo, SetFileInfo, ReadFile,
// WriteFile, CloseFile, DeleteFile, SetFilePosition, GetFilePosition, FlushFile, GetFileSize);
// such a handle is an EFI_FILE_PROTOCOL interface.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/protocol/Shell.h"
#include "uefi/protocol/SimpleFileSystem.h"

// Bytes of a directory entry buffer: the fixed part of EFI_FILE_INFO and a 261-character name
// with its NUL.
inline constexpr UINTN kDirEntryBufferSize = SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16);
static_assert(kDirEntryBufferSize == 602);

// A file protocol handle closed when the guard ends, unless Release() hands it on.
class FileProtocolGuard {
public:
  explicit FileProtocolGuard(EFI_FILE_PROTOCOL *File = nullptr) : File(File) {}
  ~FileProtocolGuard() { Reset(); }
  FileProtocolGuard(const FileProtocolGuard &) = delete;
  FileProtocolGuard &operator=(const FileProtocolGuard &) = delete;

  EFI_FILE_PROTOCOL *Get() const { return File; }
  EFI_FILE_PROTOCOL *Release() {
    EFI_FILE_PROTOCOL *Result = File;
    File = nullptr;
    return Result;
  }
  // Closes the handle held (if any) and holds NewFile.
  void Reset(EFI_FILE_PROTOCOL *NewFile = nullptr) {
    if (File != nullptr) {
      File->Close(File);
    }
    File = NewFile;
  }

private:
  EFI_FILE_PROTOCOL *File;
};

// A new zero-filled pool copy of the file's EFI_FILE_INFO (the caller releases it); NULL for a
// NULL File or when the information cannot be read.
EFI_FILE_INFO *EFIAPI ReadFileInfo(SHELL_FILE_HANDLE File);

// SetInfo of Info (Info->Size bytes) as the file's EFI_FILE_INFO; EFI_INVALID_PARAMETER for a
// NULL argument.
EFI_STATUS EFIAPI WriteFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO *Info);

// The file protocol's Read, Write, Close, Delete, SetPosition, GetPosition and Flush;
// EFI_INVALID_PARAMETER for a NULL File (or a NULL Position), else the member's own status.
EFI_STATUS EFIAPI ReadFromFileHandle(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer);
EFI_STATUS EFIAPI WriteToFileHandle(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer);
EFI_STATUS EFIAPI CloseFileHandle(SHELL_FILE_HANDLE File);
EFI_STATUS EFIAPI DeleteByFileHandle(SHELL_FILE_HANDLE File);
EFI_STATUS EFIAPI MoveFileHandlePosition(SHELL_FILE_HANDLE File, UINT64 Position);
EFI_STATUS EFIAPI QueryFileHandlePosition(SHELL_FILE_HANDLE File, UINT64 *Position);
EFI_STATUS EFIAPI FlushFileHandle(SHELL_FILE_HANDLE File);

// *Size = the file's FileSize. EFI_INVALID_PARAMETER for a NULL argument, EFI_DEVICE_ERROR when
// the information cannot be read.
EFI_STATUS EFIAPI QueryFileHandleSize(SHELL_FILE_HANDLE File, UINT64 *Size);

// EFI_SUCCESS for a directory, EFI_NOT_FOUND for any other file, EFI_INVALID_PARAMETER for a
// NULL File or unreadable information.
EFI_STATUS IsDirectoryHandle(EFI_FILE_PROTOCOL *File);

// Sets the file's FileSize through its information; WriteFileInfo's status, EFI_DEVICE_ERROR
// when the information cannot be read, EFI_INVALID_PARAMETER for a NULL File.
EFI_STATUS ChangeFileHandleSize(EFI_FILE_PROTOCOL *File, UINT64 Size);

// Starts an enumeration of Directory: *Entry becomes a new kDirEntryBufferSize pool buffer
// holding the first entry, which ReadNextDirEntry reuses and releases at the end.
// EFI_NOT_FOUND (nothing allocated) for a plain file or an empty directory; the failure of
// IsDirectoryHandle, SetPosition or Read otherwise, with *Entry NULL.
EFI_STATUS ReadFirstDirEntry(EFI_FILE_PROTOCOL *Directory, EFI_FILE_INFO **Entry);

// Reads the next entry into Entry. After the last one Entry is released and *NoMore is TRUE
// (EFI_SUCCESS); the caller must not touch Entry then. A Read failure is returned as it is.
EFI_STATUS ReadNextDirEntry(EFI_FILE_PROTOCOL *Directory, EFI_FILE_INFO *Entry, BOOLEAN *NoMore);

// *Path = a new pool text (the caller releases it) of File's absolute path, found by walking
// up through "..": "\a\b\c.txt" for a file, "\a\b\" for a directory, "\" for the root (also
// when File cannot open "."). EFI_INVALID_PARAMETER for a NULL argument, EFI_OUT_OF_RESOURCES,
// or the failure to open "."; *Path is NULL on failure.
EFI_STATUS GetFullPathOfHandle(EFI_FILE_PROTOCOL *File, CHAR16 **Path);

// Opens the file *FilePath names: the simple file system on its device part, then each media
// file-path node in turn with OpenMode and Attributes. *FilePath advances as the path is used;
// *File receives the last handle opened. EFI_INVALID_PARAMETER for a NULL argument or a node of
// another kind (no handle is left open), else the first failing call's status.
EFI_STATUS OpenFileAlongDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_PROTOCOL **File,
                                   UINT64 OpenMode, UINT64 Attributes);
