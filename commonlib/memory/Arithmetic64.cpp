// Unsigned 64-bit arithmetic; on x86-64 each routine is a single instruction or two.
#include "commonlib/memory/Arithmetic64.h"

// Wraps the native 64-bit operators in stateless functions, masking shift counts and reporting a
// value too wide for 32 bits instead of silently truncating it.
UINT64 ShiftLeft64(UINT64 Value, UINTN Count) {
  // C++ leaves a shift by 64 or more undefined. The mask makes 64 shift by 0 and 65 by 1.
  return Value << (Count & 63);
}

UINT64 ShiftRight64(UINT64 Value, UINTN Count) {
  return Value >> (Count & 63);
}

UINT64 Multiply64By32(UINT64 Value64, UINT32 Value32) {
  return Value64 * Value32;
}

UINT64 Multiply64By64(UINT64 A64, UINT64 B64) {
  return A64 * B64;
}

UINT64 Divide64By32(UINT64 Dividend64, UINT32 Divisor32) {
  return Dividend64 / Divisor32;
}

UINT32 GetRemainder64By32(UINT64 Dividend64, UINT32 Divisor32) {
  // The cast loses nothing: a remainder is smaller than its 32-bit divisor.
  return UINT32(Dividend64 % Divisor32);
}

UINT64 Divide64By32WithRemainder(UINT64 Dividend64, UINT32 Divisor32, UINT32 *Remainder32) {
  if (Remainder32 != nullptr) {
    *Remainder32 = UINT32(Dividend64 % Divisor32);
  }
  return Dividend64 / Divisor32;
}

UINT64 Divide64By64WithRemainder(UINT64 Dividend64, UINT64 Divisor64, UINT64 *Remainder64) {
  if (Remainder64 != nullptr) {
    *Remainder64 = Dividend64 % Divisor64;
  }
  return Dividend64 / Divisor64;
}

EFI_STATUS NarrowUint64ToUint32(UINT64 Value64, UINT32 *Result32) {
  if (Result32 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The largest 32-bit value still fits; 0x100000000 is the first to be refused.
  if (Value64 > 0xFFFFFFFFULL) {
    *Result32 = 0xFFFFFFFFU;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Result32 = UINT32(Value64);
  return EFI_SUCCESS;
}
