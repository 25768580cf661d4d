// A member for an interface slot whose routine is not built yet: it fails with EFI_UNSUPPORTED,
// or gives NULL where the slot returns a pointer, and never pretends to succeed.
#pragma once

#include "uefi/Base.h"

template <typename Member> struct FailingMemberOf;
template <typename Result, typename... Arguments>
struct FailingMemberOf<Result(EFIAPI *)(Arguments...)> {
  static Result EFIAPI Call(Arguments...) {
    if constexpr (__is_pointer(Result)) {
      return nullptr;
    } else {
      return EFI_UNSUPPORTED;
    }
  }
};

// The failing routine for a slot of type Member:  Table.Slot = FailingMember<SLOT_TYPE>;
template <typename Member> constexpr Member FailingMember = &FailingMemberOf<Member>::Call;
