// Memory-mapped I/O with plain volatile loads and stores (or host calls for a confidential
// guest).
#include "commonlib/io/MappedIo.h"

#include "commonlib/io/CompilerBarrier.h"
#include "commonlib/io/HookedAccess.h"

namespace {

// Plain volatile loads and stores, fenced so that no other memory access moves across them.
struct MappedSpace {
  // HookedRead and HookedWrite look these members up by name, so the names must match those in
  // PortSpace.
  static constexpr auto ApproveRead = ApproveMappedRead;
  static constexpr auto ApproveWrite = ApproveMappedWrite;
  static constexpr auto NoteRead = NoteMappedRead;
  static constexpr auto NoteWrite = NoteMappedWrite;
  static constexpr auto GuestRead = GuestMappedRead;
  static constexpr auto GuestWrite = GuestMappedWrite;

  // The volatile access of type T makes one load of exactly that width, and the barriers on both
  // sides keep the compiler from moving other memory accesses past it.
  template <typename T> static T Read(UINTN Address) {
    CompilerBarrier();
    T Value = *reinterpret_cast<volatile T *>(Address);
    CompilerBarrier();
    return Value;
  }
  template <typename T> static void Write(UINTN Address, T Value) {
    CompilerBarrier();
    *reinterpret_cast<volatile T *>(Address) = Value;
    CompilerBarrier();
  }
};

} // namespace

// The width has to be named here, since an address alone gives the template nothing to deduce T
// from.
UINT8 ReadMapped8(UINTN Address) {
  return HookedRead<MappedSpace, UINT8>(Address);
}
UINT16 ReadMapped16(UINTN Address) {
  return HookedRead<MappedSpace, UINT16>(Address);
}
UINT32 ReadMapped32(UINTN Address) {
  return HookedRead<MappedSpace, UINT32>(Address);
}
UINT64 ReadMapped64(UINTN Address) {
  return HookedRead<MappedSpace, UINT64>(Address);
}

// T follows from the type of Value. The hooks get a pointer to the template's own copy, so a
// change made by the approval hook would be both stored and returned.
UINT8 WriteMapped8(UINTN Address, UINT8 Value) {
  return HookedWrite<MappedSpace>(Address, Value);
}
UINT16 WriteMapped16(UINTN Address, UINT16 Value) {
  return HookedWrite<MappedSpace>(Address, Value);
}
UINT32 WriteMapped32(UINTN Address, UINT32 Value) {
  return HookedWrite<MappedSpace>(Address, Value);
}
UINT64 WriteMapped64(UINTN Address, UINT64 Value) {
  return HookedWrite<MappedSpace>(Address, Value);
}
