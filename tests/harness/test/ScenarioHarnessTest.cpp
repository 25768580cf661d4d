// The harness itself: a scenario whose expectations hold passes, and each kind of mismatch is
// reported with what differed.
#include "tests/harness/Process.h"
#include "tests/harness/Scenario.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

harness::ScenarioSetup HarnessSetup() {
  return {harness::RunnerPath(), FW_IMG_DIR};
}

// A copy of the console's scenario that a test may spoil.
std::string CopyOfScenario(const harness::ScratchDir &Dir) {
  fs::path To = fs::path(Dir.Path()) / "scenario";
  // Without an overwrite option this throws if the files are already there, so each ScratchDir can
  // take one copy. The copy is deleted with Dir, which the caller must keep alive during the run.
  fs::copy(FW_SOURCE_DIR "/tests/console/scenarios/keys-and-colours", To,
           fs::copy_options::recursive);
  return To.string();
}

// Looks for a substring in any failure, so a case can name just the telling part of a report and
// other failures don't disturb it.
bool Mentions(const harness::ScenarioResult &R, const std::string &Text) {
  for (const std::string &F : R.Failures) {
    if (F.find(Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The baseline for the tests below: the untouched copy passes, so a failure there comes from what
// the test changed.
TEST(ScenarioHarness, MatchingScenarioPasses) {
  harness::ScratchDir Dir;
  harness::ScenarioResult R = harness::RunScenario(CopyOfScenario(Dir), HarnessSetup());
  EXPECT_TRUE(R.Passed) << (R.Failures.empty() ? "" : R.Failures[0]);
}

TEST(ScenarioHarness, EachMismatchIsReported) {
  struct Case {
    const char *Name;
    const char *File;
    const char *Content;
    const char *Report;
  } Cases[] = {
      {"screen", "expected-screen.txt", "ready\nargs: one \"two words\"\nsomething else\n",
       "screen differs at line 3"},
      {"attributes", "expected-attributes.txt", "1F1F\n", "attributes differs at line 1"},
      {"status", "expected-status", "3\n", "exit status 0, expected 3"},
      {"serial", "expected-serial.txt", "boot\r\n", "serial log differs"},
      {"variables", "expected-vars/Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c", "xx",
       "variable Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c is missing"},
      {"image", "image", "nosuchimage\n", "the image 'nosuchimage' is not built"},
  };
  for (const Case &C : Cases) {
    harness::ScratchDir Dir;
    std::string Folder = CopyOfScenario(Dir);
    // Needed for the row inside expected-vars, whose folder may not exist yet. For the other rows
    // the parent is the scenario folder itself and nothing happens.
    fs::create_directories(fs::path(Folder + "/" + C.File).parent_path());
    harness::WriteFile(Folder + "/" + C.File, C.Content);
    harness::ScenarioResult R = harness::RunScenario(Folder, HarnessSetup());
    EXPECT_FALSE(R.Passed) << C.Name;
    EXPECT_TRUE(Mentions(R, C.Report))
        << C.Name << ": " << (R.Failures.empty() ? "" : R.Failures[0]);
  }
}

TEST(ScenarioHarness, VolumeAndStoreStartFromTheScenarioAndAreCompared) {
  const std::string Var = "Demo-158def5a-f656-419c-b027-7a3192c079d2";
  // The explicit length 4 keeps the zero bytes; without it the string would end after \x07. With
  // "v1" the value is 6 bytes long.
  const std::string VarBytes = std::string("\x07\x00\x00\x00", 4) + "v1";
  struct Case {
    const char *Name;
    const char *ExpectedFile; // content expected for notes/a.txt
    std::string ExpectedVar;  // content expected for the variable
    std::string Report;       // empty: passes
  } Cases[] = {
      {"what was put there is found", "alpha\n", VarBytes, ""},
      {"a changed file is reported", "beta\n", VarBytes, "file notes/a.txt differs at line 1"},
      {"a changed variable is reported", "alpha\n", VarBytes + "x", "variable " + Var},
  };
  // The starting file and variable are the same in each case and only the expectations vary. The
  // first case passes only if both were copied in before the run and are still there unchanged
  // after it.
  for (const Case &C : Cases) {
    harness::ScratchDir Dir;
    std::string Folder = CopyOfScenario(Dir);
    // The files folder also makes RunScenario pass the volume to the runner with --fs.
    fs::create_directories(Folder + "/files/notes");
    fs::create_directories(Folder + "/expected-files/notes");
    fs::create_directories(Folder + "/vars");
    fs::create_directories(Folder + "/expected-vars");
    harness::WriteFile(Folder + "/files/notes/a.txt", "alpha\n");
    harness::WriteFile(Folder + "/expected-files/notes/a.txt", C.ExpectedFile);
    harness::WriteFile(Folder + "/vars/" + Var, VarBytes);
    harness::WriteFile(Folder + "/expected-vars/" + Var, C.ExpectedVar);
    harness::ScenarioResult R = harness::RunScenario(Folder, HarnessSetup());
    if (C.Report.empty()) {
      EXPECT_TRUE(R.Passed) << C.Name << ": " << (R.Failures.empty() ? "" : R.Failures[0]);
    } else {
      EXPECT_FALSE(R.Passed) << C.Name;
      // The variable case leaves the file expectation correct, so the report has to come from the
      // variable store comparison.
      EXPECT_TRUE(Mentions(R, C.Report))
          << C.Name << ": " << (R.Failures.empty() ? "" : R.Failures[0]);
    }
  }
}

TEST(ScenarioHarness, LastDumpOfAScreenFileIsCompared) {
  harness::ScratchDir Dir;
  // Two dumps in one file, with different text and attributes, so taking the first would show
  // "old". The empty rows check the trimming: "new\n\n\n" must come back as "new\n", and the
  // attributes likewise.
  harness::WriteFile(Dir / "screen.txt", "== screen 4x3 cursor 0,0 visible\nold\n\n\n"
                                         "== attributes\n\n\n\n"
                                         "== screen 4x3 cursor 1,1 hidden\nnew\n\n\n"
                                         "== attributes\n1F\n\n\n");
  std::string Text, Attributes;
  ASSERT_TRUE(harness::LastScreenDump(Dir / "screen.txt", Text, Attributes));
  EXPECT_EQ(Text, "new\n");
  EXPECT_EQ(Attributes, "1F\n");
  harness::WriteFile(Dir / "empty.txt", "");
  // With no screen header to find, the result is false rather than an empty dump.
  EXPECT_FALSE(harness::LastScreenDump(Dir / "empty.txt", Text, Attributes));
}

} // namespace
