// The shell support library as a whole: everything a command handler uses to reach the shell.
#pragma once

#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/PathSearch.h"
#include "shell/core/support/lib/Prompts.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFileLists.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/core/support/lib/TextFileLines.h"
