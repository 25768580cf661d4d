// smbiosview on the shell image over tables from smbiosfixtures.py: what it decodes is compared
// with what dmidecode decodes from the same dump (handles, types, lengths, strings, sizes,
// speeds, the processor family, the memory device, the event log's descriptors), the event log
// records it reads, and its options, as a user types them.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// The tests that compare with this program assert that it exists before they run it, so a machine
// without it reports the missing package and not a parsing failure.
const char kDmidecode[] = "/usr/sbin/dmidecode";

// Drops each CR wherever it stands, so "a\r\nb" becomes "a\nb" and the expected texts and
// line-based patterns below can use LF alone.
std::string WithLf(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    if (C != '\r') {
      Out += C;
    }
  }
  return Out;
}

// Strips only spaces and tabs. A text of nothing else has no first character to keep and gives "",
// which is why First is tested before the length is worked out.
std::string Trim(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t");
  size_t Last = Text.find_last_not_of(" \t");
  return First == std::string::npos ? "" : Text.substr(First, Last - First + 1);
}

// The fixture dumps, made once per test in a scratch folder.
struct Fixtures {
  // The folder is a member, so it is ready before the constructor body uses its path and lasts as
  // long as the test's Fixtures object.
  harness::ScratchDir Dir;
  Fixtures() {
    // A constructor cannot use the ASSERT macros, which return from the function. A failed
    // generator is therefore recorded and the test goes on without its dumps.
    harness::ProcessResult R = harness::RunProcess(
        {"/usr/bin/python3", FW_SOURCE_DIR "/tests/smbiosview/smbiosfixtures.py", Dir.Path()});
    EXPECT_EQ(R.Exit, 0) << R.Err;
  }
  std::string Dump(const std::string &Name) const { return Dir / (Name + ".bin"); }
};

struct Session {
  // Stays -1 until RunShell stores the runner's exit code.
  int Exit = -1;
  std::string Out; // from the first command on, CR LF made LF
};

// Runs the shell lines Script (after "fs0:") in Shell with the SMBIOS tables of Dump.
Session RunShell(const std::string &Shell, const std::string &Dump, const std::string &Script) {
  harness::ScratchDir Volume;
  harness::ScratchDir Scratch;
  // The caller ends each line of Script with CR LF, since only the first line is supplied here.
  harness::WriteFile(Volume / "t.nsh", "fs0:\r\n" + Script);
  harness::WriteFile(Scratch / "keys", "");
  ::setenv("FWRUN_SMBIOS_DUMP", Dump.c_str(), 1);
  // The dump's path reaches the runner through the environment, not as an argument. It is set just
  // before this call and removed just after, so later child processes of the test do not inherit
  // it.
  harness::ProcessResult R = harness::RunProcess(
      {harness::RunnerPath(), "--clock", "virtual", "--keys", Scratch / "keys", "--screen",
       Scratch / "screen.txt", "--fs", Volume.Path(), "--vars", Scratch.Path(), Shell, "-nostartup",
       "-noversion", "-exit", "fs0:\\t.nsh"},
      "", 120);
  ::unsetenv("FWRUN_SMBIOS_DUMP");
  Session S;
  S.Exit = R.Exit;
  std::string Out = WithLf(R.Out);
  size_t Start = Out.find("FS0:\\> ");
  // Text before the first prompt is cut off. When no prompt appears, as when the runner stops
  // before the shell starts, all output is kept and the error text added, so that a test can look
  // for the runner's message.
  S.Out = Start == std::string::npos ? Out + R.Err : Out.substr(Start);
  return S;
}

// One decoded structure: its type, handle, length and lines.
struct Block {
  // Both numbers start at -1, which means that no header or length line has been read yet.
  int Type = -1;
  int Length = -1;
  std::vector<std::string> Lines;
  // The text after "Key:" on the first line that starts with it; "\x01" when there is none.
  std::string Value(const std::string &Key) const {
    // The colon is part of the comparison, so the key "Speed" does not match "Speed Grade: 1", and
    // the indentation is trimmed first. For the key "Size", the line "  Size: 16 GB" gives "16
    // GB". When several lines have the same key, the first one wins.
    for (const std::string &Line : Lines) {
      std::string T = Trim(Line);
      if (T.compare(0, Key.size() + 1, Key + ":") == 0) {
        return Trim(T.substr(Key.size() + 1));
      }
    }
    // An empty value is a valid result, so a missing key needs a mark of its own that differs from
    // "".
    return "\x01";
  }
};

