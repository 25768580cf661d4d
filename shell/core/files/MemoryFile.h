// A growing memory buffer seen as a file: the pipe buffer between two commands, and help text.
#pragma once

#include "uefi/protocol/SimpleFileSystem.h"

// A new memory file (pool; Close frees it). With Ucs2 the text is stored as written and starts
// with the byte-order mark, which a reader sees once something was written and the file was
// rewound; without it every written UCS-2 character is stored as one byte. NULL when out of
// memory.
EFI_FILE_PROTOCOL *CreateMemoryFile(BOOLEAN Ucs2);
