// date, time and timezone at the prompt over a clock that stands still: what they show, the
// EFI_TIME that SetTime receives, and what they refuse, at support levels 3 and 2.
#include "shell/commands/level2/TimeCommands.h"
#include "shell/commands/level2/test/SystemFixture.h"

namespace level2test {
namespace {

// Runs date, time and timezone over the fixed clock of SystemTest and checks both the screen and
// the clock. Commands reach SetTime through the recording hook, which fills TimesSet, while the
// tests prepare the clock through PlatformSetTime, which bypasses that record. TimesSet therefore
// tells what a command asked for, and Now tells what the clock holds. Zones are stored as minutes
// behind UTC, so a stored 300 is shown as UTC-05:00 and a stored -345 as UTC+05:45.
struct ClockCommands : SystemTest {
  void SetUp() override {
    // The base has to go first: it saves PlatformSetTime, which SetZone calls, and installs the
    // recording hook.
    SystemTest::SetUp();
    // The display-only forms of a basic shell, under names of their own.
    AddBasic(u"date2", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) EFIAPI { return RunDate(2); });
    // The support level is fixed inside the handler, so the suffix belongs to the registered name
    // alone; messages still begin with "time:".
    AddBasic(u"time2", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) EFIAPI { return RunTime(2); });
    AddBasic(u"timezone2", [](EFI_HANDLE, EFI_SYSTEM_TABLE *) EFIAPI { return RunTimeZone(2); });
  }
  void AddBasic(const CHAR16 *Name, CommandHandler Handler) {
    // A failed ASSERT leaves only this helper, not SetUp, so the remaining registrations are still
    // attempted.
    ASSERT_EQ(AddCommandToRegistry(Name, Handler, GetShellCommandsManName, 2, u"", TRUE,
                                   Level2HiiHandle, 0),
              EFI_SUCCESS);
  }
  // Sets the clock's zone and flags directly.
  void SetZone(INT16 Zone, UINT8 Daylight = 0) {
    // Starting from the present time keeps the date and the time of day; only the two fields below
    // change.
    EFI_TIME Time = Now();
    Time.TimeZone = Zone;
    Time.Daylight = Daylight;
    ASSERT_EQ(PlatformSetTime(&Time), EFI_SUCCESS);
  }
};

