// Sorting of shell file lists by name, with the entries of equal names set apart, and the
// freeing of lists whose nodes own one buffer.
#pragma once

#include "uefi/protocol/Shell.h"

enum class FileListKey : UINT32 { FileName = 0, FullName = 1 };

// Sorts *List ascending by the key (compared without case); entries of equal keys keep their
// order. With Duplicates, every entry after the first of its key moves to a new list there (NULL
// when there are none); without, they stay behind the first. A NULL List gives EFI_SUCCESS (and
// a NULL *Duplicates); *List NULL or a key above 1: EFI_INVALID_PARAMETER.
// EFI_OUT_OF_RESOURCES leaves every entry in *List.
EFI_STATUS OrderFileList(EFI_SHELL_FILE_INFO **List, EFI_SHELL_FILE_INFO **Duplicates,
                         FileListKey Key);

// Unlinks and frees every node of List together with the buffer it owns (the pointer right
// after its link); the head stays.
void FreePayloadList(ListLink *List);
