// Splitting of command lines into argument vectors.
#include "shell/core/parameters/ArgumentSplit.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/ShortTextCopy.h"
#include "commonlib/strings/WideString.h"
#include "uefi/protocol/SimpleText.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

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

namespace {

// A vector SplitIntoArguments made is one pool block: the pointers (NULL-terminated) and a
// guard word, the arguments, each on an 8-byte boundary and followed by a guard of at least 8
// bytes, then this record and each argument's length. The guards stand in for the ones the pool
// would put after a block for the pointers and one per argument: checked when the vector is
// freed, and poisoned in the sanitizer build, so that writing past one is caught as it was.
struct PackedVector {
  PackedVector *Next; // the live packed vectors, newest first
  CHAR16 **Vector;
  UINTN Count;
};

// The record's table of each argument's characters with the NUL, right after it.
UINTN *CharsOf(PackedVector *Record) {
  return reinterpret_cast<UINTN *>(Record + 1);
}

constexpr CHAR16 kGuardChar = 0xCBCB;
constexpr UINT64 kGuardWord = 0xCBCBCBCBCBCBCBCBULL;

PackedVector *gLivePacked;

UINTN AlignUp8(UINTN Bytes) {
  return (Bytes + 7) & ~UINTN(7);
}

// Bytes an argument of Chars characters (the NUL counted) takes with its guard.
UINTN PackedStride(UINTN Chars) {
  return AlignUp8(Chars * sizeof(CHAR16)) + 8;
}

// Bytes of the pointers and their guard word.
UINTN PointerBytes(UINTN Count) {
  return (Count + 1) * sizeof(CHAR16 *) + 8;
}

UINT8 *FirstPacked(PackedVector *Record) {
  return reinterpret_cast<UINT8 *>(Record->Vector) + PointerBytes(Record->Count);
}

void PoisonGuard(UINT8 *Start, UINTN Bytes) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  ASAN_POISON_MEMORY_REGION(Start, Bytes);
#endif
#endif
  (void)Start;
  (void)Bytes;
}

void UnpoisonBlock(UINT8 *Start, UINTN Bytes) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  ASAN_UNPOISON_MEMORY_REGION(Start, Bytes);
#endif
#endif
  (void)Start;
  (void)Bytes;
}

// The live list's link to Vector's record; the list's end (a NULL link) when Vector is not a
// packed one.
PackedVector **FindLivePacked(CHAR16 **Vector) {
  PackedVector **Link = &gLivePacked;
  while (*Link != nullptr && (*Link)->Vector != Vector) {
    Link = &(*Link)->Next;
  }
  return Link;
}

// Takes Vector off the live list: its record, or NULL when Vector is not a packed one.
PackedVector *TakeLivePacked(CHAR16 **Vector) {
  PackedVector **Link = FindLivePacked(Vector);
  PackedVector *Found = *Link;
  if (Found != nullptr) {
    *Link = Found->Next;
  }
  return Found;
}

// Writes the guard after an argument of Bytes bytes at Place (8-aligned), Stride bytes apart.
void WriteGuard(UINT8 *Place, UINTN Bytes, UINTN Stride) {
  for (UINTN At = Bytes; At < Stride - 8; At += sizeof(CHAR16)) {
    *reinterpret_cast<CHAR16 *>(Place + At) = kGuardChar;
  }
  *reinterpret_cast<UINT64 *>(Place + Stride - 8) = kGuardWord;
  PoisonGuard(Place + Bytes, Stride - Bytes);
}

BOOLEAN GuardIntact(UINT8 *Place, UINTN Bytes, UINTN Stride) {
  UnpoisonBlock(Place + Bytes, Stride - Bytes);
  BOOLEAN Intact = *reinterpret_cast<UINT64 *>(Place + Stride - 8) == kGuardWord;
  for (UINTN At = Bytes; At < Stride - 8; At += sizeof(CHAR16)) {
    Intact &= *reinterpret_cast<CHAR16 *>(Place + At) == kGuardChar;
  }
  return Intact;
}

