// fwscenario: runs end-to-end scenario folders and reports each mismatch; the exit status is 0
// when every scenario passed. Usage: fwscenario --runner FWRUN --images DIR SCENARIO...
#include "tests/harness/Scenario.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  harness::ScenarioSetup Setup;
  int Arg = 1;
  for (; Arg + 1 < argc && argv[Arg][0] == '-'; Arg += 2) {
    if (std::strcmp(argv[Arg], "--runner") == 0) {
      Setup.Runner = argv[Arg + 1];
    } else if (std::strcmp(argv[Arg], "--images") == 0) {
      Setup.ImageDir = argv[Arg + 1];
    } else {
      std::fprintf(stderr, "fwscenario: unknown option '%s'\n", argv[Arg]);
      return 2;
    }
  }
  if (Setup.Runner.empty() || Setup.ImageDir.empty() || Arg >= argc) {
    std::fprintf(stderr, "usage: fwscenario --runner FWRUN --images DIR SCENARIO...\n");
    return 2;
  }
  int Failed = 0;
  for (; Arg < argc; ++Arg) {
    harness::ScenarioResult R = harness::RunScenario(argv[Arg], Setup);
    std::printf("%s: %s\n", R.Passed ? "PASS" : "FAIL", argv[Arg]);
    for (const std::string &F : R.Failures) {
      std::printf("  %s\n", F.c_str());
    }
    Failed += R.Passed ? 0 : 1;
  }
  return Failed == 0 ? 0 : 1;
}
