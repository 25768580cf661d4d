// Byte-range overlap, computed on distances so that no end address can wrap.
#include "commonlib/strings/RangeOverlap.h"

BOOLEAN DoRangesOverlap(const VOID *StartA, UINTN SizeA, const VOID *StartB, UINTN SizeB) {
  auto A = reinterpret_cast<UINTN>(StartA);
  auto B = reinterpret_cast<UINTN>(StartB);
  if (A < B) {
    return SizeA > B - A;
  }
  if (B < A) {
    return SizeB > A - B;
  }
  return SizeA != 0;
}
