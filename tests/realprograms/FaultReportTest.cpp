// A fault in an image ends the run with one line naming the image, the offset of the faulting
// instruction in it, its bytes and the faulting address, and the documented exit status.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kFaultStatus = 125;

TEST(FaultReport, NamesTheImageTheOffsetTheBytesAndTheAddress) {
  struct Case {
    const char *Kind;
    const char *Signal;
    const char *Bytes; // the first bytes of the faulting instruction
    const char *Address;
  };
  const Case Cases[] = {
      {"l", "SIGSEGV", "48 8b 04 25 10 00 00 00", "address 0x10"},
      {"u", "SIGILL", "0f 0b", ""},
      {"p", "SIGSEGV", "0f 09", "address 0x0"},
      {"m", "SIGILL", "0f 0b", ""},
  };
  for (const std::string &Image : harness::ImageForms("crashprobe")) {
    std::string Name = Image.substr(Image.rfind('/') + 1);
    for (const Case &C : Cases) {
      harness::ProcessResult R = harness::RunProcess({harness::RunnerPath(), Image, C.Kind});
      SCOPED_TRACE(Name + " " + C.Kind + "\n" + R.Out + R.Err);
      ASSERT_EQ(R.Exit, kFaultStatus);
      size_t At = R.Out.find("crash at 0x");
      ASSERT_NE(At, std::string::npos);
      std::string Offset = R.Out.substr(At + 9, R.Out.find_first_of("\r\n", At) - At - 9);
      std::string Where = std::string(C.Kind) == "m"
                              ? "code an image loaded, outside every image, at "
                              : Name + " at offset ";
      std::string Report =
          "platform: " + std::string(C.Signal) + " in " + Where + Offset + " (bytes " + C.Bytes;
      size_t Line = R.Err.find(Report);
      ASSERT_NE(Line, std::string::npos);
      std::string Rest = R.Err.substr(Line);
      Rest = Rest.substr(0, Rest.find('\n'));
      EXPECT_NE(Rest.find(C.Address), std::string::npos) << Rest;
      EXPECT_EQ(R.Err.find("platform: ", Line + 1), std::string::npos) << "one line only";
    }
  }
}

TEST(FaultReport, HelpDocumentsEveryExitStatus) {
  harness::ProcessResult R = harness::RunProcess({harness::RunnerPath(), "--help"});
  ASSERT_EQ(R.Exit, 0);
  for (const char *Status : {"  0 ", "128+N", "146 ", "watchdog", "  2 ", "120-123", "125 "}) {
    EXPECT_NE(R.Out.find(Status), std::string::npos) << Status << "\n" << R.Out;
  }
}

} // namespace
