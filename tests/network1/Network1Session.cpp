// The network1 tests' shell runs and transcripts.
#include "tests/network1/Network1Session.h"

#include "tests/net/NetBed.h"

#include <sys/stat.h>

#include <sstream>

namespace network1test {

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
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) {
    ++N;
  }
  return N;
}

std::string Session::Output(const std::string &Line, size_t Nth) const {
  for (const auto &Step : Steps) {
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
  Argv.insert(Argv.end(), {"--fs", Dir / "volume", ShellImage()});
  for (const std::string &Word : ScriptArguments()) {
    Argv.push_back(Word);
  }
  return ReadSession(harness::RunProcess(Argv, "", 120));
}

} // namespace network1test
