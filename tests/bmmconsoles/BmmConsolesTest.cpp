// The console pages of the boot maintenance manager over two ISA serial ports with terminals:
// what the console variables make of the terminal records and check boxes, and what a
// submission writes back, rendered by libefivar's efidp_format_device_path and dumped by efivar.
#include "tests/bcfg/BcfgFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bcfgtest;

const std::string kProbeGuid = "1b5c2d3e-4f60-4a71-8293-a4b5c6d7e8f9";
const std::string kRendererGuid = "7a2b5e4c-9f63-4da0-88e5-3b4a5f6e7d8c";
const std::string kRender = std::string(FW_SOURCE_DIR) + "/tests/bootmanager/devicepaths.py";

// Device path bytes.
std::string Node(uint8_t Type, uint8_t SubType, const std::string &Body) {
  return std::string{char(Type), char(SubType), char(Body.size() + 4), 0} + Body;
}
std::string Acpi(uint32_t Hid, uint32_t Uid) {
  return Node(2, 1, Le32(Hid) + Le32(Uid));
}
std::string Uart(uint32_t Baud) {
  return Node(3, 0x0e, Le32(0) + Le32(Baud) + Le32(0) + std::string("\x08\x01\x01", 3));
}
std::string Hex(const std::string &Digits) {
  std::string Bytes;
  for (size_t I = 0; I + 1 < Digits.size(); I += 2) {
    Bytes += char(std::stoi(Digits.substr(I, 2), nullptr, 16));
  }
  return Bytes;
}
const std::string kVenUtf8 = Node(3, 0x0a, Hex("d6a015adec8bcf4aa073d01de77e2d88"));
const std::string kVenPcAnsi = Node(3, 0x0a, Hex("5347c1e0bef9d2119a0c0090273fc14d"));
const std::string kConsole = Node(1, 4, Hex("46dac5a4e4bf314390f3e1e19a16bd88"));
const std::string kInstanceEnd("\x7f\x01\x04\x00", 4);
std::string Port(uint32_t Uid, uint32_t Baud) {
  return Acpi(0x0a0341d0, 0) + Node(1, 1, std::string("\x00\x1f", 2)) + Acpi(0x050141d0, Uid) +
         Uart(Baud);
}
std::string Paths(const std::vector<std::string> &Instances) {
  std::string Bytes;
  for (const std::string &I : Instances) {
    Bytes += (Bytes.empty() ? "" : kInstanceEnd) + I;
  }
  return Bytes + kEndNode;
}

const std::string kConsoleText = "VenHw(a4c5da46-bfe4-4331-90f3-e1e19a16bd88)";
std::string PortText(int Uid, const std::string &Baud, const std::string &Type) {
  return "PciRoot(0x0)/Pci(0x1f,0x0)/Serial(0x" + std::to_string(Uid) + ")/Uart(" + Baud +
         ",8,N,1)/" + Type + "()";
}

struct ConsoleRun {
  harness::ProcessResult Result;
  std::string Out;
};

// Starts the setup image with the probe's Script (and the renderer's, when given) over Store, the
// serial ports found in the order Ports.
ConsoleRun Start(const std::string &Setup, const VariableStore &Store, const std::string &Ports,
                 const std::string &Script, const std::string &RendererScript = "",
                 const std::vector<std::string> &Extra = {}) {
  harness::WriteFile(Store.Path() + "/BmmProbeScript-" + kProbeGuid,
                     std::string("\x07\0\0\0", 4) + Script);
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--console",      "script", "--clock", "virtual", "--vars",
      Store.Path(),          "--serial-ports", Ports};
  if (!RendererScript.empty()) {
    harness::WriteFile(Store.Path() + "/RendererScript-" + kRendererGuid,
                       std::string("\x07\0\0\0", 4) + RendererScript);
    Argv.insert(Argv.end(), {"--driver", harness::SameForm(Setup, "formsrenderer")});
  }
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.insert(Argv.end(), {"--driver", harness::SameForm(Setup, "bmmprobe"), Setup});
  ConsoleRun R;
  R.Result = harness::RunProcess(Argv, "", 60);
  R.Out = WithLf(R.Result.Out);
  EXPECT_NE(R.Out.find("probe: done\n"), std::string::npos) << R.Out << R.Result.Err;
  return R;
}

// The variable's instances as libefivar renders them, joined by ","; "" when it is absent.
std::string Rendered(const VariableStore &Store, const std::string &Name) {
  if (!Store.Has(Name)) {
    return "";
  }
  auto R = Tool({"python3", kRender, "render", Store.FileOf(Name)});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  std::string Text = R.Out;
  while (!Text.empty() && Text.back() == '\n') {
    Text.pop_back();
  }
  return Text;
}

// efivar reads the variable back with the attributes a console variable has.
void ExpectEfivarReads(const VariableStore &Store, const std::string &Name) {
  auto Dump = Store.Peer({"efivar", "-p", "-n", kGlobal + "-" + Name});
  EXPECT_EQ(Dump.Exit, 0) << Dump.Err;
  ExpectContains(Dump.Out, "Non-Volatile");
  ExpectContains(Dump.Out, "Runtime Service Access");
}

