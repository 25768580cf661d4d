// Shell variables, current directories, full paths, page break and the execution break, reached
// through the bound shell (or the older environment).
#pragma once

#include "uefi/Base.h"

// The value of a shell variable, owned by the shell (it lives until the command line ends); NULL
// when unset or without a shell.
const CHAR16 *GetShellVariable(const CHAR16 *Name);
// Sets a shell variable; EFI_UNSUPPORTED without the shell protocol.
EFI_STATUS SetShellVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
// The current directory of Map (NULL: of the current mapping), owned by the shell; NULL with no
// shell.
const CHAR16 *GetMapCurrentDirectory(const CHAR16 *Map);
// Path completed with the current directory (of its mapping when it names one) and normalised,
// as a new pool string the caller frees; a copy of Path when there is no current directory; NULL
// for a NULL Path or out of memory.
CHAR16 *MakeFullPath(const CHAR16 *Path);
// Switches the shell's page break on or off.
VOID SetPageBreakViaShell(BOOLEAN On);
// TRUE when Ctrl-C was pressed since the last check (checking consumes it); FALSE with no shell.
BOOLEAN IsExecutionBreakRequested();
