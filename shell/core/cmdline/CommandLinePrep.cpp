// Preparation of a command line before it is classified: comments cut, the leading alias
// substituted, variables expanded and a "-?" argument turned into a call of help.
#include "shell/core/cmdline/CommandLinePrep.h"
#include "shell/core/parameters/ArgumentSplit.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ShortTextCopy.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/cmdline/CommandLineText.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

// The caller's buffer a line is being prepared in (PrepareCommandLineInto), NULL otherwise: a step
// that gives the line anew frees the old one unless it is this.
const CHAR16 *BorrowedLine = nullptr;

void ReleaseLine(CHAR16 *Text) {
  if (Text != BorrowedLine) {
    ReleasePool(Text);
  }
}

// A pool string of the texts one after the other. NULL when out of memory.
CHAR16 *JoinTexts(const CHAR16 *A, UINTN ALength, const CHAR16 *B, const CHAR16 *C) {
  UINTN BLength = CountWideChars(B);
  UINTN CLength = CountWideChars(C);
  auto *Result =
      static_cast<CHAR16 *>(ObtainPool((ALength + BLength + CLength + 1) * sizeof(CHAR16)));
  if (Result == nullptr) {
    return nullptr;
  }
  MoveBytes(Result, A, ALength * sizeof(CHAR16));
  MoveBytes(Result + ALength, B, BLength * sizeof(CHAR16));
  MoveBytes(Result + ALength + BLength, C, (CLength + 1) * sizeof(CHAR16));
  return Result;
}

// Replaces in place every Pattern of Text that does not follow a "^" by Value, as
// ReplaceInString does, when the result fits Capacity characters (the NUL included); FALSE
// (Text as it was) when it does not, or when it has more occurrences than are noted here.
BOOLEAN ReplaceWithin(CHAR16 *Text, const CHAR16 *Pattern, const CHAR16 *Value, UINTN Capacity) {
  constexpr UINTN MaxPlaces = 16;
  UINTN Places[MaxPlaces];
  UINTN Count = 0;
  UINTN PatternChars = CountWideChars(Pattern);
  UINTN Length = 0;
  for (;;) {
    while (Text[Length] != 0 && Text[Length] != Pattern[0]) {
      ++Length;
    }
    if (Text[Length] == 0) {
      break;
    }
    if ((Length == 0 || Text[Length - 1] != u'^') &&
        CompareWideCount(Text + Length, Pattern, PatternChars) == 0) {
      if (Count == MaxPlaces) {
        return FALSE;
      }
      Places[Count++] = Length;
      Length += PatternChars;
    } else {
      ++Length;
    }
  }
  UINTN ValueChars = CountWideChars(Value);
  if (Length - Count * PatternChars + Count * ValueChars + 1 > Capacity) {
    return FALSE;
  }
  if (ValueChars > PatternChars) {
    // Growing: the pieces move right, the last first, each once.
    UINTN Grow = ValueChars - PatternChars;
    UINTN End = Length + 1;
    for (UINTN K = Count; K-- > 0;) {
      UINTN From = Places[K] + PatternChars;
      MoveBytes(Text + From + (K + 1) * Grow, Text + From, (End - From) * sizeof(CHAR16));
      MoveBytes(Text + Places[K] + K * Grow, Value, ValueChars * sizeof(CHAR16));
      End = Places[K];
    }
    return TRUE;
  }
  // Shrinking or as long: the pieces move left, the first first.
  UINTN Write = Count != 0 ? Places[0] : Length;
  for (UINTN K = 0; K < Count; ++K) {
    MoveBytes(Text + Write, Value, ValueChars * sizeof(CHAR16));
    Write += ValueChars;
    UINTN From = Places[K] + PatternChars;
    UINTN To = K + 1 < Count ? Places[K + 1] : Length + 1;
    MoveBytes(Text + Write, Text + From, (To - From) * sizeof(CHAR16));
    Write += To - From;
  }
  return TRUE;
}

// Replaces *Text by the replacement of Pattern with Value; FALSE when out of memory. *Room is
// the characters (the NUL included) the line at *Text has room for, 0 when it has just its own:
// a result that fits is written over the line instead of into a new one.
BOOLEAN ReplaceInPlace(CHAR16 **Text, const CHAR16 *Pattern, const CHAR16 *Value, UINTN *Room) {
  if (*Room != 0 && **Text != 0 && *Pattern != 0 && ReplaceWithin(*Text, Pattern, Value, *Room)) {
    return TRUE;
  }
  CHAR16 *Next = ReplaceText(*Text, Pattern, Value, TRUE);
  if (Next == nullptr) {
    return FALSE;
  }
  ReleaseLine(*Text);
  *Text = Next;
  *Room = 0;
  return TRUE;
}

