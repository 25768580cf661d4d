// The numeric editor of numeric, date and time questions: digits typed into a bracketed field
// (decimal, with one minus sign for a signed display, or hexadecimal), backspace, and '+'/'-'
// stepping that stops at a bound and wraps once it is on it. A date's day is kept inside its
// month when the month or the year changes. A numeric without a maximum (MaxValue 0) is bounded
// by the largest value of its size, the signed one for a signed display, so that nothing wider
// than the question's storage is ever handed to the browser.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/ServiceTables.h"
#include "formrender/FormRender.h"
#include "formrender/MenuRows.h"
#include "formrender/decoration/Decoration.h"

namespace {

// The widest field is 21 cells, 20 decimal digits and a sign for a signed 8-byte number, and the
// history in Interactive is sized from this.
constexpr UINTN kMaxDigits = 21;
// All ones shifted right once is the largest INT64. LimitsOf uses it to clamp unsigned 64-bit
// values, because editing is done in signed arithmetic.
constexpr UINT64 kInt64Max = ~UINT64(0) >> 1;

// Filled by LimitsOf and read by both ways of editing. Bounds and step are INT64 whatever the
// question's storage size, and Width includes the cell for a minus sign when Signed is set.
struct Limits {
  INT64 Min;
  INT64 Max;
  INT64 Step;
  bool Signed;
  bool Hex;
  UINTN Width; // input digits
};

// The low seven bits of the header byte are the opcode's length; the top bit is a separate flag
// and has to be masked off before any size check.
UINTN OpLength(const FormViewStatement *S) {
  return S->OpCode->Length & 0x7F;
}

// Century years count only when divisible by 400: 2024 and 2000 are leap years, 1900 is not.
bool Leap(UINT64 Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

UINT8 DaysIn(UINT64 Year, UINT64 Month) {
  constexpr UINT8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 gets 31 days, which also keeps the table index in range.
  if (Month < 1 || Month > 12) {
    return 31;
  }
  return Month == 2 && Leap(Year) ? 29 : kDays[Month - 1];
}

// Copies Size bytes, at most 8, into a zeroed integer, so the upper bytes stay zero and the
// operand needs no alignment. The bytes 34 12 read with Size 2 give 0x1234.
UINT64 Field(const UINT8 *P, UINTN At, UINTN Size) {
  UINT64 V = 0;
  MoveBytes(&V, P + At, Size);
  return V;
}

INT64 SignExtend(UINT64 V, UINTN Size) {
  if (Size >= 8) {
    return INT64(V);
  }
  // V must have no bits above its size. For one byte Sign is 0x80: 0xFE becomes 0x7E and then -2,
  // while 0x05 becomes 0x85 and then 5 again.
  const UINT64 Sign = UINT64(1) << (8 * Size - 1);
  return INT64((V ^ Sign) - Sign);
}

// The limits of the row's field and its current value.
bool LimitsOf(const MenuRowRecord *Row, Limits &L, INT64 &Value) {
  const FormViewStatement *S = Row->Statement;
  const EFI_IFR_TYPE_VALUE &V = S->CurrentValue.Value;
  // These defaults already suit two-digit fields that start at 0 and step by 1, so the date and
  // time cases set only what differs.
  L = {0, 0, 1, false, false, 2};
  switch (S->OpCode->OpCode) {
  case EFI_IFR_DATE_OP:
    if (Row->Sequence == 0) {
      L.Min = 1, L.Max = 12, Value = V.date.Month;
    } else if (Row->Sequence == 1) {
      // The last day follows the month and year now in the value: 28 for February 2023, 29 for
      // February 2024.
      L.Min = 1, L.Max = DaysIn(V.date.Year, V.date.Month), Value = V.date.Day;
    } else {
      // The bound is that of the 16-bit year, but four cells limit typing to 9999; stepping can go
      // on up to 0xFFFF.
      L.Min = 1, L.Max = 0xFFFF, L.Width = 4, Value = V.date.Year;
    }
    return true;
  case EFI_IFR_TIME_OP:
    L.Max = Row->Sequence == 0 ? 23 : 59;
    Value = Row->Sequence == 0 ? V.time.Hour : Row->Sequence == 1 ? V.time.Minute : V.time.Second;
    return true;
  case EFI_IFR_NUMERIC_OP: {
    // The flags are byte 13, so a shorter opcode cannot be read and the row is reported as
    // unsupported.
    if (OpLength(S) < 14) {
      return false;
    }
    const auto *P = reinterpret_cast<const UINT8 *>(S->OpCode);
    const UINT8 Flags = P[13];
    // The two low flag bits give the storage size: 0, 1, 2 and 3 mean 1, 2, 4 and 8 bytes.
    const UINTN Size = UINTN(1) << (Flags & 0x03);
    // Minimum, maximum and step follow the flags, each Size bytes long, so a 4-byte numeric needs
    // 14 + 12 = 26 bytes.
    if (OpLength(S) < 14 + 3 * Size) {
      return false;
    }
    // Indexed by Size - 1: 255 needs 3 digits, 65535 needs 5, 4294967295 needs 10, and the largest
    // 8-byte value needs 20. The zeros stand at sizes that cannot occur.
    constexpr UINTN kDecimalWidths[8] = {3, 5, 0, 10, 0, 0, 0, 20};
    // Display bits that are neither 0x00 nor 0x20 leave both flags false, which means unsigned
    // decimal.
    L.Signed = (Flags & 0x30) == 0x00;
    L.Hex = (Flags & 0x30) == 0x20;
    L.Width = L.Hex ? 2 * Size : kDecimalWidths[Size - 1] + (L.Signed ? 1 : 0);
    const UINT64 Min = Field(P, 14, Size), Max = Field(P, 14 + Size, Size);
    const UINT64 Step = Field(P, 14 + 2 * Size, Size);
    // The largest unsigned value of the size, 0xFFFF for two bytes. Eight bytes are handled apart
    // because shifting a 64-bit integer by 64 is undefined.
    const UINT64 Top = Size >= 8 ? ~UINT64(0) : (UINT64(1) << (8 * Size)) - 1;
    if (L.Signed) {
      L.Min = SignExtend(Min, Size);
      L.Max = Max == 0 ? INT64(Top >> 1) : SignExtend(Max, Size);
      // The mask drops bytes above the question's size before the sign is extended; a one-byte
      // 0xFF is then read as -1.
      Value = SignExtend(S->CurrentValue.Value.u64 & Top, Size);
    } else {
      // Unsigned values beyond the signed range of 64 bits are held at its top.
      L.Min = INT64(Min > kInt64Max ? kInt64Max : Min);
      UINT64 M = Max == 0 ? Top : Max;
      L.Max = INT64(M > kInt64Max ? kInt64Max : M);
      UINT64 Cur = S->CurrentValue.Value.u64 & Top;
      Value = INT64(Cur > kInt64Max ? kInt64Max : Cur);
    }
    L.Step = INT64(Step);
    return true;
  }
  default:
    return false;
  }
}

// The new field value into the input record, over a copy of the whole current value.
EFI_STATUS WriteValue(const MenuRowRecord *Row, INT64 Value) {
  UpdateStatusBar(kInputErrorIndicator, FALSE);
  RendererState &R = Renderer();
  FormViewStatement *S = Row->Statement;
  // Without an input record there is nothing to fill, and the edit still reports success.
  if (R.Input == nullptr) {
    return EFI_SUCCESS;
  }
  R.Input->SelectedStatement = S;
  // Starting from the whole value keeps the parts that are not being edited, such as the month and
  // year when only the day changes.
  R.Input->InputValue = S->CurrentValue;
  EFI_IFR_TYPE_VALUE &V = R.Input->InputValue.Value;
  switch (S->OpCode->OpCode) {
  case EFI_IFR_DATE_OP:
    if (Row->Sequence == 0) {
      V.date.Month = UINT8(Value);
      // A shorter month pulls the day back to its last one: 31 March moved to February 2023
      // becomes 28 February.
      if (V.date.Day > DaysIn(V.date.Year, V.date.Month)) {
        V.date.Day = DaysIn(V.date.Year, V.date.Month);
      }
    } else if (Row->Sequence == 1) {
      V.date.Day = UINT8(Value);
    } else {
      V.date.Year = UINT16(Value);
      // A year change that makes the day invalid goes to the first of the month instead: 29
      // February 2024 moved to 2023 becomes 1 February.
      if (V.date.Day > DaysIn(V.date.Year, V.date.Month)) {
        V.date.Day = 1;
      }
    }
    break;
  case EFI_IFR_TIME_OP:
    (Row->Sequence == 0   ? V.time.Hour
     : Row->Sequence == 1 ? V.time.Minute
                          : V.time.Second) = UINT8(Value);
    break;
  default: {
    // Only numerics get here, since LimitsOf has refused other opcodes and numerics too short to
    // hold byte 13.
    const auto *P = reinterpret_cast<const UINT8 *>(S->OpCode);
    const UINTN Size = UINTN(1) << (P[13] & 0x03);
    const UINT64 Top = Size >= 8 ? ~UINT64(0) : (UINT64(1) << (8 * Size)) - 1;
    // Cuts the signed result back to the storage size, so -1 in a one-byte question is stored as
    // 0xFF with the upper bytes zero.
    V.u64 = UINT64(Value) & Top;
    break;
  }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Adjust(const MenuRowRecord *Row, const Limits &L, INT64 Value, bool Up) {
  if (L.Step == 0) {
    return EFI_DEVICE_ERROR;
  }
  INT64 Next;
  if (Up) {
    // The distance to the bound is compared with the step first, so a step that would pass the
    // bound lands on it. With 0 to 10 and step 4, going up gives 0, 4, 8, 10, 0 and going down
    // gives 10, 6, 2, 0, 10.
    Next = Value >= L.Max ? L.Min : (L.Max - Value < L.Step ? L.Max : Value + L.Step);
  } else {
    Next = Value <= L.Min ? L.Max : (Value - L.Min < L.Step ? L.Min : Value - L.Step);
  }
  return WriteValue(Row, Next);
}

int DigitOf(CHAR16 C, bool Hex) {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  // Setting bit 0x20 folds upper case into lower case, so 'B' and 'b' both give 11.
  if (Hex && (C | 0x20) >= u'a' && (C | 0x20) <= u'f') {
    return (C | 0x20) - u'a' + 10;
  }
  return -1;
}

EFI_STATUS Interactive(const MenuRowRecord *Row, const Limits &L) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = ModuleSystemTable->ConOut;
  const bool Date = Row->Statement->OpCode->OpCode == EFI_IFR_DATE_OP;
  const bool Numeric = Row->Statement->OpCode->OpCode == EFI_IFR_NUMERIC_OP;
  const UINTN Column = Row->OptionColumn;
  // The field: "[", the digits' blanks, "]" (a date or time part with its separator).
  O->SetAttribute(O, kNormalAttribute);
  CHAR16 Frame[32] = {};
  UINTN N = 0;
  // A date or time is one bracketed group spread over three parts: only the first part opens it
  // and only the third closes it, with separators between.
  if (Numeric || Row->Sequence == 0) {
    Frame[N++] = u'[';
  }
  const UINTN First = Column + N;
  // Stopping at 30 leaves room in the frame for the closing character and the terminator.
  for (UINTN I = 0; I < L.Width && N < 30; ++I) {
    Frame[N++] = u' ';
  }
  Frame[N++] = Numeric || Row->Sequence == 2 ? u']' : (Date ? u'/' : u':');
  PrintStringAt(Column, Row->Row, Frame, kNoWidth);
  // Each typed digit saves the value it replaces, so backspace restores that value without
  // dividing.
  INT64 History[kMaxDigits + 1] = {};
  UINTN Digits = 0;
  bool Negative = false;
  INT64 Value = 0;
  UINTN At = First;
  for (;;) {
    O->SetCursorPosition(O, At, Row->Row);
    EFI_INPUT_KEY Key = WaitForKey();
    // An empty key is treated like escape, so the loop ends when the console delivers nothing.
    if (Key.ScanCode == SCAN_ESC || (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == 0)) {
      UpdateStatusBar(kInputErrorIndicator, FALSE);
      return EFI_DEVICE_ERROR;
    }
    const bool Ends = Key.UnicodeChar == CHAR_CARRIAGE_RETURN || Key.ScanCode == SCAN_UP ||
                      Key.ScanCode == SCAN_DOWN || Key.ScanCode == SCAN_LEFT ||
                      Key.ScanCode == SCAN_RIGHT;
    if (Ends) {
      if (Digits == 0 && !Negative) {
        return EFI_DEVICE_ERROR; // nothing typed: nothing changes
      }
      // The bound that further digits lead towards is tested at each digit; the other one can only
      // be judged here. With a minimum of 10, the '1' of "12" is still too small while it is being
      // typed.
      if ((!Negative && Value < L.Min) || (Negative && Value > L.Max)) {
        UpdateStatusBar(kInputErrorIndicator, TRUE);
        continue;
      }
      return WriteValue(Row, Value);
    }
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Digits > 0) {
        Value = History[--Digits];
        PrintStringAt(--At, Row->Row, u" ", kNoWidth);
      } else if (Negative) {
        // The sign can be erased only once no digits are left after it.
        Negative = false;
        PrintStringAt(--At, Row->Row, u" ", kNoWidth);
      }
      continue;
    }
    if (L.Signed && Key.UnicodeChar == u'-') {
      if (!Negative && Digits == 0 && At < First + L.Width) {
        Negative = true;
        O->SetAttribute(O, kFieldAttribute);
        PrintCharAt(At++, Row->Row, u'-');
      }
      continue;
    }
    // In a signed field '+' is ignored quietly; elsewhere it falls through to the digit test and
    // lights the error indicator.
    if (L.Signed && Key.UnicodeChar == u'+') {
      continue;
    }
    const int D = DigitOf(Key.UnicodeChar, L.Hex);
    if (D < 0) {
      UpdateStatusBar(kInputErrorIndicator, TRUE);
      continue;
    }
    if (At >= First + L.Width) {
      continue;
    }
    INT64 Next;
    const INT64 Base = L.Hex ? 16 : 10;
    if (Digits == 0) {
      Next = Negative ? -INT64(D) : INT64(D);
    } else if (Negative) {
      Next = Value < (L.Min + D) / Base ? L.Min - 1 : Value * Base - D;
    } else {
      Next = Value > (L.Max - D) / Base ? L.Max + 1 : Value * Base + D;
    }
    if ((!Negative && Next > L.Max) || (Negative && Next < L.Min)) {
      UpdateStatusBar(kInputErrorIndicator, TRUE);
      continue;
    }
    UpdateStatusBar(kInputErrorIndicator, FALSE);
    // The old value has to be saved before Value is overwritten, or backspace would restore the
    // wrong number.
    History[Digits++] = Value;
    Value = Next;
    O->SetAttribute(O, kFieldAttribute);
    PrintCharAt(At++, Row->Row, Key.UnicodeChar);
    if (Digits >= kMaxDigits) {
      Digits = kMaxDigits - 1;
    }
  }
}

} // namespace

// Increase and decrease act at once on the current value; any other mode opens the field for
// typing, which starts empty and does not use the current value.
EFI_STATUS EditNumericValue(MenuRowRecord *Row, UINT8 AdjustMode) {
  Limits L;
  INT64 Value = 0;
  if (!LimitsOf(Row, L, Value)) {
    return EFI_UNSUPPORTED;
  }
  if (AdjustMode == kAdjustIncrease || AdjustMode == kAdjustDecrease) {
    return Adjust(Row, L, Value, AdjustMode == kAdjustIncrease);
  }
  return Interactive(Row, L);
}
