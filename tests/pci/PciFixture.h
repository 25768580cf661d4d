// What the pci and memory scenarios share: a shell script run over a host folder with one of the
// PCI fixtures loaded, and the output of each command line.
#pragma once

#include "tests/bcfg/BcfgFixture.h"

#include <string>
#include <vector>

namespace pcitest {

inline std::string Fixture(const std::string &Name) {
  return std::string(FW_SOURCE_DIR) + "/tests/pci/fixtures/" + Name;
}

struct Run {
  harness::ProcessResult Result;
  std::string Transcript; // from the first prompt on, CR LF made LF
};

// Runs the lines of Script as fs0:\t.nsh in Shell with the fixture Pci ("" for none) and the
// runner options Extra.
inline Run RunScript(const std::string &Shell, const std::string &Pci, const std::string &Script,
                     const std::vector<std::string> &Extra = {}) {
  harness::ScratchDir Volume, Scratch;
  harness::WriteFile(Volume / "t.nsh", "fs0:\n" + Script);
  harness::WriteFile(Scratch / "keys", "");
  std::vector<std::string> Argv = {
      harness::RunnerPath(),  "--clock", "virtual",     "--keys", Scratch / "keys", "--screen",
      Scratch / "screen.txt", "--fs",    Volume.Path(), "--vars", Scratch.Path()};
  if (!Pci.empty()) {
    Argv.insert(Argv.end(), {"--pci", Pci});
  }
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.insert(Argv.end(), {Shell, "-nostartup", "-noversion", "-exit", "fs0:\\t.nsh"});
  Run R;
  R.Result = harness::RunProcess(Argv, "", 120);
  std::string Out = bcfgtest::WithLf(R.Result.Out);
  size_t Start = Out.find("FS0:\\> ");
  R.Transcript = Start == std::string::npos ? Out : Out.substr(Start);
  return R;
}

// The lines of Text.
inline std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos) {
      End = Text.size();
    }
    Out.push_back(Text.substr(At, End - At));
    At = End + 1;
  }
  return Out;
}

// The bytes of the hex dump lines ("  OFFSET: XX XX ...-XX ...  *text*") of Text, by offset.
inline std::vector<std::pair<uint64_t, std::vector<uint8_t>>> DumpRows(const std::string &Text) {
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> Rows;
  for (const std::string &Line : Lines(Text)) {
    size_t Colon = Line.find(": ");
    size_t First = Line.find_first_not_of(' ');
    if (Colon == std::string::npos || First == std::string::npos || Colon - First != 8 ||
        Line.find('*') == std::string::npos) {
      continue;
    }
    std::string Offset = Line.substr(First, 8);
    if (Offset.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
      continue;
    }
    std::vector<uint8_t> Bytes;
    std::string Hex = Line.substr(Colon + 2, Line.find('*') - Colon - 2);
    for (size_t I = 0; I + 1 < Hex.size(); ++I) {
      if (std::isxdigit(static_cast<unsigned char>(Hex[I])) &&
          std::isxdigit(static_cast<unsigned char>(Hex[I + 1]))) {
        Bytes.push_back(uint8_t(std::stoul(Hex.substr(I, 2), nullptr, 16)));
        ++I;
      }
    }
    Rows.emplace_back(std::stoull(Offset, nullptr, 16), Bytes);
  }
  return Rows;
}

// The bytes a dump shows from Offset on, in address order, as one run.
inline std::vector<uint8_t> DumpBytes(const std::string &Text, uint64_t Offset, size_t Count) {
  std::vector<uint8_t> Out;
  for (const auto &[At, Bytes] : DumpRows(Text)) {
    for (size_t I = 0; I < Bytes.size(); ++I) {
      if (At + I >= Offset && Out.size() < Count && At + I == Offset + Out.size()) {
        Out.push_back(Bytes[I]);
      }
    }
  }
  return Out;
}

} // namespace pcitest
