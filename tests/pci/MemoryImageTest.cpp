// mm, dmem and memmap on the shell image: writes land in the emulated window they name and
// nowhere else (through the root bridge, else CPU I/O, else the port hooks), the PCI Express form
// reaches the extended space, dmem shows the bytes the platform placed, memmap's totals are the
// sum of its map.
#include "platform/pci/PciServices.h"
#include "tests/pci/PciFixture.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

namespace {

using bcfgtest::CommandOutput;
using bcfgtest::ExpectContains;

// The whole table runs as one script in one shell session, so a value written by one row is still
// there when a later row reads it back. Results are looked up afterwards by the exact command
// text, which is why a line should not appear twice in the table.
TEST(MmCommand, WritesLandInTheirWindowOnly) {
  struct Case {
    std::string Line, Output;
  };
  // Reads must stay after the write they check. Values are little-endian: A1B2C3D4 at C0000010
  // puts D4 first, so the byte at C0000012 is B2, and BEEF at port C004 leaves BE at C005. Without
  // -w the access is one byte wide. The PCI form spends two digits on the register and the PCI
  // Express form three, so 00200100 with -pcie is device 2, register 100, while 00200000 with -pci
  // is device 20 hex.
  const std::vector<Case> Cases = {
      // MMIO through the root bridge's window, with the neighbours untouched.
      {"mm C0000010 A1B2C3D4 -w 4 -mmio", ""},
      {"mm C0000010 -w 4 -mmio", "0xA1B2C3D4\n"},
      {"mm C000000C -w 4 -mmio", "0x00000000\n"},
      {"mm C0000014 -w 4 -mmio", "0x00000000\n"},
      {"mm C0000012 -w 1 -mmio", "0xB2\n"},
      // The platform window behind no bridge: CPU I/O serves it.
      {"mm FED00008 1234 -w 2 -mmio", ""},
      {"mm FED00008 -w 2 -mmio", "0x1234\n"},
      {"mm C0000008 -w 2 -mmio", "0x0000\n"},
      // Ports: the bridge's window, then a port no bridge decodes (CPU I/O: a floating bus).
      {"mm C004 BEEF -w 2 -io", ""},
      {"mm C004 -w 2 -io", "0xBEEF\n"},
      {"mm C005 -io", "0xBE\n"},
      {"mm C006 -w 2 -io", "0x0000\n"},
      {"mm 84 -io", "0xFF\n"},
      // An 8-byte port access no protocol serves reads 0.
      {"mm C000 -w 8 -io", "0x0000000000000000\n"},
      // System memory: the memory window at its fixed address.
      {"mm 20000004 AB -mem", ""},
      {"mm 20000004", "0xAB\n"},
      {"mm 20000000 -w 0x8", ""}, // checked below
      // Configuration space: the PCI form, and the PCI Express form up to register 0x100.
      {"mm 00020000 -pci -w 2", "0x7A7A\n"},
      {"mm 00200100 -pcie -w 4", "0x14020001\n"},
      {"mm 00200164 -pcie -w 4", "0x12345678\n"},
      {"mm 0020010C 00462031 -pcie -w 4", ""},
      {"mm 0020010C -pcie -w 4", "0x00462031\n"},
      {"mm 00200000 -pci -w 4", "0xFFFFFFFF\n"}, // device 0x20: refused by the bridge
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    std::string Script;
    for (const Case &C : Cases) {
      Script += C.Line + "\n";
    }
    // Both dumps come after the last write, so they show the end state of the memory window and of
    // device 2, function 0.
    Script += "dmem 20000000 10\npci 0 2 0\n";
    pcitest::Run R = pcitest::RunScript(Shell, pcitest::Fixture("machine.txt"), Script);
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Line);
      std::string Output = CommandOutput(R.Transcript, C.Line);
      if (C.Line == "mm 20000000 -w 0x8") {
        // The first eight bytes of the window, the written one among them.
        uint64_t Want = 0;
        for (int I = 0; I < 8; ++I) {
          Want |= uint64_t(I == 4 ? 0xAB : platform::PciMemoryWindowByte(I)) << (8 * I);
        }
        char Text[32];
        std::snprintf(Text, sizeof(Text), "0x%016llX\n", (unsigned long long)Want);
        EXPECT_EQ(Output, Text);
      } else if (C.Line == "mm 00200000 -pci -w 4") {
        // This row is compared with the refusal text, not with its Output. Device numbers end at
        // 1F hex, so 20 names no device, and the message shows the address padded to sixteen
        // digits.
        EXPECT_EQ(Output, "mm: Unable to read at 0000000000200000.\n");
      } else {
        EXPECT_EQ(Output, C.Output);
      }
    }
    // The MMIO and port writes left the memory window as the platform filled it, but for the one
    // byte written there; the configuration write reached the function's extended space only.
    std::vector<uint8_t> Window =
        pcitest::DumpBytes(CommandOutput(R.Transcript, "dmem 20000000 10"), 0x20000000, 16);
    ASSERT_EQ(Window.size(), 16u);
    for (size_t I = 0; I < 16; ++I) {
      EXPECT_EQ(Window[I], I == 4 ? 0xAB : platform::PciMemoryWindowByte(I)) << I;
    }
    std::string Dump = CommandOutput(R.Transcript, "pci 0 2 0");
    EXPECT_EQ(pcitest::DumpBytes(Dump, 0x10C, 4), (std::vector<uint8_t>{0x31, 0x20, 0x46, 0x00}));
    // Offset 0C is where the write above would land if the register number were cut to eight bits
    // (10C becomes 0C), so these header bytes must be unchanged. The 80 at 0E is the
    // multi-function bit of the header type.
    EXPECT_EQ(pcitest::DumpBytes(Dump, 0x0C, 4), (std::vector<uint8_t>{0, 0, 0x80, 0}));
  }
}

