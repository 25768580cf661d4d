// The platform killed with SIGKILL at random points while an image rewrites a variable leaves
// the old or the new value in the store, never a broken file.
#include "platform/runtime/test/StoreDirectory.h"
#include "tests/harness/Process.h"
#include "tests/runtime-services/ImageForms.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <time.h>

namespace {

const std::string kFile = "Torn-2d7f0c51-8a36-4b1e-9f40-136c2a75e0d8";

// True when File is attributes NV|BS and a whole value of the image's sequence; N is its number.
bool IsWholeValue(const std::string &File, uint32_t &N) {
  if (File.size() < 8 || File.compare(0, 4, std::string("\x03\0\0\0", 4)) != 0) {
    return false;
  }
  std::memcpy(&N, File.data() + 4, 4);
  if (File.size() != 4 + 4 + 1000 + (N % 7) * 3000) {
    return false;
  }
  return File.find_first_not_of(char(N & 0xFF), 8) == std::string::npos;
}

TEST(RuntimeCrash, KillingThePlatformMidWriteLeavesTheOldOrTheNewValue) {
  std::mt19937 Random(2024);
  for (const std::string &Image : ImageForms("varloop")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Vars;
    for (int Round = 0; Round < 12; ++Round) {
      SCOPED_TRACE(Round);
      FileVersion Before = VersionOf(Vars / kFile);
      pid_t Child = fork();
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        std::string Runner = harness::RunnerPath();
        execl(Runner.c_str(), Runner.c_str(), "--vars", Vars.Path().c_str(), Image.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
      }
      // Once the platform is writing (however slowly it started), kill it somewhere in the
      // writes that follow.
      bool Wrote = WaitForNewVersion(Vars / kFile, Before, 30000);
      timespec Delay{0, long(std::uniform_int_distribution<int>(0, 30000)(Random)) * 1000};
      nanosleep(&Delay, nullptr);
      kill(Child, SIGKILL);
      int Status = 0;
      waitpid(Child, &Status, 0);
      ASSERT_TRUE(WIFSIGNALED(Status)) << "the image stopped on its own";
      ASSERT_TRUE(Wrote) << "the platform never wrote the variable";

      uint32_t N = 0;
      ASSERT_TRUE(IsWholeValue(harness::ReadFile(Vars / kFile), N)) << "broken variable file";
    }
  }
}

} // namespace
