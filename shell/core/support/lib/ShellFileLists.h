// File lists through the shell: the files a pattern matches, opened, and the list freed again.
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
