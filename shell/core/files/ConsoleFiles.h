// The shell's static file objects: the console's standard input, output and error, and the NUL
// file. They live as long as the image; closing them does nothing.
#pragma once

#include "uefi/protocol/SimpleFileSystem.h"

// Read gives the console's edited line; Write is refused.
extern EFI_FILE_PROTOCOL ConsoleStdInFile;
// Write sends exactly the given characters (a leading byte-order mark skipped) to the system
// table's ConOut; refused under "-noconsoleout". Read is refused.
extern EFI_FILE_PROTOCOL ConsoleStdOutFile;
// Write sends exactly the given characters to the system table's StdErr. Read is refused.
extern EFI_FILE_PROTOCOL ConsoleStdErrFile;
// Reads give 0 bytes, writes succeed and store nothing.
extern EFI_FILE_PROTOCOL NulFile;
