// The format engine: one pass over a UCS-2 or ASCII format that writes UCS-2 or ASCII output
// into a bounded buffer, or only counts it.
#include "commonlib/format/Format.h"

#include "commonlib/format/StatusNames.h"
#include "commonlib/strings/NarrowString.h"
#include "commonlib/strings/StringLimits.h"
#include "commonlib/strings/WideString.h"
#include "uefi/SystemTable.h"

namespace {

// Directive flags. The values of the ones ConvertValueToWideText shares are fixed.
constexpr UINTN kLeftJustify = 0x01;
constexpr UINTN kSignAlways = 0x02;
constexpr UINTN kBlankSign = 0x04;
constexpr UINTN kGroupDigits = 0x08;
constexpr UINTN kLong = 0x10;
constexpr UINTN kZeroPad = 0x20;
constexpr UINTN kPadToWidth = 0x200;
constexpr UINTN kHasPrecision = 0x800;

constexpr CHAR8 kDigits[] = "0123456789ABCDEF";
// "00" to "99", one pair after another.
constexpr struct DigitPairs {
  CHAR8 Text[200];
  constexpr DigitPairs() : Text() {
    for (int I = 0; I < 100; ++I) {
      Text[2 * I] = CHAR8('0' + I / 10);
      Text[2 * I + 1] = CHAR8('0' + I % 10);
    }
  }
} kDigitPairs;
constexpr CHAR8 kNullString[] = "<null string>";
constexpr CHAR8 kNullGuid[] = "<null guid>";
constexpr CHAR8 kNullTime[] = "<null time>";
constexpr CHAR8 kGuidLayout[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 kTimeLayout[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 kUnknownStatusLayout[] = "%08X";

// Room for the engine's own GUID, time and status texts, and for the digits of any number.
constexpr UINTN kScratchChars = 38;

// A character unit read as an unsigned value: ASCII bytes are zero-extended.
inline CHAR16 UnitValue(CHAR8 Unit) {
  return CHAR16(UINT8(Unit));
}
inline CHAR16 UnitValue(CHAR16 Unit) {
  return Unit;
}

// Where the output goes: a bounded buffer of Unit (CHAR8 or CHAR16), or nowhere (count-only).
// ASCII output keeps the low 8 bits of a character.
template <typename Unit> struct Output {
  Unit *Buffer;
  UINTN Position; // characters written (print) or needed (count-only)
  UINTN End;      // print mode: BufferChars - 1, the room before the NUL
  bool CountOnly;

  bool IsFull() const { return !CountOnly && Position >= End; }

  // Emits Char unless the buffer is full.
  void Put(CHAR16 Char) {
    if (CountOnly) {
      ++Position;
      return;
    }
    if (Position < End) {
      Buffer[Position++] = Unit(Char & UnitMask());
    }
  }

  // Emits Count copies of Char, cut at the end of the buffer.
  void Put(CHAR16 Char, UINTN Count) {
    PutEach(Count, [Char](UINTN) { return Char; });
  }

  // Emits the first Count units of Source (CHAR8 or CHAR16), cut at the end of the buffer.
  template <typename SourceUnit> void PutUnits(const SourceUnit *Source, UINTN Count) {
    if constexpr (sizeof(SourceUnit) == sizeof(Unit)) {
      // Same width: the units go out unchanged.
      if (!CountOnly) {
        UINTN Room = End - Position;
        Count = Count > Room ? Room : Count;
        __builtin_memcpy(Buffer + Position, Source, Count * sizeof(Unit));
      }
      Position += Count;
    } else {
      PutEach(Count, [Source](UINTN I) { return UnitValue(Source[I]); });
    }
  }

  void Terminate() {
    if (!CountOnly) {
      Buffer[Position] = 0;
    }
  }

  static constexpr CHAR16 UnitMask() { return sizeof(Unit) == 1 ? 0xFF : 0xFFFF; }

private:
  // Emits CharAt(0) to CharAt(Count - 1), cut at the end of the buffer.
  template <typename CharAtIndex> void PutEach(UINTN Count, CharAtIndex CharAt) {
    if (CountOnly) {
      Position += Count;
      return;
    }
    UINTN Room = End - Position;
    if (Count > Room) {
      Count = Room;
    }
    for (UINTN I = 0; I < Count; ++I) {
      Buffer[Position + I] = Unit(CharAt(I) & UnitMask());
    }
    Position += Count;
  }
};

// A string argument of either width.
struct Text {
  const VOID *Start;
  bool Wide;
};

// The arguments: 64-bit slots of a Microsoft variadic list or of a table.
struct Arguments {
  VA_LIST List;
  const UINT64 *Table;

  UINT64 Next() {
    if (List != nullptr) {
      return VA_ARG(List, UINT64);
    }
    if (Table != nullptr) {
      return *Table++;
    }
    return 0;
  }
};

struct Directive {
  UINTN Flags = 0;
  UINTN Width = 0;
  UINTN Precision = 1;
};

// Blanks before (right-justified) or after (left-justified) a field of FieldChars characters.
UINTN FieldPadding(const Directive &D, UINTN FieldChars) {
  if ((D.Flags & kPadToWidth) == 0 || D.Width <= FieldChars) {
    return 0;
  }
  return D.Width - FieldChars;
}

// Characters of String before its NUL, at most Limit.
template <typename Unit> UINTN UnitsBefore(const Unit *String, UINTN Limit) {
  UINTN Length = 0;
  while (Length < Limit && String[Length] != 0) {
    ++Length;
  }
  return Length;
}

// A string conversion: at most Precision characters when one was given, blank-filled up to it.
template <typename Out> void PutString(Out &O, const Directive &D, Text String) {
  UINTN Precision = (D.Flags & kHasPrecision) != 0 ? D.Precision : 0;
  UINTN Limit = (D.Flags & kHasPrecision) != 0 ? Precision : ~UINTN(0);
  const auto *Wide = static_cast<const CHAR16 *>(String.Start);
  const auto *Narrow = static_cast<const CHAR8 *>(String.Start);
  UINTN Length = String.Wide ? UnitsBefore(Wide, Limit) : UnitsBefore(Narrow, Limit);
  UINTN Field = Precision > Length ? Precision : Length;
  UINTN Padding = FieldPadding(D, Field);
  bool Left = (D.Flags & kLeftJustify) != 0;
  if (!Left) {
    O.Put(u' ', Padding);
  }
  O.Put(u' ', Field - Length);
  if (String.Wide) {
    O.PutUnits(Wide, Length);
  } else {
    O.PutUnits(Narrow, Length);
  }
  if (Left) {
    O.Put(u' ', Padding);
  }
}

// Writes the digits of Value so that they end just before End; returns their count. The base is
// a constant so that the division becomes a multiplication or a shift.
template <UINT64 Base> UINTN DigitsBefore(UINT64 Value, CHAR8 *End) {
  CHAR8 *Start = End;
  if constexpr (Base == 10) {
    // Two digits per division, copied from the table of pairs.
    while (Value >= 100) {
      UINT64 Pair = Value % 100;
      Value /= 100;
      Start -= 2;
      __builtin_memcpy(Start, &kDigitPairs.Text[2 * Pair], 2);
    }
    if (Value >= 10) {
      Start -= 2;
      __builtin_memcpy(Start, &kDigitPairs.Text[2 * Value], 2);
      return UINTN(End - Start);
    }
  }
  do {
    *--Start = kDigits[Value % Base];
    Value /= Base;
  } while (Value != 0);
  return UINTN(End - Start);
}

// d, u, x, X and p. D is the caller's directive, adjusted here for the conversion: taken by
// reference, since a copy passed on the stack is read back wider than it was written, which
// stalls the load.
template <typename Out> void PutNumber(Out &O, Directive &D, CHAR16 Conversion, UINT64 Slot) {
  bool Hex = Conversion == u'x' || Conversion == u'X' || Conversion == u'p';
  if (Conversion == u'p') {
    D.Flags &= ~(kSignAlways | kBlankSign | kLong | kZeroPad);
    D.Flags |= kLong | kZeroPad;
  } else if (Conversion == u'X') {
    D.Flags |= kZeroPad;
  } else if (Conversion == u'u') {
    D.Flags &= ~kSignAlways;
  }

  UINT64 Value = (D.Flags & kLong) != 0 ? Slot : UINT64(UINT32(Slot));
  bool Negative = false;
  if (Conversion == u'd') {
    INT64 Signed = (D.Flags & kLong) != 0 ? INT64(Slot) : INT64(INT32(UINT32(Slot)));
    if (Signed < 0) {
      Negative = true;
      Value = 0 - UINT64(Signed);
    }
  }

  if (Hex) {
    D.Flags &= ~kGroupDigits;
  } else if ((D.Flags & kGroupDigits) != 0) {
    D.Precision = 1;
    D.Flags &= ~kZeroPad;
  }
  CHAR16 Sign = 0;
  if (Negative) {
    Sign = u'-';
  } else if ((D.Flags & kSignAlways) != 0) {
    Sign = u'+';
  } else if ((D.Flags & kBlankSign) != 0) {
    Sign = u' ';
  }

  CHAR8 Scratch[kScratchChars];
  CHAR8 *End = Scratch + kScratchChars;
  UINTN DigitCount = 0;
  if (Value != 0 || D.Precision != 0) {
    DigitCount = Hex ? DigitsBefore<16>(Value, End) : DigitsBefore<10>(Value, End);
  }
  const CHAR8 *Digits = End - DigitCount;

  bool Group = (D.Flags & kGroupDigits) != 0;
  UINTN Count = DigitCount;
  if (Group && DigitCount > 0) {
    Count += (DigitCount - 1) / 3;
  }
  UINTN Precision = D.Precision;
  if (Sign != 0) {
    ++Count;
    ++Precision;
  }
  if ((D.Flags & (kZeroPad | kPadToWidth)) == (kZeroPad | kPadToWidth) &&
      (D.Flags & (kLeftJustify | kHasPrecision)) == 0) {
    Precision = D.Width;
  }

  UINTN Field = Precision > Count ? Precision : Count;
  UINTN Padding = FieldPadding(D, Field);
  bool Left = (D.Flags & kLeftJustify) != 0;
  if (!Left) {
    O.Put(u' ', Padding);
  }
  if (Sign != 0) {
    O.Put(Sign);
  }
  O.Put(u'0', Field - Count);
  if (!Group) {
    O.PutUnits(Digits, DigitCount);
  } else {
    UINTN GroupLeft = DigitCount % 3 == 0 ? 3 : DigitCount % 3;
    for (UINTN I = 0; I < DigitCount && !O.IsFull(); ++I) {
      if (GroupLeft == 0) {
        O.Put(u',');
        GroupLeft = 3;
      }
      O.Put(CHAR16(Digits[I]));
      --GroupLeft;
    }
  }
  if (Left) {
    O.Put(u' ', Padding);
  }
}

// The texts the engine renders itself (GUID, time, unknown status): Layout formatted into an
// ASCII scratch, then put as a string conversion.
template <typename Out, typename... Values>
void PutRendered(Out &O, const Directive &D, const CHAR8 *Layout, Values... V) {
  CHAR8 Scratch[kScratchChars];
  FormatWithFlags(Scratch, kScratchChars, 0, Layout, V...);
  PutString(O, D, {Scratch, false});
}

// Copies the record a pointer argument points at (it may sit at any address); false for NULL.
template <typename Record> bool ReadPointed(UINT64 Slot, Record &Copy) {
  const auto *Pointer = reinterpret_cast<const Record *>(UINTN(Slot));
  if (Pointer == nullptr) {
    return false;
  }
  __builtin_memcpy(&Copy, Pointer, sizeof Copy);
  return true;
}

template <typename Out> void PutGuid(Out &O, const Directive &D, UINT64 Slot) {
  EFI_GUID Guid;
  if (!ReadPointed(Slot, Guid)) {
    PutString(O, D, {kNullGuid, false});
    return;
  }
  PutRendered(O, D, kGuidLayout, Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1],
              Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6],
              Guid.Data4[7]);
}

template <typename Out> void PutTime(Out &O, const Directive &D, UINT64 Slot) {
  EFI_TIME Time;
  if (!ReadPointed(Slot, Time)) {
    PutString(O, D, {kNullTime, false});
    return;
  }
  PutRendered(O, D, kTimeLayout, Time.Month, Time.Day, Time.Year, Time.Hour, Time.Minute);
}

template <typename Out> void PutStatus(Out &O, const Directive &D, UINT64 Slot) {
  const CHAR8 *Name = LookUpStatusName(Slot);
  if (Name != nullptr) {
    PutString(O, D, {Name, false});
    return;
  }
  PutRendered(O, D, kUnknownStatusLayout, UINT32(Slot));
}

// Reads the flags, width and precision after a '%' at Format[Index] and performs the
// conversion; returns the index of the first format character after the directive.
template <typename Out, typename FormatUnit>
UINTN RunDirective(Out &O, const FormatUnit *Format, UINTN Index, Arguments &Args) {
  Directive D;
  ++Index; // the '%'
  CHAR16 Conversion;
  for (;;) {
    Conversion = UnitValue(Format[Index]);
    switch (Conversion) {
    case u'-':
      D.Flags |= kLeftJustify;
      break;
    case u'+':
      D.Flags |= kSignAlways;
      break;
    case u' ':
      D.Flags |= kBlankSign;
      break;
    case u',':
      D.Flags |= kGroupDigits;
      break;
    case u'.':
      D.Flags |= kHasPrecision;
      break;
    case u'l':
    case u'L':
      D.Flags |= kLong;
      break;
    case u'*': {
      UINT64 Value = Args.Next();
      if ((D.Flags & kHasPrecision) != 0) {
        D.Precision = Value;
      } else {
        D.Width = Value;
        D.Flags |= kPadToWidth;
      }
      break;
    }
    case u'0':
      if ((D.Flags & kHasPrecision) == 0) {
        D.Flags |= kZeroPad;
      }
      [[fallthrough]];
    case u'1':
    case u'2':
    case u'3':
    case u'4':
    case u'5':
    case u'6':
    case u'7':
    case u'8':
    case u'9': {
      UINTN Number = 0;
      for (CHAR16 C = UnitValue(Format[Index]); C >= u'0' && C <= u'9';
           C = UnitValue(Format[++Index])) {
        Number = Number * 10 + (C - u'0');
      }
      if ((D.Flags & kHasPrecision) != 0) {
        D.Precision = Number;
      } else {
        D.Width = Number;
        D.Flags |= kPadToWidth;
      }
      continue; // Index is already past the number
    }
    default:
      goto Convert;
    }
    ++Index;
  }

Convert:
  switch (Conversion) {
  case 0:
    // The format ended inside the directive: only its width padding is printed.
    D.Precision = 0;
    D.Flags |= kHasPrecision;
    PutString(O, D, {"", false});
    return Index;
  case u'd':
  case u'u':
  case u'x':
  case u'X':
  case u'p':
    PutNumber(O, D, Conversion, Args.Next());
    return Index + 1;
  case u'c': {
    CHAR16 Char[2] = {CHAR16(Args.Next() & 0xFFFF), 0};
    if (Char[0] == 0) {
      Char[0] = u' ';
    }
    PutString(O, D, {Char, true});
    return Index + 1;
  }
  case u's':
  case u'S':
  case u'a': {
    const VOID *String = reinterpret_cast<const VOID *>(UINTN(Args.Next()));
    if (String == nullptr) {
      PutString(O, D, {kNullString, false});
    } else {
      PutString(O, D, {String, Conversion != u'a'});
    }
    return Index + 1;
  }
  case u'g':
    PutGuid(O, D, Args.Next());
    return Index + 1;
  case u't':
    PutTime(O, D, Args.Next());
    return Index + 1;
  case u'r':
    PutStatus(O, D, Args.Next());
    return Index + 1;
  case u'\r':
  case u'\n': {
    // A line end as the conversion character is translated like one in the text.
    CHAR16 Partner = Conversion == u'\r' ? u'\n' : u'\r';
    ++Index;
    bool Paired = UnitValue(Format[Index]) == Partner;
    if (Paired) {
      ++Index;
    }
    PutString(O, D, {(Conversion == u'\n' || Paired) ? "\r\n" : "\r", false});
    return Index;
  }
  default: {
    CHAR16 Char[2] = {Conversion, 0};
    PutString(O, D, {Char, true});
    return Index + 1;
  }
  }
}

// The main loop over Format: plain characters, line ends and directives.
template <typename OutputUnit, typename FormatUnit>
UINTN RunEngine(VOID *Buffer, UINTN BufferChars, bool CountOnly, const VOID *FormatStart,
                Arguments &Args) {
  Output<OutputUnit> O{CountOnly ? nullptr : static_cast<OutputUnit *>(Buffer), 0,
                       CountOnly ? 0 : BufferChars - 1, CountOnly};
  const auto *Format = static_cast<const FormatUnit *>(FormatStart);
  UINTN Index = 0;
  for (;;) {
    CHAR16 Char = UnitValue(Format[Index]);
    if (Char == 0 || O.IsFull()) {
      break;
    }
    if (Char == u'%') {
      Index = RunDirective(O, Format, Index, Args);
      continue;
    }
    if (Char != u'\r' && Char != u'\n') {
      // A run of plain characters goes out in one step.
      UINTN Run = Index + 1;
      for (CHAR16 Next = UnitValue(Format[Run]);
           Next != 0 && Next != u'%' && Next != u'\r' && Next != u'\n';
           Next = UnitValue(Format[++Run])) {
      }
      O.PutUnits(Format + Index, Run - Index);
      Index = Run;
      continue;
    }
    ++Index;
    if (Char == u'\r') {
      O.Put(u'\r');
      if (Format[Index] == '\n') {
        ++Index;
        O.Put(u'\n');
      }
    } else {
      O.Put(u'\r');
      O.Put(u'\n');
      if (Format[Index] == '\r') {
        ++Index;
      }
    }
  }
  O.Terminate();
  return O.Position;
}

} // namespace