// The order of the first two commands matters: writing 0A to port 70 selects the clock register
// whose content the read of port 71 then returns.
TEST(MmCommand, WithoutAnyProtocolPortsGoThroughTheInstructionTrap) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    // No root bridge and no CPU I/O: the port instructions themselves reach the CMOS clock.
    pcitest::Run R = pcitest::RunScript(Shell, "", "mm 70 0A -io\nmm 71 -io\nmm 78 -w 8 -io\n");
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    EXPECT_EQ(CommandOutput(R.Transcript, "mm 70 0A -io"), "");
    EXPECT_EQ(CommandOutput(R.Transcript, "mm 71 -io"), "0x26\n"); // status register A
    // An 8-byte port access has no instruction: it reads 0.
    EXPECT_EQ(CommandOutput(R.Transcript, "mm 78 -w 8 -io"), "0x0000000000000000\n");
  }
}

// The refusals run from a script. The walk needs typed answers, so it gets a process of its own,
// whose memory window the first run has not touched.
TEST(MmCommand, RefusesBadArgumentsAndWalksInteractively) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    pcitest::Run R = pcitest::RunScript(
        Shell, pcitest::Fixture("machine.txt"),
        "mm\nmm 0 1 2\nmm 0 -w\nmm 20000000 -w 3\nmm 20000000 -w 16\nmm 20000000 -w 10\n"
        "mm 20001001 -w 2\nmm 20000000 -mem -io\nmm zz\nmm 20000000 100\n"
        "mm 100000000 -pci\nmm 0 -pcie -n\necho %lasterror%\n");
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    // 20001001 is odd and so not aligned for width 2, and 100 hex does not fit the default width
    // of one byte. Both -w 16 and -w 10 are refused, so neither spelling of sixteen passes as a
    // width. The last row is an accepted command: it reads the low byte of vendor ID 7A7A from bus
    // 0, device 0, function 0.
    const std::vector<std::pair<std::string, std::string>> Refusals = {
        {"mm", "mm: Too few arguments.\n"},
        {"mm 0 1 2", "mm: Too many arguments.\n"},
        {"mm 0 -w", "mm: Missing argument for flag - '-w'\n"},
        {"mm 20000000 -w 3", "mm: Bad value - '3' for flag - '-w'\n"},
        {"mm 20000000 -w 16", "mm: Bad value - '16' for flag - '-w'\n"},
        {"mm 20000000 -w 10", "mm: Bad value - '10' for flag - '-w'\n"},
        {"mm 20001001 -w 2", "mm: Address parameter 0000000020001001 is not aligned.\n"},
        {"mm 20000000 -mem -io", "mm: Too many arguments.\n"},
        {"mm zz", "mm: Invalid argument - 'zz'\n"},
        {"mm 20000000 100", "mm: Invalid argument - '100'\n"},
        {"mm 100000000 -pci",
         "mm: Address parameter 0000000100000000 is not a valid PCI/PCIE address.\n"},
        {"mm 0 -pcie -n", "0x7A\n"},
    };
    for (const auto &[Line, Output] : Refusals) {
      EXPECT_EQ(CommandOutput(R.Transcript, Line), Output) << Line;
    }

    // Outside a script: each item is shown and read afresh; Enter walks on, a value too wide for
    // the item is refused and the same address shown again, q ends.
    harness::ScratchDir Scratch;
    // Backslash and n go into the file as two characters inside the quotes. The four strings are
    // the four answers: a bare Enter, 5A, 1FF and q.
    harness::WriteFile(Scratch / "keys", "\"\\n\" \"5A\\n\" \"1FF\\n\" \"q\\n\"\n");
    auto Walk = harness::RunProcess({harness::RunnerPath(), "--clock", "virtual", "--keys",
                                     Scratch / "keys", "--screen", Scratch / "screen.txt", "--vars",
                                     Scratch.Path(), "--pci", pcitest::Fixture("machine.txt"),
                                     Shell, "-nostartup", "-noversion", "-exit", "mm", "20000000"},
                                    "", 60);
    ASSERT_EQ(Walk.Exit, 0) << Walk.Out << Walk.Err;
    char Expected[512];
    // Enter leaves the byte at offset 0 and moves on, 5A answers offset 1, and 1FF exceeds FF, so
    // offset 2 is shown again with the same byte. That makes three addresses but four prompts.
    std::snprintf(Expected, sizeof(Expected),
                  "MEM  0x0000000020000000 : 0x%02X > \n"
                  "MEM  0x0000000020000001 : 0x%02X > 5A\n"
                  "MEM  0x0000000020000002 : 0x%02X > 1FF\n"
                  "mm: Input had incorrect format\n"
                  "MEM  0x0000000020000002 : 0x%02X > q\n",
                  platform::PciMemoryWindowByte(0), platform::PciMemoryWindowByte(1),
                  platform::PciMemoryWindowByte(2), platform::PciMemoryWindowByte(2));
    // The line editor ends each answer with its own line break; the walk adds one.
    std::string Screen;
    for (const std::string &L : pcitest::Lines(Walk.Out)) {
      std::string Line = L;
      Line.erase(std::remove(Line.begin(), Line.end(), '\r'), Line.end());
      if (!Line.empty()) {
        Screen += Line + "\n";
      }
    }
    ExpectContains(Screen, Expected);
  }
}

