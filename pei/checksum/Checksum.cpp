// 8-bit checksums over byte ranges.
#include "pei/checksum/Checksum.h"

// Adds bytes into a UINT8 that wraps at 256, then negates the sum: 0xFF and 0x03 give 0x02,
// balanced by 0xFE.
UINT8 SumBytesModulo256(const VOID *Buffer, UINTN Length) {
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  UINT8 Sum = 0;
  for (UINTN I = 0; I < Length; ++I) {
    Sum = static_cast<UINT8>(Sum + Bytes[I]);
  }
  return Sum;
}

UINT8 GetZeroSumByte(const VOID *Buffer, UINTN Length) {
  return static_cast<UINT8>(0x100 - SumBytesModulo256(Buffer, Length));
}
