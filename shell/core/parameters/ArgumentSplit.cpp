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
  for (;;) {
    const CHAR16 *At = FindFirstOfUnescaped(Text, u" \"", u'^');
    if (*At != u'"') {
      return At;
    }
    const CHAR16 *Close = FindFirstOfUnescaped(At + 1, u"\"", u'^');
    if (*Close != u'"') {
      return nullptr;
    }
    Text = Close + 1;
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
// NULL when the pool ran out) and a buffer as large for one argument.
struct LineScratch {
  UINTN Size;
  PoolPointer<CHAR16> Copy;
  PoolPointer<CHAR16> Buffer;
  CHAR16 *Text = nullptr;
  explicit LineScratch(const CHAR16 *Line)
      : Size(MeasureWideString(Line)), Copy(DuplicateIntoPool(Size, Line)),
        Buffer(ObtainZeroedPool(Size)) {
    if (Copy && Buffer) {
      Text = Copy.Get();
      TrimBlanks(&Text);
    }
  }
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
  PoolPointer<CHAR16> &Buffer = Scratch.Buffer;
  UINTN Size = Scratch.Size;

  UINTN Count = 0;
  for (CHAR16 *Walker = Text; TakeNextArgument(&Walker, Buffer.Get(), Size, TRUE) == EFI_SUCCESS;) {
    ++Count;
  }
  if (Count == 0 && *Text == 0) {
    return EFI_SUCCESS;
  }
  auto **Vector = static_cast<CHAR16 **>(ObtainZeroedPool((Count + 1) * sizeof(CHAR16 *)));
  if (Vector == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Argv = Vector;

  CHAR16 *Walker = Text;
  while (*Argc < Count) {
    ZeroBytes(Buffer.Get(), Size);
    if (TakeNextArgument(&Walker, Buffer.Get(), Size, StripQuotes) != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    CHAR16 *Argument =
        static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Buffer.Get()), Buffer.Get()));
    if (Argument == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Vector[(*Argc)++] = Argument;
  }
  // What the counting pass could not take is an unclosed quote.
  while (Walker != nullptr && *Walker == u' ') {
    ++Walker;
  }
  if (Walker != nullptr && *Walker != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

CHAR16 *CopyFirstArgument(const CHAR16 *Line) {
  if (Line == nullptr || *Line == 0) {
    return static_cast<CHAR16 *>(DuplicateIntoPool(sizeof(u""), u""));
  }
  LineScratch Scratch(Line);
  if (Scratch.Text == nullptr) {
    return nullptr;
  }
  PoolPointer<CHAR16> &Buffer = Scratch.Buffer;
  CHAR16 *Walker = Scratch.Text;
  if (TakeNextArgument(&Walker, Buffer.Get(), Scratch.Size, TRUE) != EFI_SUCCESS) {
    return static_cast<CHAR16 *>(DuplicateIntoPool(sizeof(u""), u""));
  }
  return static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Buffer.Get()), Buffer.Get()));
}
