// What the editor scenarios share: the shell run over a host folder (FS0:) and optionally a disk
// image (FS1:), a script that starts the editor, a key script with shift states and pointer
// moves, and the screen dumps the key script asks for.
#pragma once

#include "tests/bcfg/BcfgFixture.h"

#include <sstream>
#include <string>
#include <vector>

namespace edittest {

// One screen dump: its text rows (trailing blanks removed, every row present) and attribute rows.
struct Dump {
  std::string Header;
  std::vector<std::string> Rows;
  std::vector<std::string> Attributes;
  // The row's text padded with blanks to Width.
  std::string Row(size_t Index, size_t Width = 80) const {
    std::string Text = Index < Rows.size() ? Rows[Index] : "";
    return Text.size() < Width ? Text + std::string(Width - Text.size(), ' ') : Text;
  }
};

inline std::vector<Dump> ParseDumps(const std::string &Screens) {
  std::vector<Dump> Dumps;
  std::istringstream In(Screens);
  bool InAttributes = false;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind("== screen ", 0) == 0) {
      Dumps.push_back({Line, {}, {}});
      InAttributes = false;
    } else if (Line == "== attributes") {
      InAttributes = true;
    } else if (!Dumps.empty()) {
      (InAttributes ? Dumps.back().Attributes : Dumps.back().Rows).push_back(Line);
    }
  }
  return Dumps;
}

struct Session {
  harness::ProcessResult Result;
  std::string Transcript; // console output from the first prompt on, CR LF made LF
  std::vector<Dump> Dumps;
};

// Runs "fs0:" then Lines in Shell over Volume, with Keys as the key script and Disk attached.
inline Session RunEdit(const std::string &Shell, const harness::ScratchDir &Volume,
                       const std::string &Lines, const std::string &Keys,
                       const std::string &Disk = "") {
  harness::WriteFile(Volume / "t.nsh", "fs0:\n" + Lines);
  harness::ScratchDir Scratch;
  harness::WriteFile(Scratch / "keys", Keys);
  std::vector<std::string> Argv = {
      harness::RunnerPath(),  "--clock", "virtual",    "--keys", Scratch / "keys", "--screen",
      Scratch / "screen.txt", "--fs",    Volume.Path()};
  if (!Disk.empty()) {
    Argv.insert(Argv.end(), {"--disk", Disk});
  }
  Argv.insert(Argv.end(), {Shell, "-nostartup", "-noversion", "-exit", "fs0:\\t.nsh"});
  Session S;
  S.Result = harness::RunProcess(Argv, "", 30);
  EXPECT_FALSE(S.Result.TimedOut) << "the editor did not end";
  std::string Out = bcfgtest::WithLf(S.Result.Out);
  size_t Start = Out.find("FS0:\\> ");
  S.Transcript = Start == std::string::npos ? Out : Out.substr(Start);
  if (harness::FileExists(Scratch / "screen.txt")) {
    S.Dumps = ParseDumps(harness::ReadFile(Scratch / "screen.txt"));
  }
  return S;
}

// The title bar row as the editor draws it for a text file.
inline std::string TitleRow(const std::string &Name, const std::string &Type, bool ReadOnly,
                            bool Modified) {
  std::string Field =
      Name.size() <= 20 ? Name + std::string(23 - Name.size(), ' ') : Name.substr(0, 17) + "...   ";
  std::string Row =
      "UEFI EDIT " + Field + (Type == "ASCII" ? "     ASCII     " : "     UNICODE   ") +
      (ReadOnly ? "ReadOnly   " : std::string(11, ' ')) + (Modified ? "Modified" : "");
  return Row + std::string(80 - Row.size(), ' ');
}

// The status bar row: the cursor position, the message and the mode.
inline std::string StatusRow(int Row, int Column, const std::string &Message, bool Insert = true) {
  std::string Left = " " + std::to_string(Row) + "," + std::to_string(Column) + "       " + Message;
  Left += std::string(59 - Left.size(), ' ');
  return Left + (Insert ? "|INS|" : "|OVR|") + "   Help: Ctrl-E";
}

} // namespace edittest
