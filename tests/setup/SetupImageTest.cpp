// The setup application's main flow in the hosted platform, in both image forms: the console
// modes set on the way in and out for a table of boot-time modes and setup tokens, the PCD writes
// in order from the PCD log, the watchdog switched off and the progress code in the status log,
// and the boot-time mode back on the screen grid and in the frame buffer after the run.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

uint32_t Be32(const std::string &Bytes, size_t At) {
  return uint32_t(uint8_t(Bytes[At])) << 24 | uint32_t(uint8_t(Bytes[At + 1])) << 16 |
         uint32_t(uint8_t(Bytes[At + 2])) << 8 | uint32_t(uint8_t(Bytes[At + 3]));
}

struct SetupRun {
  harness::ProcessResult Result;
  std::string PcdLog, StatusLog, LastScreen;
  uint32_t Width = 0, Height = 0; // of the screenshot
};

// Starts setup, after a driver that sets the 80 x 50 text mode when Text80x50 is set.
SetupRun RunSetup(const std::string &Setup, const std::vector<std::string> &Pcds, bool Text80x50) {
  harness::ScratchDir Dir;
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--console",    "script",       "--screen",
      Dir / "screen",        "--clock",      "virtual",      "--pcd-log",
      Dir / "pcd",           "--status-log", Dir / "status", "--screenshot",
      Dir / "shot.png"};
  for (const std::string &P : Pcds) {
    Argv.insert(Argv.end(), {"--pcd", P});
  }
  if (Text80x50) {
    Argv.insert(Argv.end(), {"--driver", harness::SameForm(Setup, "textmode80x50")});
  }
  Argv.push_back(Setup);
  SetupRun R;
  R.Result = harness::RunProcess(Argv, "", 90);
  R.PcdLog = harness::ReadFile(Dir / "pcd");
  R.StatusLog = harness::ReadFile(Dir / "status");
  std::string Screens = harness::ReadFile(Dir / "screen");
  size_t Last = Screens.rfind("== screen ");
  R.LastScreen =
      Last == std::string::npos ? "" : Screens.substr(Last, Screens.find('\n', Last) - Last);
  std::string Png = harness::ReadFile(Dir / "shot.png");
  if (Png.size() >= 24) {
    R.Width = Be32(Png, 16);
    R.Height = Be32(Png, 20);
  }
  return R;
}

TEST(SetupImage, ConsoleModesAndPcdWritesOnTheWayInAndOut) {
  // The platform starts in 800 x 600 with 80 x 25 text; setup's own default is 640 x 480.
  struct Case {
    const char *Name;
    std::vector<std::string> Pcds;
    bool Text80x50; // the boot-time text mode is 80 x 50 instead of 80 x 25
    std::string Writes;
    std::string Screen;
  } Cases[] = {
      {"graphics change both ways",
       {},
       false,
       "set 36=640\nset 37=480\nset 21=80\nset 22=25\n"
       "set 36=800\nset 37=600\nset 21=80\nset 22=25\n",
       "== screen 80x25"},
      {"already in the setup modes", {"30=800", "31=600"}, false, "", "== screen 80x25"},
      {"text mode only",
       {"30=800", "31=600"},
       true,
       "set 21=80\nset 22=25\nset 21=80\nset 22=50\n",
       "== screen 80x50"},
      {"no graphics mode of that resolution", {"30=1920", "31=1080"}, false, "", "== screen 80x25"},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      SetupRun R = RunSetup(Setup, C.Pcds, C.Text80x50);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
      EXPECT_EQ(R.PcdLog, C.Writes);
      EXPECT_EQ(R.LastScreen.substr(0, C.Screen.size()), C.Screen) << R.LastScreen;
      EXPECT_EQ(R.Width, 800U);
      EXPECT_EQ(R.Height, 600U);
      // The watchdog goes off before the front page reports its progress code.
      size_t Watchdog = R.StatusLog.find("watchdog timeout=0 code=0x0\n");
      size_t Progress = R.StatusLog.find("report type=0x1 value=0x3050007 instance=0 "
                                         "caller=462caa21-7614-4503-836e-8ab6f4662331\n");
      EXPECT_NE(Watchdog, std::string::npos) << R.StatusLog;
      EXPECT_NE(Progress, std::string::npos) << R.StatusLog;
      EXPECT_LT(Watchdog, Progress) << R.StatusLog;
    }
  }
}

} // namespace

namespace {

TEST(SetupImage, TheRunnerRefusesPcdSettingsThePlatformCannotHold) {
  for (const char *Bad : {"99=1", "21", "=5", "21=", "21=-1", "38=0x10000", "x=1", "22=1y"}) {
    SCOPED_TRACE(Bad);
    auto R = harness::RunProcess({harness::RunnerPath(), "--pcd", Bad, "/nonexistent.efi"});
    EXPECT_EQ(R.Exit, 2) << R.Err;
    EXPECT_NE(R.Err.find("--pcd"), std::string::npos) << R.Err;
  }
}

} // namespace
