// The level 2 system commands as a user meets them in the shell image: set, with the screen text
// and the variables left in the store, in both image forms.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct ShellRun {
  harness::ProcessResult Result;
  std::string Screen;
};

// Runs Script as fs0:\t.nsh over Volume, with the variable store in Vars.
ShellRun RunScript(const std::string &Shell, const harness::ScratchDir &Volume,
                   const harness::ScratchDir &Vars, const std::string &Script,
                   std::vector<std::string> Extra = {}) {
  harness::WriteFile(Volume / "t.nsh", Script);
  harness::ScratchDir Screen;
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--console", "script",      "--keys", "/dev/null", "--screen",
      Screen / "screen.txt", "--fs",      Volume.Path(), "--vars", Vars.Path()};
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.insert(Argv.end(), {Shell, "-nostartup", "-exit", "fs0:\\t.nsh"});
  ShellRun R;
  R.Result = harness::RunProcess(Argv, "", 60);
  R.Screen = harness::ReadFile(Screen / "screen.txt");
  return R;
}

void ExpectContains(const std::string &Text, const std::string &Part) {
  EXPECT_NE(Text.find(Part), std::string::npos) << "missing: " << Part << "\nin:\n" << Text;
}

// The names of the variables in the store folder that begin with Prefix.
int StoredCount(const harness::ScratchDir &Vars, const std::string &Prefix) {
  int Count = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(Vars.Path())) {
    Count += Entry.path().filename().string().rfind(Prefix + "-", 0) == 0 ? 1 : 0;
  }
  return Count;
}

TEST(Level2SystemImage, SetShowsSetsAndDeletesVariablesVolatileOrNot) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::ScratchDir Vars;
    ShellRun R = RunScript(Shell, Volume, Vars,
                           "set kept lasting\n"
                           "set -v brief passing\n"
                           "set brief\n"
                           "echo [%kept%]\n"
                           "set -d brief\n"
                           "set brief\n"
                           "set a b c\n");
    ASSERT_FALSE(R.Result.TimedOut);
    EXPECT_EQ(R.Result.Exit, 0) << R.Result.Err;
    ExpectContains(R.Screen, "   brief = passing");
    ExpectContains(R.Screen, "[lasting]");
    ExpectContains(R.Screen, "set: Environment Variable 'brief' not defined.");
    ExpectContains(R.Screen, "set: Too many arguments.");
    // Only the non-volatile one reached the store, and it outlives the run.
    EXPECT_EQ(StoredCount(Vars, "kept"), 1);
    EXPECT_EQ(StoredCount(Vars, "brief"), 0);
    ShellRun Again = RunScript(Shell, Volume, Vars, "set kept\n");
    ExpectContains(Again.Screen, "    kept = lasting");
  }
}

} // namespace
