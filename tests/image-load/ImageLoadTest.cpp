// LoadImage through the probe image in fwrun, in both image forms: a copy of itself loaded from a
// buffer has the probe as parent, the volume as device and its file path, and runs with the load
// options it was handed (its loader's, which the platform leaves alone when it unloads the
// image); a parent that is no image is refused; with --refuse-image the named
// image loads with EFI_SECURITY_VIOLATION, never starts and unloads, and without it runs.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

harness::ProcessResult RunProbe(const std::string &Probe, const std::vector<std::string> &Options) {
  harness::ScratchDir Dir, Volume;
  const std::string Image = harness::ReadFile(Probe);
  harness::WriteFile(Volume / "loadprobe.efi", Image);
  harness::WriteFile(Volume / "refused.efi", Image);
  std::vector<std::string> Argv = {harness::RunnerPath(), "--console", "script",     "--screen",
                                   Dir / "screen",        "--vars",    Dir / "vars", "--fs",
                                   Volume.Path()};
  Argv.insert(Argv.end(), Options.begin(), Options.end());
  Argv.push_back(Volume / "loadprobe.efi");
  return harness::RunProcess(Argv, "", 60);
}

TEST(ImageLoad, FromABufferWithItsParentAndLoadOptionsAndTheSecuritySwitch) {
  for (const std::string &Probe : harness::ImageForms("loadprobe")) {
    SCOPED_TRACE(Probe);
    harness::ProcessResult R = RunProbe(Probe, {"--refuse-image", "REFUSED.EFI"});
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Out, "buffer load Success\r\n"
                           "parent 1 device 1 path 1\r\n"
                           "child ran: child from a buffer\r\n"
                           "buffer start Success\r\n"
                           "foreign parent Invalid Parameter 1\r\n"))
        << R.Out;
    // Loaded with a handle, so that it can be unloaded, and never run.
    EXPECT_TRUE(Has(R.Out, "refused load Security Violation 1\r\n"
                           "refused start Security Violation\r\n"
                           "refused unload Success Invalid Parameter\r\n"))
        << R.Out;
    EXPECT_FALSE(Has(R.Out, "child ran: child refused")) << R.Out;

    harness::ProcessResult Free = RunProbe(Probe, {});
    ASSERT_EQ(Free.Exit, 0) << Free.Out << Free.Err;
    EXPECT_TRUE(Has(Free.Out, "refused load Success 1\r\nchild ran: child refused\r\n"
                              "refused start Success\r\n"))
        << Free.Out;

    // The application the runner starts is refused like any other.
    harness::ProcessResult Self = RunProbe(Probe, {"--refuse-image", "loadprobe.efi"});
    EXPECT_EQ(Self.Exit, 2) << Self.Out;
    EXPECT_TRUE(Has(Self.Err, "refused by security")) << Self.Err;
    EXPECT_FALSE(Has(Self.Out, "buffer load")) << Self.Out;
  }
}

} // namespace
