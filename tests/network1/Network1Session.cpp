// The network1 tests' shell runs and transcripts.
#include "tests/network1/Network1Session.h"

#include "tests/net/NetBed.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include <sstream>

namespace network1test {

// Runs scripts on the shell under the runner and turns the captured output into steps a test can
// look up. RunOnReplay writes the capture and the script, runs the process and hands its result to
// ReadSession, which normalises line ends through WithLf before it splits at the prompt;
// Session::Output then finds a step by its exact command line. ExpectMessages builds on that whole
// path. A DelayedKeys object has to exist before the runner starts, because its constructor makes
// the pipe that the runner opens.
std::string WithLf(const std::string &Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '\r' || I + 1 >= Text.size() || Text[I + 1] != '\n') {
      Out += Text[I];
    }
  }
  return Out;
}

size_t Count(const std::string &Text, const std::string &What) {
  size_t N = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) {
    ++N;
  }
  return N;
}

std::string Session::Output(const std::string &Line, size_t Nth) const {
  for (const auto &Step : Steps) {
    // Nth drops only on a matching line, since && skips the decrement otherwise. A line that did
    // not run yields the "(not run: ...)" text, so a test expecting empty output still fails.
    if (Step.first == Line && Nth-- == 0) {
      return Step.second;
    }
  }
  return "(not run: " + Line + ")";
}

Session ReadSession(const harness::ProcessResult &Result) {
  Session S;
  S.Result = Result;
  S.Transcript = WithLf(Result.Out);
  std::istringstream In(S.Transcript);
  const std::string Prompt = "FS0:\\> ";
  for (std::string Line; std::getline(In, Line);) {
    // The prompt may stand anywhere in the line; what precedes it there goes to no step, nor do
    // lines before the first prompt.
    size_t At = Line.find(Prompt);
    if (At != std::string::npos) {
      S.Steps.emplace_back(Line.substr(At + Prompt.size()), "");
    } else if (!S.Steps.empty()) {
      S.Steps.back().second += Line + "\n";
    }
  }
  return S;
}

std::string ShellImage() {
  return harness::ImageForms("shell").back();
}

std::string DriverImage() {
  return harness::SameForm(ShellImage(), "ipv4");
}

std::vector<std::string> ScriptArguments() {
  return {"-nostartup", "-noversion", "-nomap", "-exit", "fs0:\\t.nsh"};
}

void WriteScript(const std::string &Volume, const std::string &Script) {
  mkdir(Volume.c_str(), 0755);
  // Changing to fs0: first also produces the FS0:\> prompt that ReadSession splits at.
  harness::WriteFile(Volume + "/t.nsh", "fs0:\n" + Script);
}

std::vector<std::string> ShellOnNic(const harness::ScratchDir &Dir) {
  mkdir((Dir / "vars").c_str(), 0755);
  mkdir((Dir / "volume").c_str(), 0755);
  return nettest::RunnerOnNic(
      ShellImage(), ScriptArguments(),
      {"--vars", Dir / "vars", "--driver", DriverImage(), "--fs", Dir / "volume"});
}

Session RunOnReplay(const harness::ScratchDir &Dir, const std::string &Script,
                    const std::vector<std::string> &Extra, bool WithDriver) {
  const std::string Empty = Dir / "in.pcap";
  // The explicit 24 keeps the zero bytes, at which a plain C string would end.
  harness::WriteFile(Empty, std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00"
                                        "\x00\x00\x00\x00\x00\x00\x00\x00"
                                        "\xff\xff\x00\x00\x01\x00\x00\x00",
                                        24));
  mkdir((Dir / "vars").c_str(), 0755);
  WriteScript(Dir / "volume", Script);
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--console", "script", "--clock", "virtual", "--vars", Dir / "vars"};
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.insert(Argv.end(), {"--nic", "pcap:" + Empty + "," + Dir / "out.pcap"});
  if (WithDriver) {
    Argv.insert(Argv.end(), {"--driver", DriverImage()});
  }
  // The image closes the runner's options; the words after it are the shell's own arguments.
  Argv.insert(Argv.end(), {"--fs", Dir / "volume", ShellImage()});
  for (const std::string &Word : ScriptArguments()) {
    Argv.push_back(Word);
  }
  return ReadSession(harness::RunProcess(Argv, "", 120));
}

void ExpectMessages(const std::vector<MessageCase> &Cases) {
  std::string Script;
  for (const MessageCase &C : Cases) {
    Script += C.Line + "\necho %lasterror%\n";
  }
  harness::ScratchDir Dir;
  Session S = RunOnReplay(Dir, Script);
  ASSERT_FALSE(S.Result.TimedOut) << S.Transcript;
  for (size_t I = 0; I < Cases.size(); ++I) {
    EXPECT_EQ(S.Output(Cases[I].Line), Cases[I].Message) << Cases[I].Line << "\n" << S.Transcript;
    EXPECT_EQ(S.Output("echo %lasterror%", I), Cases[I].Status + "\n") << Cases[I].Line;
  }
}

DelayedKeys::DelayedKeys(const std::string &Path, int DelayMs, const std::string &Keys) {
  mkfifo(Path.c_str(), 0644);
  signal(SIGPIPE, SIG_IGN); // a runner that ended early makes the write fail instead
  Writer = std::thread([this, Path, DelayMs, Keys] {
    for (int Try = 0; Try < 1000 && Fd < 0; ++Try) {
      // A non-blocking open for writing fails while the pipe has no reader, so it is tried 1000
      // times, 10 ms apart.
      Fd = open(Path.c_str(), O_WRONLY | O_NONBLOCK);
      if (Fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (Fd < 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
    if (write(Fd, Keys.data(), Keys.size()) < 0 && errno == EPIPE) {
      return; // the runner has gone
    }
  });
}

DelayedKeys::~DelayedKeys() {
  // The thread sets Fd, so it must have ended before Fd is read and closed here.
  Writer.join();
  if (Fd >= 0) {
    close(Fd);
  }
}

} // namespace network1test
