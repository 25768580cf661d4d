// A simple text output protocol backed by a shell file, which the system table's ConOut or
// StdErr points to while output is redirected: text goes to the file, screen control does
// nothing.
#pragma once

#include "uefi/protocol/Shell.h"
#include "uefi/protocol/SimpleText.h"

struct FileTextOutput;

// A new adapter over File (which stays the caller's) standing in for Console, whose mode record
// it copies, installed on a new handle that *Handle receives. NULL for NULL arguments or any
// failure, with nothing left behind.
FileTextOutput *CreateFileTextOutput(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle,
                                     EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console);
// The protocol of an adapter.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *FileTextOutputProtocol(FileTextOutput *Output);
// Uninstalls the protocol and frees the adapter; the uninstall status, EFI_INVALID_PARAMETER for
// NULL.
EFI_STATUS DestroyFileTextOutput(FileTextOutput *Output);
