// The platform clock: the host's monotonic clock, or a virtual clock that only moves when the
// platform waits or a test moves it, so that long time-outs cost no real time.
#pragma once

#include "uefi/SystemTable.h"

#include <cstdint>

namespace platform {

// Nanoseconds since the platform was created.
uint64_t Now();

// true when the platform runs on the virtual clock.
bool ClockIsVirtual();

// Moves the virtual clock forward by Ns, stopping at every timer deadline on the way so that
// each expiry is signalled and dispatched at its own time (a periodic timer fires once per
// period). Returns false (and does nothing) on the host clock.
bool AdvanceClock(uint64_t Ns);

// The boot services member: waits Microseconds while timers keep firing (on the virtual clock
// the time passes at once).
EFI_STATUS EFIAPI Stall(UINTN Microseconds);

} // namespace platform
