// sermode on the shell image over the platform's serial port, in both image forms: the settings
// it sets are those the port's serial I/O protocol then records, and refused values change
// nothing.
#include "tests/bcfg/BcfgFixture.h"

#include <string>

namespace {

using bcfgtest::ExpectContains;

// The handle number of the first serial device in sermode's listing ("N(HANDLE) - (...)").
std::string FirstSerialHandle(const std::string &Transcript) {
  std::string Listing = bcfgtest::CommandOutput(Transcript, "sermode");
  return Listing.substr(0, Listing.find('('));
}

TEST(Debug1Commands, SerModeSetsTheSerialPortsLineSettings) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    bcfgtest::Session Probe = bcfgtest::RunChecked(Shell, Volume, "fs0:\nsermode\n");
    std::string Handle = FirstSerialHandle(Probe.Transcript);
    ASSERT_FALSE(Handle.empty()) << Probe.Transcript;
    ExpectContains(Probe.Transcript, ") - (115200, N, 8, 1)\n");

    struct Case {
      std::string Arguments; // baud, parity, data bits, stop bits
      std::string Shown;     // the settings sermode then shows, "" when refused
      std::string Message;   // for a refusal
    };
    const std::vector<Case> Cases = {
        {"9600 e 7 2", "(9600, E, 7, 2)", ""},
        {"19200 O 5 15", "(19200, O, 5, 1.5)", ""},
        {"57600 m 6 0", "(57600, M, 6, 1)", ""},
        {"115200 S 8 1", "(115200, S, 8, 1)", ""},
        {"9600 n 4 1", "", "sermode: Invalid argument - '4'\n"},
        {"9600 n 9 1", "", "sermode: Invalid argument - '9'\n"},
        {"9600 nn 8 1", "", "sermode: Invalid argument - 'nn'\n"},
        {"9600 x 8 1", "", "sermode: Invalid argument - 'x'\n"},
        {"9600 n 8 3", "", "sermode: Invalid argument - '3'\n"},
        {"7 n 8 1", "",
         "sermode: One or more of the new settings is not supported on handle 0" + Handle + ".\n"},
    };
    std::string Script = "fs0:\n";
    for (const Case &C : Cases) {
      Script += "sermode " + Handle + " " + C.Arguments + "\nsermode " + Handle + "\n";
    }
    // No handle has the number FFF.
    Script += "sermode fff 9600 n 8 1\nsermode fff\nsermode zz\nsermode 1 2\nsermode 1 2 3 4 5 6\n";
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume, Script);
    std::string Previous = "(115200, N, 8, 1)";
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Arguments);
      std::string Set = "sermode " + Handle + " " + C.Arguments;
      EXPECT_EQ(bcfgtest::CommandOutput(S.Transcript, Set),
                C.Shown.empty() ? C.Message : "Mode set on handle 0" + Handle + " successfully.\n");
      // The settings shown right after this line are the new ones, or the previous ones.
      std::string After = S.Transcript.substr(S.Transcript.find("FS0:\\> " + Set + "\n"));
      After = bcfgtest::CommandOutput(After, "sermode " + Handle);
      std::string Expected = C.Shown.empty() ? Previous : C.Shown;
      EXPECT_NE(After.find(") - " + Expected + "\n"), std::string::npos) << After;
      Previous = Expected;
    }
    ExpectContains(S.Transcript, "sermode fff 9600 n 8 1\nsermode: Handle FFF is not a serial "
                                 "device handle.\n");
    ExpectContains(S.Transcript,
                   "sermode fff\nsermode: No serial port or specified serial port found.\n");
    ExpectContains(S.Transcript, "sermode zz\nsermode: Invalid argument - 'zz'\n");
    ExpectContains(S.Transcript, "sermode 1 2\nsermode: Too few arguments.\n");
    ExpectContains(S.Transcript, "sermode 1 2 3 4 5 6\nsermode: Too many arguments.\n");
  }
}

} // namespace
