// The shell image in the hosted platform, in both forms: start-up options with and without a
// start-up script, "-exit", an unknown option, and the prompt's line editor on the scripted
// console.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The text rows of the last dump in a screen file.
std::vector<std::string> LastScreen(const std::string &Screen) {
  std::vector<std::string> Rows;
  // The search runs from the end because a "screen" key adds earlier dumps to the same file.
  // Without a dump the result is empty; substr would throw on npos.
  size_t At = Screen.rfind("== screen");
  if (At == std::string::npos) {
    return Rows;
  }
  std::istringstream In(Screen.substr(At));
  std::string Line;
  std::getline(In, Line);
  while (std::getline(In, Line) && Line != "== attributes") {
    Rows.push_back(Line);
  }
  return Rows;
}

// Ends each row with a newline, the last one too, so that a search string can span rows or pin the
// end of one: "Shell> \n" matches only a prompt with nothing after it.
std::string Joined(const std::vector<std::string> &Rows) {
  std::string Text;
  for (const std::string &Row : Rows) {
    Text += Row + "\n";
  }
  return Text;
}

bool Exists(const std::string &Path) {
  struct stat S;
  return stat(Path.c_str(), &S) == 0;
}

// What is left of one run once its scratch directory is out of scope: the process result, the last
// screen as joined text, and whether the start-up script wrote its marker file.
struct ShellRun {
  harness::ProcessResult Result;
  std::string Screen;
  bool Marker;
};

// Runs the image once on a fresh volume and variable store, so that no run sees files or variables
// of another. Arguments follow the image path and so go to the shell, not the runner. Timeout is
// handed to RunProcess.
ShellRun RunShell(const std::string &Image, const std::vector<std::string> &Arguments,
                  bool StartupScript, const std::string &Keys = "", int Timeout = 60) {
  harness::ScratchDir Dir;
  std::string Fs = Dir / "fs";
  mkdir(Fs.c_str(), 0755);
  mkdir((Dir / "vars").c_str(), 0755);
  if (StartupScript) {
    // The script's output goes to a file, so the marker proves that it ran whatever the screen
    // shows.
    harness::WriteFile(Fs + "/startup.nsh", "echo ran > fs0:\\marker.txt\r\n");
  }
  // These two names are what the prompt test completes with Tab; the space in the second one makes
  // the completion add quotes.
  harness::WriteFile(Fs + "/alpha.txt", "a");
  mkdir((Fs + "/bravo dir").c_str(), 0755);
  harness::WriteFile(Dir / "keys", Keys);
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--clock",
                                   "virtual",
                                   "--vars",
                                   Dir / "vars",
                                   "--fs",
                                   Fs,
                                   "--keys",
                                   Dir / "keys",
                                   "--screen",
                                   Dir / "screen.txt",
                                   Image};
  Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
  ShellRun R;
  R.Result = harness::RunProcess(Argv, "", Timeout);
  R.Screen = Joined(LastScreen(harness::ReadFile(Dir / "screen.txt")));
  R.Marker = Exists(Fs + "/marker.txt");
  return R;
}

struct StartupCase {
  std::vector<std::string> Arguments;
  bool StartupScript;
  int Exit;
  bool Marker;
  const char *Shown;    // on the screen, or ""
  const char *NotShown; // not on the screen, or ""
};

// Each row runs in both image forms. A command on the command line keeps startup.nsh from running
// (row four), while "-startup" runs the script and drops the command (row five). The unknown
// option ends the shell with exit code 130 before the script runs, although startup.nsh is
// present.
TEST(ShellImage, StartupOptionsWithAndWithoutAStartupScript) {
  const StartupCase Cases[] = {
      {{"-exit", "-nointerrupt"}, true, 0, true, "UEFI Interactive Shell v2.2", "Shell> \n"},
      {{"-exit", "-delay", ":0"}, false, 0, false, "ZUN II", ""},
      {{"-exit", "-nostartup", "-nointerrupt"}, true, 0, false, "", "echo ran"},
      {{"-exit", "-nointerrupt", "echo", "two words"}, true, 0, false, "two words", "echo ran"},
      {{"-exit", "-startup", "-nointerrupt", "echo", "skipped"}, true, 0, true, "", "skipped"},
      {{"-exit", "-noversion", "-nointerrupt"}, false, 0, false, "", "UEFI Interactive Shell"},
      {{"-bogus"}, true, 128 + 2, false, "The argument '-bogus' is incorrect.", ""},
  };
  for (const std::string &Image : harness::ImageForms("shell")) {
    for (const StartupCase &Case : Cases) {
      std::string Trace = Image;
      for (const std::string &A : Case.Arguments) {
        Trace += " " + A;
      }
      SCOPED_TRACE(Trace + (Case.StartupScript ? " with startup.nsh" : ""));
      ShellRun R = RunShell(Image, Case.Arguments, Case.StartupScript);
      EXPECT_EQ(R.Result.Exit, Case.Exit) << R.Screen;
      EXPECT_EQ(R.Marker, Case.Marker) << R.Screen;
      EXPECT_NE(R.Screen.find(Case.Shown), std::string::npos) << R.Screen;
      // An empty Shown passes by itself, since an empty string is found at position 0. For the
      // same reason an empty NotShown would fail on every screen and has to be skipped.
      if (*Case.NotShown != 0) {
        EXPECT_EQ(R.Screen.find(Case.NotShown), std::string::npos) << R.Screen;
      }
    }
  }
}

TEST(ShellImage, ThePromptEditsCompletesAndRecallsLines) {
  // The shell waits at its prompt when the keys run out; the dump is taken before that.
  const std::string Keys = "\"echo fs0:\\\\al\" Tab Enter "
                           "Up Left Left Left Left Backspace \"X\" Enter "
                           "\"echo fs0:\\\\br\" Tab Enter screen\n";
  for (const std::string &Image : harness::ImageForms("shell")) {
    SCOPED_TRACE(Image);
    // There is no "-exit", so the run can only end by timeout; five seconds replace the default 60
    // to keep that wait short.
    ShellRun R = RunShell(Image, {"-nostartup", "-noversion"}, false, Keys, 5);
    EXPECT_TRUE(R.Result.TimedOut);
    EXPECT_NE(R.Screen.find("Shell> echo fs0:\\alpha.txt\nfs0:\\alpha.txt\n"), std::string::npos)
        << R.Screen;
    EXPECT_NE(R.Screen.find("Shell> echo fs0:\\alphX.txt\nfs0:\\alphX.txt\n"), std::string::npos)
        << R.Screen;
    // Completion quotes only the name with the space, and echo prints the argument without the
    // quotes.
    EXPECT_NE(R.Screen.find("Shell> echo fs0:\\\"bravo dir\"\nfs0:\\bravo dir\n"),
              std::string::npos)
        << R.Screen;
  }
}

} // namespace
