// UCS-2 string lengths, comparison and search. The unbounded routines trust the caller for a
// terminating NUL; the bounded ones never look past MaxChars characters.
#pragma once

#include "uefi/Base.h"

// Characters before the NUL, or MaxChars when none of the first MaxChars is a NUL; 0 for a NULL
// String or MaxChars 0.
UINTN CountWideCharsBounded(const CHAR16 *String, UINTN MaxChars);

// (CountWideCharsBounded + 1) * 2 bytes; 0 for a NULL String.
UINTN MeasureWideStringBounded(const CHAR16 *String, UINTN MaxChars);

// Characters before the NUL, and the size in bytes including the NUL.
UINTN CountWideChars(const CHAR16 *String);
UINTN MeasureWideString(const CHAR16 *String);

// Difference of the first unequal code units (as unsigned 16-bit values); 0 when equal.
INTN CompareWide(const CHAR16 *A, const CHAR16 *B);

// As CompareWide over at most Count characters; Count 0 gives 0.
INTN CompareWideCount(const CHAR16 *A, const CHAR16 *B, UINTN Count);

// The first occurrence of Pattern in String, NULL when there is none; an empty Pattern gives
// String.
const CHAR16 *FindWideSubstring(const CHAR16 *String, const CHAR16 *Pattern);
CHAR16 *FindWideSubstring(CHAR16 *String, const CHAR16 *Pattern);

// Sort comparison of two array slots that hold UCS-2 string pointers: CompareWide of the
// strings, case-sensitive by code unit.
INTN EFIAPI CompareWideEntries(const VOID *StringA, const VOID *StringB);