UINTN EFIAPI FormatWorker(VOID *Buffer, UINTN BufferChars, UINTN Flags, const VOID *Format,
                          VA_LIST VaList, const UINT64 *ArgumentTable) {
  bool CountOnly = (Flags & FORMAT_COUNT_ONLY) != 0;
  bool WideOutput = (Flags & FORMAT_OUTPUT_WIDE) != 0;
  bool WideFormat = (Flags & FORMAT_WIDE) != 0;
  if (!CountOnly && (Buffer == nullptr || BufferChars == 0)) {
    return 0;
  }
  if (Format == nullptr) {
    return 0;
  }
  if (BufferChars > (WideOutput ? MaxWideStringLength : MaxNarrowStringLength)) {
    return 0;
  }
  if (WideFormat) {
    if (CountWideCharsBounded(static_cast<const CHAR16 *>(Format), MaxWideStringLength + 1) >
        MaxWideStringLength) {
      return 0;
    }
  } else if (CountNarrowCharsBounded(static_cast<const CHAR8 *>(Format),
                                     MaxNarrowStringLength + 1) > MaxNarrowStringLength) {
    return 0;
  }

  Arguments Args{VaList, ArgumentTable};
  if (WideOutput) {
    return WideFormat ? RunEngine<CHAR16, CHAR16>(Buffer, BufferChars, CountOnly, Format, Args)
                      : RunEngine<CHAR16, CHAR8>(Buffer, BufferChars, CountOnly, Format, Args);
  }
  return WideFormat ? RunEngine<CHAR8, CHAR16>(Buffer, BufferChars, CountOnly, Format, Args)
                    : RunEngine<CHAR8, CHAR8>(Buffer, BufferChars, CountOnly, Format, Args);
}

UINTN EFIAPI FormatWithFlags(VOID *Buffer, UINTN BufferChars, UINTN Flags, const CHAR8 *Format,
                             ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN Count = FormatWorker(Buffer, BufferChars, Flags, Format, Args, nullptr);
  VA_END(Args);
  return Count;
}
