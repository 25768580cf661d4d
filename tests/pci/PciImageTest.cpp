// pci on the shell image over the fixture snapshots: the listing, the dump, and the -i
// explanation compared field by field with lspci reading the same fixture; hostile capability
// chains end cleanly (the sanitizer build runs the same scenarios on the shared-object form).
#include "tests/pci/PciFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>

namespace {

using bcfgtest::CommandOutput;
using bcfgtest::ExpectContains;

// Gives lspci's reading of a snapshot file, limited to one function; Options is passed as a single
// argument. A failed run is recorded but its output is still returned, since a function with a
// result cannot use the ASSERT forms.
std::string Lspci(const std::string &Fixture, const std::string &Function,
                  const std::string &Options) {
  auto R = bcfgtest::Tool({"lspci", "-F", Fixture, Options, "-s", Function});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return R.Out;
}

// The value our explanation prints after Name (blanks after the colon skipped).
std::string Explained(const std::string &Text, const std::string &Name) {
  size_t At = Text.find(Name);
  if (At == std::string::npos) {
    return "<missing " + Name + ">";
  }
  At += Name.size();
  // On a last line without a newline End is npos, and substr then stops at the end of the text.
  size_t End = Text.find('\n', At);
  std::string Value = Text.substr(At, End - At);
  Value.erase(0, Value.find_first_not_of(' '));
  return Value;
}

// Returns one group of the first match. The marker for no match is more than a message: the BAR
// check below recognises an absent region by its first words.
std::string Match(const std::string &Text, const std::string &Pattern, int Group = 1) {
  std::smatch M;
  if (!std::regex_search(Text, M, std::regex(Pattern))) {
    return "<no match for " + Pattern + ">";
  }
  return M[Group];
}

// The shell prints hexadecimal in capitals and lspci in small letters. The cast matters because
// tolower is undefined for negative char values other than EOF.
std::string Lower(std::string S) {
  for (char &C : S) {
    C = char(std::tolower(static_cast<unsigned char>(C)));
  }
  return S;
}

// Reads four bytes, low byte first: 31 20 46 00 gives 00462031. The caller must make sure that At
// + 3 is inside B. The top byte is made unsigned first, as shifting 80 hex or more by 24 would
// overflow an int.
uint32_t Le32(const std::vector<uint8_t> &B, size_t At) {
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | uint32_t(B[At + 3]) << 24;
}

// lspci's "+"/"-" per named bit of a register line, e.g. "UESta:\tDLP- SDES- ... UnsupReq+".
std::map<std::string, bool> Flags(const std::string &Lspci, const std::string &Label) {
  std::map<std::string, bool> Out;
  // Label goes into the pattern as it is, and the capture stops at the end of the line, so the
  // flags of the registers that follow stay out.
  std::string Line = Match(Lspci, Label + R"(:\s+([^\n]*))");
  std::regex Flag(R"(([A-Za-z0-9]+)([+-]))");
  for (auto It = std::sregex_iterator(Line.begin(), Line.end(), Flag); It != std::sregex_iterator();
       ++It) {
    Out[(*It)[1]] = (*It)[2] == "+";
  }
  return Out;
}

// Compares lspci's flags with the register value from our explanation, one bit per name. With
// kUncorrectable and a value of 00100000 hex, bit 20 is set, so UnsupReq has to be "+" and the
// other names "-".
void ExpectBits(const std::map<std::string, bool> &Seen, uint32_t Value,
                const std::vector<std::pair<std::string, int>> &Bits, const std::string &What) {
  for (const auto &[Name, Bit] : Bits) {
    SCOPED_TRACE(What + " " + Name);
    auto It = Seen.find(Name);
    ASSERT_NE(It, Seen.end());
    EXPECT_EQ(It->second, ((Value >> Bit) & 1) != 0);
  }
}

// Names are spelled as lspci prints them and paired with their bit number. The status, mask and
// severity registers share one layout, so one table serves the three.
const std::vector<std::pair<std::string, int>> kUncorrectable = {
    {"DLP", 4},      {"SDES", 5},       {"TLP", 12},      {"FCP", 13},
    {"CmpltTO", 14}, {"CmpltAbrt", 15}, {"UnxCmplt", 16}, {"RxOF", 17},
    {"MalfTLP", 18}, {"ECRC", 19},      {"UnsupReq", 20}, {"ACSViol", 21}};
const std::vector<std::pair<std::string, int>> kCorrectable = {
    {"RxErr", 0},    {"BadTLP", 6},   {"BadDLLP", 7},
    {"Rollover", 8}, {"Timeout", 12}, {"AdvNonFatalErr", 13}};
const std::vector<std::pair<std::string, int>> kAcs = {
    {"SrcValid", 0},    {"TransBlk", 1},   {"ReqRedir", 2},   {"CmpltRedir", 3},
    {"UpstreamFwd", 4}, {"EgressCtrl", 5}, {"DirectTrans", 6}};

// The hexadecimal value after Name in the extended structure headed Heading.
uint32_t StructureValue(const std::string &Text, const std::string &Heading,
                        const std::string &Name) {
  // The search for Name starts at the heading because different structures may use the same field
  // name; the first one after the heading is taken.
  size_t At = Text.find("\n  " + Heading + "\n");
  EXPECT_NE(At, std::string::npos) << Heading;
  return uint32_t(std::stoul(Explained(Text.substr(At), Name), nullptr, 16));
}

// Both programs decode the same snapshot, so where they differ one of them has misread it. The raw
// 256 bytes are taken from our own output, which ties the dump, the explanation and lspci's text
// together. The test needs lspci on the host and is skipped without it.
TEST(PciCommand, ExplanationMatchesLspciOnTheSameBytes) {
  if (!bcfgtest::HaveTools({"lspci"})) {
    GTEST_SKIP() << "lspci missing";
  }
  const std::string Machine = pcitest::Fixture("machine.txt");
  struct Case {
    std::string Line, Function, PortType, LspciPortType;
  };
  const std::vector<Case> Cases = {
      {"pci 0 2 0 -i", "00:02.0", "PCI Express Endpoint", "Endpoint"},
      {"pci 0 1c -i", "00:1c.0", "Root Port of PCI Express Root Complex", "Root Port"},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    std::string Script;
    for (const Case &C : Cases) {
      Script += C.Line + "\n";
    }
    pcitest::Run R = pcitest::RunScript(Shell, Machine, Script);
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Line);
      std::string Ours = CommandOutput(R.Transcript, C.Line);
      std::string Numeric = Lspci(Machine, C.Function, "-n");
      std::string Verbose = Lspci(Machine, C.Function, "-vvv");
      std::vector<uint8_t> Config = pcitest::DumpBytes(Ours, 0, 256);
      ASSERT_EQ(Config.size(), 256u) << Ours;

      // Identification and class.
      EXPECT_EQ(Lower(Match(Ours, R"(Vendor ID\(0\): ([0-9A-F]{4}))")) + ":" +
                    Lower(Match(Ours, R"(Device ID\(2\): ([0-9A-F]{4}))")),
                Match(Numeric, R"( ([0-9a-f]{4}:[0-9a-f]{4}))"));
      char Class[8];
      // The base class at 0B is printed before the subclass at 0A, although it lies one byte
      // higher: 02 and 00 give "0200".
      std::snprintf(Class, sizeof(Class), "%02x%02x", Config[0x0B], Config[0x0A]);
      EXPECT_EQ(Class, Match(Numeric, R"(^\S+ ([0-9a-f]{4}):)"));

      // Memory and I/O BARs as lspci decodes them from the same bytes.
      unsigned Bars = (Config[0x0E] & 0x7F) == 0 ? 6 : 2;
      for (unsigned I = 0; I < Bars; ++I) {
        uint32_t Bar = Le32(Config, 0x10 + 4 * I);
        std::string Region = Match(Verbose, "Region " + std::to_string(I) + R"(: ([^\n]*))");
        // lspci prints no region for an all-zero BAR, so the no-match marker is the expected
        // result.
        if (Bar == 0) {
          EXPECT_EQ(Region.rfind("<no match", 0), 0u) << Region;
          continue;
        }
        char Want[64];
        // Bit 0 marks an I/O BAR. The two low bits are not part of the address, so C041 means port
        // C040.
        if (Bar & 1) {
          std::snprintf(Want, sizeof(Want), "I/O ports at %x", Bar & ~3u);
        } else {
          bool Wide = (Bar & 6) == 4;
          // A memory BAR keeps flags in its low four bits: C000000C is prefetchable and 64-bit,
          // with C0000000 as the low half of the base. The next BAR slot supplies the upper 32
          // bits.
          uint64_t Base = (Bar & ~0xFull) | (Wide ? uint64_t(Le32(Config, 0x14 + 4 * I)) << 32 : 0);
          std::snprintf(Want, sizeof(Want), "Memory at %llx (%s, %sprefetchable)",
                        (unsigned long long)Base, Wide ? "64-bit" : "32-bit",
                        (Bar & 8) ? "" : "non-");
          // Skips the slot holding the upper half, which would otherwise be read as a BAR of its
          // own.
          I += Wide ? 1 : 0;
        }
        EXPECT_EQ(Region.substr(0, std::strlen(Want)), Want);
      }

      // The capability list: the chain in our dump is the one lspci walked.
      std::vector<std::string> Chain;
      // An entry holds the offset of the next one in its second byte. Anything below 40 hex lies
      // in the standard header and ends the chain. The 192 bytes from 40 on have room for 48
      // four-byte entries, so the cap also ends a chain that loops.
      for (uint8_t P = Config[0x34]; P >= 0x40 && Chain.size() < 48; P = Config[P + 1]) {
        char Offset[8];
        std::snprintf(Offset, sizeof(Offset), "%x", P);
        Chain.push_back(Offset);
      }
      std::vector<std::string> Listed;
      // The bracket must close right after the offset. Extended capabilities are printed with a
      // version, as in [100 v1], and so do not match.
      std::regex Cap(R"(Capabilities: \[([0-9a-f]+)\] )");
      for (auto It = std::sregex_iterator(Verbose.begin(), Verbose.end(), Cap);
           It != std::sregex_iterator(); ++It) {
        Listed.push_back((*It)[1]);
      }
      EXPECT_EQ(Chain, Listed);

      // The PCI Express capability: port type, link speed and width, capable and current.
      EXPECT_EQ(Explained(Ours, "Device/PortType(7:4):"), C.PortType);
      EXPECT_NE(Verbose.find("Express (v2) " + C.LspciPortType), std::string::npos);
      std::string Speed = Match(Verbose, R"(LnkCap:\s+Port #\d+, Speed ([0-9.]+)GT/s)");
      std::string Ours1 = Explained(Ours, "Maximum Link Speed(3:0):");
      // stod reads the leading number and ignores what follows, so a unit does not matter and 5
      // equals 5.0.
      EXPECT_EQ(std::stod(Ours1), std::stod(Speed)) << Ours1;
      EXPECT_EQ(Explained(Ours, "Maximum Link Width(9:4):"),
                Match(Verbose, R"(LnkCap:[^\n]*Width (x\d+))"));
      EXPECT_EQ(std::stod(Explained(Ours, "Current Link Speed(3:0):")),
                std::stod(Match(Verbose, R"(LnkSta:\s+Speed ([0-9.]+)GT/s)")));
      EXPECT_EQ(Explained(Ours, "Negotiated Link Width(9:4):"),
                Match(Verbose, R"(LnkSta:[^\n]*Width (x\d+))"));
      // Ours is hexadecimal and lspci's decimal, so both are converted: 0x10 equals 16.
      EXPECT_EQ(std::stoi(Match(Ours, R"(Port Number\(31:24\):\s+0x([0-9A-F]+))"), nullptr, 16),
                std::stoi(Match(Verbose, R"(LnkCap:\s+Port #(\d+))")));

      // Advanced error reporting, register by register.
      ASSERT_NE(Verbose.find("Advanced Error Reporting"), std::string::npos);
      const std::string Aer = "Advanced Error Reporting";
      ExpectBits(Flags(Verbose, "UESta"), StructureValue(Ours, Aer, "UncorrectableErrorStatus"),
                 kUncorrectable, "UESta");
      ExpectBits(Flags(Verbose, "UEMsk"), StructureValue(Ours, Aer, "UncorrectableErrorMask"),
                 kUncorrectable, "UEMsk");
      ExpectBits(Flags(Verbose, "UESvrt"), StructureValue(Ours, Aer, "UncorrectableErrorSeverity"),
                 kUncorrectable, "UESvrt");
      ExpectBits(Flags(Verbose, "CESta"), StructureValue(Ours, Aer, "CorrectableErrorStatus"),
                 kCorrectable, "CESta");
      ExpectBits(Flags(Verbose, "CEMsk"), StructureValue(Ours, Aer, "CorrectableErrorMask"),
                 kCorrectable, "CEMsk");
      if (C.Function != "00:02.0") {
        continue;
      }
      // ACS and ARI of the endpoint, and its serial number.
      ExpectBits(Flags(Verbose, "ACSCap"), StructureValue(Ours, "ACS", "CapabilityRegister"), kAcs,
                 "ACSCap");
      ExpectBits(Flags(Verbose, "ACSCtl"), StructureValue(Ours, "ACS", "ControlRegister"), kAcs,
                 "ACSCtl");
      // The next function number starts at bit 8 of the capability register, so 0100 hex gives 1.
      EXPECT_EQ(StructureValue(Ours, "ARI", "AriCapability") >> 8,
                uint32_t(std::stoul(Match(Verbose, R"(ARICap:[^\n]*Next Function: (\d+))"))));
      std::string Serial = Match(Verbose, R"(Device Serial Number ([0-9a-f-]+))");
      Serial.erase(std::remove(Serial.begin(), Serial.end(), '-'), Serial.end());
      EXPECT_EQ(Lower(Explained(Ours, "SerialNumber")), Serial);
    }
  }
}

