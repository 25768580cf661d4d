// The ACPI power management timer the FADT announces: a free-running 32-bit counter at
// 3.579545 MHz, read from the platform clock. Programs calibrate their own timing with it. On
// the virtual clock, which stands still while an image spins, every read moves the counter on
// by a microsecond more, so that a loop waiting for it ends.
#pragma once

#include <cstdint>

namespace platform {

class PmTimer {
public:
  static constexpr uint64_t kFrequencyHz = 3579545;
  void Reset() { Reads = 0; }
  uint32_t Read();

private:
  uint64_t Reads = 0;
};

} // namespace platform