TEST_F(ClockCommands, RegistersAtTheShellsSupportLevel) {
  for (const CHAR16 *Name : {u"date", u"time", u"timezone"}) {
    EXPECT_TRUE(IsRegisteredCommandName(Name)) << shelltest::Narrow(Name);
  }
  CHAR16 *Help = GetCommandHelpText(u"timezone");
  ASSERT_NE(Help, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(
      shelltest::Take(Help).rfind(u".TH timezone 0 \"Displays or sets time zone information.\"", 0),
      0u);
}

TEST_F(ClockCommands, DateShowsMonthDayYearAndItsRecord) {
  EXPECT_EQ(Run(u"date"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "01/31/2025\r\n");
  EXPECT_EQ(Run(u"date -sfo"), SHELL_SUCCESS);
  // The record puts the day before the month, unlike the screen form above, and quotes each field.
  EXPECT_EQ(Screenful(), "ShellCommand,\"date\"\r\nDate,\"31\",\"01\",\"2025\"\r\n");
}

struct SetRow {
  const char *Shows;
  const char16_t *Line;
  UINT16 Year;
  UINT8 Month, Day, Hour, Minute, Second;
  INT16 Zone;
  UINT8 Daylight;
};

TEST_F(ClockCommands, DateAndTimeArgumentsReachSetTimeAsFields) {
  // Each row gives a line and the fields that SetTime must receive; fields the line does not
  // mention keep the values of the start time. Zone signs differ between commands: time -tz takes
  // minutes as they are stored but negated, so -300 becomes 300, and timezone -s 05:30 gives -(5 *
  // 60 + 30) = -330. A time without seconds sets them to 0 rather than keeping the 30. 0x7FF is
  // the stored form of local time.
  const SetRow Rows[] = {
      {"a two-digit year of 99", u"date 1/2/99", 1999, 1, 2, 10, 20, 30, 0x7FF, 0},
      {"a two-digit year of 97", u"date 1/2/97", 2097, 1, 2, 10, 20, 30, 0x7FF, 0},
      {"a four-digit year", u"date 12/24/2031", 2031, 12, 24, 10, 20, 30, 0x7FF, 0},
      {"hours and minutes", u"time 9:05", 2025, 1, 31, 9, 5, 0, 0x7FF, 0},
      {"seconds too", u"time 23:59:58", 2025, 1, 31, 23, 59, 58, 0x7FF, 0},
      {"a zone west of UTC", u"time -tz -300", 2025, 1, 31, 10, 20, 30, 300, 0},
      {"a zone east of UTC", u"time -tz +60", 2025, 1, 31, 10, 20, 30, -60, 0},
      {"local time", u"time -tz _LOCAL", 2025, 1, 31, 10, 20, 30, 0x7FF, 0},
      {"both daylight flags", u"time -d 3", 2025, 1, 31, 10, 20, 30, 0x7FF, 3},
      {"time, zone and flags", u"time 8:00 -tz 330 -d 1", 2025, 1, 31, 8, 0, 0, -330, 1},
      {"a listed zone east", u"timezone -s 05:30", 2025, 1, 31, 10, 20, 30, -330, 0},
      {"a listed zone west", u"timezone -s -04:30", 2025, 1, 31, 10, 20, 30, 270, 0},
      {"UTC itself", u"timezone -s 0:00", 2025, 1, 31, 10, 20, 30, 0, 0},
      {"minutes east under an hour part of 0", u"timezone -s 0:60", 2025, 1, 31, 10, 20, 30, -60,
       0},
      {"local again", u"timezone -s _local", 2025, 1, 31, 10, 20, 30, 0x7FF, 0},
  };
  for (const SetRow &Row : Rows) {
    SCOPED_TRACE(Row.Shows);
    // Every row starts from the same clock, since the row before has moved it. The zeros after the
    // seconds are the first pad byte and the nanoseconds; the last one is the second pad byte.
    EFI_TIME Start = {2025, 1, 31, 10, 20, 30, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
    ASSERT_EQ(PlatformSetTime(&Start), EFI_SUCCESS);
    TimesSet.clear();
    EXPECT_EQ(Run(Row.Line), SHELL_SUCCESS);
    EXPECT_EQ(Screenful(), "");
    // One command must make exactly one SetTime call, even when it changes time, zone and flags
    // together. The ASSERT also guards the access to the first element below.
    ASSERT_EQ(TimesSet.size(), 1u);
    const EFI_TIME &T = TimesSet[0];
    EXPECT_EQ(T.Year, Row.Year);
    EXPECT_EQ(T.Month, Row.Month);
    EXPECT_EQ(T.Day, Row.Day);
    EXPECT_EQ(T.Hour, Row.Hour);
    EXPECT_EQ(T.Minute, Row.Minute);
    EXPECT_EQ(T.Second, Row.Second);
    EXPECT_EQ(T.TimeZone, Row.Zone);
    EXPECT_EQ(T.Daylight, Row.Daylight);
  }
}

TEST_F(ClockCommands, RefusalsLeaveTheClockAsItWas) {
  // A zone and a flag other than the defaults make it visible if a refused command resets either
  // of them.
  SetZone(-60, 1);
  EFI_TIME Before = Now();
  // Several rows guard against values that become valid only after narrowing: month 257 cut to 8
  // bits is 1, and hour 265 is 9. The offset -34:07 is 34 * 60 + 7 = 2047 minutes, which is 0x7FF,
  // the mark of local time, so it must not pass as a zone. The row with two bad flags expects both
  // messages, which means that checking goes on after the first bad value.
  ExpectRows(
      {
          {"one '/' only", u"date 1/2", SHELL_INVALID_PARAMETER,
           "date: Invalid argument - '1/2'\r\n"},
          {"a month SetTime refuses", u"date 13/1/2025", SHELL_INVALID_PARAMETER,
           "date: Invalid argument - '13/1/2025'\r\n"},
          {"a month that only fits when cut to 8 bits", u"date 257/1/2025", SHELL_INVALID_PARAMETER,
           "date: Invalid argument - '257/1/2025'\r\n"},
          {"an empty year", u"date 1/2/", SHELL_INVALID_PARAMETER,
           "date: Invalid argument - '1/2/'\r\n"},
          {"two dates", u"date 1/2/2025 1/3/2025", SHELL_INVALID_PARAMETER,
           "date: Too many arguments.\r\n"},
          {"a missing minute", u"time 9:", SHELL_INVALID_PARAMETER,
           "time: Invalid argument - '9:'\r\n"},
          {"hour 24", u"time 24:00", SHELL_INVALID_PARAMETER,
           "time: Invalid argument - '24:00'\r\n"},
          {"an hour that only fits when cut", u"time 265:00", SHELL_INVALID_PARAMETER,
           "time: Invalid argument - '265:00'\r\n"},
          {"three colons", u"time 1:2:3:4", SHELL_INVALID_PARAMETER,
           "time: Invalid argument - '1:2:3:4'\r\n"},
          {"a zone beyond a day", u"time -tz 1500", SHELL_INVALID_PARAMETER,
           "time: Bad value - '1500' for flag - '-tz'\r\n"},
          {"a zone that is no number", u"time -tz east", SHELL_INVALID_PARAMETER,
           "time: Bad value - 'east' for flag - '-tz'\r\n"},
          {"-tz without a zone", u"time -tz", SHELL_INVALID_PARAMETER,
           "time: Missing argument for flag - '-tz'\r\n"},
          {"daylight flag 2 alone", u"time -d 2", SHELL_INVALID_PARAMETER,
           "time: Bad value - '2' for flag - '-d'\r\n"},
          {"a bad flag beside a bad zone", u"time -tz 1500 -d 4", SHELL_INVALID_PARAMETER,
           "time: Bad value - '1500' for flag - '-tz'\r\ntime: Bad value - '4' for flag - "
           "'-d'\r\n"},
          {"a zone not in the table", u"timezone -s 05:15", SHELL_INVALID_PARAMETER,
           "timezone: Invalid argument - '05:15'\r\n"},
          {"a zone with a plus", u"timezone -s +05:30", SHELL_INVALID_PARAMETER,
           "timezone: Invalid argument - '+05:30'\r\n"},
          {"a zone without minutes", u"timezone -s 5", SHELL_INVALID_PARAMETER,
           "timezone: Invalid argument - '5'\r\n"},
          {"local time's number as an offset", u"timezone -s -34:07", SHELL_INVALID_PARAMETER,
           "timezone: Invalid argument - '-34:07'\r\n"},
          {"-s without a zone", u"timezone -s", SHELL_INVALID_PARAMETER,
           "timezone: Missing argument for flag - '-s'\r\n"},
          {"-s beside -l", u"timezone -s 05:30 -l", SHELL_INVALID_PARAMETER,
           "timezone: Invalid argument - '-l or -f'\r\n"},
          {"a positional", u"timezone 05:30", SHELL_INVALID_PARAMETER,
           "timezone: Too many arguments.\r\n"},
          {"an unknown flag", u"date -x", SHELL_INVALID_PARAMETER, "date: Unknown flag - '-x'\r\n"},
      },
      [&] {
        EFI_TIME After = Now();
        // One comparison covers all fields, zone and flags included. It can hold only because the
        // clock stands still between the two readings.
        EXPECT_EQ(std::memcmp(&After, &Before, sizeof(EFI_TIME)), 0);
      });
}

TEST_F(ClockCommands, TimeShowsItsZoneAndDaylightFlags) {
  EXPECT_EQ(Run(u"time"), SHELL_SUCCESS);
  // The clock begins without a zone, which is shown as LOCAL.
  EXPECT_EQ(Screenful(), "10:20:30 (LOCAL)\r\n");
  // Flag value 2 alone is refused by time -d, so the test stores it directly to see how it is
  // shown.
  SetZone(300, 2);
  EXPECT_EQ(Run(u"time"), SHELL_SUCCESS);
  // Without -d the daylight flags stay off the screen, although one is set.
  EXPECT_EQ(Screenful(), "10:20:30 (UTC-05:00)\r\n");
  EXPECT_EQ(Run(u"time -d"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "10:20:30 (UTC-05:00) DST: Adjusted\r\n");
  const std::pair<UINT8, const char *> Flags[] = {{0, " DST: Not Affected\r\n"},
                                                  {1, " DST: Affected\r\n"},
                                                  {3, " DST: Affected and Adjusted\r\n"}};
  for (const auto &[Daylight, Text] : Flags) {
    // 345 minutes are 5 * 60 + 45, and the negative sign means ahead of UTC, hence +05:45.
    SetZone(-345, Daylight);
    EXPECT_EQ(Run(u"time -d"), SHELL_SUCCESS);
    EXPECT_EQ(Screenful(), std::string("10:20:30 (UTC+05:45)") + Text);
  }
}

TEST_F(ClockCommands, TimezoneShowsListsAndDescribesZones) {
  EXPECT_EQ(Run(u"timezone"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "LOCAL\r\n");
  EXPECT_EQ(Run(u"timezone -f"), SHELL_SUCCESS);
  // The zone column is nine characters wide, the length of "UTC+05:45", so LOCAL gets four spaces
  // of padding.
  EXPECT_EQ(Screenful(), "LOCAL    , Local Time\r\n");
  SetZone(-345);
  EXPECT_EQ(Run(u"timezone"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "UTC+05:45\r\n");
  EXPECT_EQ(Run(u"timezone -f"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "UTC+05:45, Kathmandu\r\n");
  SetZone(0);
  EXPECT_EQ(Run(u"timezone"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "UTC+00:00\r\n");
  // 100 minutes behind UTC is 1:40, an offset without a description. It is still shown, with a
  // second line in place of the place names, and the command succeeds.
  SetZone(100);
  EXPECT_EQ(Run(u"timezone -f"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "UTC-01:40\r\nNo additional information known.\r\n");

  EXPECT_EQ(Run(u"timezone -l"), SHELL_SUCCESS);
  std::string Listing = Screenful();
  // One line per zone, with the local entry counted among the 36.
  EXPECT_EQ(std::count(Listing.begin(), Listing.end(), '\n'), 36);
  EXPECT_EQ(Listing.rfind("UTC-12:00, International Date Line West\r\n", 0), 0u);
  // The line break in front pins UTC to the start of a line, and the text after it shows that
  // UTC+01:00 follows directly, so the order of the table is checked too.
  EXPECT_NE(Listing.find("\r\nUTC      , Greenwich Mean Time, Casablanca, Monrovia, Dublin, "
                         "London\r\nUTC+01:00, "),
            std::string::npos);
  // Local time comes after the easternmost offset and is not sorted in by its number.
  EXPECT_NE(Listing.find("\r\nUTC+14:00, Line Islands\r\nLOCAL    , Local Time\r\n"),
            std::string::npos);
}

TEST_F(ClockCommands, BasicShellOnlyShows) {
  // At level 2 the setting forms are refused as ordinary syntax errors: -tz and -s are unknown
  // flags, and -d takes no value, so the 1 after it counts as one argument too many. ExpectRows
  // empties TimesSet before each row, so the closing check speaks for that row alone.
  ExpectRows(
      {
          {"date shows", u"date2", SHELL_SUCCESS, "01/31/2025\r\n"},
          {"date does not set", u"date2 1/2/2025", SHELL_INVALID_PARAMETER,
           "date: Too many arguments.\r\n"},
          {"time does not set", u"time2 10:00", SHELL_INVALID_PARAMETER,
           "time: Too many arguments.\r\n"},
          {"time shows its flags", u"time2 -d", SHELL_SUCCESS,
           "10:20:30 (LOCAL) DST: Not Affected\r\n"},
          {"time does not set flags", u"time2 -d 1", SHELL_INVALID_PARAMETER,
           "time: Too many arguments.\r\n"},
          {"time has no -tz", u"time2 -tz 60", SHELL_INVALID_PARAMETER,
           "time: Unknown flag - '-tz'\r\n"},
          {"timezone has no -s", u"timezone2 -s 05:30", SHELL_INVALID_PARAMETER,
           "timezone: Unknown flag - '-s'\r\n"},
          {"timezone shows", u"timezone2", SHELL_SUCCESS, "LOCAL\r\n"},
      },
      [] { EXPECT_TRUE(TimesSet.empty()); });
}

TEST_F(ClockCommands, AFailingClockIsADeviceError) {
  // The service is replaced after SetUp, so only the commands below meet the failure. Now would
  // fail here as well.
  P->RuntimeServices.GetTime = [](EFI_TIME *, EFI_TIME_CAPABILITIES *)
                                   EFIAPI -> EFI_STATUS { return EFI_DEVICE_ERROR; };
  for (const char16_t *Line : {u"date", u"time", u"timezone"}) {
    // The message must begin with the name of the command that was run, although all three fail in
    // the same service call.
    std::string Name = shelltest::Narrow(std::u16string(Line));
    EXPECT_EQ(Run(Line), SHELL_DEVICE_ERROR);
    EXPECT_EQ(Screenful(), Name + ": UEFI function 'gRT->GetTime' returned: Device Error\r\n");
  }
}

TEST_F(ClockCommands, AnUndefinedDaylightValueIsReported) {
  // The reading is forged here because the flags under test are not ones to store through the
  // validating clock. The value 6 contains bit 4, which lies outside the two daylight flags 1 and
  // 2.
  P->RuntimeServices.GetTime = [](EFI_TIME *Time, EFI_TIME_CAPABILITIES *) EFIAPI -> EFI_STATUS {
    *Time = {2025, 1, 31, 10, 20, 30, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 6, 0};
    return EFI_SUCCESS;
  };
  EXPECT_EQ(Run(u"time -d"), SHELL_SUCCESS);
  // Time and zone are already on the screen when the flags are examined, so the message continues
  // the same line, and the status stays a success.
  EXPECT_EQ(Screenful(), "10:20:30 (LOCAL)time: UEFI function 'gRT->GetTime' returned an "
                         "incorrect value for: TheTime.Daylight (6).\r\n");
}

} // namespace
} // namespace level2test
