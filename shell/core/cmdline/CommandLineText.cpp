// Text steps of the command-line processor that need no shell service: comments, escapes,
// pipe characters, variable references and the script-flow command names.
#include "shell/core/cmdline/CommandLineText.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/strings/CharClass.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/cmdline/RedirectionScan.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

BOOLEAN IsEscaped(const CHAR16 *Start, const CHAR16 *At) {
  return At > Start && At[-1] == u'^';
}

// The first Char at or after From that does not follow a "^"; NULL when none.
CHAR16 *FindUnescapedChar(CHAR16 *Start, CHAR16 *From, CHAR16 Char) {
  for (CHAR16 *P = From; *P != 0; ++P) {
    if (*P == Char && !IsEscaped(Start, P)) {
      return P;
    }
  }
  return nullptr;
}

BOOLEAN IsNameStart(CHAR16 C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || C == u'_';
}

void DeleteChars(CHAR16 *At, UINTN Count) {
  UINTN Rest = CountWideChars(At + Count) + 1;
  MoveBytes(At, At + Count, Rest * sizeof(CHAR16));
}

} // namespace

CHAR16 *FindUnescapedText(CHAR16 *Text, const CHAR16 *Pattern) {
  for (CHAR16 *P = FindWideSubstring(Text, Pattern); P != nullptr;
       P = FindWideSubstring(P + 1, Pattern)) {
    if (!IsEscaped(Text, P)) {
      return P;
    }
  }
  return nullptr;
}

BOOLEAN CutLineComment(CHAR16 *Text) {
  // A line without a '#' (most lines) has no comment: a walk of its own tells.
  const CHAR16 *Hash = Text;
  while (*Hash != 0 && *Hash != u'#') {
    ++Hash;
  }
  if (*Hash == 0) {
    return FALSE;
  }
  for (CHAR16 *P = Text; *P != 0; ++P) {
    if (P[0] == u'^' && P[1] == u'#') {
      ++P;
      continue;
    }
    if (*P == u'#') {
      *P = 0;
      return TRUE;
    }
  }
  return FALSE;
}

void DropCaretsBeforeHash(CHAR16 *Text) {
  for (CHAR16 *P = Text; *P != 0; ++P) {
    if (P[0] == u'^' && P[1] == u'#') {
      DeleteChars(P, 1);
    }
  }
}

CHAR16 *FindPipeCharacter(CHAR16 *Text) {
  // A line without a '|' (most lines) has none to find: a walk of its own tells.
  const CHAR16 *Bar = Text;
  while (*Bar != 0 && *Bar != u'|') {
    ++Bar;
  }
  if (*Bar == 0) {
    return nullptr;
  }
  BOOLEAN Quoted = FALSE;
  CHAR16 *OpenQuote = nullptr;
  for (CHAR16 *P = Text; *P != 0; ++P) {
    if (*P == u'^' && P[1] != 0) {
      ++P;
      continue;
    }
    if (*P == u'"') {
      Quoted = !Quoted;
      OpenQuote = Quoted ? P : nullptr;
      continue;
    }
    if (*P == u'|' && !Quoted) {
      return P;
    }
  }
  // An opening quote without a closing one hides nothing after it.
  return OpenQuote != nullptr ? FindPipeCharacter(OpenQuote + 1) : nullptr;
}

BOOLEAN IsVariableNameText(const CHAR16 *Text, UINTN Length) {
  if (Length == 0 || !IsNameStart(Text[0])) {
    return FALSE;
  }
  for (UINTN Index = 1; Index < Length; ++Index) {
    if (!IsNameStart(Text[Index]) && !IsDigitChar(Text[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

void RemoveUnsetVariables(CHAR16 *Line) {
  CHAR16 *P = Line;
  for (;;) {
    CHAR16 *Q1 = FindUnescapedChar(Line, P, u'"');
    CHAR16 *C1 = FindUnescapedChar(Line, P, u'%');
    CHAR16 *C2 = C1 != nullptr ? FindUnescapedChar(Line, C1 + 1, u'%') : nullptr;
    if (C1 == nullptr || C2 == nullptr) {
      return;
    }
    if (Q1 != nullptr && Q1 < C1) {
      CHAR16 *Q2 = FindUnescapedChar(Line, Q1 + 1, u'"');
      if (Q2 == nullptr) {
        return; // the rest of the line is quoted
      }
      P = Q2 < C1 ? Q2 + 1 : C1;
      continue;
    }
    if (Q1 == nullptr || Q1 > C2) {
      if (IsVariableNameText(C1 + 1, UINTN(C2 - C1 - 1))) {
        DeleteChars(C1, UINTN(C2 - C1) + 1);
      } else {
        P = C2 + 1;
      }
      continue;
    }
    P = Q1;
  }
}

void ResolveEscapedPercents(CHAR16 *Line) {
  for (CHAR16 *P = Line; *P != 0; ++P) {
    if (P[0] == u'^' && P[1] == u'%' && !IsEscaped(Line, P)) {
      DeleteChars(P, 1);
    }
  }
}

CHAR16 *ReplaceText(const CHAR16 *Text, const CHAR16 *Pattern, const CHAR16 *Value,
                    BOOLEAN SkipEscaped) {
  UINTN Size = MeasureWideString(Text);
  UINTN PatternLength = CountWideChars(Pattern);
  if (*Text == 0 || PatternLength == 0) {
    return static_cast<CHAR16 *>(DuplicateIntoPool(Size, Text));
  }
  // Room for every occurrence replaced.
  UINTN Grow = CountWideChars(Value) > PatternLength ? CountWideChars(Value) - PatternLength : 0;
  for (const CHAR16 *P = FindWideSubstring(Text, Pattern); P != nullptr;
       P = FindWideSubstring(P + PatternLength, Pattern)) {
    Size += Grow * sizeof(CHAR16);
  }
  auto *Result = static_cast<CHAR16 *>(ObtainPool(Size));
  if (Result == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(ReplaceInString(Text, Result, Size, Pattern, Value, SkipEscaped, FALSE))) {
    ReleasePool(Result);
    return nullptr;
  }
  return Result;
}

BOOLEAN IsScriptFlowCommand(const CHAR16 *Name) {
  struct FlowName {
    const CHAR16 *Text;
    UINTN Length;
  };
  constexpr FlowName FlowCommands[] = {{u"for", 3},  {u"endfor", 6}, {u"if", 2},
                                       {u"else", 4}, {u"endif", 5},  {u"goto", 4}};
  if (Name == nullptr) {
    return FALSE;
  }
  // Names that differ only in case are as long: only a name of the same length needs the
  // collation, and one written as listed needs none.
  UINTN Length = 0;
  while (Length < 7 && Name[Length] != 0) {
    ++Length;
  }
  for (const FlowName &Flow : FlowCommands) {
    if (Flow.Length == Length &&
        (CompareWide(Name, Flow.Text) == 0 || SameNameNoCase(Name, Flow.Text))) {
      return TRUE;
    }
  }
  return FALSE;
}
