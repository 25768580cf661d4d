// The platform's console variables and controller doubles through a probe image in fwrun, in
// both image forms: "ConInDev", "ConOutDev" and "ErrOutDev" list the console devices and follow
// the display double's output once a recursive connect makes it; "ConIn", "ConOut" and "ErrOut"
// are written when absent and left alone when present (efivar reads them from the variable
// folder); DXE Dispatch finds nothing left; the USB host double shows class 0C 03 and takes a
// USB class short-form connect.
#include "tests/bcfg/BcfgFixture.h"
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// VenHw(A4C5DA46-BFE4-4331-90F3-E1E19A16BD88), the platform's console, without its end node.
const std::string kConsole = "0104140046dac5a4e4bf314390f3e1e19a16bd88";
// PciRoot(0x0)/Pci(0x3,0x0)/AcpiAdr(0x80010100), the display double's output.
const std::string kDisplayOutput = "02010c00d041030a000000000101060000030203080000010180";
const std::string kEnd = "7fff0400";
const std::string kEndInstance = "7f010400";

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// The probe prints hexadecimal in capitals.
std::string Upper(std::string Text) {
  for (char &C : Text) {
    C = C >= 'a' && C <= 'f' ? char(C - 'a' + 'A') : C;
  }
  return Text;
}

// The value bytes of an efivar -p listing, as lower-case hexadecimal.
std::string ValueHex(const std::string &Listing) {
  std::string Hex;
  size_t At = 0;
  while (At < Listing.size()) {
    size_t End = Listing.find('\n', At);
    std::string Line = Listing.substr(At, End == std::string::npos ? std::string::npos : End - At);
    At = End == std::string::npos ? Listing.size() : End + 1;
    if (Line.size() < 12 || Line.find_first_not_of("0123456789abcdef") != 8 ||
        Line.compare(8, 2, "  ") != 0) {
      continue;
    }
    for (char C : Line.substr(10, Line.find('|') - 10)) {
      if (C != ' ') {
        Hex += C;
      }
    }
  }
  return Hex;
}

harness::ProcessResult RunProbe(const std::string &Probe, const bcfgtest::VariableStore &Vars,
                                const std::vector<std::string> &Devices) {
  harness::ScratchDir Dir;
  std::vector<std::string> Argv = {harness::RunnerPath(), "--console", "script",   "--screen",
                                   Dir / "screen",        "--vars",    Vars.Path()};
  for (const std::string &D : Devices) {
    Argv.insert(Argv.end(), {"--device", D});
  }
  Argv.push_back(Probe);
  return harness::RunProcess(Argv, "", 60);
}

TEST(ConsoleDevices, DeviceListsFollowTheOutputsAndMissingConsolesGetTheDevices) {
  if (!bcfgtest::HaveTools({"efivar"})) {
    GTEST_SKIP() << "efivar missing";
  }
  for (const std::string &Probe : harness::ImageForms("condevprobe")) {
    SCOPED_TRACE(Probe);
    bcfgtest::VariableStore Vars;
    harness::ProcessResult R = RunProbe(Probe, Vars, {"display", "usbhost"});
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    const std::string Out = R.Out;
    EXPECT_TRUE(Has(Out, "dispatch Not Found\r\n")) << Out;
    // At first the console alone, in boot service and runtime variables.
    for (const char *Name : {"ConInDev", "ConOutDev", "ErrOutDev"}) {
      EXPECT_TRUE(Has(Out, std::string(Name) + " 6 " + Upper(kConsole + kEnd) + "\r\n"))
          << Name << Out;
    }
    // The display's output has a graphics output after a connect, text only after a recursive
    // one, and its text mode was never set.
    EXPECT_TRUE(Has(Out, "display gop 0 text 0\r\n"
                         "connect Success gop 1 text 0\r\n"
                         "recursive Not Found gop 1 text 1\r\n"
                         "text mode -1\r\n"))
        << Out;
    EXPECT_TRUE(Has(Out, "pci 30 03 0C usb Success Success\r\n")) << Out;
    for (const char *Name : {"ConOutDev", "ErrOutDev"}) {
      EXPECT_TRUE(Has(Out, std::string(Name) + " 6 " +
                               Upper(kConsole + kEndInstance + kDisplayOutput + kEnd) + "\r\n"))
          << Name << Out;
    }
    // The consoles to use were missing: they got the devices of the start, and persist.
    for (const char *Name : {"ConIn", "ConOut", "ErrOut"}) {
      auto Listing = Vars.Peer({"efivar", "-p", "-n", bcfgtest::kGlobal + "-" + Name});
      ASSERT_EQ(Listing.Exit, 0) << Name << Listing.Err;
      EXPECT_EQ(ValueHex(Listing.Out), kConsole + kEnd) << Name << Listing.Out;
      EXPECT_TRUE(Has(Listing.Out, "Non-Volatile")) << Listing.Out;
    }
    for (const char *Name : {"ConInDev", "ConOutDev"}) {
      EXPECT_FALSE(Vars.Has(Name)) << "not kept across runs";
    }
  }
}

TEST(ConsoleDevices, ConsolesTheOperatorChoseStayAndDoublesAreOnlyThereWhenAsked) {
  if (!bcfgtest::HaveTools({"efivar"})) {
    GTEST_SKIP() << "efivar missing";
  }
  for (const std::string &Probe : harness::ImageForms("condevprobe")) {
    SCOPED_TRACE(Probe);
    bcfgtest::VariableStore Vars;
    std::string Chosen;
    for (size_t I = 0; I < kDisplayOutput.size(); I += 2) {
      Chosen += char(std::stoi(kDisplayOutput.substr(I, 2), nullptr, 16));
    }
    Vars.Write("ConOut", Chosen + bcfgtest::kEndNode);
    harness::ProcessResult R = RunProbe(Probe, Vars, {});
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Out, "display none\r\npci none\r\n")) << R.Out;
    auto ConOut = Vars.Peer({"efivar", "-p", "-n", bcfgtest::kGlobal + "-ConOut"});
    EXPECT_EQ(ValueHex(ConOut.Out), kDisplayOutput + kEnd) << ConOut.Out;
    auto ErrOut = Vars.Peer({"efivar", "-p", "-n", bcfgtest::kGlobal + "-ErrOut"});
    EXPECT_EQ(ValueHex(ErrOut.Out), kConsole + kEnd) << ErrOut.Out;
  }
  auto Bad = harness::RunProcess({harness::RunnerPath(), "--device", "gpu", "/nonexistent.efi"});
  EXPECT_EQ(Bad.Exit, 2);
  EXPECT_TRUE(Has(Bad.Err, "--device must be 'display' or 'usbhost'")) << Bad.Err;
}

} // namespace