// Structures are keyed by handle; the end-of-table structure, to which the platform gives a
// handle of its own, by -1.
int BlockKey(int Type, int Handle) {
  // Both parsers build their keys here, so the two end-of-table structures meet under -1 even when
  // their handles differ. The key is not a type: a structure of type 17 with handle 0x11 is found
  // under 17 only because its handle has that value.
  return Type == 127 ? -1 : Handle;
}

// Reads the output line by line: a header line opens a block, and the lines after it belong to
// that block until the next header. Lines before the first header are dropped because Current is
// still null.
std::map<int, Block> DmidecodeBlocks(const std::string &Dump) {
  harness::ProcessResult R = harness::RunProcess({kDmidecode, "--from-dump", Dump});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  std::map<int, Block> Blocks;
  // Matches a line such as "Handle 0x0011, DMI type 17, 92 bytes". The handle is captured without
  // its prefix and read in base 16, while type and length are decimal.
  std::regex Head("^Handle 0x([0-9A-F]{4}), DMI type ([0-9]+), ([0-9]+) bytes$");
  Block *Current = nullptr;
  size_t At = 0;
  while (At < R.Out.size()) {
    size_t End = R.Out.find('\n', At);
    // The last line may lack a line feed. It then runs to the end of the text, and At is set to
    // the size so that the loop ends.
    std::string Line = R.Out.substr(At, End == std::string::npos ? std::string::npos : End - At);
    At = End == std::string::npos ? R.Out.size() : End + 1;
    std::smatch M;
    if (std::regex_match(Line, M, Head)) {
      // The pointer stays valid while later headers add entries, because std::map does not move
      // its elements. A handle seen again would continue the block it already has.
      Current = &Blocks[BlockKey(std::stoi(M[2]), std::stoi(M[1], nullptr, 16))];
      Current->Type = std::stoi(M[2]);
      Current->Length = std::stoi(M[3]);
    } else if (Current != nullptr) {
      Current->Lines.push_back(Line);
    }
  }
  return Blocks;
}

// The structures of the first table smbiosview dumped in Out.
std::map<int, Block> SmbiosViewBlocks(const std::string &Out) {
  std::map<int, Block> Blocks;
  // The text is cut at the heading of the second table. That table repeats the same structures, so
  // without the cut its lines would be added to blocks already filled under the same handles. If
  // the heading is absent, the position is npos and the whole text is used.
  size_t Second = Out.find("SMBIOS 3.0 (64-bit) Entry Point Structure:");
  std::string First = Out.substr(0, Second);
  // Unlike the dmidecode header, this one puts the type first, gives the handle without padding,
  // as in "Type=17, Handle=0x11", and carries no length.
  std::regex Head("^Type=([0-9]+), Handle=0x([0-9A-F]+)$");
  Block *Current = nullptr;
  size_t At = 0;
  while (At < First.size()) {
    size_t End = First.find('\n', At);
    std::string Line = First.substr(At, End == std::string::npos ? std::string::npos : End - At);
    At = End == std::string::npos ? First.size() : End + 1;
    std::smatch M;
    if (std::regex_match(Line, M, Head)) {
      Current = &Blocks[BlockKey(std::stoi(M[1]), std::stoi(M[2], nullptr, 16))];
      Current->Type = std::stoi(M[1]);
    } else if (Current != nullptr) {
      // Only the first "Length: " line of a block counts, so a later field that prints the same
      // label cannot replace the structure's own length. The number starts after the eight
      // characters of the label.
      if (Line.rfind("Length: ", 0) == 0 && Current->Length < 0) {
        Current->Length = std::stoi(Line.substr(8));
      }
      Current->Lines.push_back(Line);
    }
  }
  return Blocks;
}

// The first number in Text (0x-prefixed is hexadecimal).
long long NumberIn(const std::string &Text) {
  std::smatch M;
  // The hexadecimal form must come first: alternatives are tried from left to right, and the
  // decimal one would take just the "0" of "0x11".
  std::regex Number("(0x[0-9A-Fa-f]+|[0-9]+)");
  if (!std::regex_search(Text, M, Number)) {
    return -1;
  }
  // Base 0 lets the prefix choose the base, so "0x11" gives 17 and "3200 MT/s" gives 3200. It also
  // means that a plain leading zero is read as octal, so "010" gives 8.
  return std::stoll(M[1], nullptr, 0);
}

// Brings a size as dmidecode prints it to megabytes: "16 GB" gives 16384 and "2048 kB" gives 2.
// The division drops a remainder, so less than 1024 kB gives 0. A text with neither unit is taken
// to be in megabytes already.
long long Megabytes(const std::string &Text) {
  long long N = NumberIn(Text);
  if (Text.find(" GB") != std::string::npos) {
    return N * 1024;
  }
  return Text.find(" kB") != std::string::npos ? N / 1024 : N;
}

