// The shell's main routine: start-up in a fixed order, the start-up script or the file named on
// the shell's command line, the prompt loop, and take-down in reverse.
#pragma once

#include "uefi/protocol/Shell.h"

// Countdown seconds when "-delay" gives none, and screens the scroll-back console keeps.
inline constexpr UINT32 DefaultStartupDelay = 5;
inline constexpr UINT64 ScrollbackScreenCount = 3;

// Runs the shell with the image handle and system table already captured. The result is the
// exit code when an exit was requested, else the last status (a start-up failure's error).
EFI_STATUS RunShell();

// Reads the shell's own arguments into the start-up flags, the delay, the file name and its
// options. EFI_INVALID_PARAMETER (reported) for an unknown option, EFI_OUT_OF_RESOURCES, or the
// collation's absence.
EFI_STATUS ParseShellOptions();

// One prompt, one line read from standard input, one command line run.
EFI_STATUS PromptAndRun();
