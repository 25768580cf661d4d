// In-place quick sort of fixed-size elements with a caller-provided comparison.
#pragma once

#include "uefi/Base.h"

// Negative when *ElementA sorts before *ElementB, zero when they are equal, positive when it
// sorts after.
using SortCompare = INTN(EFIAPI *)(const VOID *ElementA, const VOID *ElementB);

// Sorts Count elements of ElementSize bytes at Buffer in place, not stably. Scratch is room for
// one element. Counts of 0 and 1 do nothing. The stack depth grows with log2(Count) only, and
// sorted, reversed and all-equal input take linear time; other input that defeats the
// last-element pivot stays quadratic.
void SortArrayWithScratch(VOID *Buffer, UINTN Count, UINTN ElementSize, SortCompare Compare,
                          VOID *Scratch);
