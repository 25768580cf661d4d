// UCS-2 string lengths, comparison and search.
#include "commonlib/strings/WideString.h"

#include "commonlib/strings/TextLoops.h"

// Lengths and the counted comparison come from the shared loops, while the plain comparison and
// the search walk the text themselves. Byte sizes are built on the lengths, with the NUL added
// before scaling.
UINTN CountWideCharsBounded(const CHAR16 *String, UINTN MaxChars) {
  return textloops::CountBounded(String, MaxChars);
}

UINTN MeasureWideStringBounded(const CHAR16 *String, UINTN MaxChars) {
  if (String == nullptr) {
    return 0;
  }
  // The NUL is counted even when none was found: MaxChars 4 without a NUL gives 10 bytes.
  return (CountWideCharsBounded(String, MaxChars) + 1) * sizeof(CHAR16);
}

UINTN CountWideChars(const CHAR16 *String) {
  return textloops::Count(String);
}

UINTN MeasureWideString(const CHAR16 *String) {
  return (CountWideChars(String) + 1) * sizeof(CHAR16);
}

INTN CompareWide(const CHAR16 *A, const CHAR16 *B) {
  // Testing A alone is enough: when B ends first the characters differ and the loop stops.
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  return INTN(UINT16(*A)) - INTN(UINT16(*B));
}

INTN CompareWideCount(const CHAR16 *A, const CHAR16 *B, UINTN Count) {
  return textloops::CompareCount<UINT16>(A, B, Count);
}

const CHAR16 *FindWideSubstring(const CHAR16 *String, const CHAR16 *Pattern) {
  CHAR16 First = Pattern[0];
  if (First == 0) {
    return String;
  }
  for (;; ++String) {
    // The next place of the first character, in a walk of its own: most places are not one.
    while (*String != First) {
      if (*String == 0) {
        return nullptr;
      }
      ++String;
    }
    UINTN Index = 1;
    while (Pattern[Index] != 0 && String[Index] == Pattern[Index]) {
      ++Index;
    }
    // A mismatch, or the end of String, leaves a pattern character over, and the search resumes
    // one place further.
    if (Pattern[Index] == 0) {
      return String;
    }
  }
}

CHAR16 *FindWideSubstring(CHAR16 *String, const CHAR16 *Pattern) {
  // The cast to const selects the other overload; without it this one would call itself.
  return const_cast<CHAR16 *>(FindWideSubstring(static_cast<const CHAR16 *>(String), Pattern));
}

INTN EFIAPI CompareWideEntries(const VOID *StringA, const VOID *StringB) {
  return CompareWide(*static_cast<const CHAR16 *const *>(StringA),
                     *static_cast<const CHAR16 *const *>(StringB));
}
