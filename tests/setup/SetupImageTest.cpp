// The setup application's main flow in the hosted platform, in both image forms: the console
// modes set on the way in and out for a table of boot-time modes and setup tokens, the PCD writes
// in order from the PCD log, the console restarted (reconnected) only after a graphics change and
// then in the tokens' mode, the watchdog switched off and the progress code in the status log,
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
  std::string PcdLog, StatusLog, LastScreen, Restarts;
  uint32_t Width = 0, Height = 0; // of the screenshot
};

// Starts setup after a driver that records every restart of a text output (the console's
// display resolution and text mode it comes back in) and, when Text80x50 is set, one that sets
// the 80 x 50 text mode.
SetupRun RunSetup(const std::string &Setup, const std::vector<std::string> &Pcds, bool Text80x50) {
  harness::ScratchDir Dir;
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--console",
                                   "script",
                                   "--screen",
                                   Dir / "screen",
                                   "--clock",
                                   "virtual",
                                   "--vars",
                                   Dir / "vars",
                                   "--pcd-log",
                                   Dir / "pcd",
                                   "--status-log",
                                   Dir / "status",
                                   "--screenshot",
                                   Dir / "shot.png",
                                   "--driver",
                                   harness::SameForm(Setup, "textoutwatch")};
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
  // The variable file: 4 bytes of attributes, then the lines.
  std::string Starts =
      harness::ReadFile(Dir / "vars/TextOutStarts-4b7d2e91-3c5a-4f06-8e1d-6a2b9c475013");
  R.Restarts = Starts.size() > 4 ? Starts.substr(4) : "";
  return R;
}

std::string Writes(const std::vector<std::string> &Sets) {
  std::string Log;
  for (const std::string &Set : Sets) {
    Log += "set " + Set + "\n";
  }
  return Log;
}

TEST(SetupImage, ConsoleModesAndPcdWritesOnTheWayInAndOut) {
  // The console starts in the mode tokens 36, 37, 21 and 22 give (640 x 480 and 80 x 25 by
  // default); setup asks for tokens 30 and 31 (640 x 480 by default) and 80 x 25.
  struct Case {
    const char *Name;
    std::vector<std::string> Pcds;
    bool Text80x50; // a driver sets the 80 x 50 text mode before setup
    std::string Writes;
    std::string Restarts; // of the console, with the mode it came back in
    std::string Screen;   // after the run
    uint32_t Width, Height;
  } Cases[] = {
      {"already in the setup modes", {}, false, "", "", "== screen 80x25", 640, 480},
      {"graphics change both ways",
       {"36=1024", "37=768", "21=128", "22=40"},
       false,
       Writes({"36=640", "37=480", "21=80", "22=25", "36=1024", "37=768", "21=128", "22=40"}),
       "640x480 80x25\n1024x768 128x40\n",
       "== screen 128x40",
       1024,
       768},
      {"graphics change under the same text mode",
       {"36=800", "37=600", "30=1024", "31=768"},
       false,
       Writes({"36=1024", "37=768", "21=80", "22=25", "36=800", "37=600", "21=80", "22=25"}),
       "1024x768 80x25\n800x600 80x25\n",
       "== screen 80x25",
       800,
       600},
      {"text mode only, at the display's own text mode",
       {"36=800", "37=600", "21=100", "22=31", "30=800", "31=600"},
       false,
       Writes({"21=80", "22=25", "21=100", "22=31"}),
       "",
       "== screen 100x31",
       800,
       600},
      {"text mode only, from a mode a driver set",
       {},
       true,
       Writes({"21=80", "22=25", "21=80", "22=50"}),
       "",
       "== screen 80x50",
       640,
       480},
      {"boot-time tokens the display cannot show",
       {"36=1280", "37=1024", "21=128", "22=40"},
       false,
       "",
       "",
       "== screen 80x25",
       640,
       480},
      {"no graphics mode of the setup resolution",
       {"30=1920", "31=1080"},
       false,
       "",
       "",
       "== screen 80x25",
       640,
       480},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      SetupRun R = RunSetup(Setup, C.Pcds, C.Text80x50);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
      EXPECT_EQ(R.PcdLog, C.Writes);
      EXPECT_EQ(R.Restarts, C.Restarts);
      EXPECT_EQ(R.LastScreen.substr(0, C.Screen.size()), C.Screen) << R.LastScreen;
      EXPECT_EQ(R.Width, C.Width);
      EXPECT_EQ(R.Height, C.Height);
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
