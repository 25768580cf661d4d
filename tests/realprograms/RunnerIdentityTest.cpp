// What the runner gives the image it starts: an image inside a --fs folder is loaded from that
// volume (device, volume path, load options naming the volume path), one outside every folder
// keeps its host file name; a missing --vars folder is created.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

std::string Copy(const std::string &From, const std::string &To) {
  harness::WriteFile(To, harness::ReadFile(From));
  return To;
}

TEST(RunnerIdentity, AnImageOnAMountedFolderIsLoadedFromThatVolume) {
  for (const std::string &Image : harness::ImageForms("identityprobe")) {
    std::string Name = Image.substr(Image.rfind('/') + 1);
    harness::ScratchDir Dir;
    ::mkdir((Dir / "esp").c_str(), 0755);
    ::mkdir((Dir / "esp/EFI").c_str(), 0755);
    ::mkdir((Dir / "esp/EFI/Probe").c_str(), 0755);
    std::string Inside = Copy(Image, Dir / ("esp/EFI/Probe/" + Name));
    // Through a path with "." and ".." in it, the folder named in another spelling.
    harness::ProcessResult R = harness::RunProcess({harness::RunnerPath(), "--vars", Dir / "vars",
                                                    "--fs", Dir.Path() + "/./esp/",
                                                    Dir / ("esp/EFI/../EFI/Probe/" + Name), "a b"});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_NE(R.Out.find("device: volume\r\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("path: \\EFI\\Probe\\" + Name + "\r\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("options: \\EFI\\Probe\\" + Name + " \"a b\"\r\n"), std::string::npos)
        << R.Out;

    // Outside every folder: no device, the file's name.
    std::string Outside = Copy(Image, Dir / Name);
    R = harness::RunProcess(
        {harness::RunnerPath(), "--vars", Dir / "vars", "--fs", Dir / "esp", Outside});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_NE(R.Out.find("device: none\r\npath: " + Name + "\r\noptions: " + Outside + "\r\n"),
              std::string::npos)
        << R.Out;
  }
}

TEST(RunnerIdentity, AMissingVariableFolderIsCreated) {
  harness::ScratchDir Dir;
  std::string Vars = Dir / "state/fw/vars";
  harness::ProcessResult R = harness::RunProcess(
      {harness::RunnerPath(), "--vars", Vars, harness::ImageForms("identityprobe").front()});
  ASSERT_EQ(R.Exit, 0) << R.Err;
  struct stat S {};
  ASSERT_EQ(stat(Vars.c_str(), &S), 0);
  EXPECT_TRUE(S_ISDIR(S.st_mode));
}

} // namespace
