// What the boot manager scenarios share: the test application run over a variable folder that
// efibootmgr and efivar also read, with further runner options.
#pragma once

#include "tests/bcfg/BcfgFixture.h"
#include "tests/harness/Process.h"

#include <string>
#include <vector>

namespace bootmanagertest {

struct AppRun {
  harness::ProcessResult Result;
  std::string Out; // the application's console lines, CR LF made LF
};

// fwrun with the scripted console and a virtual clock over Vars, the Extra runner options,
// then App with Commands as its load options.
inline AppRun RunApp(const std::string &App, const bcfgtest::VariableStore &Vars,
                     const std::vector<std::string> &Commands,
                     const std::vector<std::string> &Extra = {}) {
  harness::ScratchDir Dir;
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--console",
                                   "script",
                                   "--screen",
                                   Dir / "screen",
                                   "--clock",
                                   "virtual",
                                   "--vars",
                                   Vars.Path()};
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.push_back(App);
  Argv.insert(Argv.end(), Commands.begin(), Commands.end());
  AppRun R;
  R.Result = harness::RunProcess(Argv, "", 90);
  R.Out = bcfgtest::WithLf(R.Result.Out);
  return R;
}

inline bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// The line of efibootmgr's output that starts with Key ("BootOrder: "), without the key.
inline std::string EfibootmgrLine(const bcfgtest::VariableStore &Vars, const std::string &Key) {
  std::string Out = Vars.Efibootmgr({});
  size_t At = Out.find(Key);
  if (At == std::string::npos) {
    return "";
  }
  size_t End = Out.find('\n', At);
  return Out.substr(At + Key.size(), End == std::string::npos ? End : End - At - Key.size());
}

} // namespace bootmanagertest
