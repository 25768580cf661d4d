// The script tag and label search, and the memo of the lines it found.
#include "shell/commands/level1/ScriptTagSearch.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/strings/StringLimits.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level1/Level1Commands.h"

namespace {

// Finds the line that balances a block tag, or carries a label, by walking the script's lines from
// the current one while a depth counter follows the nesting. FindTagLine does the walk,
// MatchScriptTagLine judges one line, and the Seek functions make the result current. SeekBlockTag
// and SeekLabel ask a memo on the starting line first and store a new answer there. The memo
// shares the line's Data pointer with loop states, so this signature tells them apart, and
// ForgetMatchedLines has to run before a loop state takes the pointer.
inline constexpr UINT32 TagMemoSignature = 0x4d47544c; // "LTGM"

// What the searches found from one line; the text area after the record holds the label that
// LabelLine answers (empty when none).
struct TagMemo {
  UINT32 Signature;
  // Indexed by BlockSearch. NULL stands for no answer yet; a search that failed is not recorded
  // and runs again.
  ScriptLine *Matched[static_cast<UINTN>(BlockSearch::Count)];
  ScriptLine *LabelLine;
  CHAR16 *Label() { return reinterpret_cast<CHAR16 *>(this + 1); }
};

// OpeningTag raises the depth and ClosingTag lowers it in the direction of Step, so on a backward
// walk if and endif swap roles.
struct BlockTags {
  ListStepper Step;
  const CHAR16 *ClosingTag;
  const CHAR16 *OpeningTag;
};
// SeekBlockTag indexes this by the enum value, so the rows keep the order of BlockSearch.
constexpr BlockTags BlockSearchTags[] = {
    {StepListForward, u"endif", u"if"},
    {StepListBackward, u"if", u"endif"},
    {StepListBackward, u"if", u"else"},
    {StepListBackward, u"for", u"endfor"},
};
static_assert(sizeof(BlockSearchTags) / sizeof(BlockSearchTags[0]) ==
                  static_cast<UINTN>(BlockSearch::SkipToElse),
              "a row per tag search");

ScriptLine *LineOf(ListLink *Link) {
  return ListRecord<ScriptLine, &ScriptLine::Link>(Link);
}

// Line's memo; NULL when it has none or its data pointer holds something else (a loop state).
TagMemo *MemoOf(const ScriptLine *Line) {
  auto *Memo = static_cast<TagMemo *>(Line->Data);
  return Memo != nullptr && Memo->Signature == TagMemoSignature ? Memo : nullptr;
}

// A new memo for Line holding Label and what Old (when given) held; it replaces Old. NULL when
// the data pointer is taken or memory runs out.
TagMemo *NewMemo(ScriptLine *Line, TagMemo *Old, const CHAR16 *Label) {
  // Data without a memo holds a loop state here, which must not be overwritten.
  if (Line->Data != nullptr && Old == nullptr) {
    return nullptr;
  }
  UINTN LabelBytes = Label != nullptr ? MeasureWideString(Label) : sizeof(CHAR16);
  // Zeroed memory gives NULL matches and, without a label, an empty string in the one reserved
  // character.
  auto *Memo = static_cast<TagMemo *>(ObtainZeroedPool(sizeof(TagMemo) + LabelBytes));
  if (Memo == nullptr) {
    return nullptr;
  }
  if (Old != nullptr) {
    // Carries the block matches over but not the label text; LabelLine is cleared because it
    // belonged to the old label. When the allocation above fails, Old is untouched and stays
    // attached to the line.
    MoveBytes(Memo, Old, sizeof(TagMemo));
    Memo->LabelLine = nullptr;
    ReleasePool(Old);
  }
  Memo->Signature = TagMemoSignature;
  if (Label != nullptr) {
    MoveBytes(Memo->Label(), Label, LabelBytes);
  }
  Line->Data = Memo;
  return Memo;
}

// The line a search for the tags (and Label) finds from the current line; NULL when none does.
ListLink *FindTagLine(ListStepper Step, const CHAR16 *ClosingTag, const CHAR16 *OpeningTag,
                      const CHAR16 *Label, RunningScript *Script, BOOLEAN Wrap) {
  // A tag search starts inside one open block, the current line's own; a label search starts with
  // none open.
  UINTN Depth = Label == nullptr ? 1 : 0;
  ListLink *Start = &Script->CurrentLine->Link;
  for (ListLink *Line = Step(&Script->Lines, Start); Line != &Script->Lines;
       Line = Step(&Script->Lines, Line)) {
    // The TRUE is DryRun: the current line stays put during the walk, and callers that want a move
    // make it themselves.
    if (MatchScriptTagLine(Step, ClosingTag, OpeningTag, Label, Script, FALSE, TRUE, Line,
                           &Depth)) {
      return Line;
    }
  }
  if (Wrap) {
    // Starts at the first line, which fits a forward Step, and carries the depth over from the
    // first pass. The current line itself is not tested.
    for (ListLink *Line = Script->Lines.Next; Line != Start; Line = Step(&Script->Lines, Line)) {
      if (MatchScriptTagLine(Step, ClosingTag, OpeningTag, Label, Script, FALSE, TRUE, Line,
                             &Depth)) {
        return Line;
      }
    }
  }
  return nullptr;
}

// Makes Matched (or the line after it, with MovePast) the current line unless DryRun.
void MoveToMatch(ListStepper Step, RunningScript *Script, ListLink *Matched, BOOLEAN MovePast,
                 BOOLEAN DryRun) {
  if (!DryRun) {
    Script->CurrentLine = LineOf(MovePast ? Step(&Script->Lines, Matched) : Matched);
  }
}

} // namespace

