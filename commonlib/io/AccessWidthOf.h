// The hook width code of an access type, shared by the port and memory-mapped routines.
#pragma once

#include "commonlib/io/AccessHooks.h"

template <typename T> constexpr AccessWidth AccessWidthOf() {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  return sizeof(T) == 1   ? AccessWidth::Bits8
         : sizeof(T) == 2 ? AccessWidth::Bits16
         : sizeof(T) == 4 ? AccessWidth::Bits32
                          : AccessWidth::Bits64;
}
