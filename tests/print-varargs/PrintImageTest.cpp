// The variadic front ends behave the same in the PE32+ image and the host form: many mixed
// arguments, 32-bit values with dirty upper halves, a list walked twice.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kLine = "-7 42 BEEF Z wide ascii -1234567890123 "
                          "8BE4DF61-93CA-11D2-AA0D-00E098032B8C Not Found     3|A  |\r\n";

TEST(PrintImage, VariadicFrontEndsReadEverySlotInBothForms) {
  // The host form runs in every build (also under the sanitizers); the PE32+ form when built.
  std::vector<std::string> Forms = {FW_IMG_DIR "/printprobe.so"};
  std::string Efi = FW_IMG_DIR "/printprobe.efi";
  if (access(Efi.c_str(), R_OK) == 0) {
    Forms.push_back(Efi);
  }
  for (const std::string &Image : Forms) {
    harness::ProcessResult R = harness::RunProcess({harness::RunnerPath(), Image});
    ASSERT_EQ(R.Exit, 0) << Image << "\n" << R.Err;
    EXPECT_EQ(R.Out, "direct: " + kLine + "thunk: " + kLine +
                         "count: " + std::to_string(kLine.size()) +
                         "\r\n"
                         "narrow: -1|1F|mid|q|9|-2147483648\r\n"
                         "append: 1/2/3/4/5/6/end\r\n")
        << Image;
  }
}

} // namespace
