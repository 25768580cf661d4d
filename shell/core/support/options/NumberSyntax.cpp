// Number syntax and conversion of command arguments.
#include "shell/core/support/options/NumberSyntax.h"

#include "commonlib/strings/CharClass.h"

namespace {

// Checks and converts the number texts of command arguments in two stages. IsNumberSyntax accepts
// or refuses the whole text, then Accumulate turns its digits into a 64-bit value. ParseNumber
// joins the two and retries a text that is not decimal as hexadecimal, and TextToUintn and
// IsNumberArgument are thin wrappers over it. Nothing is kept between calls.
bool IsBlank(CHAR16 Char) {
  return Char == u' ' || Char == u'\t';
}

// Skips blanks, tabs and leading zeros (and, for hexadecimal, one "x" after a zero), then
// accumulates digits of the base up to the first other character (or a blank in StopAtBlank
// mode). A leading "-" stops at once with 0.
EFI_STATUS Accumulate(const CHAR16 *Text, UINT64 *Value, bool Hex, bool StopAtBlank) {
  while (IsBlank(*Text)) {
    ++Text;
  }
  bool SawZero = false;
  while (*Text == u'0') {
    SawZero = true;
    ++Text;
  }
  if (Hex && SawZero && (*Text == u'x' || *Text == u'X')) {
    ++Text;
    if (*Text == u' ') {
      return EFI_INVALID_PARAMETER;
    }
  }
  const UINT64 Base = Hex ? 16 : 10;
  UINT64 Result = 0;
  for (; *Text != 0; ++Text) {
    if (StopAtBlank && *Text == u' ') {
      break;
    }
    bool Digit = Hex ? IsHexDigitChar(*Text) : IsDigitChar(*Text);
    if (!Digit) {
      break;
    }
    UINT64 DigitValue = GetHexDigitValue(*Text);
    // Tests before multiplying, so Result cannot wrap. In decimal, with Result
    // 1844674407370955161, a next digit 5 gives a limit equal to Result and passes, while a 6
    // lowers the limit by one and fails.
    if (Result > (~UINT64(0) - DigitValue) / Base) {
      return EFI_DEVICE_ERROR;
    }
    Result = Result * Base + DigitValue;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

} // namespace

BOOLEAN IsNumberSyntax(const CHAR16 *Text, BOOLEAN ForceHex, BOOLEAN StopAtBlank,
                       BOOLEAN TimeNumbers) {
  if (Text == nullptr) {
    return FALSE;
  }
  if (*Text == u'-') {
    ++Text;
  }
  if (*Text == 0) {
    return FALSE;
  }
  bool SawZero = false;
  while (*Text == u'0') {
    SawZero = true;
    ++Text;
  }
  bool Hex = ForceHex;
  if (*Text == u'x' || *Text == u'X') {
    if (!SawZero) {
      return FALSE;
    }
    Hex = true;
    ++Text;
  }
  // No digit is required here: "0x" and "0" reach the end at once and count as numbers.
  for (; *Text != 0; ++Text) {
    if (*Text == u' ' && StopAtBlank) {
      return TRUE;
    }
    if (*Text == u':' && TimeNumbers) {
      continue;
    }
    if (!(Hex ? IsHexDigitChar(*Text) : IsDigitChar(*Text))) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS ParseNumber(const CHAR16 *Text, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtBlank) {
  bool Hex = ForceHex;
  // A NULL Text fails both tests, so the code below may dereference it.
  if (!IsNumberSyntax(Text, ForceHex, StopAtBlank, FALSE)) {
    if (ForceHex || !IsNumberSyntax(Text, TRUE, StopAtBlank, FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
    Hex = true;
  }
  while (*Text == u' ') {
    ++Text;
  }
  // With StopAtBlank the first test accepts a leading blank as the end of the text, so " zz" gets
  // this far; the repeated test judges what follows the blanks.
  if (*Text == 0 || !IsNumberSyntax(Text, Hex, StopAtBlank, FALSE)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    Hex = true;
  }
  UINT64 Converted = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // A signed text skips the conversion and succeeds with 0.
  if (*Text != u'-') {
    Status = Accumulate(Text, &Converted, Hex, StopAtBlank);
  }
  if (Value != nullptr) {
    if (!EFI_ERROR(Status)) {
      *Value = Converted;
    }
    return Status;
  }
  return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
}

UINTN TextToUintn(const CHAR16 *Text) {
  UINT64 Value = 0;
  // A "0x" text passes this test too; ParseNumber then finds the prefix itself.
  BOOLEAN Hex = !IsNumberSyntax(Text, FALSE, TRUE, FALSE);
  if (EFI_ERROR(ParseNumber(Text, &Value, Hex, TRUE))) {
    return ~UINTN(0);
  }
  return UINTN(Value);
}

BOOLEAN IsNumberArgument(const CHAR16 *Text, BOOLEAN ForceHex, BOOLEAN StopAtBlank) {
  return ParseNumber(Text, nullptr, ForceHex, StopAtBlank) == EFI_NOT_FOUND;
}
