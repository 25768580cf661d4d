// CMOS memory with the real-time clock behind ports 0x70 (index) and 0x71 (data): 128 bytes,
// of which the clock registers show the platform's time in BCD or binary and in 12- or 24-hour
// form as register B asks, status registers A to D, and the rest plain battery-backed RAM.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

class Cmos {
public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;

  static constexpr uint8_t kSeconds = 0x00, kMinutes = 0x02, kHours = 0x04, kWeekday = 0x06,
                           kDay = 0x07, kMonth = 0x08, kYear = 0x09, kStatusA = 0x0A,
                           kStatusB = 0x0B, kStatusC = 0x0C, kStatusD = 0x0D, kCentury = 0x32;
  static constexpr uint8_t kSet = 0x80, kBinary = 0x04, kHours24 = 0x02;

  // Seconds since 1970-01-01 00:00 of the local calendar time the clock shows.
  using ClockSource = std::function<int64_t()>;

  Cmos();

  // Power-on state: RAM cleared, status registers at their defaults, clock offset dropped.
  void Reset();

  // Where the time comes from; the default is the host's local time.
  void SetClock(ClockSource Source) { Clock = std::move(Source); }

  uint8_t ReadPort(uint16_t Port);
  void WritePort(uint16_t Port, uint8_t Value);

  // Register access by index, as through the ports.
  uint8_t ReadRegister(uint8_t Index);
  void WriteRegister(uint8_t Index, uint8_t Value);

private:
  bool IsClockRegister(uint8_t Index) const;
  void LatchTime(int64_t Seconds); // the clock registers of Ram from a time
  int64_t TimeFromRegisters() const;
  uint8_t Encode(unsigned Value) const;
  unsigned Decode(uint8_t Value) const;

  ClockSource Clock;
  int64_t Offset = 0; // set by programming the clock, added to the source
  uint8_t Index = 0;
  uint8_t Ram[128] = {};
};

} // namespace platform
