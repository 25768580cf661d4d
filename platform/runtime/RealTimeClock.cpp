// The platform's real-time clock over the host's wall clock.
#include "platform/runtime/RealTimeClock.h"

#include <ctime>

namespace platform {
namespace {

// Keeps a settable calendar clock by adding a stored offset to a nanosecond source, which itself
// is never changed. SetTime turns calendar fields into seconds and stores their distance from the
// source; Now adds that distance back and turns the sum into fields, so the two day-count
// conversions must stay exact inverses. Time zone and daylight flags are stored and returned but
// do not enter the arithmetic. The wake-up time is a record compared with Now on request; nothing
// here fires when it is reached.
constexpr int64_t kNsPerSecond = 1000000000;

bool IsLeapYear(int64_t Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

// Month must be 1..12 because it indexes the table; IsValidTime tests the month before it calls
// this.
unsigned DaysInMonth(int64_t Year, unsigned Month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (era-based, exact for any year).
int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day) {
  // Years are counted from March, which puts the leap day at the end of the year: February 2000
  // belongs to year 1999.
  Year -= Month <= 2;
  int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  int64_t YearOfEra = Year - Era * 400;
  // (153 * M + 2) / 5 is the number of days before month M counted from March: 0 for March, 31 for
  // April, 61 for May.
  int64_t DayOfYear = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and DayOfEra 135080, so the result is 584388 + 135080 - 719468 =
  // 0.
  return Era * 146097 + DayOfEra - 719468;
}

// Rounds down where C++ division rounds toward zero: -1 / 86400 is 0, but here it is -1. With a
// positive B the remainder is then never negative.
int64_t FloorDiv(int64_t A, int64_t B) {
  return A / B - ((A % B != 0) && ((A < 0) != (B < 0)));
}

} // namespace

int64_t HostLocalClock() {
  timespec Ts;
  clock_gettime(CLOCK_REALTIME, &Ts);
  struct tm Local {};
  time_t Seconds = Ts.tv_sec;
  // tm_gmtoff is the offset in force at this instant, daylight saving included, so it is looked up
  // on each call.
  localtime_r(&Seconds, &Local);
  return (int64_t(Ts.tv_sec) + Local.tm_gmtoff) * kNsPerSecond + Ts.tv_nsec;
}

bool IsValidTime(const EFI_TIME &T) {
  if (T.Year < 1900 || T.Year > 9999 || T.Month < 1 || T.Month > 12 || T.Day < 1 ||
      T.Day > DaysInMonth(T.Year, T.Month) || T.Hour > 23 || T.Minute > 59 || T.Second > 59 ||
      T.Nanosecond > 999999999) {
    return false;
  }
  if (T.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (T.TimeZone < -1440 || T.TimeZone > 1440)) {
    return false;
  }
  return (T.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

int64_t SecondsFromFields(const EFI_TIME &T) {
  return DaysFromCivil(T.Year, T.Month, T.Day) * 86400 + T.Hour * 3600 + T.Minute * 60 + T.Second;
}

EFI_TIME FieldsFromSeconds(int64_t Seconds) {
  // For -1 second this gives day -1 and a Rest of 86399, which is 1969-12-31 23:59:59.
  int64_t Days = FloorDiv(Seconds, 86400);
  int64_t Rest = Seconds - Days * 86400;
  // Inverse of DaysFromCivil.
  int64_t Z = Days + 719468;
  int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  int64_t DayOfEra = Z - Era * 146097;
  // The corrections take out the leap days before dividing by 365, so the last day of an era stays
  // in its year: 146096 becomes 145999, which gives year 399 and not 400.
  int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  // Inverts the month formula: day 306 gives 1532 / 153 = 10, which is January.
  int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  unsigned Day = unsigned(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  unsigned Month = unsigned(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  int64_t Year = YearOfEra + Era * 400 + (Month <= 2);
  EFI_TIME T{};
  T.Year = UINT16(Year);
  T.Month = UINT8(Month);
  T.Day = UINT8(Day);
  T.Hour = UINT8(Rest / 3600);
  T.Minute = UINT8(Rest / 60 % 60);
  T.Second = UINT8(Rest % 60);
  return T;
}

void RealTimeClock::Reset(WallClock NewSource) {
  // Calling an empty std::function throws, so Source must always hold a callable.
  Source = NewSource ? std::move(NewSource) : WallClock(HostLocalClock);
  OffsetSeconds = 0;
  OffsetNs = 0;
  TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  Daylight = 0;
  WakeupEnabled = false;
  Wakeup = {};
}

EFI_TIME RealTimeClock::Now() const {
  int64_t Ns = Source();
  int64_t Seconds = FloorDiv(Ns, kNsPerSecond);
  // Both parts are below one second, so their sum carries at most one: 0.7 s and 0.6 s add one
  // second to the result.
  int64_t Fraction = Ns - Seconds * kNsPerSecond + OffsetNs;
  // The clock counts whole seconds, as the machine's RTC does.
  EFI_TIME T = FieldsFromSeconds(Seconds + OffsetSeconds + Fraction / kNsPerSecond);
  T.TimeZone = TimeZone;
  T.Daylight = Daylight;
  return T;
}

EFI_STATUS RealTimeClock::GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) const {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Time = Now();
  if (Capabilities != nullptr) {
    Capabilities->Resolution = 1;
    Capabilities->Accuracy = 50000000; // 50 ppm, in units of 1e-6 ppm
    Capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RealTimeClock::SetTime(const EFI_TIME *Time) {
  if (Time == nullptr || !IsValidTime(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  int64_t Ns = Source();
  int64_t Seconds = FloorDiv(Ns, kNsPerSecond);
  OffsetSeconds = SecondsFromFields(*Time) - Seconds;
  OffsetNs = int64_t(Time->Nanosecond) - (Ns - Seconds * kNsPerSecond);
  // Keeps OffsetNs in 0..999999999 by borrowing a second. With the source at .7 s and .2 s
  // requested, the difference of -0.5 s becomes +0.5 s and one second less.
  if (OffsetNs < 0) {
    OffsetNs += kNsPerSecond;
    --OffsetSeconds;
  }
  TimeZone = Time->TimeZone;
  Daylight = Time->Daylight;
  return EFI_SUCCESS;
}

// Pending is worked out on each call, so the alarm stays pending until it is disabled or moved, or
// the clock is set back before it.
EFI_STATUS RealTimeClock::GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) const {
  if (Enabled == nullptr || Pending == nullptr || Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Enabled = WakeupEnabled;
  *Pending = WakeupEnabled && SecondsFromFields(Now()) >= SecondsFromFields(Wakeup);
  *Time = Wakeup;
  return EFI_SUCCESS;
}

EFI_STATUS RealTimeClock::SetWakeupTime(BOOLEAN Enable, const EFI_TIME *Time) {
  if (!Enable) {
    // Time is ignored here and may be null; the old Wakeup stays and GetWakeupTime still returns
    // it.
    WakeupEnabled = false;
    return EFI_SUCCESS;
  }
  if (Time == nullptr || !IsValidTime(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  WakeupEnabled = true;
  Wakeup = *Time;
  return EFI_SUCCESS;
}

} // namespace platform
