// The command-line processor: one line of text from the prompt, a script, the shell's own command
// line or Execute, turned into the run of a command, a script, an image or a mapping change.
#pragma once

#include "uefi/protocol/Shell.h"

struct PipeStage;

enum class CommandKind : UINT8 {
  BuiltIn = 0,       // registered or dynamic command
  Script = 1,        // a file ending in ".NSH"
  File = 2,          // any other file, run as an image
  MappingChange = 3, // such as "fs0:"
  Unknown = 4,
};

// Runs Line (not changed). *ExitStatus, when given, gets the command's result: 0 or the shell
// status with bit 63 for a command, the full status for an image. Unknown commands and ordinary
// command failures give EFI_SUCCESS; failed redirections, image starts, mapping changes, pipes
// and script-flow commands give their error.
// A line from outside the processor (the prompt, a script, Execute) runs inside the innermost
// pipe stage running now.
EFI_STATUS RunCommandLine(const CHAR16 *Line, EFI_STATUS *ExitStatus);
// The same inside Stage (NULL: outside any pipe), whose files stand in for standard input and
// output.
EFI_STATUS RunCommandLineInStage(const CHAR16 *Line, EFI_STATUS *ExitStatus,
                                 const PipeStage *Stage);

CommandKind ClassifyCommand(const CHAR16 *Word);

// Stores "0x%Lx" of Code in "debuglasterror" and then in "lasterror".
EFI_STATUS StoreLastError(UINT32 Code);
// The same for all 64 bits of a code (the exit code of a script).
EFI_STATUS StoreLastErrorCode(UINT64 Code);

// Runs a registered command with its own argument vector in the shell parameters.
EFI_STATUS RunBuiltInCommand(const CHAR16 *Line, const CHAR16 *Word,
                             EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *ExitStatus);

// Applies the line's redirections (inside Stage, NULL outside a pipe), runs it by its kind and
// undoes them; reports a failure. Line loses its redirections in place.
EFI_STATUS RunWithRedirection(CommandKind Kind, CHAR16 *Line, const CHAR16 *Word,
                              EFI_STATUS *ExitStatus, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                              const PipeStage *Stage);

EFI_STATUS DispatchByKind(CommandKind Kind, const CHAR16 *Line, const CHAR16 *Word,
                          EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *ExitStatus);

// Makes Text ("fs0:") the current mapping; reports a refusal.
EFI_STATUS ChangeCurrentMapping(const CHAR16 *Text);
