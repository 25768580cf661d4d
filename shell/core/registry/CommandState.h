// Shell-wide command state shared by the command sets and the script engine: the echo switch,
// the exit request, the script stack and the paths of files opened through the shell.
#pragma once

#include "shell/core/registry/RunningScript.h"
#include "uefi/protocol/Shell.h"

BOOLEAN GetEchoState();
void SetEchoState(BOOLEAN Echo);

// Stores ExitCode and flips the exit request. A request that becomes active takes ScriptOnly; a
// request cancelled by a second call clears the script-only flag.
void ToggleExitRequest(BOOLEAN ScriptOnly, UINT64 ExitCode);
BOOLEAN IsExitRequested();
UINT64 GetExitCode();
BOOLEAN IsExitScriptOnly();

// The innermost running script; NULL when none runs.
RunningScript *PeekScriptStack();

// Pushes Script (NULL when the stack node cannot be allocated), or with NULL pops the innermost
// script and frees it. Returns the new innermost script.
RunningScript *PushOrPopScript(RunningScript *Script);

// Frees the script's arguments, lines (text and data), local variables, name and record; NULL is
// ignored.
void FreeRunningScript(RunningScript *Script);

// Records Path (copied) as the path Handle was opened under and returns Handle; a NULL Path
// records nothing. NULL when memory runs out.
SHELL_FILE_HANDLE RememberFilePath(SHELL_FILE_HANDLE Handle, const CHAR16 *Path);

// The path recorded for Handle (owned by the record), NULL when there is none.
const CHAR16 *GetRememberedFilePath(SHELL_FILE_HANDLE Handle);

// Drops Handle's first record; FALSE when there is none.
BOOLEAN ForgetFilePath(SHELL_FILE_HANDLE Handle);

// A shell file handle is a file protocol pointer.
inline EFI_FILE_PROTOCOL *FileHandleAsFileProtocol(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL *>(Handle);
}

// Start and end of the state, run by the registry's constructor and destructor.
void ResetCommandState();
void FreeCommandState();
