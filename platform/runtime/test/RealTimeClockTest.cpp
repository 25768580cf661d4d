// The real-time clock: field validation, calendar arithmetic, SetTime's offset over a clock the
// test moves, and the wake-up alarm record.
#include "platform/runtime/RealTimeClock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform {
namespace {

// Tests calendar conversion as pure functions first, then a clock object whose host time the tests
// move by hand. MakeTime starts from a zeroed EFI_TIME, so nanoseconds, zone, daylight and padding
// are zero and whole structures can be compared with memcmp. ClockTest hands the clock a callback
// that reads HostNs; a test sets a time or an alarm, adds nanoseconds to HostNs and reads back, so
// no result depends on real time.
EFI_TIME MakeTime(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour = 0, UINT8 Minute = 0,
                  UINT8 Second = 0) {
  EFI_TIME T{};
  T.Year = Year;
  T.Month = Month;
  T.Day = Day;
  T.Hour = Hour;
  T.Minute = Minute;
  T.Second = Second;
  return T;
}

TEST(RealTimeClock, ValidationRejectsEveryOutOfRangeField) {
  struct Case {
    const char *What;
    EFI_TIME Time;
    bool Valid;
  };
  // Takes the time by value, so each row changes its own copy of Base and differs from a valid
  // time in one field only.
  auto With = [](EFI_TIME T, auto Change) {
    Change(T);
    return T;
  };
  const EFI_TIME Base = MakeTime(2024, 6, 15, 12, 30, 45);
  // The rows sit on both sides of each limit. 2000 is a leap year because 400 divides it, while
  // 1900 is not, being divisible by 100 but not by 400. The unspecified zone lies outside -1440 to
  // 1440 and has to be accepted as a special case.
  const Case Cases[] = {
      {"an ordinary time", Base, true},
      {"29 February of a leap year", MakeTime(2024, 2, 29), true},
      {"29 February of 2000", MakeTime(2000, 2, 29), true},
      {"29 February of 1900", MakeTime(1900, 2, 29), false},
      {"29 February of 2023", MakeTime(2023, 2, 29), false},
      {"31 April", MakeTime(2024, 4, 31), false},
      {"day 0", MakeTime(2024, 1, 0), false},
      {"month 0", MakeTime(2024, 0, 1), false},
      {"month 13", MakeTime(2024, 13, 1), false},
      {"year 1899", MakeTime(1899, 12, 31), false},
      {"year 9999", MakeTime(9999, 12, 31, 23, 59, 59), true},
      {"year 10000", MakeTime(10000, 1, 1), false},
      {"hour 24", MakeTime(2024, 1, 1, 24), false},
      {"minute 60", MakeTime(2024, 1, 1, 0, 60), false},
      {"second 60", MakeTime(2024, 1, 1, 0, 0, 60), false},
      {"nanosecond 999999999", With(Base, [](EFI_TIME &T) { T.Nanosecond = 999999999; }), true},
      {"nanosecond 1e9", With(Base, [](EFI_TIME &T) { T.Nanosecond = 1000000000; }), false},
      {"zone -1440", With(Base, [](EFI_TIME &T) { T.TimeZone = -1440; }), true},
      {"zone 1441", With(Base, [](EFI_TIME &T) { T.TimeZone = 1441; }), false},
      {"zone -1441", With(Base, [](EFI_TIME &T) { T.TimeZone = -1441; }), false},
      {"zone unspecified", With(Base, [](EFI_TIME &T) { T.TimeZone = EFI_UNSPECIFIED_TIMEZONE; }),
       true},
      {"both daylight flags", With(Base, [](EFI_TIME &T) { T.Daylight = 3; }), true},
      {"an undefined daylight flag", With(Base, [](EFI_TIME &T) { T.Daylight = 4; }), false},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(IsValidTime(C.Time), C.Valid) << C.What;
  }
}

TEST(RealTimeClock, CalendarArithmeticRoundTrips) {
  struct Case {
    EFI_TIME Time;
    int64_t Seconds;
  };
  // The rows cover a negative count (1900 is 25567 days before 1970, times 86400), a leap day at
  // noon, 2^31, which is one past a signed 32-bit count, and the last second of year 9999.
  const Case Cases[] = {
      {MakeTime(1970, 1, 1), 0},
      {MakeTime(1900, 1, 1), -2208988800},
      {MakeTime(2000, 2, 29, 12), 951825600},
      {MakeTime(2038, 1, 19, 3, 14, 8), 2147483648},
      {MakeTime(9999, 12, 31, 23, 59, 59), 253402300799},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(SecondsFromFields(C.Time), C.Seconds);
    EFI_TIME Back = FieldsFromSeconds(C.Seconds);
    // A byte comparison also requires FieldsFromSeconds to leave the zone, daylight and nanosecond
    // fields at zero.
    EXPECT_EQ(std::memcmp(&Back, &C.Time, sizeof(EFI_TIME)), 0) << C.Seconds;
  }
}

class ClockTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The lambda captures the fixture rather than a value, so a later change to HostNs is seen at
    // the next clock read.
    Clock.Reset([this] { return HostNs; });
  }
  // Widened before multiplying, since the product of about 1.7e18 overflows int but fits in 64
  // bits.
  int64_t HostNs = int64_t(1700000000) * 1000000000; // 2023-11-14 22:13:20 UTC
  RealTimeClock Clock;
};

