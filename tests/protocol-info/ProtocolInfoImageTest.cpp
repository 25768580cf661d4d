// The protocol information library in a started image of either form.
#include "tests/harness/Process.h"
#include "tests/runtime-services/ImageForms.h"

#include <gtest/gtest.h>

namespace {

// Runs each form of the probe image in its own process and compares the whole console output, so a
// change in wording, line order or line ending fails.
TEST(ProtocolInfoImage, NamesRegistrationNumbersAndDumpsWorkInsideAnImage) {
  for (const std::string &Image : ImageForms("protoinfoprobe")) {
    SCOPED_TRACE(Image);
    auto Run = harness::RunProcess({harness::RunnerPath(), Image});
    // A failed assertion leaves the test, so later forms are not run.
    ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
    EXPECT_EQ(Run.Out, "name SimpleTextOut\r\n"
                       "byname Success 964E5B21-6459-11D2-8E39-00A0C969723B\r\n"
                       "register Success\r\n"
                       "registered Success ProbeProtocol\r\n"
                       "numbered yes\r\n"
                       "dump yes\r\n"
                       "pixel PixelBitMask\r\n");
  }
}

} // namespace