TEST(PciCommand, ListsFunctionsAndRefusesBadLocations) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    pcitest::Run R = pcitest::RunScript(
        Shell, pcitest::Fixture("machine.txt"),
        "pci\npci 0\npci 0 1F 8\npci 0 G\npci 0 1 2 3 4\npci 0 2 -s\npci 0 2 -s 1\npci 0 7\n"
        "echo %lasterror%\npci 0 0 -i\n");
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    std::string Listing = CommandOutput(R.Transcript, "pci");
    EXPECT_EQ(Listing, "   Seg  Bus  Dev  Func\n"
                       "   ---  ---  ---  ----\n"
                       "    00   00   00    00 ==> Bridge Device - Host/PCI bridge\n"
                       "             Vendor 7A7A Device 29C0 Prog Interface 0\n"
                       "    00   00   02    00 ==> Network Controller - Ethernet controller\n"
                       "             Vendor 7A7A Device 10D3 Prog Interface 0\n"
                       "    00   00   02    01 ==> Network Controller - Ethernet controller\n"
                       "             Vendor 7A7A Device 10D3 Prog Interface 0\n"
                       "    00   00   1C    00 ==> Bridge Device - PCI/PCI bridge\n"
                       "             Vendor 7A7A Device 2940 Prog Interface 0\n");
    EXPECT_EQ(CommandOutput(R.Transcript, "pci 0"), "pci: Too few arguments.\n");
    // Device 1F is the highest device number and passes; function 8 is refused because a device
    // has functions 0 to 7.
    EXPECT_EQ(CommandOutput(R.Transcript, "pci 0 1F 8"), "pci: Invalid argument - '8'\n");
    EXPECT_EQ(CommandOutput(R.Transcript, "pci 0 G"),
              "pci: Invalid parameter - 'G'. Must be hexadecimal.\n");
    EXPECT_EQ(CommandOutput(R.Transcript, "pci 0 1 2 3 4"), "pci: Too many arguments.\n");
    EXPECT_EQ(CommandOutput(R.Transcript, "pci 0 2 -s"), "pci: Missing argument for flag - '-s'\n");
    EXPECT_EQ(CommandOutput(R.Transcript, "pci 0 2 -s 1"),
              "pci: Cannot find protocol interface for segment 1, bus 0.\n");
    // An absent function dumps as all ones, like a read that no device answers.
    std::vector<uint8_t> Absent =
        pcitest::DumpBytes(CommandOutput(R.Transcript, "pci 0 7"), 0, 256);
    EXPECT_EQ(Absent, std::vector<uint8_t>(256, 0xFF));
    // This is the status of pci 0 7, the command just before the echo: dumping an absent function
    // counts as success.
    ExpectContains(R.Transcript, "echo %lasterror%\n0x0\n");
    // A conventional function: the header explanation and no extended space.
    std::string Host = CommandOutput(R.Transcript, "pci 0 0 -i");
    ExpectContains(Host, "Header Type(0E):    00, Single function, PCI device\n"
                         "Class: Bridge Device - Host/PCI bridge - \n");
    EXPECT_EQ(Host.find("PCIex"), std::string::npos);
    EXPECT_EQ(Host.find("Pci Express"), std::string::npos);
  }
}

