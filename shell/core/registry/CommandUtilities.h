// Utilities the command sets share: the hex dump text and the end-of-file test of shell files.
#pragma once

#include "uefi/protocol/Shell.h"

// Prints a hex dump of Size bytes of Data at the current position through the colour printer:
// 16 bytes a line, each line Indent blanks, the running offset from StartOffset, the hexadecimal
// column (a "-" after the eighth byte) and the printable characters ("%" as ".", so that the
// colour printer reads no escape in the data). Size 0 prints nothing.
void PrintHexDump(UINT32 Indent, UINT64 StartOffset, UINTN Size, const VOID *Data);

// String (a pool string or NULL) with the same hex dump appended. Returns a new pool string and
// frees String; NULL (String freed) when memory runs out. Size 0 appends nothing.
CHAR16 *AppendHexDump(CHAR16 *String, UINT32 Indent, UINT64 StartOffset, UINTN Size,
                      const VOID *Data);

// TRUE when the position of the shell file Handle is at its size; FALSE when its information
// cannot be read. The position is left as it was.
BOOLEAN IsAtEndOfFile(SHELL_FILE_HANDLE Handle);
