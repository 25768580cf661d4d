// The platform's real-time clock: the host's wall clock plus the offset that SetTime leaves, the
// time zone and daylight flags it was given, and the wake-up alarm record.
#pragma once

#include "uefi/SystemTable.h"

#include <cstdint>
#include <functional>

namespace platform {

// Nanoseconds since 1970-01-01 00:00:00 of the calendar time the clock shows.
using WallClock = std::function<int64_t()>;

// The host's local time (CLOCK_REALTIME moved by the host's offset from UTC).
int64_t HostLocalClock();

// True when every field of Time is in range: year 1900-9999, a day that exists in its month,
// hour, minute, second, nanosecond, a time zone of -1440..1440 minutes or unspecified, and only
// the two defined daylight flags.
bool IsValidTime(const EFI_TIME &Time);

// Seconds since 1970-01-01 of the calendar fields (time zone and daylight not applied).
int64_t SecondsFromFields(const EFI_TIME &Time);

// Calendar fields of a count of seconds since 1970-01-01 (Nanosecond, TimeZone, Daylight zero).
EFI_TIME FieldsFromSeconds(int64_t Seconds);

class RealTimeClock {
public:
  // Starts the clock on Source (the host's local time when empty), with no offset, the time zone
  // unspecified (the fields are local time) and the alarm disabled.
  void Reset(WallClock Source);

  // The runtime services' time members.
  EFI_STATUS GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) const;
  EFI_STATUS SetTime(const EFI_TIME *Time);
  EFI_STATUS GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) const;
  EFI_STATUS SetWakeupTime(BOOLEAN Enable, const EFI_TIME *Time);

  // The clock's current time, as GetTime reports it.
  EFI_TIME Now() const;

private:
  WallClock Source = HostLocalClock;
  // What SetTime added to the source, in whole seconds plus 0..999999999 ns: one count of
  // nanoseconds would overflow past the year 2262.
  int64_t OffsetSeconds = 0;
  int64_t OffsetNs = 0;
  INT16 TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 Daylight = 0;
  bool WakeupEnabled = false;
  EFI_TIME Wakeup{};
};

} // namespace platform
