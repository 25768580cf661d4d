// Sorting with a scratch element taken from the pool (library commonlib_sortarray).
#pragma once

#include "commonlib/memory/Sort.h"

// Sorts as SortArrayWithScratch, with a zero-filled scratch element of ElementSize bytes
// obtained from the pool and released afterwards. When the scratch cannot be obtained the
// array is left unsorted.
void SortArray(VOID *Buffer, UINTN Count, UINTN ElementSize, SortCompare Compare);
