// The file, collection, load option and address routines run inside both image forms on a host
// folder and a variable store; efibootmgr reads the option the image wrote.
#include "tests/harness/Process.h"
#include "tests/runtime-services/ImageForms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(FilesImages, TheRoutinesWorkInsideImagesAndTheirOptionIsWhatEfibootmgrReads) {
  for (const std::string &Image : ImageForms("filesprobe")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Volume, Vars;
    std::filesystem::create_directories(Volume / "dir/sub");
    harness::WriteFile(Volume / "dir/note.txt", "from the host");
    auto Run = harness::RunProcess(
        {harness::RunnerPath(), "--vars", Vars.Path(), "--fs", Volume.Path(), Image});
    ASSERT_EQ(Run.Exit, 0) << Run.Out << Run.Err;
    EXPECT_EQ(Run.Out, "tree: 64 entries in order\r\n"
                       "note: from the host (13 bytes)\r\n"
                       "path: \\dir\\ (4 entries)\r\n"
                       "option: Boot0042 \"Files probe\" with 3 bytes of data\r\n"
                       "ip4: Success 192.168.0.1 prefix 24 unicast 1 sum 1\r\n");

    auto Listing = harness::RunProcess(
        {"/usr/bin/env", "EFIVARFS_PATH=" + Vars.Path() + "/", "efibootmgr", "-v"});
    ASSERT_EQ(Listing.Exit, 0) << Listing.Err;
    EXPECT_NE(Listing.Out.find("Boot0042* Files probe\t"), std::string::npos) << Listing.Out;
    EXPECT_NE(Listing.Out.find("/File(\\dir\\note.txt)"), std::string::npos) << Listing.Out;
  }
}

} // namespace
