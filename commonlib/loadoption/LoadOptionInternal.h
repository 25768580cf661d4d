// What the load option sources share: the name prefixes and the layout walk.
#pragma once

#include "uefi/Base.h"

// Variable name prefixes, indexed by LoadOptionKind.
extern const CHAR16 *const kLoadOptionPrefixes[4];

// The parts of well-formed EFI_LOAD_OPTION data.
struct LoadOptionLayout {
  UINTN DescriptionSize;    // bytes, its NUL included
  UINTN FilePathListLength; // bytes of the whole list
  UINTN FirstPathSize;      // bytes of its first device path, end node included
};

// TRUE with Layout filled when Data (Size bytes) is well-formed (see IsWellFormedLoadOption).
BOOLEAN MeasureLoadOption(const UINT8 *Data, UINTN Size, LoadOptionLayout *Layout);
