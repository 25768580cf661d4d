// The forms browser end to end with real images: the test application's formsets shown through
// the scripted test renderer, the order of the owner's callbacks, the browser statuses, and the
// submitted values read back from the variable store by efivar.
#include "tests/harness/Process.h"
#include "tests/runtime-services/ImageForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kGuid = "7a2b5e4c-9f63-4da0-88e5-3b4a5f6e7d8c";

struct [[maybe_unused]] Run {
  harness::ProcessResult Result;
  std::string Vars;
};

// Runs the application (mode: its SendForm call) with the renderer answering Script; Data, when
// given, is what the FormsData variable holds at the start.
harness::ProcessResult RunForms(const std::string &App, const harness::ScratchDir &Vars,
                                const std::string &Script, const std::string &Mode = "guid",
                                bool WithRenderer = true) {
  harness::WriteFile(Vars / ("RendererScript-" + kGuid), std::string("\x03\0\0\0", 4) + Script);
  std::vector<std::string> Argv = {harness::RunnerPath(), "--clock", "virtual", "--vars",
                                   Vars.Path()};
  if (WithRenderer) {
    Argv.push_back("--driver");
    Argv.push_back(harness::SameForm(App, "formsrenderer"));
  }
  Argv.push_back(App);
  Argv.push_back(Mode);
  return harness::RunProcess(Argv);
}

// The bytes of a variable as efivar prints them (-p), without the header lines.
std::string EfivarData(const harness::ScratchDir &Vars, const std::string &Name) {
  auto R = harness::RunProcess({"/usr/bin/env", "EFIVARFS_PATH=" + Vars.Path() + "/", "efivar",
                                "-p", "-n", kGuid + "-" + Name});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return R.Out;
}

[[maybe_unused]] std::string Lines(const std::string &Out, const std::string &Prefix) {
  std::string Kept;
  size_t Start = 0;
  while (Start < Out.size()) {
    size_t End = Out.find('\n', Start);
    std::string L = Out.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (!L.empty() && L.back() == '\r') {
      L.pop_back();
    }
    if (L.rfind(Prefix, 0) == 0) {
      Kept += L + "\n";
    }
    if (End == std::string::npos) {
      break;
    }
    Start = End + 1;
  }
  return Kept;
}

TEST(FormsImage, FirstLook) {
  for (const std::string &App : ImageForms("formsapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    auto R = RunForms(App, Vars, "set 0x1002 7\nkey 4\nesc\n");
    std::cout << R.Out << R.Err;
    EXPECT_EQ(R.Exit, 0);
    std::cout << EfivarData(Vars, "FormsData");
  }
}

} // namespace
