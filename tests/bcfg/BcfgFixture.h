// What the bcfg scenarios share: a shell script run over a host folder (FS0:) and optionally a
// GPT disk image whose FAT partition is FS1:, a variable store that efibootmgr and efivar read
// through EFIVARFS_PATH, and load option bytes built by hand or by libefiboot.
#pragma once

#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bcfgtest {

inline const std::string kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

inline harness::ProcessResult Tool(std::vector<std::string> Argv) {
  Argv.insert(Argv.begin(), "/usr/bin/env");
  return harness::RunProcess(Argv, "", 60);
}

inline bool HaveTools(const std::vector<std::string> &Names) {
  for (const std::string &Name : Names) {
    if (Tool({"sh", "-c", "command -v " + Name}).Exit != 0) {
      return false;
    }
  }
  return true;
}

// Text with each CR LF made LF.
inline std::string WithLf(const std::string &Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '\r' || I + 1 >= Text.size() || Text[I + 1] != '\n') {
      Out += Text[I];
    }
  }
  return Out;
}

inline void ExpectContains(const std::string &Text, const std::string &Part) {
  EXPECT_NE(Text.find(Part), std::string::npos) << "missing: " << Part << "\nin:\n" << Text;
}

inline std::string Le16(uint16_t V) {
  return {char(V & 0xFF), char(V >> 8)};
}
inline std::string Le32(uint32_t V) {
  return Le16(uint16_t(V)) + Le16(uint16_t(V >> 16));
}

// ASCII text as UCS-2 with its NUL.
inline std::string Wide(const std::string &Ascii) {
  return harness::Ucs2(Ascii, false) + std::string(2, '\0');
}

// EFI_LOAD_OPTION bytes: attributes, path list length, description, path list, optional data.
inline std::string LoadOptionBytes(uint32_t Attributes, const std::string &Description,
                                   const std::string &Paths, const std::string &Optional = "") {
  return Le32(Attributes) + Le16(uint16_t(Paths.size())) + Wide(Description) + Paths + Optional;
}

inline const std::string kEndNode("\x7f\xff\x04\x00", 4);

// A media file-path node for Name, then the end node.
inline std::string FilePathBytes(const std::string &Name) {
  std::string Text = Wide(Name);
  return std::string("\x04\x04", 2) + Le16(uint16_t(4 + Text.size())) + Text + kEndNode;
}

// The variable store: one folder of Name-GUID files (4 bytes of attributes, then the data).
class VariableStore {
public:
  const std::string &Path() const { return Dir.Path(); }
  std::string FileOf(const std::string &Name) const { return Dir / (Name + "-" + kGlobal); }
  bool Has(const std::string &Name) const { return harness::FileExists(FileOf(Name)); }
  // The variable's data, without its attributes; "" when it does not exist.
  std::string Data(const std::string &Name) const {
    return Has(Name) ? harness::ReadFile(FileOf(Name)).substr(4) : "";
  }
  // Writes a non-volatile boot and runtime variable as efivar does.
  void Write(const std::string &Name, const std::string &Data) const {
    harness::ScratchDir Work;
    harness::WriteFile(Work / "data", Data);
    auto R = Peer({"efivar", "-w", "-n", kGlobal + "-" + Name, "-t", "7", "-f", Work / "data"});
    ASSERT_EQ(R.Exit, 0) << R.Err;
  }
  // Runs efibootmgr or efivar on the store.
  harness::ProcessResult Peer(std::vector<std::string> Argv) const {
    Argv.insert(Argv.begin(), "EFIVARFS_PATH=" + Dir.Path() + "/");
    return Tool(Argv);
  }
  std::string Efibootmgr(std::vector<std::string> Argv = {"-v"}) const {
    Argv.insert(Argv.begin(), "efibootmgr");
    auto R = Peer(Argv);
    EXPECT_EQ(R.Exit, 0) << R.Err;
    return R.Out;
  }

private:
  harness::ScratchDir Dir;
};

