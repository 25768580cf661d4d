// Whether two byte ranges share a byte: the rule that bounded copies refuse overlap by.
#pragma once

#include "uefi/Base.h"

// TRUE when [StartA, StartA + SizeA) and [StartB, StartB + SizeB) overlap: the range that starts
// first reaches past the start of the other. Ranges with the same start overlap whenever SizeA
// is non-zero.
BOOLEAN DoRangesOverlap(const VOID *StartA, UINTN SizeA, const VOID *StartB, UINTN SizeB);
