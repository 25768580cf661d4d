// Sorting with a pool scratch element. A library of its own, so that the pool may build on the
// memory primitives without a cycle.
#include "commonlib/sortarray/SortArray.h"

#include "commonlib/pool/Pool.h"

void SortArray(VOID *Buffer, UINTN Count, UINTN ElementSize, SortCompare Compare) {
  VOID *Scratch = ObtainZeroedPool(ElementSize);
  if (Scratch == nullptr) {
    return;
  }
  SortArrayWithScratch(Buffer, Count, ElementSize, Compare, Scratch);
  ReleasePool(Scratch);
}