TagWord ReadTagWord(const ScriptLine *Line) {
  TagWord Word = {};
  Word.Text = FindFirstWord(Line->Text, &Word.Length);
  return Word;
}

BOOLEAN IsTagWord(const TagWord &Word, const CHAR16 *Keyword, BOOLEAN *Unreadable) {
  BOOLEAN CopyFailed = FALSE;
  if (!MatchesWithoutCase(Word.Text, Word.Length, Keyword, &CopyFailed)) {
    *Unreadable = *Unreadable || CopyFailed;
    return FALSE;
  }
  // A text no string may hold counts as unreadable, as a copy of it would fail; only a matching
  // word needs the count.
  if (CountWideCharsBounded(Word.Text, MaxWideStringLength) >= MaxWideStringLength) {
    *Unreadable = TRUE;
    return FALSE;
  }
  return TRUE;
}

// With if and endif as opening and closing tags and *Depth at 1, the first words if, endif, endif
// take it to 2, 1 and 0, and the third line matches.
BOOLEAN MatchScriptTagLine(ListStepper Step, const CHAR16 *ClosingTag, const CHAR16 *OpeningTag,
                           const CHAR16 *Label, RunningScript *Script, BOOLEAN MovePast,
                           BOOLEAN DryRun, ListLink *Line, UINTN *Depth) {
  TagWord Word = ReadTagWord(LineOf(Line));
  BOOLEAN Unreadable = FALSE;
  if (IsTagWord(Word, OpeningTag, &Unreadable)) {
    ++*Depth;
  } else if (!Unreadable && *Depth != 0 && IsTagWord(Word, ClosingTag, &Unreadable)) {
    // The test for 0 above keeps the unsigned depth from wrapping: a label search begun inside a
    // loop meets that loop's endfor at depth 0 and ignores it.
    --*Depth;
  }
  if (Unreadable || *Depth != 0 || (Label != nullptr && !IsTagWord(Word, Label, &Unreadable))) {
    return FALSE;
  }
  MoveToMatch(Step, Script, Line, MovePast, DryRun);
  return TRUE;
}

