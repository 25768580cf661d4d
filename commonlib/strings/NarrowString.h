// ASCII string lengths and comparison.
#pragma once

#include "uefi/Base.h"

// Characters before the NUL, or MaxChars when none of the first MaxChars is a NUL; 0 for a NULL
// String8 or MaxChars 0.
UINTN CountNarrowCharsBounded(const CHAR8 *String8, UINTN MaxChars);

// The length of a terminated string, and its size in bytes including the NUL.
UINTN CountNarrowChars(const CHAR8 *String8);
UINTN MeasureNarrowString(const CHAR8 *String8);

// Difference of the first unequal characters (taken as signed bytes) within Count characters;
// 0 when equal or Count is 0.
INTN CompareNarrowCount(const CHAR8 *A8, const CHAR8 *B8, UINTN Count);
