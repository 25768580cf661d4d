// Character classes of UCS-2 code units.
#include "commonlib/strings/CharClass.h"

// Plain range tests on code units, independent of any locale, on which the number, address and hex
// parsers rest.
BOOLEAN IsDigitChar(CHAR16 Char) {
  return Char >= u'0' && Char <= u'9';
}

BOOLEAN IsHexDigitChar(CHAR16 Char) {
  return IsDigitChar(Char) || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f');
}

CHAR16 UpcaseAsciiLetter(CHAR16 Char) {
  return (Char >= u'a' && Char <= u'z') ? CHAR16(Char - (u'a' - u'A')) : Char;
}

UINTN GetHexDigitValue(CHAR16 Char) {
  if (IsDigitChar(Char)) {
    return UINTN(Char - u'0');
  }
  // Folding the case first lets one formula serve both: 'f' becomes 'F', and 70 - 65 + 10 is 15.
  return UINTN(UpcaseAsciiLetter(Char) - u'A' + 10);
}
