// Running end-to-end scenarios and comparing their results.
#include "tests/harness/Scenario.h"

#include "tests/harness/Process.h"

#include <filesystem>
#include <sstream>

namespace harness {
namespace {

namespace fs = std::filesystem;

std::string Trimmed(std::string S) {
  // Tabs are kept. When this loop ends, S is empty or ends in a character that stays, so the
  // search below finds nothing only for blank input, which gives "".
  while (!S.empty() && (S.back() == '\n' || S.back() == '\r' || S.back() == ' ')) {
    S.pop_back();
  }
  size_t Start = S.find_first_not_of(" \n\r");
  return Start == std::string::npos ? "" : S.substr(Start);
}

// getline drops each '\n', so "a\n" and "a" both give one line, and an empty text gives none.
std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::stringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    Out.push_back(Line);
  }
  return Out;
}

// Names the first line that differs, with both versions.
std::string Difference(const std::string &What, const std::string &Expected,
                       const std::string &Actual) {
  std::vector<std::string> E = Lines(Expected), A = Lines(Actual);
  size_t I = 0;
  while (I < E.size() && I < A.size() && E[I] == A[I]) {
    ++I;
  }
  std::string Out = What + " differs at line " + std::to_string(I + 1) +
                    ":\n  expected: " + (I < E.size() ? "\"" + E[I] + "\"" : "(end)") +
                    "\n  actual:   " + (I < A.size() ? "\"" + A[I] + "\"" : "(end)");
  return Out + "\n--- whole actual " + What + " ---\n" + Actual;
}

std::string DropTrailingEmptyLines(std::string S) {
  // One final newline survives, so "new\n\n\n" becomes "new\n". A text of newlines alone shrinks
  // to "\n", which the return turns into "".
  while (S.size() >= 2 && S[S.size() - 1] == '\n' && S[S.size() - 2] == '\n') {
    S.pop_back();
  }
  return S == "\n" ? "" : S;
}

// A missing From is normal, since a scenario may have no such folder. To already exists when this
// is called, so the contents of From land directly in it. The error_code overload keeps a failed
// copy from throwing.
void CopyTree(const fs::path &From, const fs::path &To) {
  std::error_code Ignored;
  if (fs::exists(From)) {
    fs::copy(From, To, fs::copy_options::recursive | fs::copy_options::overwrite_existing, Ignored);
  }
}

// Every file under Expected must be in Actual with the same bytes.
void CompareTrees(const std::string &What, const fs::path &Expected, const fs::path &Actual,
                  ScenarioResult &R) {
  if (!fs::exists(Expected)) {
    return;
  }
  // The walk covers the expected side only, so extra files in Actual are not reported.
  for (const auto &Entry : fs::recursive_directory_iterator(Expected)) {
    if (!Entry.is_regular_file()) {
      continue;
    }
    fs::path Rel = fs::relative(Entry.path(), Expected);
    fs::path Got = Actual / Rel;
    if (!fs::exists(Got)) {
      R.Failures.push_back(What + " " + Rel.string() + " is missing");
    } else if (ReadFile(Got) != ReadFile(Entry.path())) {
      R.Failures.push_back(
          Difference(What + " " + Rel.string(), ReadFile(Entry.path()), ReadFile(Got)));
    }
  }
}

} // namespace

bool LastScreenDump(const std::string &ScreenFile, std::string &Text, std::string &Attributes) {
  std::string All = ReadFile(ScreenFile);
  // A screen file can hold several dumps, and searching from the end picks the newest. Both output
  // strings are left untouched when the result is false.
  size_t Header = All.rfind("== screen ");
  if (Header == std::string::npos) {
    return false;
  }
  size_t TextStart = All.find('\n', Header) + 1;
  size_t AttrHeader = All.find("== attributes\n", TextStart);
  if (AttrHeader == std::string::npos) {
    return false;
  }
  Text = DropTrailingEmptyLines(All.substr(TextStart, AttrHeader - TextStart));
  // 14 is the length of "== attributes\n". No later dump follows, so the attribute rows run to the
  // end of the file.
  Attributes = DropTrailingEmptyLines(All.substr(AttrHeader + 14));
  return true;
}

