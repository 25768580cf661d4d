// Sorting with a pool scratch element. A library of its own, so that the pool may build on the
// memory primitives without a cycle.
#include "commonlib/memory/SortArray.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"

void SortArray(VOID *Buffer, UINTN Count, UINTN ElementSize, SortCompare Compare) {
  VOID *Scratch = ObtainPool(ElementSize);
  if (Scratch == nullptr) {
    return;
  }
  ZeroBytes(Scratch, ElementSize);
  SortArrayWithScratch(Buffer, Count, ElementSize, Compare, Scratch);
  ReleasePool(Scratch);
}
