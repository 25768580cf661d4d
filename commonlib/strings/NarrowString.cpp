// ASCII string lengths and comparison.
#include "commonlib/strings/NarrowString.h"

#include "commonlib/strings/TextLoops.h"

// Thin wrappers that apply the shared text loops to 8-bit characters.
UINTN CountNarrowCharsBounded(const CHAR8 *String8, UINTN MaxChars) {
  return textloops::CountBounded(String8, MaxChars);
}

UINTN CountNarrowChars(const CHAR8 *String8) {
  return textloops::Count(String8);
}

UINTN MeasureNarrowString(const CHAR8 *String8) {
  return CountNarrowChars(String8) + 1;
}

INTN CompareNarrowCount(const CHAR8 *A8, const CHAR8 *B8, UINTN Count) {
  // INT8 makes bytes from 0x80 up negative, so 0xE9 sorts before 'a': -23 - 97 is -120.
  return textloops::CompareCount<INT8>(A8, B8, Count);
}