// A scenario that can't be started returns early with a single failure, Passed still being false.
// Once the run has happened, each check adds its own failures and none stops the others, so one
// run can report several mismatches.
ScenarioResult RunScenario(const std::string &Folder, const ScenarioSetup &Setup) {
  ScenarioResult R;
  fs::path Dir(Folder);
  std::string Image = Trimmed(ReadFile(Dir / "image"));
  if (Image.empty()) {
    R.Failures.push_back(Folder + ": the file 'image' naming the image is missing or empty");
    return R;
  }
  // The .efi form wins when both are built; .so is the fallback.
  std::string ImagePath = Setup.ImageDir + "/" + Image + ".efi";
  if (!FileExists(ImagePath)) {
    ImagePath = Setup.ImageDir + "/" + Image + ".so";
  }
  if (!FileExists(ImagePath)) {
    R.Failures.push_back(Folder + ": the image '" + Image + "' is not built");
    return R;
  }

  // Must outlive every check below, because the screen, serial, volume and variable results are
  // read from it. The image works on copies, which leaves the scenario folder unchanged for the
  // next run.
  ScratchDir Scratch;
  fs::path Volume = fs::path(Scratch.Path()) / "volume";
  fs::path Store = fs::path(Scratch.Path()) / "variables";
  fs::create_directories(Volume);
  fs::create_directories(Store);
  CopyTree(Dir / "files", Volume);
  CopyTree(Dir / "vars", Store);
  std::string Screen = Scratch / "screen.txt";
  std::string Serial = Scratch / "serial.log";

  std::vector<std::string> Argv = {Setup.Runner,   "--console",    "script", "--screen",
                                   Screen,         "--serial-log", Serial,   "--vars",
                                   Store.string(), "--clock",      "virtual"};
  if (fs::exists(Dir / "keys")) {
    Argv.insert(Argv.end(), {"--keys", (Dir / "keys").string()});
  }
  // The scratch volume is only mounted for scenarios that look at files.
  if (fs::exists(Dir / "files") || fs::exists(Dir / "expected-files")) {
    Argv.insert(Argv.end(), {"--fs", Volume.string()});
  }
  Argv.push_back(ImagePath);
  // Each line is one argument, placed after the image path. No shell splits it, so a line such as
  // two words stays a single argument. Blank lines are skipped, so an empty argument can't be
  // given.
  for (const std::string &Arg : Lines(ReadFile(Dir / "args"))) {
    if (!Arg.empty()) {
      Argv.push_back(Arg);
    }
  }

  ProcessResult Run = RunProcess(Argv, "", 120);
  // A timeout does not end the checks: whatever the image wrote before it was killed is still
  // compared.
  if (Run.TimedOut) {
    R.Failures.push_back("the run did not end within 120 seconds");
  }
  std::string WantStatus = Trimmed(ReadFile(Dir / "expected-status"));
  // An empty status means 0 is expected. Other text must begin with a number, or std::stoi throws.
  int Want = WantStatus.empty() ? 0 : std::stoi(WantStatus);
  if (Run.Exit != Want) {
    R.Failures.push_back("exit status " + std::to_string(Run.Exit) +
                         (Run.Signal ? " (signal " + std::to_string(Run.Signal) + ")" : "") +
                         ", expected " + std::to_string(Want) + "\n" + Run.Err);
  }

  std::string Text, Attributes;
  bool HaveDump = LastScreenDump(Screen, Text, Attributes);
  if (FileExists((Dir / "expected-screen.txt").string())) {
    // Trimmed the same way as the dump, so the expectation needn't list the empty rows at the
    // bottom of the screen.
    std::string Expected = DropTrailingEmptyLines(ReadFile(Dir / "expected-screen.txt"));
    if (!HaveDump) {
      R.Failures.push_back("no screen dump was written");
    } else if (Text != Expected) {
      R.Failures.push_back(Difference("screen", Expected, Text));
    }
  }
  if (FileExists((Dir / "expected-attributes.txt").string())) {
    std::string Expected = DropTrailingEmptyLines(ReadFile(Dir / "expected-attributes.txt"));
    if (HaveDump && Attributes != Expected) {
      R.Failures.push_back(Difference("attributes", Expected, Attributes));
    }
  }
  // Compared byte for byte with no trimming, so line endings and trailing newlines count.
  if (FileExists((Dir / "expected-serial.txt").string()) &&
      ReadFile(Serial) != ReadFile(Dir / "expected-serial.txt")) {
    R.Failures.push_back(
        Difference("serial log", ReadFile(Dir / "expected-serial.txt"), ReadFile(Serial)));
  }
  // Volume and Store now hold what the image left behind, including starting files it didn't
  // touch.
  CompareTrees("file", Dir / "expected-files", Volume, R);
  CompareTrees("variable", Dir / "expected-vars", Store, R);
  R.Passed = R.Failures.empty();
  return R;
}

} // namespace harness