// A snapshot of conventional single-function headers with the given class codes, in the form
// lspci -xxxx prints, one device per class code.
std::string ClassFixture(const std::vector<uint32_t> &ClassCodes) {
  std::string Out;
  // The position in the list becomes the device number and the low byte of the device ID, so a row
  // of the listing can be traced back to its class code.
  for (size_t Device = 0; Device < ClassCodes.size(); ++Device) {
    // The bytes left at zero give header type 0, a single-function device, and no capability list.
    std::vector<uint8_t> Config(256, 0);
    Config[0] = Config[1] = 0x7A;
    Config[2] = uint8_t(Device);
    // The class code is stored low byte first: 0C0330 puts 30 at 09, 03 at 0A and 0C at 0B.
    Config[0x09] = uint8_t(ClassCodes[Device]);
    Config[0x0A] = uint8_t(ClassCodes[Device] >> 8);
    Config[0x0B] = uint8_t(ClassCodes[Device] >> 16);
    char Line[64];
    std::snprintf(Line, sizeof(Line), "00:%02zx.0 Class fixture\n", Device);
    Out += Line;
    for (size_t Row = 0; Row < Config.size(); Row += 16) {
      std::snprintf(Line, sizeof(Line), "%03zx:", Row);
      Out += Line;
      for (size_t I = Row; I < Row + 16; ++I) {
        std::snprintf(Line, sizeof(Line), " %02x", Config[I]);
        Out += Line;
      }
      Out += "\n";
    }
    Out += "\n";
  }
  return Out;
}

