// Loads and stores of 16-, 32- and 64-bit values at addresses of any alignment.
#pragma once

#include "uefi/Base.h"

UINT16 LoadUnaligned16(const VOID *Address);
UINT32 LoadUnaligned32(const VOID *Address);
UINT64 LoadUnaligned64(const VOID *Address);

// Each stores Value at Address and returns it.
UINT16 StoreUnaligned16(VOID *Address, UINT16 Value);
UINT32 StoreUnaligned32(VOID *Address, UINT32 Value);
UINT64 StoreUnaligned64(VOID *Address, UINT64 Value);