BOOLEAN SeekScriptTag(ListStepper Step, const CHAR16 *ClosingTag, const CHAR16 *OpeningTag,
                      const CHAR16 *Label, RunningScript *Script, BOOLEAN MovePast, BOOLEAN DryRun,
                      BOOLEAN Wrap) {
  if (Script == nullptr) {
    return FALSE;
  }
  ListLink *Matched = FindTagLine(Step, ClosingTag, OpeningTag, Label, Script, Wrap);
  if (Matched == nullptr) {
    return FALSE;
  }
  MoveToMatch(Step, Script, Matched, MovePast, DryRun);
  return TRUE;
}

ScriptLine *RecallMatchedLine(const ScriptLine *From, BlockSearch Search) {
  TagMemo *Memo = MemoOf(From);
  return Memo != nullptr ? Memo->Matched[static_cast<UINTN>(Search)] : nullptr;
}

void RememberMatchedLine(ScriptLine *From, BlockSearch Search, ScriptLine *Matched) {
  TagMemo *Memo = MemoOf(From);
  if (Memo == nullptr) {
    Memo = NewMemo(From, nullptr, nullptr);
  }
  if (Memo != nullptr) {
    Memo->Matched[static_cast<UINTN>(Search)] = Matched;
  }
}

BOOLEAN SeekBlockTag(BlockSearch Search, RunningScript *Script, BOOLEAN MovePast, BOOLEAN DryRun) {
  if (Script == nullptr) {
    return FALSE;
  }
  // Search has to lie below SkipToElse, which has no row.
  const BlockTags &Tags = BlockSearchTags[static_cast<UINTN>(Search)];
  ScriptLine *From = Script->CurrentLine;
  ScriptLine *Matched = RecallMatchedLine(From, Search);
  if (Matched == nullptr) {
    ListLink *Found =
        FindTagLine(Tags.Step, Tags.ClosingTag, Tags.OpeningTag, nullptr, Script, FALSE);
    if (Found == nullptr) {
      return FALSE;
    }
    Matched = LineOf(Found);
    RememberMatchedLine(From, Search, Matched);
  }
  // The memo holds the matching line itself, so one answer serves calls with and without MovePast.
  MoveToMatch(Tags.Step, Script, &Matched->Link, MovePast, DryRun);
  return TRUE;
}

ScriptLine *FindMatchingTagLine(ListStepper Step, const CHAR16 *ClosingTag,
                                const CHAR16 *OpeningTag, RunningScript *Script) {
  ListLink *Found = FindTagLine(Step, ClosingTag, OpeningTag, nullptr, Script, FALSE);
  return Found != nullptr ? LineOf(Found) : nullptr;
}

void ForgetMatchedLines(ScriptLine *Line) {
  if (TagMemo *Memo = MemoOf(Line)) {
    ReleasePool(Memo);
    Line->Data = nullptr;
  }
}

BOOLEAN SeekLabel(const CHAR16 *Label, RunningScript *Script) {
  if (Script == nullptr) {
    return FALSE;
  }
  ScriptLine *From = Script->CurrentLine;
  TagMemo *Memo = MemoOf(From);
  if (Memo != nullptr && Memo->LabelLine != nullptr && CompareWide(Memo->Label(), Label) == 0) {
    Script->CurrentLine = Memo->LabelLine;
    return TRUE;
  }
  ListLink *Found = FindTagLine(StepListForward, u"endfor", u"for", Label, Script, TRUE);
  if (Found == nullptr) {
    return FALSE;
  }
  // A memo made by a block search has an empty label; its replacement keeps the matches. Without
  // memory the line found is still used, just not remembered.
  if (Memo == nullptr || CompareWide(Memo->Label(), Label) != 0) {
    Memo = NewMemo(From, Memo, Label);
  }
  if (Memo != nullptr) {
    Memo->LabelLine = LineOf(Found);
  }
  Script->CurrentLine = LineOf(Found);
  return TRUE;
}