std::string Lower(std::string Text) {
  for (char &C : Text) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    C = char(std::tolower(static_cast<unsigned char>(C)));
  }
  return Text;
}

// Text kinds compare the full value, while the number kinds compare only the first number found
// and ignore the units around it. Megabytes and Millivolts convert the dmidecode side alone, as
// smbiosview is expected to print in those units.
enum class Compare { Text, TextNoCase, Number, Megabytes, Millivolts };

// Pairs the labels the two programs give to one field of a structure type. The labels are written
// without the colon, which Block::Value adds, and must match in case even where the values are
// compared without it.
struct FieldRow {
  int Type;
  const char *Dmidecode;
  const char *SmbiosView;
  Compare How;
};

// Rows are chosen by structure type, so a row applies to each structure of that type in the dump.
// A type with no row still has its type number and length compared. A mistyped dmidecode label
// makes its row pass unnoticed, since a field dmidecode does not show is skipped, while a mistyped
// smbiosview label fails.
const FieldRow kFields[] = {
    {0, "Vendor", "Vendor", Compare::Text},
    {0, "Version", "BIOS Version", Compare::Text},
    {0, "Release Date", "BIOS Release Date", Compare::Text},
    {1, "Manufacturer", "Manufacturer", Compare::Text},
    {1, "Product Name", "ProductName", Compare::Text},
    {1, "Serial Number", "SerialNumber", Compare::Text},
    {1, "SKU Number", "SKUNumber", Compare::Text},
    {1, "Family", "Family", Compare::Text},
    {1, "Wake-up Type", "System Wakeup Type", Compare::Text},
    {2, "Product Name", "ProductName", Compare::Text},
    {2, "Asset Tag", "AssetTag", Compare::Text},
    {2, "Location In Chassis", "LocationInChassis", Compare::Text},
    {2, "Chassis Handle", "ChassisHandle", Compare::Number},
    {2, "Type", "Base Board Board Type", Compare::Text},
    {3, "Serial Number", "SerialNumber", Compare::Text},
    {3, "SKU Number", "SKUNumber", Compare::Text},
    {3, "Height", "Height", Compare::Number},
    {4, "Socket Designation", "Socket Designation", Compare::Text},
    {4, "Family", "Processor Family 2", Compare::Text},
    {4, "Manufacturer", "Processor Manufacturer", Compare::Text},
    {4, "Version", "Processor Version", Compare::Text},
    {4, "External Clock", "External Clock", Compare::Number},
    {4, "Max Speed", "Max Speed", Compare::Number},
    {4, "Current Speed", "Current Speed", Compare::Number},
    {4, "Upgrade", "Processor Upgrade", Compare::Text},
    {4, "L1 Cache Handle", "L1 Cache Handle", Compare::Number},
    {4, "Core Count", "Core Count", Compare::Number},
    {4, "Core Enabled", "Core Enabled", Compare::Number},
    {4, "Thread Count", "Thread Count", Compare::Number},
    {4, "Part Number", "Part Number", Compare::Text},
    {6, "Socket Designation", "SocketDesignation", Compare::Text},
    {7, "Socket Designation", "SocketDesignation", Compare::Text},
    {8, "Internal Reference Designator", "InternalReferenceDesignator", Compare::Text},
    {9, "Designation", "SlotDesignation", Compare::Text},
    {15, "Area Length", "LogAreaLength", Compare::Number},
    {15, "Header Start Offset", "LogHeaderStartOffset", Compare::Number},
    {15, "Data Start Offset", "LogDataStartOffset", Compare::Number},
    {15, "Change Token", "LogChangeToken", Compare::Number},
    {15, "Supported Log Type Descriptors", "NumberOfSupportedLogTypeDescriptors", Compare::Number},
    {16, "Number Of Devices", "NumberOfMemoryDevices", Compare::Number},
    {17, "Array Handle", "Physical Memory Array Handle", Compare::Number},
    {17, "Total Width", "Total Width", Compare::Number},
    {17, "Data Width", "Data Width", Compare::Number},
    {17, "Size", "Size", Compare::Megabytes},
    {17, "Form Factor", "Form Factor", Compare::Text},
    {17, "Locator", "Device Locator", Compare::Text},
    {17, "Bank Locator", "Bank Locator", Compare::Text},
    {17, "Type", "Memory Type", Compare::Text},
    {17, "Speed", "Speed", Compare::Number},
    {17, "Manufacturer", "Manufacturer", Compare::Text},
    {17, "Serial Number", "Serial Number", Compare::Text},
    {17, "Asset Tag", "Asset Tag", Compare::Text},
    {17, "Part Number", "Part Number", Compare::Text},
    {17, "Configured Memory Speed", "Configured Memory Speed", Compare::Number},
    {17, "Minimum Voltage", "Minimum voltage", Compare::Millivolts},
    {17, "Configured Voltage", "Configured voltage", Compare::Millivolts},
    {17, "Firmware Version", "Firmware Version", Compare::Text},
    {17, "Module Product ID", "Module Product ID", Compare::Number},
    {19, "Starting Address", "ExtendedStartingAddress", Compare::Number},
    {21, "Buttons", "NumberOfButtons", Compare::Number},
    {22, "Location", "Location", Compare::Text},
    {22, "Name", "DeviceName", Compare::Text},
    {22, "Design Voltage", "DesignVoltage", Compare::Number},
    {22, "SBDS Version", "SBDSVersionNumber", Compare::Text},
    {22, "SBDS Chemistry", "SBDSDeviceChemistry", Compare::Text},
    {23, "Boot Option On Limit", "Boot Option on Limit", Compare::TextNoCase},
    {26, "Description", "Description", Compare::Text},
    {27, "Temperature Probe Handle", "TemperatureProbeHandle", Compare::Number},
    {27, "Nominal Speed", "NominalSpeed", Compare::Number},
    {28, "Description", "Description", Compare::Text},
    {29, "Description", "Description", Compare::Text},
    {30, "Manufacturer Name", "ManufacturerName", Compare::Text},
    {32, "Status", "System Boot Status", Compare::Text},
    {34, "Description", "Description", Compare::Text},
    {34, "Address", "Address", Compare::Number},
    {35, "Description", "Description", Compare::Text},
    {35, "Component Handle", "ComponentHandle", Compare::Number},
    {35, "Threshold Handle", "ThresholdHandle", Compare::Number},
    {36, "Lower Non-critical Threshold", "LowerThresholdNonCritical", Compare::Number},
    {36, "Upper Non-recoverable Threshold", "UpperThresholdNonRecoverable", Compare::Number},
    {37, "Maximal Load", "MaximumChannelLoad", Compare::Number},
    {37, "Devices", "MemoryDeviceCount", Compare::Number},
    {39, "Power Unit Group", "PowerUnitGroup", Compare::Number},
    {39, "Location", "Location", Compare::Text},
    {39, "Name", "DeviceName", Compare::Text},
    {39, "Manufacturer", "Manufacturer", Compare::Text},
    {39, "Model Part Number", "ModelPartNumber", Compare::Text},
    {39, "Revision", "RevisionLevel", Compare::Text},
    {39, "Max Power Capacity", "MaxPowerCapacity", Compare::Number},
    {41, "Reference Designation", "Reference Designation", Compare::Text},
    {41, "Type Instance", "Device Type Instance", Compare::Number},
    {43, "Description", "Description", Compare::Text},
    {45, "Firmware Component Name", "FirmwareComponentName", Compare::Text},
    {45, "Firmware Version", "FirmwareVersion", Compare::Text},
    {45, "Firmware ID", "FirmwareId", Compare::Text},
    {45, "Release Date", "ReleaseDate", Compare::Text},
    {45, "Manufacturer", "Manufacturer", Compare::Text},
    {45, "Lowest Supported Firmware Version", "LowestSupportedVersion", Compare::Text},
};

