// Quick sort with the last element as pivot; elements equal to the pivot go to its left.
#include "commonlib/memory/Sort.h"

#include "commonlib/memory/Memory.h"

namespace {
void Exchange(UINT8 *A, UINT8 *B, UINTN Size, VOID *Scratch) {
  MoveBytes(Scratch, A, Size);
  MoveBytes(A, B, Size);
  MoveBytes(B, Scratch, Size);
}
} // namespace

void SortArrayWithScratch(VOID *Buffer, UINTN Count, UINTN ElementSize, SortCompare Compare,
                          VOID *Scratch) {
  auto *Base = static_cast<UINT8 *>(Buffer);
  while (Count > 1) {
    UINT8 *Pivot = Base + (Count - 1) * ElementSize;
    UINTN Store = 0;
    for (UINTN Index = 0; Index < Count - 1; ++Index) {
      UINT8 *Element = Base + Index * ElementSize;
      if (Compare(Element, Pivot) <= 0) {
        // Exchanging an element with itself would change nothing.
        if (Index != Store) {
          Exchange(Element, Base + Store * ElementSize, ElementSize, Scratch);
        }
        ++Store;
      }
    }
    if (Store != Count - 1) {
      Exchange(Base + Store * ElementSize, Pivot, ElementSize, Scratch);
    }
    // Recurse into the smaller part and loop over the larger one, so that sorted or all-equal
    // input (every element left of the pivot) cannot exhaust the stack. The parts are disjoint,
    // so the order in which they are sorted does not change the result.
    UINTN LeftCount = Store;
    UINTN RightCount = Count - Store - 1;
    UINT8 *RightBase = Base + (Store + 1) * ElementSize;
    if (LeftCount <= RightCount) {
      SortArrayWithScratch(Base, LeftCount, ElementSize, Compare, Scratch);
      Base = RightBase;
      Count = RightCount;
    } else {
      SortArrayWithScratch(RightBase, RightCount, ElementSize, Compare, Scratch);
      Count = LeftCount;
    }
  }
}
