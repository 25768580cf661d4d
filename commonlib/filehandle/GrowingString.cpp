// Prepending to a growing pool text.
#include "commonlib/filehandle/GrowingString.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/strings/WideString.h"

CHAR16 *PrependToGrowingString(CHAR16 **String, UINTN *Capacity, const CHAR16 *Source,
                               UINTN SourceBytes) {
  if (Source == nullptr) {
    return *String;
  }
  if (SourceBytes == 0) {
    SourceBytes = MeasureWideString(Source);
  }
  // A size below one character cannot even cover a NUL, so nothing is added; without this check
  // the subtraction below would wrap to a huge count.
  if (SourceBytes < sizeof(CHAR16)) {
    return *String;
  }
  UINTN TextBytes = SourceBytes - sizeof(CHAR16);
  // A missing text counts as its NUL alone, 2 bytes, so prepending "tail" (10 bytes with NUL)
  // needs 2 + 8 = 10.
  UINTN OldBytes = *String != nullptr ? MeasureWideString(*String) : sizeof(CHAR16);
  UINTN Needed = OldBytes + TextBytes;
  if (*String == nullptr || Needed > *Capacity) {
    UINTN NewCapacity = *String != nullptr ? *Capacity : 0;
    while (NewCapacity < Needed) {
      // SourceBytes is at least 2 here, so the loop always advances.
      NewCapacity += 2 * SourceBytes;
    }
    // A fresh buffer is zero, which is the empty text.
    auto *Grown =
        static_cast<CHAR16 *>(ResizePool(*String != nullptr ? *Capacity : 0, NewCapacity, *String));
    if (Grown == nullptr) {
      if (*String != nullptr) {
        ReleasePool(*String);
      }
      *String = nullptr;
      *Capacity = 0;
      return nullptr;
    }
    *String = Grown;
    *Capacity = NewCapacity;
  }
  auto *Bytes = reinterpret_cast<UINT8 *>(*String);
  // The old text moves first, NUL included, because Source is written over its place.
  MoveBytes(Bytes + TextBytes, Bytes, OldBytes);
  MoveBytes(Bytes, Source, TextBytes);
  return *String;
}
