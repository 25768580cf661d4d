// setsize on the shell image over a host folder and a full FAT volume, in both image forms.
#include "tests/bcfg/BcfgFixture.h"

#include <sys/stat.h>

#include <string>

namespace {

using bcfgtest::ExpectContains;

// Gives -1 for a file that can't be examined, so a missing file differs from an empty one, whose
// size is 0.
long FileSize(const std::string &Path) {
  struct stat S {};
  return stat(Path.c_str(), &S) == 0 ? long(S.st_size) : -1;
}

TEST(Debug1Commands, SetSizeChangesEveryFileAndStopsAtTheFirstFailure) {
  if (!bcfgtest::HaveTools({"sgdisk", "mkfs.fat", "mcopy"})) {
    GTEST_SKIP() << "sgdisk, mkfs.fat or mtools missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume, Scratch;
    bcfgtest::GptDisk Disk(Scratch);
    // One command covers both directions: at 256 bytes a.txt has to grow and b.txt has to shrink.
    harness::WriteFile(Volume / "a.txt", "hello");
    harness::WriteFile(Volume / "b.txt", std::string(1000, 'b'));
    harness::WriteFile(Volume / "locked.txt", "locked");
    chmod((Volume / "locked.txt").c_str(), 0444);
    // Each echo has to follow its command directly, because %lasterror% holds the status of the
    // latest one.
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume,
                                               "fs0:\n"
                                               "setsize 0x100 a.txt b.txt\n"
                                               "echo %lasterror%\n"
                                               "setsize 10 new.txt\n"
                                               "setsize 3 no\\dir\\x.txt a.txt\n"
                                               "echo %lasterror%\n"
                                               "setsize 3 c.txt locked.txt d.txt\n"
                                               "setsize 1g a.txt\n"
                                               "setsize 5\n"
                                               "setsize 0x1000000 fs1:\\big.bin\n"
                                               "echo %lasterror%\n",
                                               Disk.Image);
    ExpectContains(S.Transcript, "setsize 0x100 a.txt b.txt\nSize changed on 'a.txt'.\n"
                                 "Size changed on 'b.txt'.\n");
    ExpectContains(S.Transcript, "echo %lasterror%\n0x0\n");
    // Read after the whole script, so it also shows that the two later refused commands naming
    // a.txt left it at 0x100 = 256 bytes.
    EXPECT_EQ(FileSize(Volume / "a.txt"), 256);
    // The 5 old bytes stay and 251 zero bytes fill the rest.
    EXPECT_EQ(harness::ReadFile(Volume / "a.txt"), "hello" + std::string(251, '\0'));
    // Cut from 1000 bytes; the first 256 survive.
    EXPECT_EQ(harness::ReadFile(Volume / "b.txt"), std::string(256, 'b'));
    ExpectContains(S.Transcript, "setsize 10 new.txt\nSize changed on 'new.txt'.\n");
    // A file that did not exist is created at the requested size.
    EXPECT_EQ(FileSize(Volume / "new.txt"), 10);
    // A failing file ends the command: the files after it are not touched.
    ExpectContains(S.Transcript, "setsize 3 no\\dir\\x.txt a.txt\nsetsize: File not specified\n"
                                 "FS0:\\> echo %lasterror%\n0x2\n");
    // c.txt comes before the locked file and keeps its new size; d.txt comes after it and is never
    // created.
    ExpectContains(S.Transcript, "setsize 3 c.txt locked.txt d.txt\nSize changed on 'c.txt'.\n"
                                 "setsize: Cannot open file - 'locked.txt'\n");
    EXPECT_EQ(FileSize(Volume / "c.txt"), 3);
    EXPECT_EQ(harness::ReadFile(Volume / "locked.txt"), "locked");
    EXPECT_FALSE(harness::FileExists(Volume / "d.txt"));
    // A unit suffix is not part of a size, so the argument is refused as a whole.
    ExpectContains(S.Transcript, "setsize 1g a.txt\nsetsize: A valid size must be specified\n");
    ExpectContains(S.Transcript, "setsize 5\nsetsize: Too few arguments.\n");
    // 0x1000000 bytes are 16 MiB, more than the volume on fs1 can hold.
    ExpectContains(S.Transcript, "setsize: The volume is full\nFS0:\\> echo %lasterror%\n0xB\n");
  }
}

} // namespace
