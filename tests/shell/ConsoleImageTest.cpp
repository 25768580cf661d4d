// The shell image's console as an operator sees it on the scripted console's grid, in both image
// forms: the start-up countdown with and without console input, editing a line that wraps onto
// the next row, paging back through more than three screens and after cls, and a page break
// answered with 'q'.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Screen = std::vector<std::string>; // text rows, trailing blanks left out

// Every dump in a screen file, in order (the last one is taken at exit).
std::vector<Screen> Dumps(const std::string &File) {
  std::vector<Screen> All;
  std::istringstream In(File);
  std::string Line;
  bool InText = false;
  while (std::getline(In, Line)) {
    if (Line.rfind("== screen", 0) == 0) {
      All.emplace_back();
      InText = true;
    } else if (Line == "== attributes") {
      InText = false;
    } else if (InText) {
      All.back().push_back(Line);
    }
  }
  return All;
}

// The rows run together, so that text wrapped over rows reads as one string.
std::string RunTogether(const Screen &S) {
  std::string Text;
  for (const std::string &Row : S) {
    Text += Row;
  }
  return Text;
}

std::string Joined(const Screen &S) {
  std::string Text;
  for (const std::string &Row : S) {
    Text += Row + "\n";
  }
  return Text;
}

struct ShellRun {
  harness::ProcessResult Result;
  std::vector<Screen> Screens;
  bool Marker = false;
};

struct VolumeFile {
  std::string Name;
  std::string Bytes;
};

ShellRun RunShell(const std::string &Image, const std::vector<std::string> &Arguments,
                  const std::string &Keys, const std::vector<VolumeFile> &Files = {}) {
  harness::ScratchDir Volume;
  harness::ScratchDir Work;
  for (const VolumeFile &F : Files) {
    harness::WriteFile(Volume / F.Name, F.Bytes);
  }
  harness::WriteFile(Work / "keys", Keys);
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--clock",  "virtual",           "--console", "script",      "--keys",
      Work / "keys",         "--screen", Work / "screen.txt", "--fs",      Volume.Path(), "--vars",
      Work.Path(),           Image};
  Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
  ShellRun R;
  R.Result = harness::RunProcess(Argv, "", 30);
  R.Screens = Dumps(harness::ReadFile(Work / "screen.txt"));
  R.Marker = harness::FileExists(Volume / "marker.txt");
  return R;
}

TEST(ShellConsole, TheCountdownReadsKeysOnlyWithConsoleInput) {
  struct Case {
    const char *Name;
    std::vector<std::string> Arguments;
    const char *Keys; // pressed at once
    const char *Script;
    int Exit;
    bool Marker;
    const char *LastCount; // the count left on the countdown row
  };
  const char *Marker = "echo ran > fs0:\\marker.txt\r\n";
  const Case Cases[] = {
      {"ESC skips the start-up script", {"-exit"}, "Esc", Marker, 0, false, "in 5 seconds"},
      {"any other key starts it at once", {"-exit"}, "x", Marker, 0, true, "in 5 seconds"},
      {"-delay with a colon counts from its number",
       {"-exit", "-delay", ":3"},
       "Esc",
       Marker,
       0,
       false,
       "in 3 seconds"},
      {"-noconsolein reads no key, waits the whole delay, runs the script and never prompts",
       {"-noconsolein"},
       "Esc",
       Marker,
       0,
       true,
       "in 1 seconds"},
      {"exit in the start-up script ends the shell before its first prompt",
       {},
       "x",
       "echo ran > fs0:\\marker.txt\r\nexit 3\r\n",
       3,
       true,
       "in 5 seconds"},
  };
  for (const std::string &Image : harness::ImageForms("shell")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(Image + ": " + C.Name);
      ShellRun R =
          RunShell(Image, C.Arguments, std::string(C.Keys) + "\n", {{"startup.nsh", C.Script}});
      ASSERT_FALSE(R.Result.TimedOut);
      ASSERT_FALSE(R.Screens.empty());
      EXPECT_EQ(R.Result.Exit, C.Exit);
      EXPECT_EQ(R.Marker, C.Marker);
      const Screen &Last = R.Screens.back();
      std::string Text = Joined(Last);
      // Each count overwrites the one before on the same row.
      EXPECT_NE(Text.find("Press ESC " + std::string(C.LastCount) +
                          " to skip startup.nsh or any other key to continue.\n"),
                std::string::npos)
          << Text;
      EXPECT_EQ(Text.find("seconds to skip startup.nsh or any other key to continue.Press"),
                std::string::npos)
          << Text;
    }
  }
}

