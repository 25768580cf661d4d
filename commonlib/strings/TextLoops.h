// Length and comparison loops shared by the UCS-2 and ASCII string routines (internal).
#pragma once

#include "uefi/Base.h"

namespace textloops {

// Characters before the NUL, at most MaxChars; 0 for a NULL String.
template <typename Char> UINTN CountBounded(const Char *String, UINTN MaxChars) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxChars && String[Length] != 0) {
    ++Length;
  }
  return Length;
}

template <typename Char> UINTN Count(const Char *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    ++Length;
  }
  return Length;
}

// Difference of the first unequal characters within Count, each taken as a Unit.
template <typename Unit, typename Char>
INTN CompareCount(const Char *A, const Char *B, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (A[Index] != B[Index]) {
      return INTN(Unit(A[Index])) - INTN(Unit(B[Index]));
    }
    if (A[Index] == 0) {
      break;
    }
  }
  return 0;
}

} // namespace textloops