TEST(PciCommand, ClassNamesOfEveryLevelReachTheListingAndTheExplanation) {
  harness::ScratchDir Dir;
  // The codes differ in how far they can be named: the first is known at all three levels, the
  // third has an unknown programming interface, and the fourth an unknown base class. The listing
  // names two levels, the explanation three.
  harness::WriteFile(Dir / "classes.txt", ClassFixture({0x0C0330, 0x010802, 0x080103, 0x140000}));
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    pcitest::Run R =
        pcitest::RunScript(Shell, Dir / "classes.txt", "pci\npci 0 0 -i\npci 0 2 -i\npci 0 3 -i\n");
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    EXPECT_EQ(CommandOutput(R.Transcript, "pci"),
              "   Seg  Bus  Dev  Func\n"
              "   ---  ---  ---  ----\n"
              "    00   00   00    00 ==> Serial Bus Controllers - USB\n"
              "             Vendor 7A7A Device 0000 Prog Interface 30\n"
              "    00   00   01    00 ==> Mass Storage Controller - Non-volatile memory subsystem\n"
              "             Vendor 7A7A Device 0001 Prog Interface 2\n"
              "    00   00   02    00 ==> Base System Peripherals - DMA controller\n"
              "             Vendor 7A7A Device 0002 Prog Interface 3\n"
              "    00   00   03    00 ==> UNDEFINED - UNDEFINED\n"
              "             Vendor 7A7A Device 0003 Prog Interface 0\n");
    ExpectContains(CommandOutput(R.Transcript, "pci 0 0 -i"),
                   "Class: Serial Bus Controllers - USB - xHCI\n");
    ExpectContains(CommandOutput(R.Transcript, "pci 0 2 -i"),
                   "Class: Base System Peripherals - DMA controller - UNDEFINED\n");
    ExpectContains(CommandOutput(R.Transcript, "pci 0 3 -i"),
                   "Class: UNDEFINED - UNDEFINED - UNDEFINED\n");
  }
}

