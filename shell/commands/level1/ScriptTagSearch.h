// The search for a script's matching block tag or label that goto, if, else, endif, for and
// endfor share: nested opening and closing tags counted, words compared without case.
//
// A loop runs the same searches from the same lines on every pass, and their answer depends only
// on the script's line texts, which stay as they were read while the script runs. So the line a
// search found is remembered in the data pointer of the line it started from (a TagMemo, freed
// with the script's lines); a line whose data pointer holds a loop state remembers nothing.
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
// current line as above). A line that IsTagWord finds unreadable neither matches nor counts.
BOOLEAN MatchScriptTagLine(ListStepper Step, const CHAR16 *ClosingTag, const CHAR16 *OpeningTag,
                           const CHAR16 *Label, RunningScript *Script, BOOLEAN MovePast,
                           BOOLEAN DryRun, ListLink *Line, UINTN *Depth);

// The tag searches of the block commands, each a fixed direction and pair of tags; SkipToElse is
// the false if's own search for its else or endif (IfCommands.cpp).
enum class BlockSearch : UINT32 {
  IfToEndif,   // forward, "if" opening, "endif" closing
  EndifToIf,   // backward, "endif" opening, "if" closing
  ElseToIf,    // backward, "else" opening, "if" closing
  EndforToFor, // backward, "endfor" opening, "for" closing
  SkipToElse,
  Count,
};

// SeekScriptTag for Search (no label, no wrap; not SkipToElse), answered from the current line's
// memo when it ran before. TRUE when found; FALSE for a NULL Script.
BOOLEAN SeekBlockTag(BlockSearch Search, RunningScript *Script, BOOLEAN MovePast, BOOLEAN DryRun);

// The line the tag search (no label, no wrap) finds from the current line, which stays as it
// is; NULL when none does.
ScriptLine *FindMatchingTagLine(ListStepper Step, const CHAR16 *ClosingTag,
                                const CHAR16 *OpeningTag, RunningScript *Script);

// The goto search for Label (forward, wrapping, "for" and "endfor" counted), remembered for the
// last label the current line looked for; on a match the label line becomes the current line.
BOOLEAN SeekLabel(const CHAR16 *Label, RunningScript *Script);

// The line Search found from From before; NULL when it has not run from there.
ScriptLine *RecallMatchedLine(const ScriptLine *From, BlockSearch Search);

// Records Matched as what Search finds from From (nothing when From's data pointer is taken or
// memory runs out: the search then runs again next time).
void RememberMatchedLine(ScriptLine *From, BlockSearch Search, ScriptLine *Matched);

// Frees Line's memo (when it has one) so that its data pointer can take a loop state.
void ForgetMatchedLines(ScriptLine *Line);

// The first word of a line's text, as the tag searches compare it.
struct TagWord {
  const CHAR16 *Text;
  UINTN Length;
};
TagWord ReadTagWord(const ScriptLine *Line);

// Whether Word is Keyword without case. A line longer than any string may be (from its word on),
// or whose word needed a copy for the collation that memory refused, counts as no word at all:
// FALSE with *Unreadable set.
BOOLEAN IsTagWord(const TagWord &Word, const CHAR16 *Keyword, BOOLEAN *Unreadable);
