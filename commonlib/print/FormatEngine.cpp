// The format engine: one pass over a UCS-2 or ASCII format that writes UCS-2 or ASCII output
// into a bounded buffer, or only counts it.
#include "commonlib/print/Print.h"

#include "commonlib/print/StatusNames.h"
#include "commonlib/strings/NarrowString.h"
#include "commonlib/strings/StringLimits.h"
#include "commonlib/strings/WideString.h"

namespace {

// Directive flags. The values of the ones ConvertValueToWideText shares are fixed.
constexpr UINTN kLeftJustify = 0x01;
constexpr UINTN kSignAlways = 0x02;
constexpr UINTN kBlankSign = 0x04;
constexpr UINTN kGroupDigits = 0x08;
constexpr UINTN kLong = 0x10;
constexpr UINTN kZeroPad = 0x20;
// Set once a width has been read; without it Width is ignored.
constexpr UINTN kPadToWidth = 0x200;
// Set by '.', after which numbers and '*' go to Precision instead of Width.
constexpr UINTN kHasPrecision = 0x800;

constexpr CHAR8 kDigits[] = "0123456789ABCDEF";
constexpr CHAR8 kNullString[] = "<null string>";
constexpr CHAR8 kNullGuid[] = "<null guid>";
constexpr CHAR8 kNullTime[] = "<null time>";
// Gives 32 digits and 4 hyphens, 37 characters with the NUL, which must fit in kScratchChars.
constexpr CHAR8 kGuidLayout[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr CHAR8 kTimeLayout[] = "%02d/%02d/%04d  %02d:%02d";
constexpr CHAR8 kUnknownStatusLayout[] = "%08X";

// Room for the engine's own GUID, time and status texts, and for the digits of any number.
constexpr UINTN kScratchChars = 38;

// Where the output goes: a bounded buffer of 8- or 16-bit units, or nowhere (count-only).
struct Output {
  VOID *Buffer;
  UINTN Position; // characters written (print) or needed (count-only)
  UINTN End;      // print mode: BufferChars - 1, the room before the NUL
  bool Wide;
  bool CountOnly;

  // Count-only output is never full, so the format is walked to its end.
  bool IsFull() const { return !CountOnly && Position >= End; }

  // Emits Count copies of Char, cut at the end of the buffer.
  void Put(CHAR16 Char, UINTN Count = 1) {
    if (CountOnly) {
      Position += Count;
      return;
    }
    // Cannot wrap: in print mode Position never passes End, because each Put is cut to this room.
    UINTN Room = End - Position;
    if (Count > Room) {
      Count = Room;
    }
    if (Wide) {
      CHAR16 *To = static_cast<CHAR16 *>(Buffer) + Position;
      for (UINTN I = 0; I < Count; ++I) {
        To[I] = Char;
      }
    } else {
      CHAR8 *To = static_cast<CHAR8 *>(Buffer) + Position;
      for (UINTN I = 0; I < Count; ++I) {
        // ASCII output keeps the low byte only, so 0x0141 comes out as 0x41, 'A'.
        To[I] = CHAR8(Char & 0xFF);
      }
    }
    Position += Count;
  }

  // Position is at most End, which leaves one unit for the NUL even in a full buffer.
  void Terminate() {
    if (CountOnly) {
      return;
    }
    if (Wide) {
      static_cast<CHAR16 *>(Buffer)[Position] = 0;
    } else {
      static_cast<CHAR8 *>(Buffer)[Position] = 0;
    }
  }
};

// A string of either width: a format, or a string argument.
struct Text {
  const VOID *Start;
  bool Wide;

  CHAR16 At(UINTN Index) const {
    if (Wide) {
      return static_cast<const CHAR16 *>(Start)[Index];
    }
    // Read as unsigned so that a byte such as 0xE9 becomes 0x00E9 and is not sign-extended.
    return CHAR16(static_cast<const UINT8 *>(Start)[Index]);
  }
};

// The arguments: 64-bit slots of a Microsoft variadic list or of a table.
struct Arguments {
  VA_LIST List;
  const UINT64 *Table;

  // Takes one whole 64-bit slot per argument, whatever its type; the conversions narrow it. The
  // list wins when both sources are given, and with neither each argument reads as 0.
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

// What one '%' directive asked for. Precision starts at 1 so that a plain number 0 still prints
// one digit.
struct Directive {
  UINTN Flags = 0;
  UINTN Width = 0;
  UINTN Precision = 1;
};

// Blanks before (right-justified) or after (left-justified) a field of FieldChars characters.
UINTN FieldPadding(const Directive &D, UINTN FieldChars) {
  // The comparison also keeps the unsigned subtraction below from wrapping when the field is wider
  // than Width.
  if ((D.Flags & kPadToWidth) == 0 || D.Width <= FieldChars) {
    return 0;
  }
  return D.Width - FieldChars;
}

// A string conversion: at most Precision characters when one was given, blank-filled up to it.
void PutString(Output &Out, const Directive &D, Text String) {
  UINTN Length = 0;
  UINTN Precision = 0;
  if ((D.Flags & kHasPrecision) != 0) {
    Precision = D.Precision;
    // The limit is tested before the character is read, so "%.4s" can print four characters that
    // have no NUL after them.
    while (Length < Precision && String.At(Length) != 0) {
      ++Length;
    }
  } else {
    while (String.At(Length) != 0) {
      ++Length;
    }
  }
  // The precision blanks belong to the field and always precede the text. "%-6.4s" with "ab" has
  // Length 2, Field 4 and Padding 2: two blanks, "ab", two blanks.
  UINTN Field = Precision > Length ? Precision : Length;
  UINTN Padding = FieldPadding(D, Field);
  bool Left = (D.Flags & kLeftJustify) != 0;
  if (!Left) {
    Out.Put(u' ', Padding);
  }
  Out.Put(u' ', Field - Length);
  if (Out.CountOnly) {
    Out.Position += Length;
  } else {
    for (UINTN I = 0; I < Length && !Out.IsFull(); ++I) {
      Out.Put(String.At(I));
    }
  }
  if (Left) {
    Out.Put(u' ', Padding);
  }
}

// d, u, x, X and p.
void PutNumber(Output &Out, Directive D, CHAR16 Conversion, UINT64 Slot) {
  bool Hex = Conversion == u'x' || Conversion == u'X' || Conversion == u'p';
  if (Conversion == u'p') {
    // A pointer always uses the full slot and takes no sign. Its zero fill still needs a width:
    // plain "%p" of 0x1F prints "1F".
    D.Flags &= ~(kSignAlways | kBlankSign | kLong | kZeroPad);
    D.Flags |= kLong | kZeroPad;
  } else if (Conversion == u'X') {
    D.Flags |= kZeroPad;
  } else if (Conversion == u'u') {
    // Only '+' is dropped; a blank sign still applies to u.
    D.Flags &= ~kSignAlways;
  }

  // Without 'l' the upper half of the slot is ignored. A low half of 0xFFFFFFFF prints as
  // 4294967295 with u and as -1 with d.
  UINT64 Value = (D.Flags & kLong) != 0 ? Slot : UINT64(UINT32(Slot));
  bool Negative = false;
  if (Conversion == u'd') {
    INT64 Signed = (D.Flags & kLong) != 0 ? INT64(Slot) : INT64(INT32(UINT32(Slot)));
    if (Signed < 0) {
      Negative = true;
      // Negated as unsigned, so the most negative INT64 gives 2^63 without signed overflow.
      Value = 0 - UINT64(Signed);
    }
  }

  if (Hex) {
    D.Flags &= ~kGroupDigits;
  } else if ((D.Flags & kGroupDigits) != 0) {
    // Grouped decimals get no leading zeros: a given precision and the zero fill are both
    // discarded.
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

  // Filled from the last digit to the first. A 64-bit value needs at most 20 decimal digits.
  CHAR8 Digits[kScratchChars];
  UINTN DigitCount = 0;
  // A zero value with precision 0 produces no digits at all.
  if (Value != 0 || D.Precision != 0) {
    UINT64 Base = Hex ? 16 : 10;
    do {
      Digits[DigitCount++] = kDigits[Value % Base];
      Value /= Base;
    } while (Value != 0);
  }

  bool Group = (D.Flags & kGroupDigits) != 0;
  UINTN Count = DigitCount;
  if (Group && DigitCount > 0) {
    // One comma per full group after the first: 1234567 has 7 digits, so 6 / 3 = 2 commas and a
    // Count of 9.
    Count += (DigitCount - 1) / 3;
  }
  UINTN Precision = D.Precision;
  // The sign is added to both numbers so that it does not use up a zero. "%+.3d" of 5 has Count 2
  // and Precision 4, which gives "+005".
  if (Sign != 0) {
    ++Count;
    ++Precision;
  }
  // Zero fill turns the whole width, sign included, into the precision. "%05d" of -42 has Count 3
  // and Precision 5, so two zeros follow the sign: "-0042". A '-' flag or a precision switches
  // this off.
  if ((D.Flags & (kZeroPad | kPadToWidth)) == (kZeroPad | kPadToWidth) &&
      (D.Flags & (kLeftJustify | kHasPrecision)) == 0) {
    Precision = D.Width;
  }

  UINTN Field = Precision > Count ? Precision : Count;
  UINTN Padding = FieldPadding(D, Field);
  bool Left = (D.Flags & kLeftJustify) != 0;
  if (!Left) {
    Out.Put(u' ', Padding);
  }
  if (Sign != 0) {
    Out.Put(Sign);
  }
  Out.Put(u'0', Field - Count);
  // The leading group takes what is left over after groups of three: 1 digit of 7, but 3 of 6.
  UINTN GroupLeft = DigitCount % 3 == 0 ? 3 : DigitCount % 3;
  for (UINTN I = DigitCount; I > 0 && !Out.IsFull(); --I) {
    if (Group && GroupLeft == 0) {
      Out.Put(u',');
      GroupLeft = 3;
    }
    Out.Put(CHAR16(Digits[I - 1]));
    --GroupLeft;
  }
  if (Left) {
    Out.Put(u' ', Padding);
  }
}

// The texts the engine renders itself (GUID, time, unknown status) into an ASCII scratch.
void PutGuid(Output &Out, const Directive &D, UINT64 Slot) {
  const auto *Pointer = reinterpret_cast<const EFI_GUID *>(UINTN(Slot));
  if (Pointer == nullptr) {
    // The replacement text still obeys the directive's width and precision.
    PutString(Out, D, {kNullGuid, false});
    return;
  }
  EFI_GUID Guid;
  __builtin_memcpy(&Guid, Pointer, sizeof Guid); // the GUID may sit at any address
  CHAR8 Scratch[kScratchChars];
  // Runs the engine again on the scratch. The layout holds only number conversions, so the nesting
  // goes no deeper; PutString then applies the outer width and precision.
  FormatWithFlags(Scratch, kScratchChars, 0, kGuidLayout, Guid.Data1, Guid.Data2, Guid.Data3,
                  Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                  Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  PutString(Out, D, {Scratch, false});
}

void PutTime(Output &Out, const Directive &D, UINT64 Slot) {
  const auto *Pointer = reinterpret_cast<const EFI_TIME *>(UINTN(Slot));
  if (Pointer == nullptr) {
    PutString(Out, D, {kNullTime, false});
    return;
  }
  EFI_TIME Time;
  // Copied for the same reason as the GUID: the pointer need not be aligned.
  __builtin_memcpy(&Time, Pointer, sizeof Time);
  CHAR8 Scratch[kScratchChars];
  FormatWithFlags(Scratch, kScratchChars, 0, kTimeLayout, Time.Month, Time.Day, Time.Year,
                  Time.Hour, Time.Minute);
  PutString(Out, D, {Scratch, false});
}

void PutStatus(Output &Out, const Directive &D, UINT64 Slot) {
  // The look-up gets the full 64-bit status, high error bit included.
  const CHAR8 *Name = LookUpStatusName(Slot);
  if (Name != nullptr) {
    PutString(Out, D, {Name, false});
    return;
  }
  CHAR8 Scratch[kScratchChars];
  // Only the low 32 bits are shown for a status without a name: 0x8000000000000123 would print as
  // 00000123.
  FormatWithFlags(Scratch, kScratchChars, 0, kUnknownStatusLayout, UINT32(Slot));
  PutString(Out, D, {Scratch, false});
}

// Reads the flags, width and precision after a '%' at Format[Index] and performs the
// conversion; returns the index of the first format character after the directive.
UINTN RunDirective(Output &Out, Text Format, UINTN Index, Arguments &Args) {
  Directive D;
  ++Index; // the '%'
  CHAR16 Conversion;
  // Flags, width and precision are accepted in any order until a character that is none of them,
  // which becomes the conversion.
  for (;;) {
    Conversion = Format.At(Index);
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
      // With no number after the '.', Precision keeps its initial 1, so "%.s" prints at most one
      // character.
      D.Flags |= kHasPrecision;
      break;
    case u'l':
    case u'L':
      D.Flags |= kLong;
      break;
    case u'*': {
      // Taken before the value to convert, so the caller passes the width or precision ahead of
      // it.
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
      // A leading 0 is both a flag and the first digit of the number: "%08x" sets the zero fill
      // and then reads 08 as width 8. After a '.' it is only a digit.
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
      for (CHAR16 C = Format.At(Index); C >= u'0' && C <= u'9'; C = Format.At(++Index)) {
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
    PutString(Out, D, {"", false});
    // Index stays on the NUL, so the caller's loop finds the end of the format and stops.
    return Index;
  case u'd':
  case u'u':
  case u'x':
  case u'X':
  case u'p':
    PutNumber(Out, D, Conversion, Args.Next());
    return Index + 1;
  case u'c': {
    CHAR16 Char[2] = {CHAR16(Args.Next() & 0xFFFF), 0};
    // A NUL character would make an empty string and print nothing, so it is replaced by a blank.
    if (Char[0] == 0) {
      Char[0] = u' ';
    }
    PutString(Out, D, {Char, true});
    return Index + 1;
  }
  case u's':
  case u'S':
  case u'a': {
    const VOID *String = reinterpret_cast<const VOID *>(UINTN(Args.Next()));
    if (String == nullptr) {
      PutString(Out, D, {kNullString, false});
    } else {
      // The letter alone decides the argument's width: s and S read 16-bit characters and a reads
      // bytes, whatever the format's own width.
      PutString(Out, D, {String, Conversion != u'a'});
    }
    return Index + 1;
  }
  case u'g':
    PutGuid(Out, D, Args.Next());
    return Index + 1;
  case u't':
    PutTime(Out, D, Args.Next());
    return Index + 1;
  case u'r':
    PutStatus(Out, D, Args.Next());
    return Index + 1;
  case u'\r':
  case u'\n': {
    // A line end as the conversion character is translated like one in the text.
    CHAR16 Partner = Conversion == u'\r' ? u'\n' : u'\r';
    ++Index;
    bool Paired = Format.At(Index) == Partner;
    if (Paired) {
      ++Index;
    }
    // A '\n', alone or paired in either order, becomes "\r\n"; a lone '\r' stays as it is.
    PutString(Out, D, {(Conversion == u'\n' || Paired) ? "\r\n" : "\r", false});
    return Index;
  }
  default: {
    // An unrecognised character prints itself and consumes no argument, which is how "%%" yields
    // "%".
    CHAR16 Char[2] = {Conversion, 0};
    PutString(Out, D, {Char, true});
    return Index + 1;
  }
  }
}

} // namespace

// Checks its inputs, then copies plain text and hands each '%' to RunDirective, which returns
// where the scan goes on. The result counts characters without the NUL; in count-only mode it is
// the length the full text would need.
UINTN EFIAPI FormatWorker(VOID *Buffer, UINTN BufferChars, UINTN Flags, const VOID *Format,
                          VA_LIST VaList, const UINT64 *ArgumentTable) {
  bool CountOnly = (Flags & FORMAT_COUNT_ONLY) != 0;
  bool WideOutput = (Flags & FORMAT_OUTPUT_WIDE) != 0;
  bool WideFormat = (Flags & FORMAT_WIDE) != 0;
  // Like the refusals below, this returns before anything is written, so the buffer does not even
  // receive a NUL.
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
    // The scan may go one character past the limit, which is enough to tell a format of exactly
    // the maximum length from a longer one.
    if (CountWideCharsBounded(static_cast<const CHAR16 *>(Format), MaxWideStringLength + 1) >
        MaxWideStringLength) {
      return 0;
    }
  } else if (CountNarrowCharsBounded(static_cast<const CHAR8 *>(Format),
                                     MaxNarrowStringLength + 1) > MaxNarrowStringLength) {
    return 0;
  }

  // One unit is held back for the NUL. With BufferChars 1, End is 0, so the loop stops at once and
  // only the NUL is written.
  Output Out{CountOnly ? nullptr : Buffer, 0, CountOnly ? 0 : BufferChars - 1, WideOutput,
             CountOnly};
  Text Fmt{Format, WideFormat};
  Arguments Args{VaList, ArgumentTable};
  UINTN Index = 0;
  for (;;) {
    CHAR16 Char = Fmt.At(Index);
    // Once the buffer is full the rest of the format is skipped, and its arguments are not
    // fetched.
    if (Char == 0 || Out.IsFull()) {
      break;
    }
    if (Char == u'%') {
      Index = RunDirective(Out, Fmt, Index, Args);
      continue;
    }
    ++Index;
    if (Char == u'\r') {
      Out.Put(u'\r');
      if (Fmt.At(Index) == u'\n') {
        ++Index;
        Out.Put(u'\n');
      }
    } else if (Char == u'\n') {
      // A '\n' gains a '\r' before it, and a '\r' that follows in the format is swallowed, so
      // "\n\r" also ends up as one "\r\n".
      Out.Put(u'\r');
      Out.Put(u'\n');
      if (Fmt.At(Index) == u'\r') {
        ++Index;
      }
    } else {
      Out.Put(Char);
    }
  }
  Out.Terminate();
  return Out.Position;
}

UINTN EFIAPI FormatWithFlags(VOID *Buffer, UINTN BufferChars, UINTN Flags, const CHAR8 *Format,
                             ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  // BufferChars counts characters, not bytes. With Flags 0, as the scratch texts above use it,
  // format and output are both ASCII.
  UINTN Count = FormatWorker(Buffer, BufferChars, Flags, Format, Args, nullptr);
  VA_END(Args);
  return Count;
}
