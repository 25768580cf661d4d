// 8-bit checksums: the byte sum that firmware file headers and ACPI tables must bring to zero.
#pragma once

#include "uefi/Base.h"

// The sum of Length bytes at Buffer, modulo 256.
UINT8 SumBytesModulo256(const VOID *Buffer, UINTN Length);

// The byte that makes the sum of Buffer's Length bytes and itself zero (the two's complement of
// their sum).
UINT8 GetZeroSumByte(const VOID *Buffer, UINTN Length);
