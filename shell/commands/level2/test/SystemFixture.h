// A level 2 shell for the system commands' tests: the command's own status beside lasterror
// (set does not touch lasterror), and the EFI_TIME values that SetTime receives.
#pragma once

#include "shell/commands/level2/test/Level2Fixture.h"

#include <initializer_list>
#include <vector>

namespace level2test {

inline std::vector<EFI_TIME> TimesSet;
inline EFI_SET_TIME PlatformSetTime = nullptr;

// 2025-01-31 10:20:30, standing still so that screens do not depend on when tests run.
inline int64_t FixedClock() {
  EFI_TIME Start{};
  Start.Year = 2025;
  Start.Month = 1;
  Start.Day = 31;
  Start.Hour = 10;
  Start.Minute = 20;
  Start.Second = 30;
  return platform::SecondsFromFields(Start) * 1000000000;
}

// A command line, the status it gives and the screen it leaves; Shows names the case.
struct CommandRow {
  const char *Shows;
  const char16_t *Line;
  UINTN Status;
  const char *Screen;
};

struct SystemTest : Level2Test {
  SystemTest() { Runtime.Clock = FixedClock; }

  void SetUp() override {
    Level2Test::SetUp();
    TimesSet.clear();
    // Every SetTime call is recorded, then passed to the platform's validating clock.
    PlatformSetTime = P->RuntimeServices.SetTime;
    P->RuntimeServices.SetTime = [](EFI_TIME *Time) EFIAPI -> EFI_STATUS {
      TimesSet.push_back(*Time);
      return PlatformSetTime(Time);
    };
  }

  // Runs Line at the prompt; returns the command's own status.
  UINTN RunStatus(const std::u16string &Line) {
    Printed.clear();
    Keys.clear();
    EFI_STATUS Exit = EFI_SUCCESS;
    RunCommandLine(Line.c_str(), &Exit);
    return UINTN(Exit & ~MAX_BIT);
  }

  // Runs every row, then After (checks that hold after each of them).
  template <typename Check> void ExpectRows(std::initializer_list<CommandRow> Rows, Check After) {
    for (const CommandRow &Row : Rows) {
      SCOPED_TRACE(Row.Shows);
      TimesSet.clear();
      EXPECT_EQ(RunStatus(Row.Line), Row.Status);
      EXPECT_EQ(Screenful(), Row.Screen);
      After();
    }
  }

  EFI_TIME Now() {
    EFI_TIME Time{};
    EXPECT_EQ(P->RuntimeServices.GetTime(&Time, nullptr), EFI_SUCCESS);
    return Time;
  }
};

} // namespace level2test