// Arguments up to which a split keeps each one's length on the stack.
constexpr UINTN kKeptLengths = 16;

// The Count arguments laid one after the other at Texts (each NUL-terminated, TextBytes bytes
// in all) packed into a new vector; NULL when the pool ran out. Known (may be NULL) holds the
// characters with the NUL of the first kKeptLengths arguments; the others are counted.
CHAR16 **PackArguments(const CHAR16 *Texts, UINTN Count, UINTN TextBytes, const UINTN *Known) {
  // Each argument's stride is at most its bytes and 14 more; the record's place is known once
  // the arguments are laid out, their lengths are kept on the stack until then when few.
  UINTN Total =
      PointerBytes(Count) + TextBytes + 14 * Count + sizeof(PackedVector) + Count * sizeof(UINTN);
  auto *Block = static_cast<UINT8 *>(ObtainPool(Total));
  if (Block == nullptr) {
    return nullptr;
  }
  auto **Vector = reinterpret_cast<CHAR16 **>(Block);
  WriteGuard(Block, PointerBytes(Count) - 8, PointerBytes(Count));
  UINT8 *Place = Block + PointerBytes(Count);
  UINTN Lengths[kKeptLengths];
  const CHAR16 *Text = Texts;
  for (UINTN Index = 0; Index < Count; ++Index) {
    auto *Copy = reinterpret_cast<CHAR16 *>(Place);
    UINTN Chars =
        Known != nullptr && Index < kKeptLengths ? Known[Index] : CountWideChars(Text) + 1;
    if (Index < kKeptLengths) {
      Lengths[Index] = Chars;
    }
    MoveBytes(Copy, Text, Chars * sizeof(CHAR16));
    UINTN Stride = PackedStride(Chars);
    WriteGuard(Place, Chars * sizeof(CHAR16), Stride);
    Vector[Index] = Copy;
    Place += Stride;
    Text += Chars;
  }
  Vector[Count] = nullptr;
  auto *Record = reinterpret_cast<PackedVector *>(Place);
  Record->Vector = Vector;
  Record->Count = Count;
  for (UINTN Index = 0; Index < Count; ++Index) {
    CharsOf(Record)[Index] =
        Index < kKeptLengths ? Lengths[Index] : CountWideChars(Vector[Index]) + 1;
  }
  Record->Next = gLivePacked;
  gLivePacked = Record;
  return Vector;
}

// Frees a packed vector whose record was taken off the live list: Argv's first Argc entries
// that no longer point at their packed argument were put there by a caller and are freed as
// theirs; a guard found overwritten is reported.
void FreePacked(PackedVector *Record, CHAR16 **Argv, UINTN Argc) {
  UINT8 *Place = FirstPacked(Record);
  BOOLEAN Damaged = !GuardIntact(reinterpret_cast<UINT8 *>(Argv), PointerBytes(Record->Count) - 8,
                                 PointerBytes(Record->Count));
  for (UINTN Index = 0; Index < Record->Count; ++Index) {
    UINTN Bytes = CharsOf(Record)[Index] * sizeof(CHAR16);
    UINTN Stride = PackedStride(CharsOf(Record)[Index]);
    Damaged |= !GuardIntact(Place, Bytes, Stride);
    if (Index < Argc && Argv[Index] != reinterpret_cast<CHAR16 *>(Place)) {
      ReleasePool(Argv[Index]);
    }
    Place += Stride;
  }
  if (Damaged && ModuleSystemTable != nullptr && ModuleSystemTable->StdErr != nullptr) {
    ModuleSystemTable->StdErr->OutputString(
        ModuleSystemTable->StdErr,
        const_cast<CHAR16 *>(u"FreeArgumentVector: an argument's guard was overwritten\r\n"));
  }
  ReleasePool(Argv);
}

} // namespace

void FreeArgumentVector(CHAR16 **Argv, UINTN Argc) {
  if (Argv == nullptr) {
    return;
  }
  if (PackedVector *Record = TakeLivePacked(Argv)) {
    FreePacked(Record, Argv, Argc);
    return;
  }
  for (UINTN Index = 0; Index < Argc; ++Index) {
    ReleasePool(Argv[Index]);
  }
  ReleasePool(Argv);
}

