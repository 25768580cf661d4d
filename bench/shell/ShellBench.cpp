// The shell image's speed as a user meets it, for the PE32+ image and the shared-object form,
// measured in one run: the time from starting the runner to the first prompt, and the lines per
// second of a 10,000-line script that alternates "set -v" and an echo redirected to NUL.
//
// The first prompt is seen through the scripted console: its key script asks for a screen dump
// first, which the console writes when the shell first reads a key (at the prompt), into a FIFO
// that this program watches. The script's rate is its 10,000 lines over the difference between
// running it and running an empty script, so that start-up and take-down cancel out.
#include "tests/harness/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScriptLines = 10000;
constexpr int kRounds = 5;

double Seconds(Clock::duration D) {
  return std::chrono::duration<double>(D).count();
}

std::vector<std::string> RunnerArguments(const std::string &Image, const harness::ScratchDir &Dir,
                                         const std::string &Keys, const std::string &Screen) {
  return {harness::RunnerPath(),
          "--console",
          "script",
          "--keys",
          Keys,
          "--screen",
          Screen,
          "--fs",
          Dir / "fs",
          "--vars",
          Dir / "vars",
          Image,
          "-nostartup"};
}

// Seconds from starting the runner until the shell first waits at its prompt; a negative value
// when no prompt came within 30 seconds.
double TimeToFirstPrompt(const std::string &Image, const harness::ScratchDir &Dir) {
  std::string Fifo = Dir / "screen.fifo";
  unlink(Fifo.c_str());
  if (mkfifo(Fifo.c_str(), 0600) != 0) {
    return -1;
  }
  harness::WriteFile(Dir / "keys", "screen\n\"exit\" Enter\n");
  // Read and write, so that the runner's opens never block and a closed writer is no hang-up.
  int Watch = open(Fifo.c_str(), O_RDWR | O_NONBLOCK);
  if (Watch < 0) {
    return -1;
  }
  std::vector<std::string> Argv = RunnerArguments(Image, Dir, Dir / "keys", Fifo);
  Clock::time_point Start = Clock::now();
  pid_t Pid = fork();
  if (Pid == 0) {
    int Null = open("/dev/null", O_WRONLY);
    dup2(Null, 1);
    dup2(Null, 2);
    harness::ExecOrExit(Argv);
  }
  double Took = -1;
  std::string Seen;
  while (Pid > 0 && Took < 0) {
    pollfd P = {Watch, POLLIN, 0};
    if (poll(&P, 1, 30000) <= 0) {
      break;
    }
    char Buffer[4096];
    ssize_t N = read(Watch, Buffer, sizeof(Buffer));
    if (N > 0) {
      Seen.append(Buffer, size_t(N));
      // The truncating open at start-up writes nothing; the dump begins with its header.
      if (Seen.find("== screen") != std::string::npos) {
        Took = Seconds(Clock::now() - Start);
      }
    }
  }
  // Keep draining until the runner has left, so that its last dump never blocks it.
  for (int Status = 0; Pid > 0 && waitpid(Pid, &Status, WNOHANG) == 0;) {
    char Buffer[4096];
    if (read(Watch, Buffer, sizeof(Buffer)) <= 0) {
      usleep(1000);
    }
  }
  close(Watch);
  return Took;
}

// Seconds for the runner to start the shell on fs0:\NAME with "-exit" and to end.
double TimeScript(const std::string &Image, const harness::ScratchDir &Dir,
                  const std::string &Name) {
  std::vector<std::string> Argv = RunnerArguments(Image, Dir, "/dev/null", Dir / "screen.txt");
  Argv.push_back("-exit");
  Argv.push_back("fs0:\\" + Name);
  Clock::time_point Start = Clock::now();
  harness::ProcessResult R = harness::RunProcess(Argv, "", 300);
  double Took = Seconds(Clock::now() - Start);
  return R.Exit == 0 ? Took : -1;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

} // namespace

int main() {
  std::string Script = "@echo -off\r\n";
  for (int I = 0; I < kScriptLines / 2; ++I) {
    std::string N = std::to_string(I);
    Script += "set -v bench " + N + "\r\necho %bench% > NUL\r\n";
  }
  // The echo's UCS-2 file: byte-order mark, the last value, CR LF.
  const std::string LastValue = harness::Ucs2(std::to_string(kScriptLines / 2 - 1) + "\r\n");
  std::printf("shell: median of %d rounds, each image form measured in this run\n", kRounds);
  int Failures = 0;
  std::vector<std::pair<double, double>> Figures; // median prompt time and rate, by form
  for (const std::string &Image : harness::ImageForms("shell")) {
    harness::ScratchDir Dir;
    mkdir((Dir / "fs").c_str(), 0755);
    mkdir((Dir / "vars").c_str(), 0755);
    // Both scripts end by saving the variable, which shows that every line ran.
    const std::string Check = "echo %bench% > fs0:\\last.txt\r\n";
    harness::WriteFile(Dir / "fs/empty.nsh", "@echo -off\r\n" + Check);
    harness::WriteFile(Dir / "fs/lines.nsh", Script + Check);
    std::vector<double> Prompt;
    std::vector<double> Rate;
    for (int Round = 0; Round < kRounds; ++Round) {
      double First = TimeToFirstPrompt(Image, Dir);
      double Empty = TimeScript(Image, Dir, "empty.nsh");
      double Full = TimeScript(Image, Dir, "lines.nsh");
      if (First < 0 || Empty < 0 || Full <= Empty ||
          harness::ReadFile(Dir / "fs/last.txt") != LastValue) {
        ++Failures;
        continue;
      }
      Prompt.push_back(First);
      Rate.push_back(kScriptLines / (Full - Empty));
    }
    std::string Name = Image.substr(Image.rfind('/') + 1);
    if (Prompt.empty()) {
      std::printf("  %-10s failed to run\n", Name.c_str());
      continue;
    }
    std::printf("  %-10s start to first prompt (-nostartup) %7.1f ms; %d-line script of set -v "
                "and echo > NUL %9.0f lines/s\n",
                Name.c_str(), Median(Prompt) * 1000, kScriptLines, Median(Rate));
    Figures.emplace_back(Median(Prompt), Median(Rate));
  }
  if (Figures.size() == 2) {
    // ImageForms lists the shared object first.
    std::printf(
        "  PE32+ against the shared object: %.2fx the start-up time, %.2fx the script rate\n",
        Figures[1].first / Figures[0].first, Figures[1].second / Figures[0].second);
  }
  return Failures == 0 ? 0 : 1;
}
