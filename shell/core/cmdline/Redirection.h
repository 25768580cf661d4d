// Standard-stream redirection around one command: the shell parameters' streams and the system
// table's consoles pointed at files, variables or the NUL file, and put back afterwards.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/Shell.h"

// The system table's consoles as they were before the redirection.
struct SavedConsoles {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_HANDLE StandardErrorHandle;
};

// Cuts the redirections off Line (may be NULL) in place, opens their targets and points the
// streams at them; inside a pipe the innermost stage's files come first. The old streams and
// consoles go to the Old* and Saved arguments, for UndoRedirections, which must run whatever
// this returns. EFI_NOT_FOUND for a repeated operator, EFI_INVALID_PARAMETER for a refused
// redirection, or the open failure; each is reported.
EFI_STATUS ApplyRedirections(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, CHAR16 *Line,
                             SHELL_FILE_HANDLE *OldStdIn, SHELL_FILE_HANDLE *OldStdOut,
                             SHELL_FILE_HANDLE *OldStdErr, SavedConsoles *Saved);

// Closes what ApplyRedirections opened (never a pipe stage's file) and puts every stream and
// console back. EFI_INVALID_PARAMETER for a NULL argument.
EFI_STATUS UndoRedirections(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, SHELL_FILE_HANDLE *OldStdIn,
                            SHELL_FILE_HANDLE *OldStdOut, SHELL_FILE_HANDLE *OldStdErr,
                            SavedConsoles *Saved);

// TRUE while the input comes from a " <a " file; read by the console input adapter.
BOOLEAN IsAsciiInputRedirected();
