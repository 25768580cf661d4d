// I/O port access with the IN and OUT instructions (or host calls for a confidential guest).
#include "commonlib/io/PortIo.h"

#include "commonlib/io/HookedAccess.h"

namespace {

// The register operand's size picks the instruction's width; the port goes in DX.
struct PortSpace {
  static constexpr auto ApproveRead = ApprovePortRead;
  static constexpr auto ApproveWrite = ApprovePortWrite;
  static constexpr auto NoteRead = NotePortRead;
  static constexpr auto NoteWrite = NotePortWrite;
  static constexpr auto GuestRead = GuestPortRead;
  static constexpr auto GuestWrite = GuestPortWrite;

  template <typename T> static T Read(UINTN Port) {
    T Value;
    asm volatile("in %w1, %0" : "=a"(Value) : "d"(UINT16(Port)));
    return Value;
  }
  template <typename T> static void Write(UINTN Port, T Value) {
    asm volatile("out %0, %w1" : : "a"(Value), "d"(UINT16(Port)));
  }
};

} // namespace

UINT8 ReadPort8(UINTN Port) {
  return HookedRead<PortSpace, UINT8>(Port);
}
UINT16 ReadPort16(UINTN Port) {
  return HookedRead<PortSpace, UINT16>(Port);
}
UINT32 ReadPort32(UINTN Port) {
  return HookedRead<PortSpace, UINT32>(Port);
}

UINT8 WritePort8(UINTN Port, UINT8 Value8) {
  return HookedWrite<PortSpace>(Port, Value8);
}
UINT16 WritePort16(UINTN Port, UINT16 Value16) {
  return HookedWrite<PortSpace>(Port, Value16);
}
UINT32 WritePort32(UINTN Port, UINT32 Value32) {
  return HookedWrite<PortSpace>(Port, Value32);
}

UINT64 ReadPort64(UINTN) {
  return 0;
}
UINT64 WritePort64(UINTN, UINT64) {
  return 0;
}
