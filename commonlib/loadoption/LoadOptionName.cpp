// Load option variable names: a kind's prefix and four upper-case hexadecimal digits.
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/loadoption/LoadOptionInternal.h"

#include "commonlib/strings/WideString.h"

// Recognises a load option variable name by trying each kind's prefix in turn, then requiring four
// digits and the terminator directly behind it. The position in this array is the LoadOptionKind
// value that parsing reports, so its order must stay that of the enum.
const CHAR16 *const kLoadOptionPrefixes[kLoadOptionKindCount] = {u"Driver", u"SysPrep", u"Boot",
                                                                 u"PlatformRecovery"};

namespace {

// The value of an upper-case hexadecimal digit, or -1.
INTN HexDigit(CHAR16 C) {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  return -1;
}

} // namespace

BOOLEAN ParseLoadOptionName(const CHAR16 *Name16, UINT32 *Kind, UINT16 *Number16) {
  if (Name16 == nullptr) {
    return FALSE;
  }
  for (UINT32 K = 0; K < kLoadOptionKindCount; ++K) {
    const CHAR16 *Prefix = kLoadOptionPrefixes[K];
    UINTN PrefixLength = CountWideChars(Prefix);
    if (CompareWideCount(Name16, Prefix, PrefixLength) != 0) {
      continue;
    }
    const CHAR16 *Digits = Name16 + PrefixLength;
    UINT16 Number = 0;
    UINTN Count = 0;
    // Stopping at the first non-digit, a NUL included, keeps a short name such as "Boot00" from
    // being read past its end.
    for (; Count < 4; ++Count) {
      INTN Digit = HexDigit(Digits[Count]);
      if (Digit < 0) {
        break;
      }
      // For "Boot002A" Number goes 0, 0, 2, then 2 * 16 + 10 = 0x2A.
      Number = UINT16(Number * 16 + Digit);
    }
    if (Count != 4 || Digits[4] != 0) {
      // No prefix begins with another, so no later kind could match.
      return FALSE;
    }
    if (Kind != nullptr) {
      *Kind = K;
    }
    if (Number16 != nullptr) {
      *Number16 = Number;
    }
    return TRUE;
  }
  return FALSE;
}
