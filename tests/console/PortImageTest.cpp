// An image in either form drives the emulated hardware with real port and MSR instructions: its
// UART output lands in the serial log and the CMOS clock tells it the time.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

int64_t LocalNow() {
  time_t Now = time(nullptr);
  struct tm L {};
  localtime_r(&Now, &L);
  return int64_t(Now) + L.tm_gmtoff;
}

TEST(PortImage, UartOutputReachesTheSerialLogAndCmosGivesTheTime) {
  for (const std::string &Image : harness::ImageForms("portprobe")) {
    harness::ScratchDir Dir;
    std::string Log = Dir / "serial.log";
    int64_t Before = LocalNow();
    harness::ProcessResult R =
        harness::RunProcess({harness::RunnerPath(), "--serial-log", Log, Image});
    int64_t After = LocalNow();
    ASSERT_EQ(R.Exit, 0) << Image << "\n" << R.Err;
    std::string Text = harness::ReadFile(Log);
    EXPECT_EQ(Text.find("serial: hello from the image\r\nrtc: "), 0u) << Image << ": " << Text;
    EXPECT_NE(Text.find("\r\nmsr: ok\r\n"), std::string::npos) << Image << ": " << Text;

    size_t At = Text.find("rtc: ");
    ASSERT_NE(At, std::string::npos);
    struct tm T {};
    ASSERT_NE(strptime(Text.c_str() + At + 5, "%Y-%m-%d %H:%M:%S", &T), nullptr) << Text;
    int64_t Shown = int64_t(timegm(&T));
    EXPECT_GE(Shown, Before - 1) << Image << ": " << Text;
    EXPECT_LE(Shown, After + 1) << Image << ": " << Text;
  }
}

} // namespace