TEST(DmemCommand, ShowsTheWindowAndTheSystemTable) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    pcitest::Run R = pcitest::RunScript(
        Shell, pcitest::Fixture("machine.txt"),
        "dmem 20000100 100\ndmem 20000000\ndmem C0000000 10 -mmio\ndmem\nmem\ndmem -verbose\n"
        "dmem zz yy\ndmem 1 2 3\n");
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    std::string Window = CommandOutput(R.Transcript, "dmem 20000100 100");
    EXPECT_EQ(Window.rfind("Memory Address 0000000020000100 100 Bytes\n", 0), 0u) << Window;
    // The cap of 1000 hex is far above the expected 100, so a dump that runs on too long shows up
    // in the size check instead of being cut to fit.
    std::vector<uint8_t> Bytes = pcitest::DumpBytes(Window, 0x20000100, 0x1000);
    ASSERT_EQ(Bytes.size(), 0x100u);
    for (size_t I = 0; I < Bytes.size(); ++I) {
      EXPECT_EQ(Bytes[I], platform::PciMemoryWindowByte(0x100 + I)) << I;
    }
    EXPECT_EQ(
        pcitest::DumpBytes(CommandOutput(R.Transcript, "dmem 20000000"), 0x20000000, 0x1000).size(),
        0x200u);
    EXPECT_EQ(CommandOutput(R.Transcript, "dmem C0000000 10 -mmio"),
              "Memory Mapped IO Address 00000000C0000000 10 Bytes\n"
              "  C0000000: 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00  *................*\n");

    std::string System = CommandOutput(R.Transcript, "dmem");
    // 78 hex is 120 bytes: seven full rows of sixteen and one of eight.
    EXPECT_EQ(pcitest::DumpRows(System).size(), 8u); // 0x78 bytes
    ExpectContains(System, "\nValid EFI Header at Address ");
    ExpectContains(System, "System: Table Structure size 00000078 revision ");
    // A table that is not installed is printed with an address of sixteen zeros, as the SAL line
    // below shows, so these two must not appear that way.
    EXPECT_EQ(System.find("ACPI 2.0 Table                0000000000000000"), std::string::npos);
    EXPECT_EQ(System.find("SMBIOS Table                  0000000000000000"), std::string::npos);
    ExpectContains(System, "SAL System Table              0000000000000000\n");
    EXPECT_EQ(CommandOutput(R.Transcript, "mem"), System);
    std::string Verbose = CommandOutput(R.Transcript, "dmem -verbose");
    ExpectContains(Verbose, "\nRtPropertiesTable: Table address not found.\n");
    ExpectContains(Verbose, "\nImageExecutionTable: Table address not found.\n");
    ExpectContains(Verbose, "Profile GUIDs:\n    EFI_CONFORMANCE_PROFILES_UEFI_SPEC_GUID    "
                            "523C91AF-A195-4382-818D-295FE4006465\n");
    EXPECT_EQ(CommandOutput(R.Transcript, "dmem zz yy"),
              "dmem: Invalid argument - 'zz'\ndmem: Invalid argument - 'yy'\n");
    EXPECT_EQ(CommandOutput(R.Transcript, "dmem 1 2 3"), "dmem: Too many arguments.\n");
  }
}

