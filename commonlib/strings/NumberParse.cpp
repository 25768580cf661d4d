// Decimal and hexadecimal parsing with overflow detection before each digit.
#include "commonlib/strings/NumberParse.h"

#include "commonlib/strings/CharClass.h"
#include "commonlib/strings/StringLimits.h"
#include "commonlib/strings/WideString.h"

namespace {

// One routine parses both bases: it checks the arguments, skips blanks and zeros, passes an x in
// hexadecimal text and gathers digits up to the first character that is none. The exported parsers
// only choose the base, and ConvertWideHexToNumber reduces the status to a plain value.
constexpr UINT64 kAllOnes = ~UINT64(0);

EFI_STATUS ParseNumber(const CHAR16 *String, const CHAR16 **End, UINT64 *Value, bool Hex) {
  if (String == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Counting one past the bound tells a string of exactly that length, which is accepted, from a
  // longer one.
  if (MaxWideStringLength != 0 &&
      CountWideCharsBounded(String, MaxWideStringLength + 1) > MaxWideStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  // Set early for the return on an x without a zero before it, which leaves *End here.
  if (End != nullptr) {
    *End = String;
  }
  const CHAR16 *Cursor = String;
  while (*Cursor == u' ' || *Cursor == u'\t') {
    ++Cursor;
  }
  const bool LeadingZero = *Cursor == u'0';
  while (*Cursor == u'0') {
    ++Cursor;
  }
  if (Hex && UpcaseAsciiLetter(*Cursor) == u'X') {
    if (!LeadingZero) {
      *Value = 0;
      return EFI_SUCCESS;
    }
    ++Cursor;
  }
  const UINT64 Base = Hex ? 16 : 10;
  UINT64 Result = 0;
  for (; Hex ? IsHexDigitChar(*Cursor) : IsDigitChar(*Cursor); ++Cursor) {
    UINT64 Digit = GetHexDigitValue(*Cursor);
    // Tested before multiplying, because the product could wrap. In decimal, after
    // 1844674407370955161 a digit 5 still fits and a digit 6 does not.
    if (Result > (kAllOnes - Digit) / Base) {
      *Value = kAllOnes;
      if (End != nullptr) {
        *End = Cursor;
      }
      return EFI_UNSUPPORTED;
    }
    Result = Result * Base + Digit;
  }
  *Value = Result;
  if (End != nullptr) {
    *End = Cursor;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS ParseWideDecimal(const CHAR16 *String, const CHAR16 **End, UINT64 *Value) {
  return ParseNumber(String, End, Value, false);
}

EFI_STATUS ParseWideHex(const CHAR16 *String, const CHAR16 **End, UINT64 *Value) {
  return ParseNumber(String, End, Value, true);
}

EFI_STATUS ParseWideHex64(const CHAR16 *String, const CHAR16 **End, UINT64 *Value64) {
  return ParseNumber(String, End, Value64, true);
}

UINT64 ConvertWideHexToNumber(const CHAR16 *String) {
  UINT64 Value = 0;
  if (ParseWideHex64(String, nullptr, &Value) == EFI_INVALID_PARAMETER) {
    return 0;
  }
  return Value;
}
