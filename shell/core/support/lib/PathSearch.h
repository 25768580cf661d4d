// Finding a file as the shell does: as given, in the current directory, then along "path".
#pragma once

#include "uefi/Base.h"

// The full name of the first regular file found for Name, as a new pool string (the caller
// frees it); NULL when there is none.
CHAR16 *FindFileOnPath(const CHAR16 *Name);
// Searches Name as given, then with each extension of Extensions (";"-separated, may be NULL)
// appended; the first hit, as FindFileOnPath gives it.
CHAR16 *FindFileOnPathWithExtensions(const CHAR16 *Name, const CHAR16 *Extensions);
// EFI_SUCCESS when Name is an existing file or is found along the path; EFI_NOT_FOUND otherwise.
EFI_STATUS IsFileAvailable(const CHAR16 *Name);
