// File lists through the shell: the files a pattern matches, opened, and the list freed again,
// by hand or by a guard when its scope ends.
#pragma once

#include "uefi/protocol/Shell.h"

// Opens every file that Pattern (double quotes removed) matches into *List, allocating the head
// when *List is NULL; duplicates are removed. EFI_NOT_FOUND (and *List NULL) when nothing
// matched; EFI_UNSUPPORTED without a shell.
EFI_STATUS OpenFilesByPattern(const CHAR16 *Pattern, UINT64 OpenMode, EFI_SHELL_FILE_INFO **List);
// EFI_SUCCESS when at least one file matches Pattern; the error otherwise.
EFI_STATUS ProbeFilePattern(const CHAR16 *Pattern);
// Frees the list with its handles and names; *List becomes NULL.
EFI_STATUS CloseFileList(EFI_SHELL_FILE_INFO **List);

// A file list freed through the shell (CloseFileList) when the guard ends, unless Release()
// hands it on. Pass Slot() where an open routine creates the list or adds to it.
class FileListGuard {
public:
  FileListGuard() = default;
  ~FileListGuard() { Close(); }
  FileListGuard(const FileListGuard &) = delete;
  FileListGuard &operator=(const FileListGuard &) = delete;

  EFI_SHELL_FILE_INFO *Get() const { return List; }
  explicit operator bool() const { return List != nullptr; }
  // The list an open routine extends (or creates while it is NULL); a list held is kept.
  EFI_SHELL_FILE_INFO **Slot() { return &List; }
  EFI_SHELL_FILE_INFO *Release() {
    EFI_SHELL_FILE_INFO *Result = List;
    List = nullptr;
    return Result;
  }
  // Frees the list now (if any); the free status, EFI_SUCCESS when none was held.
  EFI_STATUS Close() {
    if (List == nullptr) {
      return EFI_SUCCESS;
    }
    EFI_STATUS Status = CloseFileList(&List);
    List = nullptr;
    return Status;
  }

private:
  EFI_SHELL_FILE_INFO *List = nullptr;
};