// The second port as VT_UTF8 at 9600 baud in "ConOut" only ("ConIn" and "ErrOut" hold the
// console alone, so they give the ports no other attributes).
void SeedSecondPortConOut(const VariableStore &Store) {
  Store.Write("ConOut", Paths({kConsole, Port(1, 9600) + kVenUtf8}));
  Store.Write("ConIn", Paths({kConsole}));
  Store.Write("ErrOut", Paths({kConsole}));
}

// From the front page (its last goto, 0x2002 after the device manager and the boot manager
// menu, opens this formset), over the serial ports found in the order Ports, or without ports
// but with the text modes of textmodes: 80x25, a failing mode 1 and 100x31. The renderer
// answers with RendererScript; Enter answers the reset prompt.
struct FrontPageRun {
  harness::ProcessResult Result;
  std::string Out;
  std::string Reset; // the reset report; "" without a reset
};

FrontPageRun FromFrontPage(const std::string &Setup, const VariableStore &Store,
                           const std::string &RendererScript, const std::string &Ports = "") {
  harness::WriteFile(Store.Path() + "/RendererScript-" + kRendererGuid,
                     std::string("\x07\0\0\0", 4) + RendererScript);
  harness::ScratchDir Work;
  harness::WriteFile(Work / "keys", "Enter\n");
  std::vector<std::string> Argv = {harness::RunnerPath(), "--console",      "script",      "--keys",
                                   Work / "keys",         "--clock",        "virtual",     "--vars",
                                   Store.Path(),          "--reset-report", Work / "reset"};
  if (Ports.empty()) {
    Argv.insert(Argv.end(), {"--driver", harness::SameForm(Setup, "textmodes")});
  } else {
    Argv.insert(Argv.end(), {"--serial-ports", Ports});
  }
  Argv.insert(Argv.end(), {"--driver", harness::SameForm(Setup, "formsrenderer"), Setup});
  FrontPageRun R;
  R.Result = harness::RunProcess(Argv, "", 60);
  R.Out = WithLf(R.Result.Out);
  R.Reset = harness::FileExists(Work / "reset") ? harness::ReadFile(Work / "reset") : "";
  return R;
}

TEST(BmmConsoles, ThePlatformsPortsAreTerminalsInTheConsoleVariables) {
  if (!HaveTools({"efivar", "python3"})) {
    GTEST_SKIP() << "efivar or python3 missing";
  }
  const std::string Setup = harness::ImageForms("setup").front();
  for (const char *Order : {"0,1", "1,0"}) {
    SCOPED_TRACE(Order);
    VariableStore Store;
    Start(Setup, Store, Order, "");
    // A missing "ConOut" is written from "ConOutDev": the console, then the terminals as found.
    const std::string First = Order[0] == '0' ? "0" : "1";
    const std::string Second = Order[0] == '0' ? "1" : "0";
    const std::string Expected = kConsoleText + "," +
                                 PortText(std::stoi(First), "115200", "VenPcAnsi") + "," +
                                 PortText(std::stoi(Second), "115200", "VenPcAnsi");
    EXPECT_EQ(Rendered(Store, "ConOut"), Expected);
    EXPECT_EQ(Rendered(Store, "ConIn"), Expected);
    ExpectEfivarReads(Store, "ConOut");
  }
}

TEST(BmmConsoles, ASecondPortConOutShowsItsBaudRowAndType) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    SeedSecondPortConOut(Store);
    ConsoleRun R = Start(Setup, Store, "0,1", "read 272 3\nread 7ec 2\nread 97c 2\nsendform 1008\n",
                         "pick 0x1017\npick 0x5001\nesc\nesc\nesc\n");
    // OutputConsoleMarks: the console and the second terminal (values print last byte first).
    ExpectContains(R.Out, "read 272: Success 010001\n");
    ExpectContains(R.Out, "read 7EC: Success 0400\n"); // TermBaudRow: 9600 is row 4
    ExpectContains(R.Out, "read 97C: Success 0300\n"); // TermTypeRow: VT_UTF8
    ExpectContains(R.Out, "form 4119: goto:5000 goto:5001 ");
    ExpectContains(R.Out, "form 4120: 19ED=4 1A51=3 1B19=0 1AB5=0 1B7D=3 1BE1=0 ");
  }
}

TEST(BmmConsoles, PortsFoundInEitherOrderListUidZeroFirst) {
  const std::string Setup = harness::ImageForms("setup").front();
  for (const char *Order : {"1,0", "0,1"}) {
    SCOPED_TRACE(Order);
    VariableStore Store;
    SeedSecondPortConOut(Store);
    ConsoleRun R = Start(Setup, Store, Order, "read 7ec 2\n");
    // The terminal at position 1 is the port of UID 1, the one at 9600 baud.
    ExpectContains(R.Out, "read 7EC: Success 0400\n");
  }
}

