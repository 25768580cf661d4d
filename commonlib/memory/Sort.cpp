// Quick sort with the last element as pivot; elements equal to the pivot go to its left.
//
// Exchanges are inlined and move eight bytes at a time (the common element sizes get their own
// copy of the loop, so that the size is a constant there). A partition pass that moved nothing
// (every element went left of the pivot) looks at the left part before sorting it further: a
// non-decreasing run is what the plain algorithm would leave in place, and a strictly decreasing
// one (all keys distinct) has exactly one sorted order, its reversal. Both are settled in one
// pass, so sorted, reversed and all-equal input take linear time, and the result is byte for byte
// the plain algorithm's for any comparison that orders consistently.
#include "commonlib/memory/Sort.h"

namespace {

inline void Exchange(UINT8 *A, UINT8 *B, UINTN Size) {
  UINTN I = 0;
  for (; I + 8 <= Size; I += 8) {
    UINT64 X;
    UINT64 Y;
    __builtin_memcpy(&X, A + I, 8);
    __builtin_memcpy(&Y, B + I, 8);
    __builtin_memcpy(A + I, &Y, 8);
    __builtin_memcpy(B + I, &X, 8);
  }
  for (; I < Size; ++I) {
    UINT8 T = A[I];
    A[I] = B[I];
    B[I] = T;
  }
}

// Settles the Count elements at Base when they are non-decreasing (left alone) or strictly
// decreasing (reversed); false, with nothing changed, otherwise.
bool SettleRun(UINT8 *Base, UINTN Count, UINTN Size, SortCompare Compare) {
  UINTN I = 1;
  while (I < Count && Compare(Base + (I - 1) * Size, Base + I * Size) <= 0) {
    ++I;
  }
  if (I >= Count) {
    return true;
  }
  if (I != 1) {
    return false;
  }
  while (I < Count && Compare(Base + (I - 1) * Size, Base + I * Size) > 0) {
    ++I;
  }
  if (I < Count) {
    return false;
  }
  for (UINT8 *Low = Base, *High = Base + (Count - 1) * Size; Low < High;
       Low += Size, High -= Size) {
    Exchange(Low, High, Size);
  }
  return true;
}

// The sort for elements of FixedSize bytes (0: Size bytes).
template <UINTN FixedSize>
void SortElements(UINT8 *Base, UINTN Count, UINTN Size, SortCompare Compare) {
  const UINTN ElementSize = FixedSize != 0 ? FixedSize : Size;
  while (Count > 1) {
    UINT8 *Pivot = Base + (Count - 1) * ElementSize;
    UINTN Store = 0;
    for (UINTN Index = 0; Index < Count - 1; ++Index) {
      UINT8 *Element = Base + Index * ElementSize;
      if (Compare(Element, Pivot) <= 0) {
        // Exchanging an element with itself would change nothing.
        if (Index != Store) {
          Exchange(Element, Base + Store * ElementSize, ElementSize);
        }
        ++Store;
      }
    }
    if (Store != Count - 1) {
      Exchange(Base + Store * ElementSize, Pivot, ElementSize);
    } else if (SettleRun(Base, Store, ElementSize, Compare)) {
      return;
    }
    // Recurse into the smaller part and loop over the larger one, so that input that puts
    // every element left of the pivot cannot exhaust the stack. The parts are disjoint, so the
    // order in which they are sorted does not change the result.
    UINTN LeftCount = Store;
    UINTN RightCount = Count - Store - 1;
    UINT8 *RightBase = Base + (Store + 1) * ElementSize;
    if (LeftCount <= RightCount) {
      SortElements<FixedSize>(Base, LeftCount, ElementSize, Compare);
      Base = RightBase;
      Count = RightCount;
    } else {
      SortElements<FixedSize>(RightBase, RightCount, ElementSize, Compare);
      Count = LeftCount;
    }
  }
}

} // namespace

void SortArrayWithScratch(VOID *Buffer, UINTN Count, UINTN ElementSize, SortCompare Compare,
                          VOID *Scratch) {
  // Exchanges go through registers; Scratch stays part of the interface for its callers.
  (void)Scratch;
  auto *Base = static_cast<UINT8 *>(Buffer);
  switch (ElementSize) {
  case 4:
    return SortElements<4>(Base, Count, ElementSize, Compare);
  case 8:
    return SortElements<8>(Base, Count, ElementSize, Compare);
  case 16:
    return SortElements<16>(Base, Count, ElementSize, Compare);
  default:
    return SortElements<0>(Base, Count, ElementSize, Compare);
  }
}
