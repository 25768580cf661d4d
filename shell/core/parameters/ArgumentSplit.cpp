// Splitting of command lines into argument vectors.
#include "shell/core/parameters/ArgumentSplit.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"

namespace {

bool InSet(CHAR16 Char, const CHAR16 *Set) {
  for (; *Set != 0; ++Set) {
    if (*Set == Char) {
      return true;
    }
  }
  return false;
}

} // namespace

void TrimBlanks(CHAR16 **Text) {
  CHAR16 *Start = *Text;
  while (*Start == u' ' || *Start == u'\t') {
    ++Start;
  }
  UINTN Length = CountWideChars(Start);
  while (Length > 0 && (Start[Length - 1] == u' ' || Start[Length - 1] == u'\t')) {
    Start[--Length] = 0;
  }
  *Text = Start;
}

const CHAR16 *FindFirstOfUnescaped(const CHAR16 *Text, const CHAR16 *Set, CHAR16 Escape) {
  for (; *Text != 0; ++Text) {
    if (*Text == Escape) {
      if (Text[1] == 0) {
        break;
      }
      ++Text;
      continue;
    }
    if (InSet(*Text, Set)) {
      return Text;
    }
  }
  return Text + CountWideChars(Text);
}

const CHAR16 *FindArgumentEnd(const CHAR16 *Text) {
  // One walk: outside quotes a blank ends the argument, inside them only the closing quote
  // counts; a caret takes the next character either way.
  BOOLEAN Quoted = FALSE;
  for (const CHAR16 *P = Text;; ++P) {
    if (*P == 0) {
      return Quoted ? nullptr : P;
    }
    if (*P == u'^') {
      if (P[1] == 0) {
        return Quoted ? nullptr : P + 1;
      }
      ++P;
    } else if (*P == u'"') {
      Quoted = !Quoted;
    } else if (*P == u' ' && !Quoted) {
      return P;
    }
  }
}

