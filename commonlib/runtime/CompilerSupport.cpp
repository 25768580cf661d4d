// The routines a compiler emits calls to inside a freestanding image: block copy, fill and
// compare, and the floating-point marker symbol of the UEFI target's ABI.
#include "uefi/Base.h"

// Only the symbol's presence matters; constant, so the base keeps no writable global.
extern "C" const int _fltused = 0;

extern "C" {

void *memcpy(void *Destination, const void *Source, UINTN Count) {
  void *Result = Destination;
  asm volatile("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Count) : : "memory");
  return Result;
}

void *memset(void *Destination, int Value, UINTN Count) {
  void *Result = Destination;
  asm volatile("rep stosb" : "+D"(Destination), "+c"(Count) : "a"(Value) : "memory");
  return Result;
}

void *memmove(void *Destination, const void *Source, UINTN Count) {
  auto *D = static_cast<UINT8 *>(Destination);
  auto *S = static_cast<const UINT8 *>(Source);
  if (D <= S || D >= S + Count) {
    return memcpy(Destination, Source, Count);
  }
  // Overlap with the destination above the source: copy backwards.
  D += Count - 1;
  S += Count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(D), "+S"(S), "+c"(Count) : : "memory");
  return Destination;
}

int memcmp(const void *Left, const void *Right, UINTN Count) {
  auto *L = static_cast<const UINT8 *>(Left);
  auto *R = static_cast<const UINT8 *>(Right);
  for (UINTN I = 0; I < Count; ++I) {
    if (L[I] != R[I]) {
      return int(L[I]) - int(R[I]);
    }
  }
  return 0;
}

} // extern "C"
