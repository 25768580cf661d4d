// A shell environment variable seen as a file: redirection writes command output into it and
// reads command input from it.
#pragma once

#include "uefi/protocol/SimpleFileSystem.h"

// A new file over the shell variable Name (pool; Close frees it). Writes append to the value,
// non-volatile when the variable is, volatile when it is or does not exist; every read gives the
// byte-order mark and the whole value from its start; closing removes one final CR LF. NULL for
// a NULL Name, a variable service error or out of memory.
EFI_FILE_PROTOCOL *CreateEnvironmentVariableFile(const CHAR16 *Name);
