// File lists as the commands use them: the entries walked as records, and a list that is freed
// on every exit of the scope that opened it.
#pragma once

#include "commonlib/memory/List.h"
#include "shell/core/support/lib/ShellFileLists.h"
#include "uefi/protocol/Shell.h"

using FileEntryRange = ListRange<EFI_SHELL_FILE_INFO, &EFI_SHELL_FILE_INFO::Link>;

// The entries of List (a list head) in order:
//   for (EFI_SHELL_FILE_INFO &Entry : FileEntries(List)) { ... }
inline FileEntryRange FileEntries(const EFI_SHELL_FILE_INFO *List) {
  return FileEntryRange(&List->Link);
}

// The entries of List; 0 for a NULL list.
inline UINTN CountFileEntries(const EFI_SHELL_FILE_INFO *List) {
  UINTN Count = 0;
  if (List != nullptr) {
    for (EFI_SHELL_FILE_INFO &Entry : FileEntries(List)) {
      (void)Entry;
      ++Count;
    }
  }
  return Count;
}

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
