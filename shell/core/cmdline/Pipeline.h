// Pipes: the left command of a "|" writes a memory file that the right command reads.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/protocol/SimpleFileSystem.h"

struct PipeStage {
  ListLink Link;
  EFI_FILE_PROTOCOL *SplitStdOut; // what the left command writes; NULL once it has run
  EFI_FILE_PROTOCOL *SplitStdIn;  // what this stage's commands read; NULL for none
};

// The stages of the pipes running now, innermost first.
ListLink *GetPipeStageList();
// The innermost stage, NULL outside a pipe.
PipeStage *FrontPipeStage();
// Unlinks and frees stages left over (the shell's clean-up).
void FreePipeStages();

// Runs a line that holds a pipe character inside Enclosing (the pipe stage the line runs in, NULL
// outside a pipe), whose input feeds the first command; every part is classified first, and an
// unknown command stops the pipeline before anything runs. A failing pipe prints the pipe
// message.
EFI_STATUS RunPipeline(CHAR16 *Line, const PipeStage *Enclosing);

// Runs the two sides of the first pipe character of Line, the left one reading Input (or the
// usual input when NULL).
EFI_STATUS RunPipe(const CHAR16 *Line, EFI_FILE_PROTOCOL *Input);
