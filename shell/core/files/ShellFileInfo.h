// The node of every file list of the shell protocol (UEFI Shell specification); a list is a head
// node of the same type of which only Link is used.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/protocol/Shell.h"

struct EFI_SHELL_FILE_INFO {
  ListLink Link;
  EFI_STATUS Status;
  const CHAR16 *FullName;
  const CHAR16 *FileName;
  SHELL_FILE_HANDLE Handle;
  EFI_FILE_INFO *Info;
};
static_assert(sizeof(EFI_SHELL_FILE_INFO) == 56);