void ExpectSameField(const FieldRow &Row, int Handle, const Block &Dmi, const Block &View) {
  std::string A = Dmi.Value(Row.Dmidecode);
  std::string B = View.Value(Row.SmbiosView);
  if (A == "\x01") {
    return; // a field this table's version or dmidecode does not show
  }
  // This assertion leaves only this function, so the caller goes on with the next row after a
  // missing field.
  ASSERT_NE(B, "\x01") << "handle " << Handle << " has no " << Row.SmbiosView;
  std::string Where = "handle " + std::to_string(Handle) + " " + Row.Dmidecode;
  switch (Row.How) {
  case Compare::Text:
    EXPECT_EQ(B, A) << Where;
    break;
  case Compare::TextNoCase:
    EXPECT_EQ(Lower(B), Lower(A)) << Where;
    break;
  case Compare::Number:
    EXPECT_EQ(NumberIn(B), NumberIn(A)) << Where << ": " << A << " / " << B;
    break;
  case Compare::Megabytes:
    EXPECT_EQ(NumberIn(B), Megabytes(A)) << Where << ": " << A << " / " << B;
    break;
  case Compare::Millivolts:
    // "1.2 V" becomes 1200. Rounding is needed because 1.2 has no exact binary form and the
    // product could fall just beside the whole number. The dmidecode value must begin with a
    // number, since std::stod throws otherwise.
    EXPECT_EQ(NumberIn(B), std::llround(std::stod(A) * 1000)) << Where;
    break;
  }
}

