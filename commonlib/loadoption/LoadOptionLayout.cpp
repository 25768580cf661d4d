// Validation of EFI_LOAD_OPTION data, which operating systems write too: no stricter than the
// UEFI specification, and every read inside the data.
#include "commonlib/loadoption/LoadOption.h"
#include "commonlib/loadoption/LoadOptionInternal.h"

#include "commonlib/memory/Unaligned.h"

namespace {

// Bytes of the first device path of a list of ListLength bytes, or 0 when its nodes do not
// reach an end-of-path node inside the list.
UINTN MeasureFirstPath(const UINT8 *List, UINTN ListLength) {
  UINTN Offset = 0;
  while (ListLength - Offset >= END_DEVICE_PATH_LENGTH) {
    const UINT8 *Node = List + Offset;
    UINTN NodeLength = LoadUnaligned16(Node + 2);
    if (NodeLength < END_DEVICE_PATH_LENGTH || NodeLength > ListLength - Offset) {
      return 0;
    }
    Offset += NodeLength;
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset;
    }
  }
  return 0;
}

} // namespace

BOOLEAN MeasureLoadOption(const UINT8 *Data, UINTN Size, LoadOptionLayout *Layout) {
  if (Data == nullptr || Size <= kLoadOptionDescriptionOffset) {
    return FALSE;
  }
  UINTN ListLength = LoadUnaligned16(Data + 4);
  if (ListLength == 0) {
    return FALSE;
  }
  const UINT8 *Description = Data + kLoadOptionDescriptionOffset;
  UINTN Chars = (Size - kLoadOptionDescriptionOffset) / sizeof(CHAR16);
  UINTN Nul = 0;
  while (Nul < Chars && LoadUnaligned16(Description + Nul * sizeof(CHAR16)) != 0) {
    ++Nul;
  }
  if (Nul == Chars) {
    return FALSE;
  }
  UINTN DescriptionSize = (Nul + 1) * sizeof(CHAR16);
  UINTN ListOffset = kLoadOptionDescriptionOffset + DescriptionSize;
  if (ListLength > Size - ListOffset) {
    return FALSE;
  }
  UINTN FirstPathSize = MeasureFirstPath(Data + ListOffset, ListLength);
  if (FirstPathSize == 0) {
    return FALSE;
  }
  if (Layout != nullptr) {
    *Layout = {DescriptionSize, ListLength, FirstPathSize};
  }
  return TRUE;
}

BOOLEAN IsWellFormedLoadOption(const UINT8 *Data, UINTN Size) {
  return MeasureLoadOption(Data, Size, nullptr);
}