// Live devices take the place of a snapshot, so no fixed text can be expected and lspci's own
// listing is the reference. The test is skipped when the host has no lspci or shows no PCI
// devices.
TEST(PciCommand, TheHostsOwnFunctionsListAsLspciSeesThem) {
  auto Listed = bcfgtest::Tool({"sh", "-c", "ls /sys/bus/pci/devices 2>/dev/null | head -1"});
  if (!bcfgtest::HaveTools({"lspci"}) || Listed.Out.empty()) {
    GTEST_SKIP() << "lspci or the host's PCI devices missing";
  }
  // lspci's "DDDD:BB:DD.F CCCC: VVVV:DDDD" lines, as "ss bb dd ff vvvv:dddd".
  auto Peer = bcfgtest::Tool({"lspci", "-n", "-D"});
  ASSERT_EQ(Peer.Exit, 0) << Peer.Err;
  std::vector<std::string> Theirs;
  std::regex Row(
      R"(([0-9a-f]{4}):([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) [0-9a-f]{4}: ([0-9a-f]{4}:[0-9a-f]{4}))");
  for (const std::string &Line : pcitest::Lines(Peer.Out)) {
    std::smatch M;
    if (std::regex_search(Line, M, Row)) {
      // Brings lspci's row into our form: "0000:00:02.1 0200: 7a7a:10d3" becomes "00 00 02 01
      // 7a7a:10d3". The domain loses its two upper digits, and the one-digit function gains a
      // zero.
      Theirs.push_back(std::string(M[1]).substr(2) + " " + std::string(M[2]) + " " +
                       std::string(M[3]) + " 0" + std::string(M[4]) + " " + std::string(M[5]));
    }
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    pcitest::Run R = pcitest::RunScript(Shell, "host", "pci\n");
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    std::vector<std::string> Lines = pcitest::Lines(CommandOutput(R.Transcript, "pci"));
    std::vector<std::string> Ours;
    std::regex Where(R"(^    ([0-9A-F]{2})   ([0-9A-F]{2})   ([0-9A-F]{2})    ([0-9A-F]{2}) ==> )");
    std::regex Ids(R"(Vendor ([0-9A-F]{4}) Device ([0-9A-F]{4}))");
    for (size_t I = 0; I + 1 < Lines.size(); ++I) {
      std::smatch W, D;
      // A function takes two lines, location and then IDs, so neighbouring lines are matched as a
      // pair and the headings drop out.
      if (std::regex_search(Lines[I], W, Where) && std::regex_search(Lines[I + 1], D, Ids)) {
        Ours.push_back(Lower(std::string(W[1]) + " " + std::string(W[2]) + " " + std::string(W[3]) +
                             " " + std::string(W[4]) + " " + std::string(D[1]) + ":" +
                             std::string(D[2])));
      }
    }
    // An empty list would let the first loop below pass without comparing anything.
    ASSERT_FALSE(Ours.empty()) << R.Transcript;
    // Every function we list is one lspci lists; every function 0 lspci lists is ours too.
    for (const std::string &F : Ours) {
      EXPECT_NE(std::find(Theirs.begin(), Theirs.end(), F), Theirs.end()) << F;
    }
    for (const std::string &F : Theirs) {
      // Characters 9 and 10 are the function number in "ss bb dd ff". Functions other than 0 may
      // be missing from our list.
      if (F.substr(9, 2) == "00") {
        EXPECT_NE(std::find(Ours.begin(), Ours.end(), F), Ours.end()) << F;
      }
    }
  }
}

