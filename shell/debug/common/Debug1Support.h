// Routines several Debug1 commands share: a configuration table by GUID, blanking a screen row,
// file-name checks, an unused file name, and a whole file read into memory.
#pragma once

#include "uefi/SystemTable.h"

// Stores the vendor table of the first configuration-table entry whose GUID is Guid in *Table:
// EFI_SUCCESS. EFI_NOT_FOUND (and *Table untouched, so callers preset it) when none matches.
EFI_STATUS FindConfigTableByGuid(const EFI_GUID *Guid, VOID **Table);

// Blanks Width columns of the 1-based screen row Row (0 counts as 1) from column 0, in chunks
// of at most 199 blanks. On LastRow (the screen's last row, 1-based) the final column is left
// alone, so that the console does not scroll.
VOID BlankScreenRow(UINTN Row, UINTN Width, UINTN LastRow);

// FALSE for the control characters 0x00-0x1F and for '"', '*', '/', '<', '>', '?' and '|'.
BOOLEAN IsFileNameCharAllowed(CHAR16 Char);

// TRUE when the final component of Path (after its last '\' or ':') has 1 to 255 characters and
// every character of Path is allowed in a file name.
BOOLEAN IsFileNameAcceptable(const CHAR16 *Path);

// The first of "NewFile0.<Extension>", "NewFile1.<Extension>", ... that names no file relative
// to the current directory, as a new pool string (the caller frees it); NULL when memory runs
// out or the numbers do.
CHAR16 *PickUnusedFileName(const CHAR16 *Extension);

// Reads the whole file FileName into a new zero-filled pool buffer *Buffer (the caller frees
// it), its size into *Size (when Size is given) and its read-only attribute into *ReadOnly. A
// file that does not exist but could be created (the probe leaves nothing behind) gives
// EFI_SUCCESS with a NULL buffer, size 0 and not read-only. EFI_INVALID_PARAMETER for a NULL
// argument or a directory; EFI_ACCESS_DENIED when the probe file could not be deleted; the
// create's error for a file that cannot be created; EFI_LOAD_ERROR when the file does not open
// or read; EFI_OUT_OF_RESOURCES.
EFI_STATUS LoadWholeFile(const CHAR16 *FileName, VOID **Buffer, UINTN *Size, BOOLEAN *ReadOnly);
