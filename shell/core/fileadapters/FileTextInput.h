// A simple text input protocol backed by a shell file, which the system table's ConIn points to
// while standard input is redirected (and over the NUL file under "-noconsolein").
#pragma once

#include "uefi/protocol/Shell.h"
#include "uefi/protocol/SimpleText.h"

struct FileTextInput;

// A new adapter over File (which stays the caller's), installed on a new handle that *Handle
// receives. Keys are the file's UCS-2 characters (a byte-order mark at its start skipped) until
// the file gives no more; a file without a position (the NUL file, a variable) is read once,
// whole, at the first key. NULL for NULL arguments or any failure, with nothing left behind.
FileTextInput *CreateFileTextInput(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle);
// The protocol of an adapter.
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *FileTextInputProtocol(FileTextInput *Input);
// Closes the wait event, uninstalls the protocol and frees the adapter; the first error of the
// two, EFI_INVALID_PARAMETER for NULL.
EFI_STATUS DestroyFileTextInput(FileTextInput *Input);
