// I/O port access with the IN and OUT instructions (or host calls for a confidential guest).
#include "commonlib/io/PortIo.h"

#include "commonlib/io/AccessWidthOf.h"
#include "commonlib/io/GuestIo.h"

namespace {

// The register operand's size picks the instruction's width; the port goes in DX.
template <typename T> T ReadPortOf(UINTN Port) {
  constexpr AccessWidth Width = AccessWidthOf<T>();
  T Value = 0;
  if (ApprovePortRead(Width, Port, &Value)) {
    if (ShouldUseGuestIoPaths()) {
      Value = T(GuestPortRead(Width, Port));
    } else {
      asm volatile("in %w1, %0" : "=a"(Value) : "d"(UINT16(Port)));
    }
  }
  NotePortRead(Width, Port, &Value);
  return Value;
}

template <typename T> T WritePortOf(UINTN Port, T Value) {
  constexpr AccessWidth Width = AccessWidthOf<T>();
  if (ApprovePortWrite(Width, Port, &Value)) {
    if (ShouldUseGuestIoPaths()) {
      GuestPortWrite(Width, Port, Value);
    } else {
      asm volatile("out %0, %w1" : : "a"(Value), "d"(UINT16(Port)));
    }
  }
  NotePortWrite(Width, Port, &Value);
  return Value;
}

} // namespace

UINT8 ReadPort8(UINTN Port) {
  return ReadPortOf<UINT8>(Port);
}
UINT16 ReadPort16(UINTN Port) {
  return ReadPortOf<UINT16>(Port);
}
UINT32 ReadPort32(UINTN Port) {
  return ReadPortOf<UINT32>(Port);
}

UINT8 WritePort8(UINTN Port, UINT8 Value8) {
  return WritePortOf(Port, Value8);
}
UINT16 WritePort16(UINTN Port, UINT16 Value16) {
  return WritePortOf(Port, Value16);
}
UINT32 WritePort32(UINTN Port, UINT32 Value32) {
  return WritePortOf(Port, Value32);
}

UINT64 ReadPort64(UINTN) {
  return 0;
}
UINT64 WritePort64(UINTN, UINT64) {
  return 0;
}