// Whether Text holds Char.
BOOLEAN HoldsChar(const CHAR16 *Text, CHAR16 Char) {
  for (; *Text != 0; ++Text) {
    if (*Text == Char) {
      return TRUE;
    }
  }
  return FALSE;
}

// Trims the pool line at *Line, keeping it at the start of its buffer.
void Retrim(CHAR16 **Line) {
  CHAR16 *Start = *Line;
  TrimBlanks(&Start);
  if (Start != *Line) {
    MoveBytes(*Line, Start, MeasureWideString(Start));
  }
}

} // namespace

namespace {

// The rest of the expansion after the shell variables: script-local variables, unset ones
// removed, "^%" resolved. Takes Text (pool); NULL when out of memory.
CHAR16 *ExpandScriptLocals(const CommandLineServices *Services, CHAR16 *Text, UINTN *Room,
                           BOOLEAN *Changed) {
  const CHAR16 *LocalName = nullptr;
  const CHAR16 *LocalValue = nullptr;
  for (UINTN Index = 0; Services->GetScriptLocal(Index, &LocalName, &LocalValue); ++Index) {
    // A name the line does not hold leaves it as it is: no copy is made for it.
    if (LocalValue != nullptr && *Text != 0 && FindWideSubstring(Text, LocalName) == nullptr) {
      continue;
    }
    *Changed = TRUE;
    if (!ReplaceInPlace(&Text, LocalName, LocalValue, Room)) {
      ReleaseLine(Text);
      return nullptr;
    }
  }
  // Both steps change only a line that still holds a "%".
  const CHAR16 *Percent = Text;
  while (*Percent != 0 && *Percent != u'%') {
    ++Percent;
  }
  if (*Percent != 0) {
    *Changed = TRUE;
    RemoveUnsetVariables(Text);
    ResolveEscapedPercents(Text);
  }
  return Text;
}

} // namespace