// An 8 MiB GPT disk image whose first partition (LBA 0x800, 0x2000 blocks) holds a FAT file
// system made by mkfs.fat, with \EFI\test\loader.efi copied in by mtools.
class GptDisk {
public:
  explicit GptDisk(const harness::ScratchDir &Dir) : Image(Dir / "disk.img") {
    harness::WriteFile(Image, "");
    EXPECT_EQ(truncate(Image.c_str(), 8 << 20), 0);
    EXPECT_EQ(Tool({"sgdisk", "-n", "1:2048:+4M", "-t", "1:ef00", Image}).Exit, 0);
    EXPECT_EQ(Tool({"mkfs.fat", "--offset", "2048", "-n", "ESP", Image, "4096"}).Exit, 0);
    std::string Fat = Image + "@@1M";
    harness::WriteFile(Dir / "loader.efi", "loader");
    EXPECT_EQ(Tool({"mmd", "-i", Fat, "::/EFI", "::/EFI/test"}).Exit, 0);
    EXPECT_EQ(Tool({"mcopy", "-i", Fat, Dir / "loader.efi", "::/EFI/test/loader.efi"}).Exit, 0);
    std::string Info = Tool({"sgdisk", "-i", "1", Image}).Out;
    const std::string Key = "Partition unique GUID: ";
    size_t At = Info.find(Key);
    EXPECT_NE(At, std::string::npos) << Info;
    if (At != std::string::npos) {
      for (char C : Info.substr(At + Key.size(), 36)) {
        PartitionGuid += char(std::tolower(static_cast<unsigned char>(C)));
      }
    }
  }
  // The hard-drive node as the device path text shows it.
  std::string HardDriveText(bool WithRange) const {
    return "HD(1,GPT," + PartitionGuid + (WithRange ? ",0x800,0x2000)" : ")");
  }
  std::string Image;
  std::string PartitionGuid; // lower case, as the device path text shows it
};

struct Session {
  harness::ProcessResult Result;
  std::string Transcript; // console output from the script's first line on, CR LF made LF
  std::string Screens;    // the scripted console's screen dumps
};

// Runs Script (its first line "fs0:") as fs0:\t.nsh in Shell over Volume and Store, with Disk
// (an image path, or "") attached.
inline Session RunScript(const std::string &Shell, const harness::ScratchDir &Volume,
                         const VariableStore &Store, const std::string &Script,
                         const std::string &Disk = "") {
  harness::WriteFile(Volume / "t.nsh", Script);
  harness::ScratchDir Scratch;
  harness::WriteFile(Scratch / "keys", "");
  std::vector<std::string> Argv = {
      harness::RunnerPath(),  "--clock", "virtual",    "--keys", Scratch / "keys", "--screen",
      Scratch / "screen.txt", "--fs",    Volume.Path()};
  if (!Disk.empty()) {
    Argv.insert(Argv.end(), {"--disk", Disk});
  }
  Argv.insert(Argv.end(),
              {"--vars", Store.Path(), Shell, "-nostartup", "-noversion", "-exit", "fs0:\\t.nsh"});
  Session S;
  S.Result = harness::RunProcess(Argv, "", 60);
  std::string Out = WithLf(S.Result.Out);
  size_t Start = Out.find("FS0:\\> ");
  S.Transcript = Start == std::string::npos ? Out : Out.substr(Start);
  if (harness::FileExists(Scratch / "screen.txt")) {
    S.Screens = harness::ReadFile(Scratch / "screen.txt");
  }
  return S;
}

// RunScript with a fresh variable store, expecting the shell to end with success.
inline Session RunChecked(const std::string &Shell, const harness::ScratchDir &Volume,
                          const std::string &Script, const std::string &Disk = "") {
  VariableStore Store;
  Session S = RunScript(Shell, Volume, Store, Script, Disk);
  EXPECT_EQ(S.Result.Exit, 0) << S.Result.Out << S.Result.Err;
  return S;
}

// The output of the command Line in a transcript: from its prompt line to the next prompt.
inline std::string CommandOutput(const std::string &Transcript, const std::string &Line) {
  size_t At = Transcript.find("FS0:\\> " + Line + "\n");
  if (At == std::string::npos) {
    return "";
  }
  At += 8 + Line.size();
  return Transcript.substr(At, Transcript.find("FS0:\\> ", At) - At);
}

} // namespace bcfgtest
