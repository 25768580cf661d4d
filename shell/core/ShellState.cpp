// The shell's one state record.
#include "shell/core/ShellState.h"

ShellState CurrentShellState;
