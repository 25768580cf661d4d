// Unsigned 64-bit shifts, multiplication and division, and the 64-to-32-bit narrowing that
// reports overflow.
#pragma once

#include "uefi/Base.h"

// Value shifted by Count modulo 64 (the right shift is logical).
UINT64 ShiftLeft64(UINT64 Value, UINTN Count);
UINT64 ShiftRight64(UINT64 Value, UINTN Count);

// The low 64 bits of the products.
UINT64 Multiply64By32(UINT64 Value64, UINT32 Value32);
UINT64 Multiply64By64(UINT64 A64, UINT64 B64);

// Quotients and remainders. Every divisor must be non-zero; callers guarantee it. A NULL
// remainder pointer skips storing the remainder.
UINT64 Divide64By32(UINT64 Dividend64, UINT32 Divisor32);
UINT32 GetRemainder64By32(UINT64 Dividend64, UINT32 Divisor32);
UINT64 Divide64By32WithRemainder(UINT64 Dividend64, UINT32 Divisor32, UINT32 *Remainder32);
UINT64 Divide64By64WithRemainder(UINT64 Dividend64, UINT64 Divisor64, UINT64 *Remainder64);

// Stores Value64 in *Result32 when it fits: EFI_SUCCESS. Otherwise *Result32 = 0xFFFFFFFF and
// EFI_BUFFER_TOO_SMALL; a NULL Result32 gives EFI_INVALID_PARAMETER.
EFI_STATUS NarrowUint64ToUint32(UINT64 Value64, UINT32 *Result32);
