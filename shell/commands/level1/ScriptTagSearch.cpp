// The script tag and label search.
#include "shell/commands/level1/ScriptTagSearch.h"

#include "commonlib/pool/PoolPointer.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/core/registry/Collation.h"

BOOLEAN MatchScriptTagLine(ListStepper Step, const CHAR16 *ClosingTag, const CHAR16 *OpeningTag,
                           const CHAR16 *Label, RunningScript *Script, BOOLEAN MovePast,
                           BOOLEAN DryRun, ListLink *Line, UINTN *Depth) {
  ScriptLine *Record = ListRecord<ScriptLine, &ScriptLine::Link>(Line);
  PoolPointer<CHAR16> Word(CopyFirstWord(Record->Text));
  if (!Word) {
    return FALSE;
  }
  if (StriColl(Word.Get(), OpeningTag) == 0) {
    ++*Depth;
  } else if (StriColl(Word.Get(), ClosingTag) == 0 && *Depth != 0) {
    --*Depth;
  }
  if (*Depth != 0 || (Label != nullptr && StriColl(Word.Get(), Label) != 0)) {
    return FALSE;
  }
  if (!DryRun) {
    ListLink *Target = MovePast ? Step(&Script->Lines, Line) : Line;
    Script->CurrentLine = ListRecord<ScriptLine, &ScriptLine::Link>(Target);
  }
  return TRUE;
}

BOOLEAN SeekScriptTag(ListStepper Step, const CHAR16 *ClosingTag, const CHAR16 *OpeningTag,
                      const CHAR16 *Label, RunningScript *Script, BOOLEAN MovePast, BOOLEAN DryRun,
                      BOOLEAN Wrap) {
  if (Script == nullptr) {
    return FALSE;
  }
  UINTN Depth = Label == nullptr ? 1 : 0;
  BOOLEAN Found = FALSE;
  ListLink *Start = &Script->CurrentLine->Link;
  for (ListLink *Line = Step(&Script->Lines, Start); Line != &Script->Lines && !Found;
       Line = Step(&Script->Lines, Line)) {
    Found = MatchScriptTagLine(Step, ClosingTag, OpeningTag, Label, Script, MovePast, DryRun, Line,
                               &Depth);
  }
  if (!Found && Wrap) {
    for (ListLink *Line = Script->Lines.Next; Line != Start && !Found;
         Line = Step(&Script->Lines, Line)) {
      Found = MatchScriptTagLine(Step, ClosingTag, OpeningTag, Label, Script, MovePast, DryRun,
                                 Line, &Depth);
    }
  }
  return Found;
}
