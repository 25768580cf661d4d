// The build's bounds on string lengths, shared by the bounded string routines and the format
// engine. 0 would mean unbounded.
#pragma once

#include "uefi/Base.h"

inline constexpr UINTN MaxWideStringLength = 1000000;   // UCS-2 characters
inline constexpr UINTN MaxNarrowStringLength = 1000000; // ASCII characters
