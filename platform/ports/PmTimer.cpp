// The power management timer's count.
#include "platform/ports/PmTimer.h"

#include "platform/core/Clock.h"

namespace platform {

uint32_t PmTimer::Read() {
  ++Reads;
  unsigned __int128 Ns = Now();
  if (ClockIsVirtual()) {
    Ns += (unsigned __int128)Reads * 1000;
  }
  return uint32_t(Ns * kFrequencyHz / 1000000000u);
}

} // namespace platform
