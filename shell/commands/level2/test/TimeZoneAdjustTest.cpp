// The time-zone move of ls against Python's datetime on a table of stamps and zones: carries of
// up to two days, across January, leap and common Februaries, and year ends.
#include "shell/commands/level2/TimeZoneAdjust.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Stamp {
  int Year, Month, Day, Hour, Minute;
  int Zone, Target; // minutes behind UTC, as EFI_TIME stores them
};

const Stamp kStamps[] = {
    {2024, 1, 1, 0, 30, 0, 60},        {2024, 3, 1, 0, 30, 0, 60},
    {2023, 3, 1, 0, 30, 0, 60},        {2024, 12, 31, 23, 30, -60, 0},
    {2024, 1, 1, 0, 0, 1440, -1440},   {2024, 1, 2, 23, 59, -1440, 1440},
    {2024, 1, 1, 1, 0, -1440, 1440},   {2023, 12, 31, 22, 0, 1440, -1440},
    {2024, 2, 28, 23, 0, 1440, -1440}, {2023, 2, 28, 23, 0, 1440, -1440},
    {2100, 2, 28, 12, 0, 1440, -1440}, {2000, 2, 28, 12, 0, 1440, -1440},
    {2024, 3, 1, 0, 15, -1440, 1440},  {2024, 7, 31, 5, 45, -345, 570},
    {2024, 1, 31, 23, 59, 0, -1},      {1999, 12, 31, 23, 59, 720, -840},
    {2024, 6, 15, 12, 0, 300, 300},
};

// Each stamp moved by Python: local time in the target zone = stamp + (zone - target) minutes.
std::vector<std::string> PythonAnswers() {
  std::ostringstream Script;
  Script << "python3 -c 'import datetime as d\nfor y,mo,da,h,mi,z,t in [";
  for (const Stamp &S : kStamps) {
    Script << "(" << S.Year << "," << S.Month << "," << S.Day << "," << S.Hour << "," << S.Minute
           << "," << S.Zone << "," << S.Target << "),";
  }
  Script << "]:\n print((d.datetime(y,mo,da,h,mi)+d.timedelta(minutes=z-t))"
            ".strftime(\"%Y-%m-%d %H:%M\"))'";
  std::vector<std::string> Lines;
  FILE *Pipe = popen(Script.str().c_str(), "r");
  EXPECT_NE(Pipe, nullptr);
  char Line[64];
  while (Pipe != nullptr && fgets(Line, sizeof(Line), Pipe) != nullptr) {
    Lines.emplace_back(Line, std::string(Line).find('\n'));
  }
  if (Pipe != nullptr) {
    EXPECT_EQ(pclose(Pipe), 0);
  }
  return Lines;
}

TEST(TimeZoneAdjust, MovesStampsAsPythonDatetimeDoes) {
  std::vector<std::string> Expected = PythonAnswers();
  ASSERT_EQ(Expected.size(), std::size(kStamps));
  for (size_t I = 0; I < Expected.size(); ++I) {
    const Stamp &S = kStamps[I];
    EFI_TIME T{};
    T.Year = UINT16(S.Year);
    T.Month = UINT8(S.Month);
    T.Day = UINT8(S.Day);
    T.Hour = UINT8(S.Hour);
    T.Minute = UINT8(S.Minute);
    T.Second = 42;
    T.Nanosecond = 7;
    T.TimeZone = INT16(S.Zone);
    T.Daylight = EFI_TIME_IN_DAYLIGHT;
    AdjustTimeToZone(&T, INT16(S.Target));
    char Got[32];
    snprintf(Got, sizeof(Got), "%04d-%02d-%02d %02d:%02d", T.Year, T.Month, T.Day, T.Hour,
             T.Minute);
    EXPECT_EQ(Got, Expected[I]) << "row " << I;
    // Only the date and the time of day move.
    EXPECT_EQ(T.Second, 42);
    EXPECT_EQ(T.Nanosecond, 7u);
    EXPECT_EQ(T.TimeZone, S.Zone);
    EXPECT_EQ(T.Daylight, EFI_TIME_IN_DAYLIGHT);
  }
}

} // namespace
