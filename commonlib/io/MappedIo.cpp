// Memory-mapped I/O with plain volatile loads and stores (or host calls for a confidential
// guest).
#include "commonlib/io/MappedIo.h"

#include "commonlib/io/AccessWidthOf.h"
#include "commonlib/io/CompilerBarrier.h"
#include "commonlib/io/GuestIo.h"

namespace {

template <typename T> T ReadMappedOf(UINTN Address) {
  constexpr AccessWidth Width = AccessWidthOf<T>();
  T Value = 0;
  if (ApproveMappedRead(Width, Address, &Value)) {
    if (ShouldUseGuestIoPaths()) {
      Value = T(GuestMappedRead(Width, Address));
    } else {
      CompilerBarrier();
      Value = *reinterpret_cast<volatile T *>(Address);
      CompilerBarrier();
    }
  }
  NoteMappedRead(Width, Address, &Value);
  return Value;
}

template <typename T> T WriteMappedOf(UINTN Address, T Value) {
  constexpr AccessWidth Width = AccessWidthOf<T>();
  if (ApproveMappedWrite(Width, Address, &Value)) {
    if (ShouldUseGuestIoPaths()) {
      GuestMappedWrite(Width, Address, Value);
    } else {
      CompilerBarrier();
      *reinterpret_cast<volatile T *>(Address) = Value;
      CompilerBarrier();
    }
  }
  NoteMappedWrite(Width, Address, &Value);
  return Value;
}

} // namespace

UINT8 ReadMapped8(UINTN Address) {
  return ReadMappedOf<UINT8>(Address);
}
UINT16 ReadMapped16(UINTN Address) {
  return ReadMappedOf<UINT16>(Address);
}
UINT32 ReadMapped32(UINTN Address) {
  return ReadMappedOf<UINT32>(Address);
}
UINT64 ReadMapped64(UINTN Address) {
  return ReadMappedOf<UINT64>(Address);
}

UINT8 WriteMapped8(UINTN Address, UINT8 Value) {
  return WriteMappedOf(Address, Value);
}
UINT16 WriteMapped16(UINTN Address, UINT16 Value) {
  return WriteMappedOf(Address, Value);
}
UINT32 WriteMapped32(UINTN Address, UINT32 Value) {
  return WriteMappedOf(Address, Value);
}
UINT64 WriteMapped64(UINTN Address, UINT64 Value) {
  return WriteMappedOf(Address, Value);
}
