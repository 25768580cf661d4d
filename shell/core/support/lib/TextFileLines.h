// Reading text files line by line through the shell: UCS-2 when the file starts with the
// byte-order mark, ASCII otherwise; a line ends at a line feed and loses its trailing carriage
// returns.
#pragma once

#include "uefi/protocol/Shell.h"

// Reads the next line into Buffer (BufferSize bytes; NULL Buffer to learn the size). *Ascii is
// decided at the file's start and used elsewhere. EFI_SUCCESS; EFI_END_OF_FILE for a last line
// without a line feed (the line is in Buffer) and at the end (Buffer empty);
// EFI_BUFFER_TOO_SMALL with *BufferSize set to the size needed, the file position restored
// unless Truncate (then the line's start is in Buffer and the rest is skipped);
// EFI_INVALID_PARAMETER for a NULL Handle or BufferSize.
EFI_STATUS ReadFileLineIntoBuffer(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *BufferSize,
                                  BOOLEAN Truncate, BOOLEAN *Ascii);
// The next line as a new pool string (the caller frees it): an empty string for an empty line,
// the last line also when it has no line feed; NULL at the end of the file, on an error, or out
// of memory.
CHAR16 *ReadFileLine(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii);