EFI_STATUS SubstituteLeadingAlias(const CommandLineServices *Services, CHAR16 **Line) {
  CHAR16 *Text = *Line;
  UINTN WordLength = 0;
  while (Text[WordLength] != 0 && Text[WordLength] != u' ') {
    ++WordLength;
  }
  // The word is looked up as a string of its own; a short one (every command name) stays on the
  // stack.
  ShortTextCopy<32> WordCopy(Text, WordLength);
  const CHAR16 *Word = WordCopy.Get();
  if (Word == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A command name always wins over an alias.
  const CHAR16 *Alias = Services->IsCommandNameKnown(Word) ? nullptr : Services->GetAlias(Word);
  if (Alias == nullptr) {
    return EFI_SUCCESS;
  }
  CHAR16 *Replaced = JoinTexts(Alias, CountWideChars(Alias), Text + WordLength, u"");
  if (Replaced == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReleaseLine(Text);
  *Line = Replaced;
  return EFI_SUCCESS;
}

namespace {

// Percent signs up to which the next variable to apply is found from the line's own text.
constexpr UINTN kMaxPercents = 32;

enum class Expansion { Complete, TooManyPercents, OutOfMemory };

// Replaces Pattern in *Text by Value; on failure *Text is freed and NULL.
bool Apply(CHAR16 **Text, const CHAR16 *Pattern, const CHAR16 *Value, UINTN *Room) {
  if (Pattern != nullptr && ReplaceInPlace(Text, Pattern, Value, Room)) {
    return true;
  }
  ReleaseLine(*Text);
  *Text = nullptr;
  return false;
}

// Replaces the shell variables in *Text as trying every listed variable in list order does: only
// a variable whose "%name%" is in the text at its turn changes it, so the next one to apply is,
// of the names between two '%' of the text, the first in list order after the last one applied
// (*Applied, which rises as they are). TooManyPercents hands the rest to the walk of every name.
Expansion ExpandFromText(const CommandLineServices *Services, CHAR16 **Text, UINT64 *Applied,
                         UINTN *Room) {
  for (;;) {
    UINTN Percents[kMaxPercents];
    UINTN Count = 0;
    for (UINTN I = 0; (*Text)[I] != 0; ++I) {
      if ((*Text)[I] == u'%') {
        if (Count == kMaxPercents) {
          return Expansion::TooManyPercents;
        }
        Percents[Count++] = I;
      }
    }
    UINT64 Best = 0;
    const CHAR16 *Value = nullptr;
    UINTN NameStart = 0;
    UINTN NameChars = 0;
    for (UINTN A = 0; A < Count; ++A) {
      for (UINTN B = A + 1; B < Count; ++B) {
        UINTN Chars = Percents[B] - Percents[A] - 1;
        UINT64 Order = 0;
        const CHAR16 *Found =
            Chars == 0 ? nullptr : Services->FindVariable(*Text + Percents[A] + 1, Chars, &Order);
        if (Found != nullptr && Order > *Applied && (Value == nullptr || Order < Best)) {
          Best = Order;
          Value = Found;
          NameStart = Percents[A];
          NameChars = Chars;
        }
      }
    }
    if (Value == nullptr) {
      return Expansion::Complete;
    }
    // The "%name%" to replace, on the stack when short.
    ShortTextCopy<64> Pattern(*Text + NameStart, NameChars + 2);
    if (!Apply(Text, Pattern.Get(), Value, Room)) {
      return Expansion::OutOfMemory;
    }
    *Applied = Best;
  }
}

// The walk of every listed name in list order, from the first after order After (0: all).
bool ExpandEveryListed(const CommandLineServices *Services, CHAR16 **Text, UINT64 After,
                       UINTN *Room) {
  const CHAR16 *Names = Services->GetEnv(nullptr);
  for (const CHAR16 *Name = Names; Name != nullptr && *Name != 0;
       Name += CountWideChars(Name) + 1) {
    UINT64 Order = 0;
    if (After != 0 &&
        (Services->FindVariable(Name, CountWideChars(Name), &Order) == nullptr || Order <= After)) {
      continue;
    }
    const CHAR16 *Value = Services->GetEnv(Name);
    if (Value == nullptr) {
      continue;
    }
    CHAR16 *Pattern = JoinTexts(u"%", 1, Name, u"%");
    bool Done = Apply(Text, Pattern, Value, Room);
    if (Pattern != nullptr) {
      ReleasePool(Pattern);
    }
    if (!Done) {
      return false;
    }
  }
  return true;
}

// ExpandVariables on a pool line it takes over: the expanded line (possibly Text itself), or
// NULL when out of memory (Text is then freed). *Changed is set when the line may have changed.
CHAR16 *ExpandOwnedLine(const CommandLineServices *Services, CHAR16 *Text, UINTN *Room,
                        BOOLEAN *Changed) {
  *Changed = FALSE;
  // Every "%name%" holds a '%': a line without one (most lines) has no shell variable to put in.
  if (HoldsChar(Text, u'%')) {
    *Changed = TRUE;
    UINT64 Applied = 0;
    Expansion Result = Services->FindVariable != nullptr
                           ? ExpandFromText(Services, &Text, &Applied, Room)
                           : Expansion::TooManyPercents;
    if (Result == Expansion::OutOfMemory) {
      return nullptr;
    }
    if (Result == Expansion::TooManyPercents &&
        !ExpandEveryListed(Services, &Text, Applied, Room)) {
      return nullptr;
    }
  }
  return ExpandScriptLocals(Services, Text, Room, Changed);
}

} // namespace

CHAR16 *ExpandVariables(const CommandLineServices *Services, const CHAR16 *Line) {
  CHAR16 *Text = CopyTextIntoPool(Line);
  UINTN Room = 0;
  BOOLEAN Changed = FALSE;
  return Text == nullptr ? nullptr : ExpandOwnedLine(Services, Text, &Room, &Changed);
}

EFI_STATUS RewriteHelpRequest(const CommandLineServices *Services, CHAR16 **Line) {
  if (!HoldsChar(*Line, u'?')) {
    return EFI_SUCCESS;
  }
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  EFI_STATUS Status = Services->SplitIntoArguments(*Line, TRUE, &Argv, &Argc);
  if (Status == EFI_OUT_OF_RESOURCES) {
    FreeArgumentVector(Argv, Argc);
    return Status;
  }
  // Arguments are looked at one by one, so those before an unclosed quote still count.
  BOOLEAN Asked = FALSE;
  for (UINTN Index = 0; Index < Argc && !Asked; ++Index) {
    Asked = Argv[Index][0] == u'-' && Argv[Index][1] == u'?';
  }
  FreeArgumentVector(Argv, Argc);
  if (!Asked) {
    return EFI_SUCCESS;
  }
  CHAR16 *Rewritten = JoinTexts(u"help ", 5, *Line, u"");
  if (Rewritten == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReleaseLine(*Line);
  *Line = Rewritten;
  return EFI_SUCCESS;
}

namespace {

// The line gets some room beyond its text, so that the values of its variables can mostly be put
// in where it stands.
constexpr UINTN ExpansionRoom = 32;

// PrepareCommandLine's steps on the line copied into Text, which has room for Room characters.
EFI_STATUS PrepareCopiedLine(const CommandLineServices *Services, CHAR16 *Text, UINTN Room,
                             CHAR16 **Prepared) {
  Retrim(&Text);
  if (CutLineComment(Text)) {
    Retrim(&Text);
  }
  if (*Text != 0) {
    // The alias, expansion and help steps say when they change the line; the one they leave is
    // trimmed already.
    CHAR16 *Unchanged = Text;
    BOOLEAN Expanded = FALSE;
    EFI_STATUS Status = SubstituteLeadingAlias(Services, &Text);
    if (!EFI_ERROR(Status)) {
      if (Text != Unchanged) {
        Room = 0;
        Retrim(&Text);
      }
      Text = ExpandOwnedLine(Services, Text, &Room, &Expanded);
      Status = Text == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    }
    if (!EFI_ERROR(Status)) {
      if (Expanded) {
        Retrim(&Text);
      }
      Unchanged = Text;
      Status = RewriteHelpRequest(Services, &Text);
    }
    if (EFI_ERROR(Status)) {
      if (Text != nullptr) {
        ReleaseLine(Text);
      }
      return Status;
    }
    if (Text != Unchanged) {
      Retrim(&Text);
    }
  }
  *Prepared = Text;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS PrepareCommandLine(const CommandLineServices *Services, const CHAR16 *Line,
                              CHAR16 **Prepared) {
  *Prepared = nullptr;
  UINTN Size = MeasureWideString(Line);
  UINTN Room = Size / sizeof(CHAR16) + ExpansionRoom;
  auto *Text = static_cast<CHAR16 *>(ObtainPool(Room * sizeof(CHAR16)));
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(Text, Line, Size);
  return PrepareCopiedLine(Services, Text, Room, Prepared);
}

EFI_STATUS PrepareCommandLineInto(const CommandLineServices *Services, const CHAR16 *Line,
                                  CHAR16 *Buffer, UINTN BufferChars, CHAR16 **Prepared) {
  *Prepared = nullptr;
  UINTN Size = MeasureWideString(Line);
  if (Size / sizeof(CHAR16) + ExpansionRoom > BufferChars) {
    return PrepareCommandLine(Services, Line, Prepared);
  }
  MoveBytes(Buffer, Line, Size);
  const CHAR16 *Outer = BorrowedLine;
  BorrowedLine = Buffer;
  EFI_STATUS Status = PrepareCopiedLine(Services, Buffer, BufferChars, Prepared);
  BorrowedLine = Outer;
  return Status;
}

CHAR16 *TakeFirstWord(const CommandLineServices *Services, const CHAR16 *Line) {
  if (Services->SplitIntoArguments == SplitIntoArguments) {
    return CopyFirstArgument(Line); // the same word, without splitting the whole line
  }
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  EFI_STATUS Status = Services->SplitIntoArguments(Line, TRUE, &Argv, &Argc);
  CHAR16 *Word = nullptr;
  if (Status != EFI_OUT_OF_RESOURCES) {
    const CHAR16 *First = Argc > 0 ? Argv[0] : u"";
    Word = CopyTextIntoPool(First);
  }
  FreeArgumentVector(Argv, Argc);
  return Word;
}

const CHAR16 *TakeFirstWordInto(const CommandLineServices *Services, const CHAR16 *Line,
                                CHAR16 *Buffer, UINTN BufferChars, CHAR16 **Pooled) {
  *Pooled = nullptr;
  if (Services->SplitIntoArguments == SplitIntoArguments) {
    EFI_STATUS Status = CopyFirstArgumentInto(Line, Buffer, BufferChars);
    if (Status == EFI_SUCCESS) {
      return Buffer;
    }
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return nullptr;
    }
  }
  *Pooled = TakeFirstWord(Services, Line);
  return *Pooled;
}

EFI_STATUS PrepareLineAndWord(const CommandLineServices *Services, const CHAR16 *Line,
                              CHAR16 **Prepared, CHAR16 **Word) {
  *Word = nullptr;
  EFI_STATUS Status = PrepareCommandLine(Services, Line, Prepared);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Word = TakeFirstWord(Services, *Prepared);
  if (*Word == nullptr) {
    ReleasePool(*Prepared);
    *Prepared = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}
