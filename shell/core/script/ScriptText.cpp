// A script file as text: its lines read whole (ASCII, or UCS-2 after a byte-order mark; LF or
// CR LF), and the changes a line undergoes before the command-line processor sees it.
#include "shell/core/script/ScriptText.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/cmdline/CommandLineText.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

constexpr UINTN ReadChunkBytes = 4096;

// The whole rest of File in a pool buffer. A read error is returned as it stands.
EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *File, UINT8 **Data, UINTN *Size) {
  *Data = nullptr;
  *Size = 0;
  UINTN Capacity = 0;
  for (;;) {
    if (Capacity - *Size < ReadChunkBytes) {
      auto *Grown =
          static_cast<UINT8 *>(ResizePool(Capacity, Capacity * 2 + ReadChunkBytes, *Data));
      if (Grown == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      *Data = Grown;
      Capacity = Capacity * 2 + ReadChunkBytes;
    }
    UINTN Chunk = Capacity - *Size;
    EFI_STATUS Status = File->Read(File, &Chunk, *Data + *Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      return EFI_SUCCESS;
    }
    *Size += Chunk;
  }
}

// Character Index of the file's text.
CHAR16 CharAt(const UINT8 *Text, BOOLEAN Ucs2, UINTN Index) {
  if (!Ucs2) {
    return CHAR16(Text[Index]);
  }
  return CHAR16(Text[2 * Index] | (Text[2 * Index + 1] << 8));
}

} // namespace

EFI_STATUS ReadScriptLines(EFI_FILE_PROTOCOL *File, ScriptLineSink Sink, VOID *Context) {
  UINT8 *Raw = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadWholeFile(File, &Raw, &Size);
  PoolPointer<UINT8> RawGuard(Raw);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Ucs2 = Size >= 2 && Raw[0] == 0xFF && Raw[1] == 0xFE;
  const UINT8 *Text = Ucs2 ? Raw + 2 : Raw;
  UINTN Count = Ucs2 ? (Size - 2) / 2 : Size;

  UINT64 LineNumber = 0;
  UINTN Start = 0;
  while (Start < Count) {
    UINTN End = Start;
    while (End < Count && CharAt(Text, Ucs2, End) != u'\n') {
      ++End;
    }
    ++LineNumber;
    UINTN Length = End - Start;
    while (Length > 0 && CharAt(Text, Ucs2, Start + Length - 1) == u'\r') {
      --Length;
    }
    if (Length > 0 && CharAt(Text, Ucs2, Start) != u'#') {
      auto *Line = static_cast<CHAR16 *>(ObtainPool((Length + 1) * sizeof(CHAR16)));
      if (Line == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      for (UINTN Index = 0; Index < Length; ++Index) {
        Line[Index] = CharAt(Text, Ucs2, Start + Index);
      }
      Line[Length] = 0;
      Status = Sink(Context, LineNumber, Line);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Start = End + 1;
  }
  return EFI_SUCCESS;
}

BOOLEAN CutScriptComment(CHAR16 *Text) {
  if (CountWideCharsBounded(Text, ScriptLineMaxChars + 1) > ScriptLineMaxChars) {
    Text[ScriptLineMaxChars] = 0;
  }
  return CutShortScriptComment(Text);
}

BOOLEAN CutShortScriptComment(CHAR16 *Text) {
  // The walk that finds the comment also sees every "%" and what follows it: neither a removed
  // "^" nor the cut makes a new pair.
  BOOLEAN NamesArgument = FALSE;
  for (CHAR16 *P = Text; *P != 0; ++P) {
    if (P[0] == u'^' && P[1] == u':') {
      MoveBytes(P, P + 1, MeasureWideString(P + 1));
      continue; // the ":" now at P is stepped over
    }
    if (P[0] == u'^' && P[1] == u'#') {
      ++P;
      continue;
    }
    if (*P == u'#') {
      *P = 0;
      break;
    }
    NamesArgument |= P[0] == u'%' && P[1] >= u'0' && P[1] <= u'9';
  }
  return NamesArgument;
}

BOOLEAN NamesScriptArgument(const CHAR16 *Text) {
  for (const CHAR16 *P = Text; *P != 0; ++P) {
    if (P[0] == u'%' && P[1] >= u'0' && P[1] <= u'9') {
      return TRUE;
    }
  }
  return FALSE;
}

CHAR16 *ReplaceScriptArguments(const CHAR16 *Text, CHAR16 *const *Arguments, UINT64 Count) {
  CHAR16 *Result = CopyTextIntoPool(Text);
  if (Result == nullptr || !NamesScriptArgument(Result)) {
    return Result;
  }
  CHAR16 Pattern[3] = {u'%', u'0', 0};
  auto Replace = [&](const CHAR16 *Value) {
    if (FindWideSubstring(Result, Pattern) == nullptr) {
      return; // most lines name no argument: nothing to copy
    }
    CHAR16 *Next = ReplaceText(Result, Pattern, Value, FALSE);
    ReleasePool(Result);
    Result = Next;
  };
  UINT64 Given = Arguments == nullptr ? 0 : (Count < 10 ? Count : 10);
  for (UINT64 K = Given; K > 0 && Result != nullptr; --K) {
    Pattern[1] = CHAR16(u'0' + K - 1);
    Replace(Arguments[K - 1] != nullptr ? Arguments[K - 1] : u"");
  }
  // Arguments not given stand as empty ones.
  for (CHAR16 Digit = u'1'; Digit <= u'9' && Result != nullptr; ++Digit) {
    Pattern[1] = Digit;
    Replace(u"\"\"");
  }
  return Result;
}
