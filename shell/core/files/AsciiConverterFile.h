// A wrapper that lets the shell's UCS-2 text be written to, and read from, an ASCII file.
#pragma once

#include "uefi/protocol/SimpleFileSystem.h"

// Wraps File (the wrapper owns it from now on: Close and Delete reach it). Without Ucs2, writes
// store one byte per character and reads widen each byte, putting the byte-order mark first when
// reading from the file's start; with Ucs2 both pass through. NULL when out of memory (File is
// then still the caller's).
EFI_FILE_PROTOCOL *CreateAsciiConverterFile(EFI_FILE_PROTOCOL *File, BOOLEAN Ucs2);
