// The Debug1 set in the shell image, in both image forms: the profile it registers under, bcfg
// registered once with its manual page, the built-in alias mem, and the shared routines that
// work on files through the shell (an unused file name, a whole file read), run by a probe image
// from the prompt over a host folder.
#include "tests/bcfg/BcfgFixture.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using bcfgtest::ExpectContains;

// Runs Script as fs0:\t.nsh over Volume; the transcript starts at its first prompt.
std::string RunScript(const std::string &Shell, const harness::ScratchDir &Volume,
                      const std::string &Script) {
  // The store lives for this one run, so no variable is carried over from one image form to the
  // next.
  bcfgtest::VariableStore Store;
  bcfgtest::Session S = bcfgtest::RunScript(Shell, Volume, Store, Script);
  // A nonfatal check: the transcript is still returned, and the caller's own checks then show how
  // far the shell got.
  EXPECT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
  return S.Transcript;
}

TEST(Debug1Image, TheSetRegistersUnderItsProfileWithBcfgAndTheAliasMem) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // The manual text is asked for in two ways, through help and through the command's own -?
    // flag.
    std::string T = RunScript(Shell, Volume,
                              "fs0:\n"
                              "echo %profiles%\n"
                              "alias\n"
                              "help bcfg -section NAME\n"
                              "bcfg -?\n");
    ExpectContains(T, "echo %profiles%\n;Driver1;Debug1;network1;\n");
    ExpectContains(T, "         mem:dmem\n");
    ExpectContains(T, "Manages the boot and driver options that are stored in NVRAM.\n");
    // The echoed command line in front ties this match to "bcfg -?", as the same sentence also
    // appears in the output of help.
    ExpectContains(T, "bcfg -?\nManages the boot and driver options that are stored in NVRAM.\n"
                      "BCFG driver|boot [dump [-v]]");
  }
}

TEST(Debug1Image, AnUnusedFileNameSkipsTheNamesThatExist) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    // The text from the last dot on names the image form, and the probe is taken with the same
    // ending so that shell and probe match.
    std::string Form = Shell.substr(Shell.rfind('.'));
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "probe.efi", harness::ReadFile(FW_IMG_DIR "/debug1probe" + Form));
    // The taken names are counted for each extension separately: 0 and 1 are used for txt, so 2 is
    // expected; bin has only 0, so 1; x has none, so 0.
    harness::WriteFile(Volume / "NewFile0.txt", "");
    harness::WriteFile(Volume / "NewFile1.txt", "");
    harness::WriteFile(Volume / "NewFile0.bin", "");
    std::string T = RunScript(Shell, Volume,
                              "fs0:\nprobe.efi pick txt\nprobe.efi pick bin\nprobe.efi pick x\n");
    ExpectContains(T, "probe: picked NewFile2.txt\n");
    ExpectContains(T, "probe: picked NewFile1.bin\n");
    ExpectContains(T, "probe: picked NewFile0.x\n");
  }
}

// Each load prints its status, then the size, the read-only flag and the bytes in hex, or "none"
// where there is no buffer.
TEST(Debug1Image, AWholeFileIsReadOrAMissingOneProbedWithoutLeavingIt) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    std::string Form = Shell.substr(Shell.rfind('.'));
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "probe.efi", harness::ReadFile(FW_IMG_DIR "/debug1probe" + Form));
    harness::WriteFile(Volume / "data.bin", std::string("\x01\x02\xfe\xff", 4));
    harness::WriteFile(Volume / "locked.bin", "ab");
    // The missing write permission on the host is what the probe must report as read-only 1, with
    // the content still read.
    chmod((Volume / "locked.bin").c_str(), 0444);
    harness::WriteFile(Volume / "empty.bin", "");
    mkdir((Volume / "dir").c_str(), 0755);
    std::string T = RunScript(Shell, Volume,
                              "fs0:\n"
                              "probe.efi load data.bin\n"
                              "probe.efi load locked.bin\n"
                              "probe.efi load empty.bin\n"
                              "probe.efi load new.txt\n"
                              "probe.efi load dir\n"
                              "probe.efi load nodir\\new.txt\n");
    ExpectContains(T, "load data.bin\nprobe: Success size 4 read-only 0 buffer 0102FEFF\n");
    ExpectContains(T, "load locked.bin\nprobe: Success size 2 read-only 1 buffer 6162\n");
    // An empty file and a missing one both succeed with size 0. What tells them apart is the
    // buffer: present but without bytes here, "none" for the missing file.
    ExpectContains(T, "load empty.bin\nprobe: Success size 0 read-only 0 buffer \n");
    ExpectContains(T, "load new.txt\nprobe: Success size 0 read-only 0 buffer none\n");
    // Checked on the host, as the transcript could not show a file left behind by the probing.
    EXPECT_FALSE(harness::FileExists(Volume / "new.txt")) << "the probe file stayed";
    ExpectContains(T, "load dir\nprobe: Invalid Parameter\n");
    // A missing file is accepted only where its folder exists; with the folder missing too, the
    // load fails and must not create it.
    ExpectContains(T, "load nodir\\new.txt\nprobe: Not Found\n");
    EXPECT_FALSE(harness::FileExists(Volume / "nodir")) << "a folder was made on the way";
  }
}

} // namespace