TEST(BmmConsoles, CheckingADeviceAndATerminalWritesConInDevicesFirst) {
  if (!HaveTools({"efivar", "python3"})) {
    GTEST_SKIP() << "efivar or python3 missing";
  }
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    Store.Write("ConOut", Paths({kConsole, Port(1, 9600) + kVenUtf8}));
    Store.Write("ConIn", Paths({Port(0, 115200) + kVenPcAnsi}));
    Store.Write("ErrOut", Paths({kConsole}));
    // The console device (listed in "ConInDev", not in "ConIn") and the second terminal checked,
    // the first terminal unchecked.
    FrontPageRun R = FromFrontPage(
        Setup, Store,
        "pick 0x2002\npick 0x1008\npick 0x1009\nset 0x140e 1\nset 0x1410 1\nset 0x140f 0\n"
        "pick 0x110b\n",
        "0,1");
    ExpectContains(R.Out, "form 4105: 140E=0 140F=1 1410=0 ");
    ExpectContains(R.Out, "form 4096 hl 2002: ");
    EXPECT_EQ(Rendered(Store, "ConIn"), kConsoleText + "," + PortText(1, "9600", "VenUtf8"));
    ExpectEfivarReads(Store, "ConIn");
  }
}

TEST(BmmConsoles, UncheckingEveryOutputDeletesConOut) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    FrontPageRun R = FromFrontPage(
        Setup, Store,
        "pick 0x2002\npick 0x1008\npick 0x100a\nset 0x1472 0\nset 0x1473 0\nset 0x1474 0\n"
        "pick 0x110b\n",
        "0,1");
    ExpectContains(R.Out, "form 4106: 1472=1 1473=1 1474=1 ");
    ExpectContains(R.Out, "form 4096 hl 2002: ");
    EXPECT_FALSE(Store.Has("ConOut"));
    EXPECT_TRUE(Store.Has("ConIn"));
  }
}

TEST(BmmConsoles, AFlowControlChangeRewritesTheConsolesWithNoUartChange) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    // Held terminal first: a rewrite from the menus puts the devices first.
    const std::string Held = Paths({Port(1, 9600) + kVenUtf8, kConsole});
    Store.Write("ConOut", Held);
    Store.Write("ConIn", Held);
    Store.Write("ErrOut", Held);
    FrontPageRun R = FromFrontPage(
        Setup, Store,
        "pick 0x2002\npick 0x1008\npick 0x1017\npick 0x5001\nset 0x1be1 1\npick 0x110b\n", "0,1");
    ExpectContains(R.Out, "form 4096 hl 2002: ");
    const std::string Rewritten = kConsoleText + "," + PortText(1, "9600", "VenUtf8");
    EXPECT_EQ(Rendered(Store, "ConOut"), Rewritten);
    EXPECT_EQ(Rendered(Store, "ConIn"), Rewritten);
    EXPECT_EQ(Rendered(Store, "ErrOut"), Rewritten);
  }
}

TEST(BmmConsoles, TheConsoleModePageOffersTheModesThatAnswerAndAsksForAReset) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    {
      // The page shows the mode of the setup geometry, 80x25 (mode 0); 100x31 is mode 2.
      VariableStore Store;
      FrontPageRun R = FromFrontPage(Setup, Store,
                                     "pick 0x2002\npick 0x1008\npick 0x1021\nset 0x1c64 2\n"
                                     "pick 0x110b\n");
      ExpectContains(R.Out, "form 4129: 1C64=0 sub:2{ } action:110B action:110C\n");
      ExpectContains(R.Out, "Configuration changed. Reset to apply it Now.");
      EXPECT_EQ(R.Result.Exit, 120) << R.Out;
      ExpectContains(R.Reset, "type cold\n");
    }
    {
      // Mode 1 does not answer QueryMode: its submission fails and asks for nothing.
      VariableStore Store;
      FrontPageRun R = FromFrontPage(Setup, Store,
                                     "pick 0x2002\npick 0x1008\npick 0x1021\nset 0x1c64 1\n"
                                     "pick 0x110b\n");
      ExpectContains(R.Out, "form 4129 status ");
      EXPECT_EQ(R.Out.find("Reset to apply"), std::string::npos) << R.Out;
      EXPECT_EQ(R.Result.Exit, 0) << R.Out;
      EXPECT_EQ(R.Reset, "");
    }
  }
}

// A refused console write leaves the old value: the variable is replaced in one write, never
// deleted first.
TEST(BmmConsoles, ARefusedConsoleWriteKeepsTheOldConsoles) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    const std::string Held =
        Paths({kConsole, Port(0, 115200) + kVenPcAnsi, Port(1, 115200) + kVenPcAnsi});
    Store.Write("ConOut", Held);
    ConsoleRun R = Start(Setup, Store, "0,1", "route &OFFSET=0272&WIDTH=0001&VALUE=00\n", "",
                         {"--refuse-variable", "ConOut:1"});
    ExpectContains(R.Out, "route: Not Found progress=&OFFSET=0272\n");
    EXPECT_EQ(Store.Data("ConOut"), Held);
  }
}

} // namespace
