// edit's speed on a large file, for both image forms, in one run: the shell opens a 100,000-line
// file in edit, goes to line 50,000, types one character and saves, through the scripted
// console; sed -i makes the same change to a copy. The editor's time is a run with the edit
// less a run of the same shell that only starts and ends the editor on an empty file, so that
// the shell's start-up cancels out. Printed: seconds for each and the ratio to sed.
#include "tests/harness/Process.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 100000;

double TimeRun(const std::vector<std::string> &Argv) {
  Clock::time_point Start = Clock::now();
  harness::ProcessResult R = harness::RunProcess(Argv, "", 300);
  double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
  return R.Exit == 0 && !R.TimedOut ? Seconds : -1;
}

double EditRun(const std::string &Shell, const harness::ScratchDir &Dir, const std::string &File,
               const std::string &Keys) {
  harness::WriteFile(Dir / "t.nsh", "fs0:\nedit " + File + "\n");
  harness::WriteFile(Dir / "keys", Keys);
  return TimeRun({harness::RunnerPath(), "--clock", "virtual", "--keys", Dir / "keys", "--fs",
                  Dir.Path(), Shell, "-nostartup", "-noversion", "-exit", "fs0:\\t.nsh"});
}

} // namespace

int main() {
  std::string Text;
  for (int Line = 1; Line <= kLines; ++Line) {
    Text += "line " + std::to_string(Line) + " of the benchmark file\r\n";
  }
  harness::ScratchDir Dir;
  harness::WriteFile(Dir / "sed.txt", Text);
  double Sed = TimeRun({"/usr/bin/env", "sed", "-i", "50000s/^/x/", Dir / "sed.txt"});
  std::printf("sed -i: %.3f s\n", Sed);
  for (const std::string &Shell : harness::ImageForms("shell")) {
    harness::WriteFile(Dir / "big.txt", Text);
    harness::WriteFile(Dir / "empty.txt", "");
    double Edit =
        EditRun(Shell, Dir, "big.txt", "Ctrl+g \"50000\" Enter \"x\" Ctrl+s Enter Ctrl+q\n");
    double Empty = EditRun(Shell, Dir, "empty.txt", "Ctrl+q\n");
    bool Same = harness::ReadFile(Dir / "big.txt") == harness::ReadFile(Dir / "sed.txt");
    double Net = Edit - Empty;
    std::printf("%s: edit %.3f s (start-up %.3f s), %.1f times sed -i%s\n", Shell.c_str(), Net,
                Empty, Sed > 0 ? Net / Sed : 0.0, Same ? "" : " (the files differ!)");
  }
  return 0;
}