TEST(PciCommand, WithoutRootBridgeSaysSo) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    pcitest::Run R = pcitest::RunScript(Shell, "", "pci\necho %lasterror%\n");
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    EXPECT_EQ(CommandOutput(R.Transcript, "pci"), "pci: Protocol - PciRootBridgeIo not found.\n");
    ExpectContains(R.Transcript, "echo %lasterror%\n0xE\n");
  }
}

// The fixture holds capability chains that loop or point outside their space. Passing means that
// the shell exits normally, still shows the structures it could reach, and does not repeat them.
TEST(PciCommand, HostileChainsEndCleanly) {
  struct Case {
    std::string Line;
    std::vector<std::string> Present, Absent;
    // An exact count of ARI headings, because a loop followed once too often would show up as an
    // extra one.
    size_t AriCount;
  };
  // Extended space runs from 100 to FFF hex. An offset of 040 is therefore below its start, and at
  // FF8 just eight bytes remain, whatever length is claimed. With -ec 1 the explanation is
  // narrowed to extended capability ID 1, so the ARI structures no longer appear.
  const std::vector<Case> Cases = {
      // A two-hop capability cycle finds no PCI Express capability: no extended space.
      {"pci 0 3 -i", {"Class: Network Controller"}, {"PCIex", "Pci Express"}, 0},
      // An extended next offset of 0x040 ends the walk after the first structure.
      {"pci 0 4 -i", {"Start dumping PCIex"}, {"Advanced Error Reporting"}, 1},
      // A vendor-specific structure claiming 0xFFF bytes at 0xFF8 is dumped up to the end.
      {"pci 0 5 -i",
       {"  Serial Number\n", "  VendorSpecific\n", "    VendorSpecificHeader           FFF00001\n",
        "    00000FF8: 0B 00 01 00 01 00 F0 FF-"},
       {},
       0},
      // An extended cycle shows each structure once.
      {"pci 0 6 -i", {"Start dumping PCIex"}, {}, 2},
      {"pci 0 6 -i -ec 1", {"Start dumping PCIex"}, {"  ARI\n"}, 0},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    std::string Script;
    for (const Case &C : Cases) {
      Script += C.Line + "\n";
    }
    pcitest::Run R = pcitest::RunScript(Shell, pcitest::Fixture("hostile.txt"), Script);
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    ASSERT_FALSE(R.Result.TimedOut);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Line);
      std::string Output = CommandOutput(R.Transcript, C.Line);
      ASSERT_FALSE(Output.empty());
      for (const std::string &Text : C.Present) {
        ExpectContains(Output, Text);
      }
      for (const std::string &Text : C.Absent) {
        EXPECT_EQ(Output.find(Text), std::string::npos) << Text;
      }
      size_t Aris = 0;
      // Moving on by one character instead of the match length lets the newline that ends one
      // heading also begin the next.
      for (size_t At = Output.find("\n  ARI\n"); At != std::string::npos;
           At = Output.find("\n  ARI\n", At + 1)) {
        ++Aris;
      }
      EXPECT_EQ(Aris, C.AriCount);
    }
  }
}

} // namespace