EFI_STATUS TakeNextArgument(CHAR16 **Walker, CHAR16 *Buffer, UINTN BufferSize,
                            BOOLEAN StripQuotes) {
  if (Walker == nullptr || *Walker == nullptr || Buffer == nullptr || BufferSize < 2) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Text = *Walker;
  while (*Text == u' ') {
    ++Text;
  }
  if (*Text == 0) {
    *Walker = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *End = FindArgumentEnd(Text);
  if (End == nullptr) {
    *Walker = nullptr;
    return EFI_NOT_FOUND;
  }
  UINTN Count = UINTN(End - Text);
  UINTN Room = BufferSize / sizeof(CHAR16) - 1;
  if (Count > Room) {
    Count = Room;
  }
  MoveBytes(Buffer, Text, Count * sizeof(CHAR16));
  Buffer[Count] = 0;
  *Walker = const_cast<CHAR16 *>(End);

  // Resolve escapes and quotes in place, left to right.
  CHAR16 *Read = Buffer;
  CHAR16 *Write = Buffer;
  while (*Read != 0) {
    if (*Read == u'^') {
      ++Read;
      if (*Read == 0) {
        break;
      }
      *Write++ = *Read++;
      continue;
    }
    if (*Read == u'"' && StripQuotes) {
      ++Read;
      continue;
    }
    *Write++ = *Read++;
  }
  *Write = 0;
  return EFI_SUCCESS;
}

void FreeArgumentVector(CHAR16 **Argv, UINTN Argc) {
  if (Argv == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < Argc; ++Index) {
    ReleasePool(Argv[Index]);
  }
  ReleasePool(Argv);
}

namespace {

// What taking the arguments of a line needs: a copy of it with the blanks around it cut (Text;
// NULL when the pool ran out) and room as large for the arguments taken from it, one after the
// other (each is no longer than the stretch of the line it came from, and a blank or the end
// follows that stretch). A short line keeps both on the stack, so a line takes from the pool only
// what it returns.
struct LineScratch {
  static constexpr UINTN InlineChars = 128;
  UINTN Size;
  CHAR16 Inline[2 * InlineChars];
  PoolPointer<CHAR16> Pooled;
  CHAR16 *Room = nullptr;
  CHAR16 *Text = nullptr;
  explicit LineScratch(const CHAR16 *Line) : Size(MeasureWideString(Line)) {
    UINTN Chars = Size / sizeof(CHAR16);
    CHAR16 *Copy = Inline;
    if (Chars > InlineChars) {
      Pooled.Reset(static_cast<CHAR16 *>(ObtainPool(2 * Size)));
      if (!Pooled) {
        return;
      }
      Copy = Pooled.Get();
    }
    MoveBytes(Copy, Line, Size);
    Room = Copy + (Chars > InlineChars ? Chars : InlineChars);
    Text = Copy;
    TrimBlanks(&Text);
  }
  LineScratch(const LineScratch &) = delete;
  LineScratch &operator=(const LineScratch &) = delete;
};

} // namespace

EFI_STATUS SplitIntoArguments(const CHAR16 *Line, BOOLEAN StripQuotes, CHAR16 ***Argv,
                              UINTN *Argc) {
  if (Argv == nullptr || Argc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Argv = nullptr;
  *Argc = 0;
  if (Line == nullptr || *Line == 0) {
    return EFI_SUCCESS;
  }
  LineScratch Scratch(Line);
  if (Scratch.Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Text = Scratch.Text;

  // One pass takes every argument into the room, one after the other; what it cannot take is an
  // unclosed quote.
  UINTN Count = 0;
  CHAR16 *Taken = Scratch.Room;
  UINTN Left = Scratch.Size;
  CHAR16 *Walker = Text;
  CHAR16 *Rest = Text;
  while (TakeNextArgument(&Walker, Taken, Left, StripQuotes) == EFI_SUCCESS) {
    ++Count;
    Rest = Walker;
    UINTN Used = MeasureWideString(Taken);
    Taken += Used / sizeof(CHAR16);
    Left -= Used;
  }
  if (Count == 0 && *Text == 0) {
    return EFI_SUCCESS;
  }
  auto **Vector = static_cast<CHAR16 **>(ObtainZeroedPool((Count + 1) * sizeof(CHAR16 *)));
  if (Vector == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Argv = Vector;
  const CHAR16 *Argument = Scratch.Room;
  while (*Argc < Count) {
    UINTN Size = MeasureWideString(Argument);
    auto *Copy = static_cast<CHAR16 *>(DuplicateIntoPool(Size, Argument));
    if (Copy == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Vector[(*Argc)++] = Copy;
    Argument += Size / sizeof(CHAR16);
  }
  while (*Rest == u' ') {
    ++Rest;
  }
  return *Rest != 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

namespace {

// The first argument of the scratch's line, taken into its room; "" when none can be taken,
// NULL when the pool ran out.
const CHAR16 *FirstArgumentOf(LineScratch &Scratch) {
  CHAR16 *Walker = Scratch.Text;
  if (Walker == nullptr) {
    return nullptr;
  }
  return TakeNextArgument(&Walker, Scratch.Room, Scratch.Size, TRUE) == EFI_SUCCESS ? Scratch.Room
                                                                                    : u"";
}

} // namespace

CHAR16 *CopyFirstArgument(const CHAR16 *Line) {
  LineScratch Scratch(Line != nullptr ? Line : u"");
  const CHAR16 *First = FirstArgumentOf(Scratch);
  return First == nullptr
             ? nullptr
             : static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(First), First));
}

EFI_STATUS CopyFirstArgumentInto(const CHAR16 *Line, CHAR16 *Buffer, UINTN BufferChars) {
  if (BufferChars == 0) {
    return EFI_BUFFER_TOO_SMALL;
  }
  Buffer[0] = 0;
  if (Line == nullptr) {
    return EFI_SUCCESS;
  }
  // The argument is read in place from the line as SplitIntoArguments trims it: its end is where
  // the untrimmed line's argument ends, or the trimmed end when that comes first (only blanks
  // and tabs follow there, which hold no closing quote).
  const CHAR16 *Start = Line;
  while (*Start == u' ' || *Start == u'\t') {
    ++Start;
  }
  const CHAR16 *TrimmedEnd = Start + CountWideChars(Start);
  while (TrimmedEnd > Start && (TrimmedEnd[-1] == u' ' || TrimmedEnd[-1] == u'\t')) {
    --TrimmedEnd;
  }
  if (Start == TrimmedEnd) {
    return EFI_SUCCESS;
  }
  const CHAR16 *End = FindArgumentEnd(Start);
  if (End == nullptr) {
    return EFI_SUCCESS; // an unclosed quote: no argument
  }
  if (End > TrimmedEnd) {
    End = TrimmedEnd;
  }
  UINTN Written = 0;
  for (const CHAR16 *Read = Start; Read < End; ++Read) {
    if (*Read == u'^') {
      if (++Read == End) {
        break;
      }
    } else if (*Read == u'"') {
      continue;
    }
    if (Written + 1 == BufferChars) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Buffer[Written++] = *Read;
  }
  Buffer[Written] = 0;
  return EFI_SUCCESS;
}
