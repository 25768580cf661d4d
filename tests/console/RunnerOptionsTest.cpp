// The runner refuses every bad option and missing file with one clear line and exit status 2,
// before it starts anything.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

namespace {

// Runs the runner as a child process and judges it by exit status, standard error and standard
// output. The first test walks a table of command lines that must be refused, the next reads the
// help text, and the last makes a full run with a driver, a key script and arguments. The tests
// share no state: those that need files create them in a scratch folder of their own.
TEST(RunnerOptions, EveryBadOptionOrMissingFileIsRefusedClearly) {
  harness::ScratchDir Dir;
  const std::string Image = FW_IMG_DIR "/portprobe.so";
  const std::string Missing = Dir / "missing";
  // Exists, but is neither a folder nor an image, so it serves both the "not a directory" and the
  // "not a PE image" rows.
  harness::WriteFile(Dir / "plain.txt", "not an image\n");
  struct Case {
    const char *Name;
    // Without the runner's path, which the loop puts in front; an empty list runs the runner bare.
    std::vector<std::string> Args;
    // Searched for within standard error, so a row may give just a fragment, such as "is a
    // directory".
    std::string Message;
  } Cases[] = {
      {"no image", {}, "no image given"},
      {"unknown option", {"--frobnicate", Image}, "unknown option '--frobnicate'"},
      {"option without value", {"--vars"}, "--vars needs a value"},
      {"empty inline value", {"--keys=", Image}, "--keys needs a non-empty value"},
      {"bad console kind", {"--console", "vga", Image}, "--console must be 'terminal' or 'script'"},
      {"bad clock kind", {"--clock=fast", Image}, "--clock must be 'host' or 'virtual'"},
      {"keys with terminal",
       {"--console", "terminal", "--keys", Image, Image},
       "--keys and --screen need --console script"},
      {"fs not a folder", {"--fs", Missing, Image}, "--fs '" + Missing + "' is not a directory"},
      {"missing disk", {"--disk", Missing, Image}, "--disk '" + Missing + "': No such file"},
      {"disk is a folder", {"--disk", Dir.Path(), Image}, "is a directory"},
      {"vars not a folder",
       {"--vars", Dir / "plain.txt", Image},
       "--vars '" + Dir / "plain.txt" + "' is not a directory"},
      {"missing key script", {"--keys", Missing, Image}, "--keys '" + Missing + "': No such file"},
      {"screen in a missing folder",
       {"--console=script", "--screen", Missing + "/s.txt", Image},
       "does not exist"},
      {"serial log in a missing folder",
       {"--serial-log", Missing + "/s.log", Image},
       "does not exist"},
      {"missing driver", {"--driver", Missing, Image}, "--driver '" + Missing + "': No such file"},
      {"driver not an image", {"--driver", Dir / "plain.txt", Image}, "not a PE image"},
      {"missing image", {Missing}, "image '" + Missing + "': No such file"},
      {"image not an image", {Dir / "plain.txt"}, "not a PE image"},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Argv = {harness::RunnerPath()};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    harness::ProcessResult R = harness::RunProcess(Argv);
    EXPECT_EQ(R.Exit, 2) << C.Name << ": " << R.Err;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(R.Err.rfind("fwrun: ", 0), 0u) << C.Name << ": " << R.Err;
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << C.Name << ": " << R.Err;
    // Empty output shows that no image printed anything before the refusal.
    EXPECT_EQ(R.Out, "") << C.Name;
  }
}

TEST(RunnerOptions, HelpDescribesEveryOption) {
  harness::ProcessResult R = harness::RunProcess({harness::RunnerPath(), "--help"});
  EXPECT_EQ(R.Exit, 0);
  // Kept by hand: a new option is checked only once it is added here.
  for (const char *Opt : {"--fs", "--disk", "--vars", "--console", "--keys", "--screen",
                          "--serial-log", "--clock", "--driver"}) {
    EXPECT_NE(R.Out.find(Opt), std::string::npos) << Opt;
  }
}

} // namespace

namespace {

TEST(Runner, StartsDriversThenTheApplicationWithItsArguments) {
  std::vector<std::string> Drivers = harness::ImageForms("testbus");
  std::vector<std::string> Apps = harness::ImageForms("consoleprobe");
  // One index serves both lists, so ImageForms must return the forms in the same order for driver
  // and application.
  for (size_t Form = 0; Form < Apps.size(); ++Form) {
    harness::ScratchDir Dir;
    harness::WriteFile(Dir / "keys", "q\n");
    harness::ProcessResult R =
        harness::RunProcess({harness::RunnerPath(), "--driver", Drivers[Form], "--keys",
                             Dir / "keys", Apps[Form], "-a", "b c", "say \"hi\""});
    EXPECT_EQ(R.Exit, 0) << Apps[Form] << "\n" << R.Err;
    // Arguments with a space or quote come back quoted, with ^ before an inner quote: say "hi"
    // becomes "say ^"hi^"", while -a stays bare.
    EXPECT_NE(R.Out.find("args: -a \"b c\" \"say ^\"hi^\"\"\r\n"), std::string::npos) << R.Out;
  }
}

} // namespace
