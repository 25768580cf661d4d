// The argument walk of the listing commands (type, touch): every positional argument is a file
// pattern whose files are opened and handled one by one.
#pragma once

#include "shell/commands/level3/Level3Commands.h"
#include "uefi/protocol/Shell.h"

struct FileArgumentWalk {
  const CHAR16 *Command;
  UINT64 OpenMode;
  // Printed with the command and the argument when a pattern cannot be opened at all.
  UINTN PatternFailureMessage;
  // Handles one opened file; SHELL_SUCCESS or the failure that becomes the result.
  SHELL_STATUS (*HandleFile)(const EFI_SHELL_FILE_INFO *File, const VOID *Context);
  const VOID *Context;
};

// Opens the files of each positional argument from 1 on and handles them. A pattern that
// cannot be opened ends the walk with SHELL_NOT_FOUND; one that matches nothing is reported and
// the next follows; a file whose open failed is reported with SHELL_NOT_FOUND. Once the result
// is a failure, later arguments are only opened and closed. Ctrl-C gives SHELL_ABORTED.
SHELL_STATUS WalkFileArguments(const CommandArguments &Arguments, const FileArgumentWalk &Walk);