void ReplaceArgument(CHAR16 **Argv, UINTN Index, CHAR16 *Text) {
  PackedVector *Record = *FindLivePacked(Argv);
  BOOLEAN Packed = FALSE;
  if (Record != nullptr && Index < Record->Count) {
    UINT8 *Place = FirstPacked(Record);
    for (UINTN Before = 0; Before < Index; ++Before) {
      Place += PackedStride(CharsOf(Record)[Before]);
    }
    Packed = Argv[Index] == reinterpret_cast<CHAR16 *>(Place);
  }
  if (!Packed) {
    ReleasePool(Argv[Index]);
  }
  Argv[Index] = Text;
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
  // The line is read in place between its trimmed ends, Limit standing for its end.
  const CHAR16 *Text = Line;
  while (*Text == u' ' || *Text == u'\t') {
    ++Text;
  }
  const CHAR16 *Limit = Text + CountWideChars(Text);
  while (Limit > Text && (Limit[-1] == u' ' || Limit[-1] == u'\t')) {
    --Limit;
  }
  if (Text == Limit) {
    return EFI_SUCCESS;
  }
  // The arguments go into room as large as the trimmed line, one after the other (each is no
  // longer than its stretch, and a blank or the end follows that stretch): on the stack when
  // short, so that a line takes from the pool only what it returns.
  ShortTextRoom<256> Taken(UINTN(Limit - Text) + 1);
  CHAR16 *Room = Taken.Get();
  if (Room == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // One walk per argument finds its end and resolves it as it goes: outside quotes a blank ends
  // it, a caret takes the next character either way (and is dropped at the end of the line), and
  // an argument whose quote is not closed is not taken.
  UINTN Lengths[kKeptLengths];
  UINTN Count = 0;
  CHAR16 *Out = Room;
  const CHAR16 *P = Text;
  const CHAR16 *Rest = Text;
  for (;;) {
    while (P != Limit && *P == u' ') {
      ++P;
    }
    if (P == Limit) {
      break;
    }
    CHAR16 *Start = Out;
    BOOLEAN Quoted = FALSE;
    for (; P != Limit; ++P) {
      CHAR16 C = *P;
      if (C == u'^') {
        if (++P == Limit) {
          break;
        }
        *Out++ = *P;
      } else if (C == u'"') {
        Quoted = !Quoted;
        if (!StripQuotes) {
          *Out++ = C;
        }
      } else if (C == u' ' && !Quoted) {
        break;
      } else {
        *Out++ = C;
      }
    }
    if (Quoted) {
      Out = Start;
      break;
    }
    *Out++ = 0;
    if (Count < kKeptLengths) {
      Lengths[Count] = UINTN(Out - Start);
    }
    ++Count;
    Rest = P;
  }
  CHAR16 **Vector = PackArguments(Room, Count, UINTN(Out - Room) * sizeof(CHAR16), Lengths);
  if (Vector == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Argv = Vector;
  *Argc = Count;
  while (Rest != Limit && *Rest == u' ') {
    ++Rest;
  }
  return Rest != Limit ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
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
  if (*Start == 0) {
    return EFI_SUCCESS;
  }
  const CHAR16 *End = FindArgumentEnd(Start);
  if (End == nullptr) {
    return EFI_SUCCESS; // an unclosed quote: no argument
  }
  // Only an argument that ends in a blank or a tab (an escaped blank, or a tab) can reach past
  // the line's last other character.
  if (End[-1] == u' ' || End[-1] == u'\t') {
    const CHAR16 *TrimmedEnd = Start + CountWideChars(Start);
    while (TrimmedEnd > Start && (TrimmedEnd[-1] == u' ' || TrimmedEnd[-1] == u'\t')) {
      --TrimmedEnd;
    }
    if (End > TrimmedEnd) {
      End = TrimmedEnd;
    }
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
