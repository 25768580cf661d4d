// The one sequence every port and memory-mapped access follows: the approval hook, then the
// access itself (a host call for a confidential guest, the instruction otherwise), then the
// notification hook. Shared by the port and memory-mapped routines.
#pragma once

#include "commonlib/io/AccessHooks.h"
#include "commonlib/io/GuestIo.h"

// The hook width code of an access type.
template <typename T> constexpr AccessWidth AccessWidthOf() {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  return sizeof(T) == 1   ? AccessWidth::Bits8
         : sizeof(T) == 2 ? AccessWidth::Bits16
         : sizeof(T) == 4 ? AccessWidth::Bits32
                          : AccessWidth::Bits64;
}

// Space names the routines of one address space as static members: ApproveRead/ApproveWrite,
// NoteRead/NoteWrite (the hooks), GuestRead/GuestWrite (the host calls) and the templates
// Read<T>/Write<T> (the instruction). A refused read gives 0.
template <typename Space, typename T> T HookedRead(UINTN Where) {
  constexpr AccessWidth Width = AccessWidthOf<T>();
  T Value = 0;
  if (Space::ApproveRead(Width, Where, &Value)) {
    if (ShouldUseGuestIoPaths()) {
      Value = T(Space::GuestRead(Width, Where));
    } else {
      Value = Space::template Read<T>(Where);
    }
  }
  Space::NoteRead(Width, Where, &Value);
  return Value;
}

// Returns Value; a refused write leaves the device alone.
template <typename Space, typename T> T HookedWrite(UINTN Where, T Value) {
  constexpr AccessWidth Width = AccessWidthOf<T>();
  if (Space::ApproveWrite(Width, Where, &Value)) {
    if (ShouldUseGuestIoPaths()) {
      Space::GuestWrite(Width, Where, Value);
    } else {
      Space::template Write<T>(Where, Value);
    }
  }
  Space::NoteWrite(Width, Where, &Value);
  return Value;
}
