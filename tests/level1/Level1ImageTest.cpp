// The level 1 script commands in a started image of either form, with a host folder as fs0::
// each row's scripts run from "main.nsh", and what they print (messages included) is compared
// with the row's expected text.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each test hands a table of script cases to RunCases, which runs every case once per image form.
// A case's files are written to a new host folder, the runner starts the image with that folder as
// its file system, and the log left there is compared byte for byte with the expected text. WithCr
// first turns that text's line ends into the CR LF pairs that the image writes.
struct ScriptCase {
  const char *Name;
  // "main.nsh", then further files as name and text.
  std::vector<std::pair<std::string, std::string>> Files;
  const char *Expected; // lines without their "\r"
};

// Puts a CR before every LF: "in\n" becomes "in\r\n", and an empty text stays empty.
std::string WithCr(const std::string &Lf) {
  std::string Out;
  for (char C : Lf) {
    if (C == '\n') {
      Out += '\r';
    }
    Out += C;
  }
  return Out;
}

void RunCases(const std::vector<ScriptCase> &Cases) {
  for (const std::string &Image : harness::ImageForms("level1probe")) {
    for (const ScriptCase &Case : Cases) {
      SCOPED_TRACE(Image + ": " + Case.Name);
      // New folders for each run keep a log or stored variables from reaching the next case.
      harness::ScratchDir Dir, Vars;
      std::filesystem::create_directory(Dir / "fs");
      for (const auto &[Name, Text] : Case.Files) {
        harness::WriteFile(Dir / ("fs/" + Name), Text);
      }
      harness::ProcessResult R = harness::RunProcess({harness::RunnerPath(), "--console", "script",
                                                      "--screen", Dir / "screen.txt", "--vars",
                                                      Vars.Path(), "--fs", Dir / "fs", Image});
      // The runner must exit with 0 even in rows whose script aborts or exits with a code. A
      // failure here leaves RunCases, so the remaining cases of that test are skipped, while a
      // text mismatch below lets them go on.
      ASSERT_EQ(R.Exit, 0) << R.Err;
      EXPECT_EQ(harness::ReadFile(Dir / "fs/log.txt"), WithCr(Case.Expected));
    }
  }
}

TEST(Level1Image, GotoFindsLabelsBelowThenAboveAndNeverInsideALoop) {
  RunCases({
      {"forward past lines, label case ignored",
       {{"main.nsh", "say one\ngoto Skip\nsay never\n:SKIP\nsay two\n"}},
       "one\ntwo\n"},
      {"a label above the goto line through the wrap-around",
       {{"main.nsh", "goto start\n:again\nsay again\ngoto end\n:start\nsay start\n"
                     "goto again\n:end\nsay end\n"}},
       "start\nagain\nend\n"},
      {"the first label after the goto line wins, then the first from the top",
       {{"main.nsh", ":twice\nsay top\ngoto down\n:down\nsay first\ngoto twice2\n:down\n"
                     "say second\n:twice2\n"}},
       "top\nfirst\n"},
      {"a label inside a for loop is not found from outside",
       {{"main.nsh", "goto inside\nfor %a in x\n:inside\nsay in\nendfor\nsay never\n"}},
       "No matching ':inside' for 'Goto' statement found. Line: 1\n"
       "Script Error Status: Aborted (line number 1)\n"},
      {"goto needs exactly one label",
       {{"main.nsh", "goto\nsay never\n"}},
       "goto: Too few arguments\nScript Error Status: Aborted (line number 1)\n"},
      {"goto refuses a second label",
       {{"main.nsh", "goto a b\n"}},
       "goto: Too many arguments\nScript Error Status: Aborted (line number 1)\n"},
      {"goto refuses a flag",
       {{"main.nsh", "goto -x\n"}},
       "goto: Unknown flag - '-x'\nScript Error Status: Aborted (line number 1)\n"},
  });
}

// Position 0 takes part in the shift: with "run.nsh a b", %0 turns from the script's name into
// "a". With eleven arguments only 1 to 9 are held besides the name, so the first shift moves 9 to
// %8 and leaves %9 empty, and the second leaves %8 empty too.
TEST(Level1Image, ShiftMovesArgumentsDownAndKeepsEverySlotAString) {
  RunCases({
      {"two arguments leave the old second one in position 1",
       {{"main.nsh", "run.nsh a b\n"}, {"run.nsh", "shift\nsay [%0] [%1] [%2]\n"}},
       "[a] [b] []\n"},
      {"a script with only its name cannot shift and goes on",
       {{"main.nsh", "run.nsh\n"}, {"run.nsh", "shift\nsay still %0\n"}},
       "shift: Too few arguments\nstill FS0:\\run.nsh\n"},
      {"eleven arguments: the word the engine did not keep becomes empty",
       {{"main.nsh", "run.nsh 1 2 3 4 5 6 7 8 9 10 11\n"},
        {"run.nsh", "shift\nsay [%0] [%8] [%9]\nshift\nsay [%0] [%8] [%9]\n"}},
       "[1] [9] []\n[2] [] []\n"},
  });
}

// With /b only run.nsh ends, and main.nsh goes on to print the code from %lasterror%. Without it
// main.nsh ends as well, so the expected log is empty. The refused code sets %lasterror% to 0x2.
TEST(Level1Image, ExitEndsTheInnerScriptWithItsCodeOrRefusesANonNumber) {
  RunCases({
      {"exit /b with a hexadecimal code",
       {{"main.nsh", "run.nsh\nsay after %lasterror%\n"},
        {"run.nsh", "say in\nexit /b 0x10\nsay never\n"}},
       "in\nafter 0x10\n"},
      {"a code valid only as hexadecimal is read as hexadecimal",
       {{"main.nsh", "run.nsh\nsay after %lasterror%\n"}, {"run.nsh", "exit /B abc\n"}},
       "after 0xABC\n"},
      {"exit without /b ends every script",
       {{"main.nsh", "run.nsh\nsay never\n"}, {"run.nsh", "exit 3\nsay never\n"}},
       ""},
      {"a code that is no number is refused and the script goes on",
       {{"main.nsh", "exit /b xyz\nsay %lasterror%\n"}},
       "exit: Invalid argument - 'xyz'\n0x2\n"},
  });
}

// Unlike a refused goto, a refused stall only prints its message, so one script can hold all four
// bad calls and still reach "say end".
TEST(Level1Image, StallWaitsOrRefusesItsArgument) {
  RunCases({
      {"stall with and without its argument",
       {{"main.nsh", "stall 100\nsay waited\nstall\nstall 1 2\nstall x\nstall -q\nsay end\n"}},
       "waited\nstall: Too few arguments\nstall: Too many arguments\n"
       "stall: Invalid argument - 'x'\nstall: Unknown flag - '-q'\nend\n"},
  });
}

} // namespace