// The driver is loaded in the same form as the shell. Its tables take the place of the not-found
// messages that verbose prints without it.
TEST(DmemCommand, VerboseDecodesTheTablesADriverPublished) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    pcitest::Run R = pcitest::RunScript(Shell, "", "dmem -verbose\n",
                                        {"--driver", harness::SameForm(Shell, "configtables")});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    std::string Output = CommandOutput(R.Transcript, "dmem -verbose");
    EXPECT_EQ(Output.find("RT Properties Table           0000000000000000"), std::string::npos);
    EXPECT_EQ(Output.find("Image Execution Info Table    0000000000000000"), std::string::npos);
    EXPECT_EQ(Output.find("Conformance Profile Table     0000000000000000"), std::string::npos);
    ExpectContains(Output, "\nRT Properties Table\n"
                           "----------------------------------------\n"
                           "Version           0x1\n"
                           "Runtime Services Supported:\n"
                           "  GET_TIME                         1\n"
                           "  GET_WAKEUP_TIME                  0\n");
    // The pairs here and below put a 1 next to a 0, so a flag taken from the neighbouring bit
    // would show.
    ExpectContains(Output, "  SET_VARIABLE                     1\n"
                           "  SET_VIRTUAL_ADDRESS_MAP          0\n");
    ExpectContains(Output, "  RESET_SYSTEM                     1\n"
                           "  UPDATE_CAPSULE                   0\n");
    ExpectContains(Output, "\nImage Execution Table\n"
                           "----------------------------------------\n"
                           "          loader.efi: AUTH_SIG_PASSED\n"
                           "           plain.efi: invalid action\n");
    ExpectContains(Output, "Profile GUIDs:\n"
                           "    EBBR_2.1    CCE33C35-74AC-4087-BCE7-8B29B02EEB27\n"
                           "    Unknown_Profile    11111111-2222-3333-4444-555555555555\n");
  }
}

// Reads a count with thousands separators, so "1,234" gives 1234. stoull skips leading blanks and
// stops at the first character that is not a digit; text without a number makes it throw.
uint64_t Number(std::string Text) {
  Text.erase(std::remove(Text.begin(), Text.end(), ','), Text.end());
  return std::stoull(Text);
}

