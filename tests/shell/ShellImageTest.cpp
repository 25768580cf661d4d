// The shell image as a user runs it: a script given on the shell's command line with "-exit",
// over a host folder as FS0:, in both image forms. Redirection, script flow and the file
// commands are checked by the bytes they leave behind.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Callers check Result.TimedOut first, since RunScript checks nothing itself and Screen is
// whatever text the run had left by then.
struct ShellRun {
  harness::ProcessResult Result;
  std::string Screen;
};

// Runs Script as fs0:\t.nsh in a fresh volume.
ShellRun RunScript(const std::string &Shell, const harness::ScratchDir &Volume,
                   const std::string &Script) {
  // The script has to be in the volume before the runner starts, because the shell is told to run
  // it from its command line.
  harness::WriteFile(Volume / "t.nsh", Script);
  // The variables folder is new for each call, so a variable that one script sets, as with ">v
  // result", does not reach the next run.
  harness::ScratchDir Vars;
  harness::ScratchDir Screen;
  ShellRun R;
  R.Result =
      harness::RunProcess({harness::RunnerPath(), "--console", "script", "--keys", "/dev/null",
                           "--screen", Screen / "screen.txt", "--fs", Volume.Path(), "--vars",
                           Vars.Path(), Shell, "-nostartup", "-exit", "fs0:\\t.nsh"},
                          "", 60);
  // The text is read here because the folder that holds it is a local of this function.
  R.Screen = harness::ReadFile(Screen / "screen.txt");
  return R;
}

using harness::Ucs2;

TEST(ShellImage, RedirectionWritesMarkedUcs2AsciiAndVariables) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    ShellRun R = RunScript(Shell, Volume,
                           "fs0:\n"
                           "echo hello > out1.txt\n"
                           "echo more >> out1.txt\n"
                           "echo ascii >a out2.txt\n"
                           "echo yes >v result\n"
                           "echo [%result%] > out3.txt\n");
    ASSERT_FALSE(R.Result.TimedOut);
    // The whole file is compared, so the append must add its line without a second byte order
    // mark.
    EXPECT_EQ(harness::ReadFile(Volume / "out1.txt"), Ucs2("hello\r\nmore\r\n"));
    EXPECT_EQ(harness::ReadFile(Volume / "out2.txt"), "ascii\r\n");
    // The brackets would show a stray blank or line end stored in the variable by ">v".
    EXPECT_EQ(harness::ReadFile(Volume / "out3.txt"), Ucs2("[yes]\r\n"));
  }
}

TEST(ShellImage, ScriptFlowMovesThroughLoopsConditionsAndLabels) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "present.txt", "x");
    ShellRun R = RunScript(Shell, Volume,
                           "fs0:\n"
                           "for %i run (1 5 2)\n"
                           "  echo n%i >> loop.txt\n"
                           "endfor\n"
                           "if exist present.txt then\n"
                           "  echo found > cond.txt\n"
                           "else\n"
                           "  echo missing > cond.txt\n"
                           "endif\n"
                           "goto skip\n"
                           "echo never > never.txt\n"
                           ":skip\n"
                           "if not exist gone.txt then\n"
                           "  echo absent >> cond.txt\n"
                           "endif\n");
    ASSERT_FALSE(R.Result.TimedOut);
    // The loop includes its end value: from 1 to 5 in steps of 2 gives 1, 3 and 5.
    EXPECT_EQ(harness::ReadFile(Volume / "loop.txt"), Ucs2("n1\r\nn3\r\nn5\r\n"));
    // The first branch creates the file with ">" and the later condition adds to it, so both
    // results and their order show in one comparison.
    EXPECT_EQ(harness::ReadFile(Volume / "cond.txt"), Ucs2("found\r\nabsent\r\n"));
    EXPECT_FALSE(harness::FileExists(Volume / "never.txt"));
  }
}

TEST(ShellImage, FileCommandsChangeTheVolume) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "a.txt", "payload");
    ShellRun R = RunScript(Shell, Volume,
                           "fs0:\n"
                           "mkdir sub\n"
                           "cp a.txt sub\n"
                           "cd sub\n"
                           "ls > ..\\listing.txt\n"
                           "cd ..\n"
                           "rm a.txt\n");
    ASSERT_FALSE(R.Result.TimedOut);
    // Since "rm a.txt" names a relative path, this also shows that "cd .." took effect; otherwise
    // the copy in sub would be the one removed.
    EXPECT_EQ(harness::ReadFile(Volume / "sub/a.txt"), "payload");
    EXPECT_FALSE(harness::FileExists(Volume / "a.txt"));
    std::string Listing = harness::ReadFile(Volume / "listing.txt");
    // The name stands in the middle of the listing, so it is searched for without the byte order
    // mark.
    EXPECT_NE(Listing.find(Ucs2("a.txt", false)), std::string::npos);
  }
}

TEST(ShellImage, ExitCodeOfTheScriptIsTheShellsUnderExit) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    ShellRun R = RunScript(Shell, Volume, "echo before\nexit 5\necho after > after.txt\n");
    ASSERT_FALSE(R.Result.TimedOut);
    EXPECT_EQ(R.Result.Exit, 5);
    EXPECT_FALSE(harness::FileExists(Volume / "after.txt"));
    // This echo is not redirected, so its text is looked for in the screen file.
    EXPECT_NE(R.Screen.find("before"), std::string::npos);
  }
}

} // namespace
