// Arguments split and parsed and a command registered and run inside both image forms.
#include "tests/harness/Process.h"
#include "tests/runtime-services/ImageForms.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellCoreImage, ArgumentsParseAndCommandsRunInsideTheImage) {
  for (const std::string &Image : ImageForms("shellcore")) {
    SCOPED_TRACE(Image);
    auto Run = harness::RunProcess({harness::RunnerPath(), Image});
    ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
    EXPECT_EQ(Run.Out, "split Success into 8\r\n"
                       "parse Success: -n 7, -r yes, [1] a file, [2] 31\r\n"
                       "parse Volume Corrupt at -x\r\n"
                       "again Already started, run Success with 21\r\n");
  }
}

} // namespace