TEST_F(ClockTest, SetTimeKeepsAnOffsetThatFollowsTheHostClock) {
  EFI_TIME Now{};
  EFI_TIME_CAPABILITIES Caps{};
  ASSERT_EQ(Clock.GetTime(&Now, &Caps), EFI_SUCCESS);
  EXPECT_EQ(SecondsFromFields(Now), 1700000000);
  EXPECT_EQ(Now.TimeZone, EFI_UNSPECIFIED_TIMEZONE) << "the fields are local time";
  EXPECT_EQ(Caps.Resolution, 1u);
  EXPECT_FALSE(Caps.SetsToZero);

  EFI_TIME Wanted = MakeTime(2030, 3, 1, 8, 0, 0);
  Wanted.TimeZone = 60;
  Wanted.Daylight = EFI_TIME_ADJUST_DAYLIGHT;
  ASSERT_EQ(Clock.SetTime(&Wanted), EFI_SUCCESS);
  HostNs += int64_t(90) * 1000000000; // the host moves on 90 s
  ASSERT_EQ(Clock.GetTime(&Now, nullptr), EFI_SUCCESS);
  // 08:00:00 plus 90 s is 08:01:30. The zone and daylight flags come back as they were set,
  // without shifting the hour.
  EFI_TIME Expected = MakeTime(2030, 3, 1, 8, 1, 30);
  Expected.TimeZone = 60;
  Expected.Daylight = EFI_TIME_ADJUST_DAYLIGHT;
  EXPECT_EQ(std::memcmp(&Now, &Expected, sizeof(EFI_TIME)), 0);

  // A refused SetTime changes nothing.
  EFI_TIME Bad = MakeTime(2030, 2, 30);
  EXPECT_EQ(Clock.SetTime(&Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Clock.SetTime(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Clock.GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_TIME After{};
  // HostNs has not moved since the last good read, so the answer must still equal Expected byte
  // for byte.
  Clock.GetTime(&After, nullptr);
  EXPECT_EQ(std::memcmp(&After, &Expected, sizeof(EFI_TIME)), 0);
}

TEST_F(ClockTest, EveryYearUpTo9999IsKeptAndMovesOn) {
  // Past 2262-04-11 a count of nanoseconds since 1970 no longer fits 64 bits.
  const EFI_TIME Cases[] = {
      MakeTime(1900, 1, 1, 0, 0, 0),  MakeTime(2262, 4, 11, 23, 47, 16),
      MakeTime(2262, 4, 12, 0, 0, 0), MakeTime(2300, 6, 15, 12, 30, 0),
      MakeTime(4000, 2, 29, 1, 2, 3), MakeTime(9999, 12, 31, 23, 59, 58),
  };
  // Copied, because the inner loop changes the nanoseconds. The last case stops at 23:59:58 so
  // that the added second still falls within year 9999.
  for (EFI_TIME Wanted : Cases) {
    // Both ends of the fraction matter at the 64-bit limit: 2^63 - 1 ns is 23:47:16.854775807 on
    // 2262-04-11, so that case fits with 0 ns and no longer fits with 999999999.
    for (UINT32 Nanosecond : {0u, 999999999u}) {
      Wanted.Nanosecond = Nanosecond;
      // Starts each round from the same host time, with a fraction that differs from both wanted
      // ones. The difference to the wanted time then has a negative fraction for 0 ns and a
      // positive one for 999999999, and neither may shift the seconds.
      HostNs = int64_t(1700000000) * 1000000000 + 123456789;
      ASSERT_EQ(Clock.SetTime(&Wanted), EFI_SUCCESS) << Wanted.Year;
      EFI_TIME Now{};
      ASSERT_EQ(Clock.GetTime(&Now, nullptr), EFI_SUCCESS);
      EXPECT_EQ(SecondsFromFields(Now), SecondsFromFields(Wanted)) << Wanted.Year;
      HostNs += 1000000000;
      ASSERT_EQ(Clock.GetTime(&Now, nullptr), EFI_SUCCESS);
      EXPECT_EQ(SecondsFromFields(Now), SecondsFromFields(Wanted) + 1) << Wanted.Year;
    }
  }
}

TEST_F(ClockTest, WakeupAlarmIsARecordThatBecomesPendingWhenItsTimeComes) {
  // Both start as TRUE, so reading FALSE proves that the call wrote them.
  BOOLEAN Enabled = TRUE, Pending = TRUE;
  EFI_TIME Time{};
  ASSERT_EQ(Clock.GetWakeupTime(&Enabled, &Pending, &Time), EFI_SUCCESS);
  EXPECT_FALSE(Enabled);
  EXPECT_FALSE(Pending);

  EFI_TIME Alarm = FieldsFromSeconds(1700000000 + 60);
  EFI_TIME Bad = MakeTime(2024, 1, 1, 25);
  EXPECT_EQ(Clock.SetWakeupTime(TRUE, &Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Clock.SetWakeupTime(TRUE, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Clock.SetWakeupTime(TRUE, &Alarm), EFI_SUCCESS);
  ASSERT_EQ(Clock.GetWakeupTime(&Enabled, &Pending, &Time), EFI_SUCCESS);
  EXPECT_TRUE(Enabled);
  EXPECT_FALSE(Pending);
  EXPECT_EQ(std::memcmp(&Time, &Alarm, sizeof(EFI_TIME)), 0);

  // One second past the alarm, which was set 60 s ahead. Pending follows from the clock reading;
  // no call is needed to fire it.
  HostNs += int64_t(61) * 1000000000;
  ASSERT_EQ(Clock.GetWakeupTime(&Enabled, &Pending, &Time), EFI_SUCCESS);
  EXPECT_TRUE(Pending);

  // Disabling needs no time, and it clears Pending although the alarm's moment has already passed.
  ASSERT_EQ(Clock.SetWakeupTime(FALSE, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Clock.GetWakeupTime(&Enabled, &Pending, &Time), EFI_SUCCESS);
  EXPECT_FALSE(Enabled);
  EXPECT_FALSE(Pending);
  EXPECT_EQ(Clock.GetWakeupTime(nullptr, &Pending, &Time), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace platform
