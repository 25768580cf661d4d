// A level 2 shell for the system commands' tests: the command's own status beside lasterror
// (set does not touch lasterror), and the EFI_TIME values that SetTime receives.
#pragma once

#include "shell/commands/level2/test/Level2Fixture.h"

#include <vector>

namespace level2test {

inline std::vector<EFI_TIME> TimesSet;
inline EFI_SET_TIME PlatformSetTime = nullptr;

struct SystemTest : Level2Test {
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

  EFI_TIME Now() {
    EFI_TIME Time{};
    EXPECT_EQ(P->RuntimeServices.GetTime(&Time, nullptr), EFI_SUCCESS);
    return Time;
  }
};

} // namespace level2test