TEST(ShellConsole, AWrappedLineEditsAcrossTheRowBoundary) {
  const std::string A(70, 'a');
  const std::string B(10, 'b');
  // Home and five steps right put X after "echo "; End appends Z; twelve steps left cross back
  // over the wrap and Y goes in there. ESC then blanks a two-row line entirely.
  std::string Keys = "\"echo " + A + B + "\" Home Right Right Right Right Right \"X\" End \"Z\"";
  for (int I = 0; I < 12; ++I) {
    Keys += " Left";
  }
  Keys += " \"Y\" Enter\n\"echo " + std::string(85, 'c') + "\" Esc \"echo short\" Enter\n";
  Keys += "\"exit\" Enter\n";
  std::string Edited = "echo X" + A + B + "Z";
  Edited.insert(Edited.size() - 12, "Y");
  for (const std::string &Image : harness::ImageForms("shell")) {
    SCOPED_TRACE(Image);
    ShellRun R = RunShell(Image, {"-nostartup", "-noversion", "-nomap"}, Keys);
    ASSERT_FALSE(R.Result.TimedOut);
    ASSERT_FALSE(R.Screens.empty());
    const Screen &Last = R.Screens.back();
    ASSERT_GE(Last.size(), 7u) << Joined(Last);
    // The prompt line takes two rows, and so does the echo of the edited text.
    EXPECT_EQ(Last[0].size(), 80u);
    EXPECT_EQ(RunTogether(Last).find("Shell> " + Edited + Edited.substr(5) + "Shell> echo short"),
              0u)
        << Joined(Last);
    EXPECT_EQ(Last[4], "Shell> echo short");
    EXPECT_EQ(Last[5], "short");
    EXPECT_EQ(Joined(Last).find("cc"), std::string::npos) << Joined(Last);
  }
}

// Runs a script that prints "line 1" to "line COUNT", then the keys at the prompt.
ShellRun RunAfterLines(const std::string &Image, int Count, const std::string &Keys) {
  std::string Lines =
      "@echo -off\r\nfor %i run (1 " + std::to_string(Count) + ")\r\n  echo line %i\r\nendfor\r\n";
  return RunShell(Image, {"-nostartup", "-noversion", "-nomap", "fs0:\\lines.nsh"}, Keys,
                  {{"lines.nsh", Lines}});
}

TEST(ShellConsole, PageUpStopsAtTheOldestOfThreeScreensAndAnyOtherKeyReturns) {
  // 100 lines and the prompt fill 101 rows; three 25-row screens keep the last 75 of them.
  const std::string Keys = "PageUp PageUp PageUp screen\n"
                           "PageUp PageUp PageUp PageUp PageUp PageUp screen\n"
                           "PageUp screen\n"
                           "PageDown screen\n"
                           "Right screen\n"
                           "\"exit\" Enter\n";
  for (const std::string &Image : harness::ImageForms("shell")) {
    SCOPED_TRACE(Image);
    ShellRun R = RunAfterLines(Image, 100, Keys);
    ASSERT_FALSE(R.Result.TimedOut);
    ASSERT_GE(R.Screens.size(), 5u);
    // Half a screen (12 rows) per page.
    EXPECT_EQ(R.Screens[0].front(), "line 41");
    EXPECT_EQ(R.Screens[1].front(), "line 27");
    EXPECT_EQ(R.Screens[1].back(), "line 51");
    EXPECT_EQ(Joined(R.Screens[2]), Joined(R.Screens[1]));
    EXPECT_EQ(R.Screens[3].front(), "line 39");
    EXPECT_EQ(R.Screens[4].front(), "line 77");
    EXPECT_EQ(R.Screens[4].back(), "Shell>");
  }
}

TEST(ShellConsole, AfterClsOutputStartsAtTheLiveTopWithTheOlderLinesAboveIt) {
  // 40 lines, the "cls" line and its line feed: the live window starts at line 18 when cls
  // clears it, so half a page back shows lines 6 to 17 above the new output.
  const std::string Keys = "\"cls\" Enter \"echo after\" Enter PageUp screen\n"
                           "Right screen\n"
                           "\"exit\" Enter\n";
  for (const std::string &Image : harness::ImageForms("shell")) {
    SCOPED_TRACE(Image);
    ShellRun R = RunAfterLines(Image, 40, Keys);
    ASSERT_FALSE(R.Result.TimedOut);
    ASSERT_GE(R.Screens.size(), 2u);
    const Screen &Back = R.Screens[0];
    ASSERT_GE(Back.size(), 15u) << Joined(Back);
    EXPECT_EQ(Back[0], "line 6");
    EXPECT_EQ(Back[11], "line 17");
    EXPECT_EQ(Back[12], "Shell> echo after");
    EXPECT_EQ(Back[13], "after");
    const Screen &Live = R.Screens[1];
    ASSERT_GE(Live.size(), 4u) << Joined(Live);
    EXPECT_EQ(Live[0], "Shell> echo after");
    EXPECT_EQ(Live[3], "");
  }
}

TEST(ShellConsole, APageBreakAnsweredWithQStopsTheCommand) {
  std::string Rows;
  for (int I = 1; I <= 100; ++I) {
    Rows += "row " + std::to_string(I) + "\r\n";
  }
  const std::string Keys = "\"type -b fs0:\\\\big.txt\" Enter \"q\" \"echo after\" Enter "
                           "\"exit\" Enter\n";
  for (const std::string &Image : harness::ImageForms("shell")) {
    SCOPED_TRACE(Image);
    ShellRun R = RunShell(Image, {"-nostartup", "-noversion", "-nomap"}, Keys, {{"big.txt", Rows}});
    ASSERT_FALSE(R.Result.TimedOut);
    ASSERT_FALSE(R.Screens.empty());
    std::string Text = Joined(R.Screens.back());
    // 24 lines on a 25-row screen, then the question; 'q' ends the output there.
    EXPECT_NE(Text.find("row 24\nPress ENTER to continue or 'Q' break:q\nShell> echo after\n"
                        "after\n"),
              std::string::npos)
        << Text;
    EXPECT_EQ(Text.find("row 25"), std::string::npos) << Text;
  }
}

} // namespace
