// The search for a script's matching block tag or label that goto, if, else, endif, for and
// endfor share: nested opening and closing tags counted, words compared without case.
#pragma once

#include "commonlib/memory/List.h"
#include "shell/core/registry/RunningScript.h"

using ListStepper = ListLink *(*)(const ListLink *Head, const ListLink *Node);

// Walks Script's lines with Step (StepListForward or StepListBackward) from the line after the
// current one, counting OpeningTag and ClosingTag first words, until the depth returns to 0 on a
// line (whose first word must also be Label when one is given; a label search starts at depth 0,
// a tag search at 1). With Wrap the search goes on from the first line up to the current one. On
// a match the current line becomes that line, or the one after it with MovePast, unless DryRun.
// TRUE when found; FALSE for a NULL Script.
BOOLEAN SeekScriptTag(ListStepper Step, const CHAR16 *ClosingTag, const CHAR16 *OpeningTag,
                      const CHAR16 *Label, RunningScript *Script, BOOLEAN MovePast, BOOLEAN DryRun,
                      BOOLEAN Wrap);

// One line of the search: adjusts *Depth by Line's first word and reports a match (moving the
// current line as above). A line whose text cannot be copied does not match.
BOOLEAN MatchScriptTagLine(ListStepper Step, const CHAR16 *ClosingTag, const CHAR16 *OpeningTag,
                           const CHAR16 *Label, RunningScript *Script, BOOLEAN MovePast,
                           BOOLEAN DryRun, ListLink *Line, UINTN *Depth);
