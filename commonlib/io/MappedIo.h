// Memory-mapped I/O of 8 to 64 bits: one plain load or store of the width, fenced by compiler
// barriers so that no other memory access moves across it, between the approval and
// notification hooks (commonlib/io/AccessHooks.h). A refused read gives 0.
#pragma once

#include "uefi/Base.h"

// The value loaded at Address (aligned to the width).
UINT8 ReadMapped8(UINTN Address);
UINT16 ReadMapped16(UINTN Address);
UINT32 ReadMapped32(UINTN Address);
UINT64 ReadMapped64(UINTN Address);

// Stores Value at Address (aligned to the width); returns Value.
UINT8 WriteMapped8(UINTN Address, UINT8 Value);
UINT16 WriteMapped16(UINTN Address, UINT16 Value);
UINT32 WriteMapped32(UINTN Address, UINT32 Value);
UINT64 WriteMapped64(UINTN Address, UINT64 Value);
