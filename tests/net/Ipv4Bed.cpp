// Helpers of the IPv4 driver's image tests.
#include "tests/net/Ipv4Bed.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace ipv4test {

std::string Ip4cfg() {
  return harness::ImageForms("ip4cfg").back();
}

std::string Driver() {
  return harness::SameForm(Ip4cfg(), "ipv4");
}

namespace {

std::string Encoder() {
  return std::string(FW_SOURCE_DIR) + "/tests/net/ip4config_var.py";
}

} // namespace

// The encoder writes to Dir/encoded and the bytes are read back from there, so calls with the same
// Dir share one output path. A failed run is reported with the encoder's error text, but the
// function still goes on to read the file.
std::string Encode(const harness::ScratchDir &Dir, const std::vector<std::string> &Args) {
  std::vector<std::string> Argv = {"/usr/bin/python3", Encoder(), Dir / "encoded"};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  harness::ProcessResult R = harness::RunProcess(Argv);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return harness::ReadFile(Dir / "encoded");
}

std::vector<std::string> Split(const std::string &Words) {
  std::vector<std::string> Out;
  std::string Word;
  // The added space ends the last word, which would otherwise never be pushed. Runs of spaces give
  // no empty words: "a  b" becomes "a" and "b".
  for (char C : Words + " ") {
    if (C != ' ') {
      Word += C;
    } else if (!Word.empty()) {
      Out.push_back(Word);
      Word.clear();
    }
  }
  return Out;
}

std::vector<std::string> Ipv4Variables(const std::string &Folder) {
  std::vector<std::string> Names;
  if (DIR *D = opendir(Folder.c_str())) {
    while (dirent *E = readdir(D)) {
      const std::string Name = E->d_name;
      // The size test keeps the subtraction below from wrapping on short names such as "." and
      // also skips a file named by the GUID alone.
      if (Name.size() > kGuid.size() &&
          Name.compare(Name.size() - kGuid.size(), kGuid.size(), kGuid) == 0) {
        Names.push_back(E->d_name);
      }
    }
    closedir(D);
  }
  // readdir promises no order, so sorting lets callers compare the list with a fixed one. A folder
  // that can't be opened gives an empty list.
  std::sort(Names.begin(), Names.end());
  return Names;
}

void WriteEmptyCapture(const std::string &Path) {
  // The length is passed because the bytes contain zeros; a plain conversion from the literal
  // would end after five bytes.
  harness::WriteFile(Path, std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00"
                                       "\x00\x00\x00\x00\x00\x00\x00\x00"
                                       "\xff\xff\x00\x00\x01\x00\x00\x00",
                                       24));
}

harness::ProcessResult RunOnReplay(const harness::ScratchDir &Dir, const std::string &Commands,
                                   const std::vector<std::string> &Nics,
                                   const std::vector<std::string> &Extra, const std::string &In) {
  std::string Capture = In;
  if (Capture.empty()) {
    Capture = Dir / "in.pcap";
    WriteEmptyCapture(Capture);
  }
  // The result is ignored because a test may already have made the folder to store a variable
  // there.
  mkdir((Dir / "vars").c_str(), 0755);
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--console", "script", "--clock", "virtual", "--vars", Dir / "vars"};
  // The NICs replay the same capture but write to their own files, out0.pcap, out1.pcap and so on.
  // The options follow directly, so they bring their own comma: ",vlan=5" gives
  // "pcap:IN,OUT,vlan=5".
  for (size_t I = 0; I < Nics.size(); ++I) {
    Argv.insert(Argv.end(), {"--nic", "pcap:" + Capture + "," + Dir / ("out" + std::to_string(I)) +
                                          ".pcap" + Nics[I]});
  }
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.insert(Argv.end(), {"--driver", Driver(), Ip4cfg()});
  std::vector<std::string> Words = Split(Commands);
  Argv.insert(Argv.end(), Words.begin(), Words.end());
  return harness::RunProcess(Argv, "", 60);
}

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return std::tolower(C); });
  return S;
}

// Keeping only the hex digits drops the colons and the newline, so "02:00:00:00:00:09" becomes
// "020000000009", the form used in variable file names.
std::string FirmwareMac(nettest::NetBed &Bed) {
  std::string Out;
  Bed.RunInFw({"/usr/bin/cat", "/sys/class/net/eth0/address"}, &Out);
  std::string Mac;
  for (char C : Out) {
    if (std::isxdigit(static_cast<unsigned char>(C))) {
      Mac += char(std::toupper(static_cast<unsigned char>(C)));
    }
  }
  return Mac;
}

std::string WithColons(const std::string &Mac) {
  std::string Out;
  for (size_t I = 0; I < Mac.size(); I += 2) {
    Out += (I != 0 ? ":" : "") + Mac.substr(I, 2);
  }
  return Out;
}

// Call this before the firmware starts, since the driver loads its variable when it starts.
std::string StoreVariable(nettest::NetBed &Bed, const harness::ScratchDir &Dir,
                          const std::vector<std::string> &Args) {
  const std::string Variable = Encode(Dir, Args);
  mkdir((Dir / "vars").c_str(), 0755);
  harness::WriteFile(Dir / ("vars/" + FirmwareMac(Bed) + "-" + kGuid), Variable);
  return Variable;
}

} // namespace ipv4test