// The map rows are added up independently and serve as the reference for the per-type summary, the
// total line and the standard-format records. This relies on the page totals staying the same
// between the two memmap commands of the script.
TEST(MemMapCommand, TotalsAreTheSumOfTheMap) {
  // Keys are the type names as memmap prints them, and the value says whether that type's pages
  // count towards Total Memory. The two numeric keys are types without a name. A type missing from
  // this table fails the test when its row is read.
  const std::map<std::string, bool> InTotal = {
      {"Reserved", false},  {"LoaderCode", true}, {"LoaderData", true}, {"BS_Code", true},
      {"BS_Data", true},    {"RT_Code", true},    {"RT_Data", true},    {"Available", true},
      {"Unusable", false},  {"ACPI_Recl", true},  {"ACPI_NVS", true},   {"MMIO", false},
      {"MMIO_Port", false}, {"PalCode", true},    {"Persistent", true}, {"Unaccepted", true},
      {"70000000", true},   {"80000001", true}};
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    pcitest::Run R = pcitest::RunScript(Shell, "", "memmap\nmemmap -sfo\nmemmap x\n",
                                        {"--driver", harness::SameForm(Shell, "oemmemory")});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    std::map<std::string, uint64_t> Pages;
    uint64_t Total = 0, Descriptors = 0, Others = 0;
    std::vector<std::string> Rows = pcitest::Lines(CommandOutput(R.Transcript, "memmap"));
    ASSERT_FALSE(Rows.empty());
    EXPECT_EQ(Rows[0], "Type       Start            End              # Pages          Attributes");
    size_t Line = 1;
    for (; Line < Rows.size() && Rows[Line] != " "; ++Line) {
      std::istringstream In(Rows[Line]);
      std::string Type, Range, Count, Attributes;
      In >> Type >> Range >> Count >> Attributes;
      ASSERT_TRUE(InTotal.count(Type)) << Rows[Line];
      // Range is sixteen hex digits, one separator and sixteen more digits, so the end address
      // begins at index 17.
      uint64_t Start = std::stoull(Range.substr(0, 16), nullptr, 16);
      uint64_t End = std::stoull(Range.substr(17), nullptr, 16);
      uint64_t N = std::stoull(Count, nullptr, 16);
      // The end address is inclusive: two pages from 1000 hex end at 2FFF.
      EXPECT_EQ(End, Start + N * 4096 - 1) << Rows[Line];
      Pages[Type] += N;
      Total += InTotal.at(Type) ? N : 0;
      ++Descriptors;
      Others += std::isdigit(static_cast<unsigned char>(Type[0])) ? 1 : 0;
    }
    // These counts hold with the oemmemory driver loaded. A type that did not appear in the map
    // would read as 0 here and fail.
    EXPECT_EQ(Pages["80000001"], 7u);
    EXPECT_EQ(Pages["70000000"], 2u);
    std::map<std::string, std::pair<uint64_t, uint64_t>> Summary;
    std::string TotalLine;
    for (++Line; Line < Rows.size(); ++Line) {
      const std::string &S = Rows[Line];
      size_t Colon = S.find(':');
      size_t Open = S.find('(');
      // Tested first because this line has a colon and a parenthesis too and would otherwise be
      // stored as a type.
      if (S.rfind("Total Memory:", 0) == 0) {
        TotalLine = S;
      } else if (Colon != std::string::npos && Open != std::string::npos) {
        // The name starts after a two-character indent and ends at a blank or colon. A row "
        // BS_Code : 1,234 Pages (5,054,464 Bytes)" is stored as BS_Code with 1234 and 5054464.
        std::string Name = S.substr(2, S.find_first_of(" :", 2) - 2);
        Summary[Name] = {Number(S.substr(Colon + 1, S.find(" Pages") - Colon - 1)),
                         Number(S.substr(Open + 1, S.find(" Bytes") - Open - 1))};
      }
    }
    // Walking the table instead of the map rows also covers types without a descriptor: Pages
    // yields 0 for them, and the summary must still have a line showing 0.
    for (const auto &[Type, Counted] : InTotal) {
      if (Type == "Unusable") {
        EXPECT_EQ(Summary.count(Type), 0u); // no line of its own
        continue;
      }
      SCOPED_TRACE(Type);
      ASSERT_TRUE(Summary.count(Type));
      EXPECT_EQ(Summary[Type].first, Pages[Type]);
      EXPECT_EQ(Summary[Type].second, Pages[Type] * 4096);
    }
    char Want[128];
    // The shift by 20 gives whole megabytes, rounded down: 300 pages are 1,228,800 bytes and print
    // as 1 MB. The exact byte count is compared next.
    std::snprintf(Want, sizeof(Want), "%llu MB (", (unsigned long long)(Total * 4096 >> 20));
    ExpectContains(TotalLine, Want);
    EXPECT_EQ(Number(TotalLine.substr(TotalLine.find('(') + 1,
                                      TotalLine.find(" Bytes") - TotalLine.find('(') - 1)),
              Total * 4096);

    // The standard-format form: one record per named descriptor, the summary's byte counts.
    std::vector<std::string> Sfo = pcitest::Lines(CommandOutput(R.Transcript, "memmap -sfo"));
    ASSERT_FALSE(Sfo.empty());
    EXPECT_EQ(Sfo[0], "ShellCommand,\"memmap\"");
    size_t Records = 0;
    std::string SummaryRecord;
    for (const std::string &S : Sfo) {
      // The comma and quote right after the name keep the MemoryMapSummary line from being counted
      // as a record.
      Records += S.rfind("MemoryMap,\"", 0) == 0 ? 1 : 0;
      if (S.rfind("MemoryMapSummary,", 0) == 0) {
        SummaryRecord = S;
      }
    }
    EXPECT_EQ(Records, Descriptors - Others); // the other types have no record
    char Head[160];
    // The second field is the reserved bytes, which the total leaves out. The text ends in a comma
    // because just the start of the record is compared.
    std::snprintf(Head, sizeof(Head), "MemoryMapSummary,\"%llu\",\"%llu\",",
                  (unsigned long long)(Total * 4096),
                  (unsigned long long)(Pages["Reserved"] * 4096));
    EXPECT_EQ(SummaryRecord.rfind(Head, 0), 0u) << SummaryRecord;
    EXPECT_EQ(CommandOutput(R.Transcript, "memmap x"), "memmap: Too many arguments.\n");
  }
}

} // namespace