std::vector<std::string> Shells() {
  return harness::ImageForms("shell");
}

TEST(SmbiosViewImage, DecodesEveryStructureAsDmidecodeDoesForBothVersions) {
  ASSERT_TRUE(harness::FileExists(kDmidecode)) << "Debian package dmidecode";
  Fixtures F;
  for (const char *Version : {"v28", "v35"}) {
    // One dmidecode run per version serves as the reference for all image forms.
    std::map<int, Block> Dmi = DmidecodeBlocks(F.Dump(Version));
    // Guards against a parser that matched no header: two empty maps would have equal sizes and
    // the loop below would check nothing.
    ASSERT_GT(Dmi.size(), 20u);
    for (const std::string &Shell : Shells()) {
      SCOPED_TRACE(std::string(Version) + " " + Shell);
      Session S = RunShell(Shell, F.Dump(Version), "smbiosview\r\n");
      ASSERT_EQ(S.Exit, 0) << S.Out;
      std::map<int, Block> View = SmbiosViewBlocks(S.Out);
      // Equal sizes, together with the lookup of each handle below, show that both programs list
      // the same structures, with none extra on either side.
      ASSERT_EQ(View.size(), Dmi.size()) << S.Out;
      size_t Compared = 0;
      for (const auto &[Handle, D] : Dmi) {
        // Checked before at(), which would throw on a missing handle and hide which one it was.
        ASSERT_EQ(View.count(Handle), 1u) << "handle " << Handle;
        const Block &V = View.at(Handle);
        EXPECT_EQ(V.Type, D.Type) << "handle " << Handle;
        EXPECT_EQ(V.Length, D.Length) << "handle " << Handle;
        for (const FieldRow &Row : kFields) {
          if (Row.Type == D.Type) {
            ExpectSameField(Row, Handle, D, V);
            // Counts the rows that apply to the structures, including those ExpectSameField skips
            // because dmidecode has no such field. The minimum below catches a table that no
            // longer fits the types in the dump.
            ++Compared;
          }
        }
      }
      EXPECT_GT(Compared, 60u);
      // The 3.0 table of the same structures follows, decoded the same way.
      EXPECT_NE(S.Out.find("SMBIOS 3.0 (64-bit) Entry Point Structure:"), std::string::npos);
    }
  }
}

TEST(SmbiosViewImage, EventLogDescriptorsMatchDmidecodeAndRecordsDecode) {
  ASSERT_TRUE(harness::FileExists(kDmidecode)) << "Debian package dmidecode";
  Fixtures F;
  for (const char *Version : {"v28", "v35"}) {
    // The index is a handle, not a type: it works because the event log structure in these dumps
    // has handle 15. The option "-t 15" below selects by type, and its result is then looked up by
    // the same handle.
    Block Dmi = DmidecodeBlocks(F.Dump(Version)).at(15);
    for (const std::string &Shell : Shells()) {
      SCOPED_TRACE(std::string(Version) + " " + Shell);
      Session S = RunShell(Shell, F.Dump(Version), "smbiosview -t 15\r\n");
      ASSERT_EQ(S.Exit, 0) << S.Out;
      std::map<int, Block> Blocks = SmbiosViewBlocks(S.Out);
      ASSERT_EQ(Blocks.count(15), 1u) << S.Out;
      const Block &View = Blocks.at(15);
      std::vector<std::string> Types;
      // Each descriptor is a heading line followed by a line with its type, so the loop looks at
      // pairs and stops one line before the end. Writing the bound as I + 1 also keeps an empty
      // block from wrapping the unsigned size.
      for (size_t I = 0; I + 1 < View.Lines.size(); ++I) {
        if (View.Lines[I].rfind("Supported Event Log Type Descriptors", 0) == 0) {
          Types.push_back(Trim(View.Lines[I + 1].substr(View.Lines[I + 1].find(':') + 1)));
        }
      }
      ASSERT_EQ(Types.size(), 3u) << S.Out;
      for (size_t I = 0; I < Types.size(); ++I) {
        // dmidecode numbers its descriptors from 1 while the vector starts at 0, so Types[0] is
        // compared with "Descriptor 1".
        EXPECT_EQ(Lower(Types[I]), Lower(Dmi.Value("Descriptor " + std::to_string(I + 1))));
      }
      // Each entry is searched for on its own, so the order of entries is not checked. Lines that
      // must follow each other directly are joined in one entry, as with a record's type, header
      // length, read mark and date. Literals on neighbouring lines without a comma between them
      // form a single entry.
      const char *Expected[] = {
          "System Event Log Header Type1 Format:",
          "OEM Reserved:\n0x11 0x22 0x33 0x44 0x55\n",
          "CMOS Checksum - Byte Count: 0x20\n",
          "HeaderRevision: 0x1\n",
          "System Event Log records:\n",
          "System Event Log Type:  Single-bit ECC memory error\nLog Header Len:  11\n"
          "This record has been read\nDate/Time: 2023/04/15, 12:30:45\n",
          "Structure handle = 0x10\n",
          "System Event Log Type:  System boot\nLog Header Len:  8\n"
          "This record has not been read\nDate/Time: 2024/12/31, 8:5:0\n",
          "Date/Time: 1955/01/02, 3:4:5\n",
          "System Management Types:  +5V Out of range \n",
          "POST Results Bitmap - First DWORD:\n CMOS Battery Failure  |  CMOS Checksum Error \n",
          "POST Results Bitmap - Second DWORD:\n PCI Memory Conflict \n",
          "Date/Time: error",
      };
      for (const char *Text : Expected) {
        EXPECT_NE(S.Out.find(Text), std::string::npos) << "missing: " << Text << "\n" << S.Out;
      }
    }
  }
}

