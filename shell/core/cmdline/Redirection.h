// Standard-stream redirection around one command: the shell parameters' streams and the system
// table's consoles pointed at files, variables or the NUL file, and put back afterwards.
#pragma once

#include "shell/core/cmdline/Pipeline.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/Shell.h"

// The redirections of one command line, undone when the scope ends: the streams and consoles as
// they were are kept from construction to destruction, and the destructor closes what Apply
// opened (never a pipe stage's file) and puts every stream and console back.
class StreamRedirection {
public:
  // Parameters: the shell parameters whose streams are redirected (NULL: Apply refuses and the
  // destructor does nothing). Stage: the innermost pipe stage running now, NULL outside a pipe;
  // its files stand in for standard input and output.
  StreamRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, const PipeStage *Stage);
  ~StreamRedirection();
  StreamRedirection(const StreamRedirection &) = delete;
  StreamRedirection &operator=(const StreamRedirection &) = delete;

  // Cuts the redirections off Line (may be NULL) in place, opens their targets and points the
  // streams at them; inside a pipe the stage's files come first. EFI_NOT_FOUND for a repeated
  // operator, EFI_INVALID_PARAMETER for a refused redirection or NULL parameters, or the open
  // failure; each is reported. Whatever it returns, the destructor undoes what was done.
  EFI_STATUS Apply(CHAR16 *Line);

private:
  // TRUE when the system table's consoles are no longer those recorded at construction (its
  // CRC then has to be computed again).
  BOOLEAN ConsolesChanged() const;

  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters;
  const PipeStage *Stage;
  SHELL_FILE_HANDLE OldStdIn;
  SHELL_FILE_HANDLE OldStdOut;
  SHELL_FILE_HANDLE OldStdErr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *OldConIn;
  EFI_HANDLE OldConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OldConOut;
  EFI_HANDLE OldConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OldStdErrConsole;
  EFI_HANDLE OldStandardErrorHandle;
};
