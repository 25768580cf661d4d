// End-to-end scenarios: an image run in the hosted platform with a scripted console, a scratch
// volume and a scratch variable store, then compared with the expectations kept in the
// scenario's folder (see README.md for the layout).
#pragma once

#include <string>
#include <vector>

namespace harness {

struct ScenarioSetup {
  std::string Runner;   // fwrun
  std::string ImageDir; // where NAME.efi / NAME.so are
};

struct ScenarioResult {
  bool Passed = false;
  std::vector<std::string> Failures; // one paragraph per mismatch, saying what differed
};

// Runs the scenario in Folder. Failures include a malformed scenario (no image file, an image
// that is not built).
ScenarioResult RunScenario(const std::string &Folder, const ScenarioSetup &Setup);

// The text rows and the attribute rows of the last dump in a screen file; false when the file
// holds no dump. Text drops trailing empty rows, as Screen::Text does.
bool LastScreenDump(const std::string &ScreenFile, std::string &Text, std::string &Attributes);

} // namespace harness