TEST(SmbiosViewImage, VersionDependentFieldsFollowTheTableVersion) {
  Fixtures F;
  // Present texts must appear in the output and Absent texts must not. Both are plain substrings,
  // so spacing and line ends count.
  struct Case {
    const char *Version;
    const char *Query;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  };
  // An absent text must not be part of an expected one. For "v35" with "-t 0" the number belongs
  // in the absent text, because "BIOS ROM Size:" alone is also found inside "Extended BIOS ROM
  // Size:".
  const Case Cases[] = {
      {"v28", "-t 0", {"BIOS ROM Size:  1024 KB\n"}, {"Extended BIOS ROM Size"}},
      {"v35", "-t 0", {"Extended BIOS ROM Size:  16 GB\n"}, {"BIOS ROM Size:  16384 KB"}},
      {"v28",
       "-t 17",
       {"Configured voltage: 1200\n"},
       {"Memory Technology", "Volatile Size", "Extended Speed"}},
      {"v35",
       "-t 17",
       {"Memory Technology:  DRAM\n", "Volatile Size: 0x400000000\n", "Extended Speed: 0xC80\n"},
       {"PMIC0"}},
      {"v35",
       "-t 3",
       {"Contained Element 1: 83 01 02 \nContained Element 2: 11 00 04 \nSKUNumber: SKU-CH\n",
        "System Enclosure or Chassis Types: Desktop\nChassis Lock present\n"},
       {}},
      {"v35",
       "-t 4",
       {"Processor Family 2: ARMv8\n", "Processor current voltage = (12/10)V\n"},
       {}},
      {"v28", "-t 4", {"Processor Family: G4\n", "Processor Family 2: G4\n"}, {"Core Count 2"}},
      {"v35",
       "-t 7",
       {"Write Back\nEnabled Internal\nNot Socketed\nLevel 1\n", "MaximumCacheSize2: 0x40\n"},
       {}},
      {"v28", "-t 7", {"CacheSpeed"}, {"MaximumCacheSize2"}},
      {"v35", "-t 6", {"Banks 1 & 2(RAS# 1 & 2)\n"}, {}},
      {"v35",
       "-t 9",
       {"Peer Groups 1:\n  SegmentGroup Num: 0x0002\n", "System Slot Pitch: 1200\n",
        "System Slot Height:  Full height\n"},
       {}},
      {"v35", "-t 26", {"Voltage Probe - Status: OK\nVoltage Probe - Location: Motherboard\n"}, {}},
      {"v35", "-t 38", {"NVStorageDevice: Not Present\n", "BaseAddress: 0xCA3\n"}, {}},
      {"v35",
       "-t 37",
       {"Memory Device 1:\nDevice Load: 0x02,Device Handle: 0x0011\n",
        "Memory Device 2:\nDevice Load: 0x04,Device Handle: 0x1234\n"},
       {}},
      {"v35",
       "-t 40",
       {"Entry Length: 0x6\n", "String: Extra One\n", "Entry Length: 0x5\n",
        "String: Extra Two\nDump Value\nsize=0:\n"},
       {}},
      {"v35", "-t 45", {"ImageSize: 0x100000000\n", "    0x1234 \n"}, {}},
      {"v35", "-t 46", {"String Property ID: UEFI device path\n"}, {}},
      {"v35", "-t 200", {"Structure Type undefined!\n"}, {}},
      {"v35", "-t 126", {"Inactive structure --- Needn't interpret it.\n"}, {}},
      {"v35", "-t 127", {"This structure indicates the End-of-table!\n"}, {}},
  };
  for (const std::string &Shell : Shells()) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(std::string(C.Version) + " " + C.Query + " " + Shell);
      // Each case starts a shell of its own, so no option of one query affects the next.
      Session S = RunShell(Shell, F.Dump(C.Version), std::string("smbiosview ") + C.Query + "\r\n");
      EXPECT_EQ(S.Exit, 0);
      for (const std::string &Text : C.Present) {
        EXPECT_NE(S.Out.find(Text), std::string::npos) << "missing: " << Text << "\n" << S.Out;
      }
      for (const std::string &Text : C.Absent) {
        EXPECT_EQ(S.Out.find(Text), std::string::npos) << "present: " << Text << "\n" << S.Out;
      }
    }
  }
}

