// The script engine: a script file read whole into lines, then run line by line through the
// command-line processor, with the script on the script stack so that script-flow commands can
// move its current line.
#pragma once

#include "uefi/protocol/Shell.h"

// Runs the script file Name (a full path) with CommandLine as its words ("%0" to "%9"). The
// shell parameters' vector is the script's while it runs. EFI_INVALID_PARAMETER when Name is no
// file; an open or read error of the file; EFI_OUT_OF_RESOURCES; else EFI_SUCCESS (a failing
// line was reported by the processor and ended the script).
EFI_STATUS RunScriptByName(const CHAR16 *Name, const CHAR16 *CommandLine,
                           EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);

// Runs the open script file Handle under Name, its words taken from Parameters' vector.
EFI_STATUS RunScriptLines(SHELL_FILE_HANDLE Handle, const CHAR16 *Name,
                          EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);
