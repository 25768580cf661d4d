// File lists as the commands use them: the entries walked as records, and a list that is freed
// on every exit of the scope that opened it (FileListGuard, from the shell support library).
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