// The lines of Out between the first Marker and the next "FS0:\> " prompt.
std::string After(const std::string &Out, const std::string &Marker) {
  size_t At = Out.find(Marker);
  if (At == std::string::npos) {
    return "";
  }
  size_t End = Out.find("FS0:\\> ", At + Marker.size());
  return Out.substr(At, End == std::string::npos ? std::string::npos : End - At);
}

// What a dump shows from its query header to its closing separator.
std::string Dumped(const std::string &Run) {
  size_t From = Run.find("QueryType");
  size_t To = Run.rfind("=====");
  return From == std::string::npos || To == std::string::npos ? "" : Run.substr(From, To - From);
}

TEST(SmbiosViewImage, OptionsSelectTypesHandlesStatisticsAndLevels) {
  Fixtures F;
  // All commands share one shell. Each "echo" follows its command directly, because the next
  // command would replace lasterror, and its tag makes the status easy to find in the whole
  // output. The accepted runs with "-a" come near the end, since their effect would carry over
  // into the checks of the other commands.
  const std::string Script = "smbiosview -t 17\r\necho [t=%lasterror%]\r\n"
                             "smbiosview -t 0x11\r\n"
                             "smbiosview -t 273\r\n"
                             "smbiosview -h 10\r\n"
                             "smbiosview -h 1A\r\n"
                             "smbiosview -h 999\r\necho [h=%lasterror%]\r\n"
                             "smbiosview -s -a\r\necho [sa=%lasterror%]\r\n"
                             "smbiosview -t\r\necho [t0=%lasterror%]\r\n"
                             "smbiosview -x\r\necho [x=%lasterror%]\r\n"
                             "smbiosview one\r\necho [one=%lasterror%]\r\n"
                             "smbiosview -s\r\necho [s=%lasterror%]\r\n"
                             "smbiosview -a -t 1\r\n"
                             "smbiosview -a\r\n"
                             "smbiosview -h 0\r\n";
  for (const std::string &Shell : Shells()) {
    SCOPED_TRACE(Shell);
    Session S = RunShell(Shell, F.Dump("v35"), Script);
    ASSERT_EQ(S.Exit, 0) << S.Out;
    std::string T17 = After(S.Out, "> smbiosview -t 17\n");
    EXPECT_NE(T17.find("QueryType   = 17\n"), std::string::npos) << T17;
    EXPECT_NE(T17.find("Type=17, Handle=0x11\nDump Structure as:\nIndex=17,Length=0x"),
              std::string::npos)
        << "the index counts the structures skipped\n"
        << T17;
    // The comma inside the lookahead matters: without it a type such as 170 would pass as 17 and
    // not be reported.
    std::regex OtherType("Type=(?!17,)[0-9]+, Handle");
    EXPECT_FALSE(std::regex_search(T17, OtherType)) << T17;
    // The header found in T17 above keeps this from passing merely because both runs lack one.
    EXPECT_EQ(Dumped(After(S.Out, "> smbiosview -t 0x11\n")), Dumped(T17)) << "hex and decimal";
    // The type is cut to one byte: 273 - 256 = 17.
    EXPECT_NE(After(S.Out, "> smbiosview -t 273\n").find("QueryType   = 17\n"), std::string::npos);
    EXPECT_NE(S.Out.find("[t=0x0]"), std::string::npos);
    // A handle of digits alone is read as decimal, so 10 is 0xA and 999 below is 0x3E7, while the
    // letter in 1A makes it hexadecimal.
    EXPECT_NE(After(S.Out, "> smbiosview -h 10\n").find("Type=10, Handle=0xA\n"),
              std::string::npos);
    std::string H1A = After(S.Out, "> smbiosview -h 1A\n");
    EXPECT_NE(H1A.find("QueryHandle = 0x1A\n"), std::string::npos) << H1A;
    EXPECT_NE(H1A.find("Type=26, Handle=0x1A\n"), std::string::npos) << H1A;
    std::string Missing = After(S.Out, "> smbiosview -h 999\n");
    EXPECT_NE(Missing.find("QueryHandle = 0x3E7\n"), std::string::npos);
    // An unknown handle is no error: the query header is printed, no structure follows, and the
    // status checked next is 0.
    EXPECT_EQ(Missing.find("Dump Structure as:"), std::string::npos);
    EXPECT_NE(S.Out.find("[h=0x0]"), std::string::npos);
    struct Refusal {
      const char *Command;
      const char *Message;
      const char *Status;
    };
    const Refusal Refusals[] = {
        {"smbiosview -s -a", "smbiosview: Too many arguments.\n", "[sa=0x2]"},
        {"smbiosview -t", "smbiosview: Missing argument for flag - '-t'\n", "[t0=0x2]"},
        {"smbiosview -x", "smbiosview: Unknown flag - '-x'\n", "[x=0x2]"},
        {"smbiosview one", "smbiosview: Too many arguments.\n", "[one=0x2]"},
    };
    for (const Refusal &R : Refusals) {
      std::string Run = After(S.Out, std::string("> ") + R.Command + "\n");
      // Equality, not a search, shows that a refused command prints its one message and dumps no
      // table.
      EXPECT_EQ(Run, std::string("> ") + R.Command + "\n" + R.Message) << R.Command;
      EXPECT_NE(S.Out.find(R.Status), std::string::npos) << R.Command;
    }
    EXPECT_NE(S.Out.find("[s=0x0]"), std::string::npos);
    // Each statistics row's offset is the sum of the lengths before it.
    std::string Stats = After(S.Out, "> smbiosview -s\n");
    // Index and type are zero-padded decimal, while handle, offset and length are hexadecimal,
    // which decides the base used for each group below.
    std::regex Row("Index=([0-9]{4})   Type=([0-9]{3})   Handle=0x([0-9A-F]{4})   "
                   "Offset=0x([0-9A-F]{4})   Length=0x([0-9A-F]{4})");
    long Sum = 0;
    int Rows = 0;
    for (std::sregex_iterator It(Stats.begin(), Stats.end(), Row), End; It != End; ++It) {
      if (std::stoi((*It)[1]) == 1) {
        Sum = 0; // the 3.0 table's statistics start again
      }
      // With lengths 0x20 and 0x30 in the first two rows, the third must show offset 0x50. The sum
      // is therefore compared before this row's own length is added.
      EXPECT_EQ(std::stol((*It)[4], nullptr, 16), Sum) << (*It)[0];
      Sum += std::stol((*It)[5], nullptr, 16);
      ++Rows;
    }
    // Two tables with 49 structures each give 98 rows. The count also fails if the pattern matched
    // nothing and the loop never ran.
    EXPECT_EQ(Rows, 2 * 49) << Stats;
    EXPECT_NE(Stats.find("Table Max Size:"), std::string::npos) << "both tables";
    // -a stays in force for later runs in the same shell.
    EXPECT_NE(After(S.Out, "> smbiosview -h 0\n").find("ShowType    = SHOW_ALL\n"),
              std::string::npos);
  }
}

} // namespace

namespace {

TEST(SmbiosViewImage, ADumpThatIsNoneEndsTheRunnerBeforeTheImage) {
  harness::ScratchDir Dir;
  // One dump has the SMBIOS 3.0 anchor but ends too early to be a table; the other name below has
  // no file behind it at all.
  harness::WriteFile(Dir / "bad.bin", "_SM3_ but nothing after");
  for (const std::string &Dump : {Dir / "bad.bin", Dir / "missing.bin"}) {
    // One image form is enough because the runner is expected to stop before it starts the image.
    // The echo would reveal a shell that ran after all.
    Session S = RunShell(Shells().front(), Dump, "echo started\r\n");
    EXPECT_EQ(S.Exit, 2) << Dump;
    // The message is visible here because no prompt was printed, so RunShell added the runner's
    // error text to Out.
    EXPECT_NE(S.Out.find("FWRUN_SMBIOS_DUMP '" + Dump + "' is no SMBIOS table dump"),
              std::string::npos)
        << S.Out;
    EXPECT_EQ(S.Out.find("started"), std::string::npos);
  }
}

} // namespace
