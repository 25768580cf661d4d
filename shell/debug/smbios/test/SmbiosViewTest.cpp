// smbiosview's pieces on the test platform: value lookups, decoders at each show level, the
// printer's levels, and damaged tables whose walk must end inside them. Tables sit at the end of
// a mapping below 4 GiB whose next page is inaccessible, so a read past a table faults.
#include "shell/debug/smbios/SmbiosView.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/PackageList.h"
#include "shell/core/test/SupportFixture.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/smbios/Decoders.h"
#include "uefi/Smbios.h"

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Lives at namespace scope because the console hook installed in SetUp is a lambda without
// captures and so cannot reach the fixture. The hook appends to it; SetUp and Take empty it.
std::u16string Captured;

// Bytes placed so that the byte after the last one is on an inaccessible page.
class GuardedBytes {
public:
  explicit GuardedBytes(const Bytes &B) {
    const size_t Page = 4096;
    // Rounds the content up to whole pages and adds one for the barrier: 31 bytes give (31 + 4095)
    // / 4096 + 1 = 2 pages. Empty content gives just the barrier page, with Data pointing at its
    // start and nothing copied.
    size_t Pages = (B.size() + Page - 1) / Page + 1;
    Size = Pages * Page;
    // MAP_32BIT keeps the address in the low part of the address space. EntryPoint21 depends on
    // it, since its address field holds only 32 bits.
    Base = static_cast<uint8_t *>(mmap(nullptr, Size, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    EXPECT_NE(Base, MAP_FAILED);
    mprotect(Base + Size - Page, Page, PROT_NONE);
    // Aligns the end of the data, not its start, with the barrier page, so Data can have any
    // alignment. Moving the start to a page boundary would leave slack behind the last byte in
    // which an overrun goes unnoticed.
    Data = Base + Size - Page - B.size();
    std::memcpy(Data, B.data(), B.size());
  }
  ~GuardedBytes() { munmap(Base, Size); }
  // A copy would unmap the same pages a second time in its destructor.
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;
  uint8_t *Data = nullptr;

private:
  uint8_t *Base = nullptr;
  size_t Size = 0;
};

// Builds one structure as raw bytes: a four-byte header, the formatted area, then the string set.
// The length byte counts header and formatted area but not the strings, so 0x17 formatted bytes
// give 27. Index N of Formatted lands at structure offset N + 4, which is the offset the tests
// patch. Strings must bring its own terminators; the default is the double NUL of an empty set,
// and damaged cases leave it out on purpose.
Bytes Structure(uint8_t Type, uint16_t Handle, const Bytes &Formatted,
                const Bytes &Strings = {0, 0}) {
  Bytes B = {Type, uint8_t(4 + Formatted.size()), uint8_t(Handle), uint8_t(Handle >> 8)};
  B.insert(B.end(), Formatted.begin(), Formatted.end());
  B.insert(B.end(), Strings.begin(), Strings.end());
  return B;
}

// Six bytes in all: a header of length 4 and the double NUL. The 3.0 test counts on this size and
// on the handle 0xFEFF.
Bytes EndOfTable() {
  return Structure(127, 0xFEFF, {});
}

// Overwrites two existing bytes, low byte first as SMBIOS stores numbers. The vector never grows,
// so At + 1 must already lie inside it.
void Put16(Bytes &B, size_t At, uint16_t V) {
  B[At] = uint8_t(V);
  B[At + 1] = uint8_t(V >> 8);
}
// Writes the low half first: 0x12345678 becomes 78 56 34 12.
void Put32(Bytes &B, size_t At, uint32_t V) {
  Put16(B, At, uint16_t(V));
  Put16(B, At + 2, uint16_t(V >> 16));
}

// A 2.1 entry point for Table at Address.
Bytes EntryPoint21(const uint8_t *Address, size_t Length, uint16_t Count, uint8_t Major,
                   uint8_t Minor) {
  // Starts from zeroes, so the fields not written below, the checksums among them, stay 0.
  Bytes E(0x1F, 0);
  std::memcpy(E.data(), "_SM_", 4);
  E[5] = 0x1F;
  E[6] = Major;
  E[7] = Minor;
  std::memcpy(E.data() + 0x10, "_DMI_", 5);
  // The 2.1 length field has 16 bits, so a table passed here has to stay below 64 KiB.
  Put16(E, 0x16, uint16_t(Length));
  Put32(E, 0x18, uint32_t(reinterpret_cast<uintptr_t>(Address)));
  Put16(E, 0x1C, Count);
  return E;
}

// The 3.0 entry point carries a 64-bit address and a maximum size but no structure count, so a
// reader has to find the end of the table from its end structure. The version is set to 3.5.
Bytes EntryPoint30(const uint8_t *Address, size_t MaxSize) {
  Bytes E(0x18, 0);
  std::memcpy(E.data(), "_SM3_", 5);
  E[6] = 0x18;
  E[7] = 3;
  E[8] = 5;
  Put32(E, 0x0C, uint32_t(MaxSize));
  uint64_t A = reinterpret_cast<uintptr_t>(Address);
  Put32(E, 0x10, uint32_t(A));
  Put32(E, 0x14, uint32_t(A >> 32));
  return E;
}

// Drops carriage returns so that expectations can be written with plain \n, and cuts each
// remaining character to one byte, which suits ASCII output only.
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C != u'\r') {
      Out += char(C);
    }
  }
  return Out;
}

struct SmbiosViewTest : shelltest::SupportFixture {
  EFI_TEXT_STRING RealOutput = nullptr;

  void SetUp() override {
    Start();
    FindHiiProtocols(Image, &P->SystemTable);
    gDebug1HiiHandle = PublishHiiPackageList(
        &Debug1PackageListGuid, nullptr,
        reinterpret_cast<const HiiPackageBlock *>(Debug1StringPackages), nullptr);
    ASSERT_NE(gDebug1HiiHandle, nullptr);
    // Saved before the hook replaces it, because TearDown has to hand the real console function
    // back.
    RealOutput = ModuleSystemTable->ConOut->OutputString;
    ModuleSystemTable->ConOut->OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *,
                                                 const CHAR16 *Text) EFIAPI -> EFI_STATUS {
      Captured += reinterpret_cast<const char16_t *>(Text);
      return EFI_SUCCESS;
    };
    Captured.clear();
    // SmbiosView() gives access to state that outlives a single test, so the version is set anew
    // each time. Expected texts depend on it, such as the reserved bits in the case "extension
    // byte 2 at 3.5".
    SmbiosView().SmbiosMajorVersion = 3;
    SmbiosView().SmbiosMinorVersion = 5;
  }
  void TearDown() override {
    ModuleSystemTable->ConOut->OutputString = RealOutput;
    // Installing a null table removes the entry for that GUID. The entry points belong to objects
    // local to a test body, which are gone by now, so a leftover entry would dangle. The status is
    // ignored because removing an entry that was never installed reports an error under UEFI.
    ModuleBootServices->InstallConfigurationTable(&SMBIOS_TABLE_GUID, nullptr);
    ModuleBootServices->InstallConfigurationTable(&SMBIOS3_TABLE_GUID, nullptr);
    ForgetSmbiosEntryPoint();
    ForgetSmbios3EntryPoint();
    WithdrawHiiPackageList(gDebug1HiiHandle);
    gDebug1HiiHandle = nullptr;
    SupportFixture::TearDown();
  }
  // Empties the capture as it returns it, so each expectation sees just what was printed since the
  // previous call.
  std::string Take() {
    std::string Text = Narrow(Captured);
    Captured.clear();
    return Text;
  }
};

TEST_F(SmbiosViewTest, ValueLookupMatchesSingleValuesAndRangesAndCutsLongTexts) {
  static const CHAR16 Long[] =
      u"0123456789012345678901234567890123456789012345678901234567890123456789";
  // Keys are eight bits wide, so the row 0x1010 can never equal one as a single value; key 0x10
  // must come back as " Teens" from the range row before it.
  const ValueRow Rows[] = {
      {0x01, u" One"}, {Range(0x10, 0x1F), u" Teens"}, {0x1010, u" never single"}, {0x30, Long}};
  struct Case {
    UINT8 Key;
    UINT8 Returned;
    std::u16string Text;
  };
  // Both ends of a range belong to it. A key without a row yields 0xFF and a fallback text. The
  // long text is cut to 65 characters, which with the NUL fill the 66-element buffer, and the
  // newline that closes the other texts is lost.
  const Case Cases[] = {
      {0x01, 0x01, u" One\n"},
      {0x10, 0x10, u" Teens\n"},
      {0x1F, 0x1F, u" Teens\n"},
      {0x20, 0xFF, u"Undefined Value\n"},
      {0x30, 0x30, std::u16string(reinterpret_cast<const char16_t *>(Long), 65)},
  };
  for (const Case &C : Cases) {
    CHAR16 Info[66] = {};
    EXPECT_EQ(LookupValueText(Rows, 4, C.Key, Info, 66), C.Returned) << int(C.Key);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Info)), C.Text) << int(C.Key);
  }
}

TEST_F(SmbiosViewTest, DecodersShowRawValuesAtNormalAndMeaningsInDetail) {
  struct Case {
    const char *Name;
    // A lambda hides the differing parameter lists of the decoders and lets one case make several
    // calls.
    std::function<void()> Decode;
    std::string Shows;
  };
  // Many inputs pack several fields. Voltage 0x8C has bit 7 set, so the low seven bits give 12
  // tenths of a volt, while 0x0B has it clear and sets bits 0, 1 and the reserved bit 3. Chassis
  // 0x83 is type 3 plus the lock bit. Bank byte 0x12 names one bank per nibble, and a nibble of F
  // means none. Memory size 0x28 is the exponent of 2^40 MB, which needs 64-bit arithmetic; module
  // size 0x48 would be 2^72 and is expected to show as 0.
  const Case Cases[] = {
      {"wake-up type detail", [] { DecodeEnum(u"W:", kWakeupTypes, 5, SHOW_DETAIL); },
       "W: LAN Remote\n"},
      {"wake-up type normal", [] { DecodeEnum(u"W:", kWakeupTypes, 5, SHOW_NORMAL); }, "W:0x5\n"},
      {"wake-up type none", [] { DecodeEnum(u"W:", kWakeupTypes, 5, SHOW_NONE); }, "W:"},
      {"undefined wake-up type", [] { DecodeEnum(u"W:", kWakeupTypes, 9, SHOW_DETAIL); },
       "W:Undefined Value\n"},
      {"event log range", [] { DecodeEnum(u"E:", kEventLogTypes, 0x20, SHOW_DETAIL); },
       "E: Unused by SMBIOS specification\n"},
      {"event log OEM range", [] { DecodeEnum(u"E:", kEventLogTypes, 0x90, SHOW_DETAIL); },
       "E: System and OEM specified\n"},
      {"end of log", [] { DecodeEnum(u"E:", kEventLogTypes, 0xFF, SHOW_DETAIL); },
       "E: End-of-log\n"},
      {"host interface range", [] { DecodeEnum(u"M:", kMcHostInterfaceTypes, 0x20, SHOW_ALL); },
       "M: MCTP Host Interface \n"},
      {"empty bit list", [] { DecodeBits(u"B:", kModuleErrorStatus, 0, SHOW_DETAIL); },
       "B:No Info\n"},
      {"reserved bits", [] { DecodeBits(u"B:", kModuleErrorStatus, 0x0C, SHOW_DETAIL); },
       "B:Error Status obtained from the event log\nIt also has reserved bits set 1 --- "
       "reserved bits: 0x8\n"},
      {"chassis lock", [] { DecodeChassisType(0x83, SHOW_DETAIL); },
       "System Enclosure or Chassis Types: Desktop\nChassis Lock present\n"},
      {"current voltage", [] { DecodeProcessorVoltage(0x8C, SHOW_DETAIL); },
       "Voltage:\nProcessor current voltage = (12/10)V\n"},
      {"voltages", [] { DecodeProcessorVoltage(0x0B, SHOW_DETAIL); },
       "Voltage:\n 5V is supported\n 3.3V is supported\nError, reserved BIT 3 must be zero\n"},
      {"cache configuration", [] { DecodeCacheConfiguration(0x0180, SHOW_DETAIL); },
       "Cache Configuration:\nWrite Back\nEnabled Internal\nNot Socketed\nLevel 1\n"},
      {"two banks", [] { DecodeBankConnections(0x12, SHOW_DETAIL); },
       "Bank Connections:Banks 1 & 2(RAS# 1 & 2)\n"},
      {"one bank", [] { DecodeBankConnections(0x1F, SHOW_DETAIL); },
       "Bank Connections:Bank 1(RAS# 1)\n"},
      {"no bank", [] { DecodeBankConnections(0xFF, SHOW_DETAIL); },
       "Bank Connections:No banks connected\n"},
      {"extension byte 2 at 3.5", [] { DecodeBiosExtension2(0x11, SHOW_DETAIL); },
       "BIOS Characteristics Extension Byte2:\nBIOS Boot Specification supported\nSMBIOS "
       "table describes a virtual machine\n Bits 7:7 are reserved for future assignment\n"},
      {"power supply regulator", [] { DecodePowerSupplyCharacteristics(0x2000, SHOW_DETAIL); },
       "Power Supply Characteristics: \nType -  Regulator\n Status -  Undefined \nInput Voltage "
       "Range Switching -  Reserved  \nPower supply is plugged into the wall\nPower supply is "
       "not present\nPower supply is not hot replaceable\n"},
      {"micro channel slot 16", [] { DecodeSlotId(16, 0x04, SHOW_DETAIL); },
       "Slot Id: the logical Micro Channel slot number is: error, not 1-15.\n"},
      {"probe byte 0x67",
       [] {
         // 0x67 is 011 00111 in binary: the upper three bits give status 3, the lower five give
         // location 7. The second call shows those same two numbers raw.
         DecodeProbeByte(u"S:", u"L:", kVoltageProbeLocations, 0x67, SHOW_DETAIL);
         DecodeProbeByte(u"S:", u"L:", kVoltageProbeLocations, 0x67, SHOW_NORMAL);
       },
       "S: OK\nL: Motherboard\nS:0x3\nL:0x7\n"},
      {"memory size beyond 32 bits", [] { DecodeMemorySize(0x28, SHOW_DETAIL); },
       "Memory Size: Memory Size: 1099511627776 MB\nThe memory module has a Single-bank "
       "connection\n"},
      {"module size beyond 64 bits", [] { DecodeMaxModuleSize(0x48, 2, SHOW_DETAIL); },
       "The size of the largest memory module supported (per slot): 0 MB\nThe maximum amount "
       "of memory supported by this controller: 0 * 2 = 0 MB\n"},
      {"module size of 2^40", [] { DecodeMaxModuleSize(40, 4, SHOW_DETAIL); },
       "The size of the largest memory module supported (per slot): 1099511627776 MB\nThe "
       "maximum amount of memory supported by this controller: 1099511627776 * 4 = "
       "4398046511104 MB\n"},
      {"family 2 above 0xFF", [] { DecodeProcessorFamily2(0x101); }, "ARMv8\n"},
      {"unassigned family", [] { DecodeProcessorFamily(0xF0); },
       "Undefined processor family and type\n"},
      {"log status", [] { DecodeLogStatus(0x07, SHOW_DETAIL); },
       "Log Status: Log area valid\nLog area full\nReserved bits not zero - 0x4\n"},
      {"management type ranges",
       [] {
         // The three calls fall into different ranges of the 32-bit type: a low value, one just
         // above 16 bits, and one with the top bit set. Their output is compared as one text.
         DecodeSystemManagementType(0x22, SHOW_DETAIL);
         DecodeSystemManagementType(0x10000, SHOW_DETAIL);
         DecodeSystemManagementType(0x80000001, SHOW_DETAIL);
       },
       "System Management Types:  Fan n (n = 0 to 7) Out of range \nSystem Management Types: "
       "A system-management probe or cooling device is out-of-range\nSystem Management "
       "Types: OEM assigned\n"},
  };
  for (const Case &C : Cases) {
    C.Decode();
    // Compares the whole output, so a stray extra line fails the case too.
    EXPECT_EQ(Take(), C.Shows) << C.Name;
  }
}

TEST_F(SmbiosViewTest, EventLogRecordsEndAtTheLogEndAZeroLengthAndTheEndOfLog) {
  struct Case {
    const char *Name;
    Bytes Log;
    std::vector<std::string> Shows;
    size_t Records;
  };
  // The low seven bits of the second byte are the record length: 0x92 & 0x7F = 18, the number of
  // bytes here. The date bytes are BCD, so 0x23 reads as year 23. From the ninth byte on comes
  // variable data: format 1, then the handle 0x0010 with its low byte first.
  const Bytes Read18 = {0x01, 0x92, 0x23, 0x01, 0x02, 0x03, 0x04, 0x05, 0x01,
                        0x10, 0x00, 0,    0,    0,    0,    0,    0,    0};
  Bytes TwoThenZero = Read18;
  // The second record claims length 0. A walk advancing by that length would stay on it forever,
  // so it must stop after the first.
  TwoThenZero.insert(TwoThenZero.end(), {0x17, 0x00, 0x23, 1, 1, 1, 1, 1});
  Bytes Overrun = Read18;
  // Length 0x7F claims 127 bytes where only 8 are left.
  Overrun.insert(Overrun.end(), {0x17, 0x7F, 0x23, 1, 1, 1, 1, 1});
  // Shows lists fragments that must occur somewhere in the output, while Records is the exact
  // number of record heads printed. In the last case length 0x0A leaves two bytes of variable data
  // after the eight-byte head: the format byte 3 and a single byte of its data. The record still
  // counts, but its data must not be read further.
  const Case Cases[] = {
      {"read record of 18 bytes",
       Read18,
       {"Log Header Len:  18\nThis record has been read\nDate/Time: 2023/01/02, 3:4:5\n",
        "Structure handle = 0x10\n"},
       1},
      {"only the end of log", {0xFF, 0, 0, 0}, {}, 0},
      {"a record of length 0 ends the walk", TwoThenZero, {}, 1},
      {"a record past the log's end ends the walk", Overrun, {}, 1},
      {"a head cut by the end", {0x17, 0x08, 0x23}, {}, 0},
      {"variable data shorter than its format",
       {0x01, 0x0A, 0x23, 1, 1, 1, 1, 1, 0x03, 0x10},
       {"Event Log Variable Data Format Types:  Multiple-Event Handle \n"},
       1},
  };
  for (const Case &C : Cases) {
    GuardedBytes Log(C.Log);
    DisplayEventLogRecords(Log.Data, uint16_t(C.Log.size()));
    std::string Out = Take();
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(Out.rfind("\nSystem Event Log records:\n", 0), 0u) << C.Name;
    for (const std::string &Text : C.Shows) {
      EXPECT_NE(Out.find(Text), std::string::npos) << C.Name << "\n" << Out;
    }
    size_t Records = 0;
    for (size_t At = Out.find("Log Header Len:"); At != std::string::npos;
         At = Out.find("Log Header Len:", At + 1)) {
      ++Records;
    }
    EXPECT_EQ(Records, C.Records) << C.Name << "\n" << Out;
  }
}

TEST_F(SmbiosViewTest, PrinterLevelsShowTheHeadOnlyOrRawValues) {
  // Offset 4 holds a string number, here 1 for "M"; the other string numbers stay 0, which is why
  // the product name prints empty. Offset 0x18 is the wake-up type.
  Bytes System = Structure(1, 7, Bytes(0x17, 0), {'M', 0, 0});
  System[4] = 1;
  System[0x18] = 5;
  GuardedBytes Table(System);
  // No entry point is located in this test, so the limits for string lookups are set by hand. The
  // second pointer is one past the last byte.
  SmbiosView().Bounds = {Table.Data, Table.Data + System.size()};
  const UINT8 *At = Table.Data;
  EXPECT_EQ(PrintSmbiosRecord(&At, SHOW_NONE), EFI_SUCCESS);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(PrintSmbiosRecord(&At, SHOW_OUTLINE), EFI_SUCCESS);
  EXPECT_EQ(Take(), "Type: System Information\nLength: 27\nHandle: 7\n");
  EXPECT_EQ(PrintSmbiosRecord(&At, SHOW_NORMAL), EFI_SUCCESS);
  std::string Normal = Take();
  EXPECT_NE(Normal.find("Manufacturer: M\nProductName: \n"), std::string::npos) << Normal;
  EXPECT_NE(Normal.find("System Wakeup Type:0x5\n"), std::string::npos) << Normal;
  EXPECT_EQ(At, Table.Data) << "the printer leaves the pointer alone";
  EXPECT_EQ(PrintSmbiosRecord(nullptr, SHOW_DETAIL), EFI_INVALID_PARAMETER);
}

// Installs Table (at the end of guarded memory) behind a 2.1 entry point announcing Count.
struct Installed21 {
  // Must stay declared before Entry: members are initialised in declaration order, and Entry is
  // built from Table.Data.
  GuardedBytes Table;
  Bytes Entry;
  Installed21(const Bytes &T, uint16_t Count, uint8_t Minor = 5)
      : Table(T), Entry(EntryPoint21(Table.Data, T.size(), Count, 3, Minor)) {
    // The configuration table keeps the pointer, not a copy, so this object has to live as long as
    // anything may look at the entry point. Installing comes before locating, which searches for
    // that entry.
    EXPECT_EQ(ModuleBootServices->InstallConfigurationTable(&SMBIOS_TABLE_GUID, Entry.data()),
              EFI_SUCCESS);
    EXPECT_EQ(LocateSmbiosEntryPoint(), EFI_SUCCESS);
  }
};

TEST_F(SmbiosViewTest, DamagedTablesEndTheirWalkInsideTheTable) {
  auto Join = [](std::vector<Bytes> Parts) {
    Bytes All;
    for (const Bytes &P : Parts) {
      All.insert(All.end(), P.begin(), P.end());
    }
    return All;
  };
  // Each structure from here on claims far more trailing elements than its own length can hold.
  // This one is 22 bytes long but announces 255 * 255 = 65025 bytes of elements. A decoder that
  // trusts the count runs into the neighbouring structures or the inaccessible page.
  Bytes Chassis = Structure(3, 2, Bytes(0x12, 0));
  Chassis[0x13] = 0xFF; // 255 contained elements
  Chassis[0x14] = 0xFF; // of 255 bytes each
  Bytes Controller = Structure(5, 3, Bytes(0x0B, 0));
  // The count is the last byte of the structure, so not even one handle follows inside it.
  Controller[0x0E] = 0xFF; // 255 controlled handles
  Bytes Slot = Structure(9, 4, Bytes(0x0F, 0));
  Slot[0x12] = 0xFF; // 255 peer groups
  Bytes Log = Structure(15, 5, Bytes(0x13, 0));
  Log[0x0A] = 0x04; // not read through memory
  Log[0x15] = 0xFF; // 255 descriptors
  Bytes Channel = Structure(37, 6, {0x03, 0x08, 0xFF});
  // Both the entry count and the length of the first entry are 0xFF, in a structure of ten bytes.
  Bytes Additional = Structure(40, 7, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
  Bytes Inventory = Structure(45, 8, Bytes(0x15, 0));
  Inventory[0x17] = 0xFF; // 255 associated handles
  // Names string 1 although the string set is empty, and ends after an item's type byte, before
  // the two bytes of its handle.
  Bytes Group = Structure(14, 9, {1, 2});
  struct Case {
    const char *Name;
    Bytes Table;
    uint16_t Count;
    size_t Walked;
  };
  // Count is what the entry point announces, Walked how many structures the walk may accept. A
  // structure whose header or length does not fit is not counted, as with length 0x40 where six
  // bytes are left. One whose strings merely lack their double NUL still counts, since it ends
  // with the table.
  const Case Cases[] = {
      {"huge element counts",
       Join({Chassis, Controller, Slot, Log, Channel, Additional, Inventory, Group, EndOfTable()}),
       9, 9},
      {"no double NUL: the last structure ends with the table",
       Structure(1, 1, Bytes(0x17, 0), {'a', 0, 'b'}), 1, 1},
      {"a string set running to the end",
       Join({Structure(0, 0, Bytes(0x14, 0)), {11, 8, 1, 0, 'x'}}), 2, 1},
      {"length below 4", Join({Structure(0, 0, Bytes(0x14, 0)), {1, 2, 1, 0, 0, 0}}), 2, 1},
      {"length beyond the table", Join({Structure(0, 0, Bytes(0x14, 0)), {1, 0x40, 1, 0, 0, 0}}), 2,
       1},
      {"a header cut by the end", Join({Structure(0, 0, Bytes(0x14, 0)), {1, 4}}), 2, 1},
      {"more structures announced than there are",
       Join({Structure(0, 0, Bytes(0x14, 0)), EndOfTable()}), 40, 2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Installed21 T(C.Table, C.Count);
    ASSERT_EQ(BuildSmbiosStatistics(), EFI_SUCCESS);
    size_t Walked = 0;
    for (size_t I = 0; I < C.Count; ++I) {
      // An entry the walk never reached keeps Index 0, so the nonzero ones count the accepted
      // structures.
      Walked += SmbiosView().Statistics[I].Index != 0 ? 1 : 0;
    }
    EXPECT_EQ(Walked, C.Walked);
    // Passing kNoHandle asks for the first handle of the table, which comes back in First and is
    // where the view starts.
    UINT16 First = kNoHandle;
    GetSmbiosStructure(&First, nullptr, nullptr);
    SmbiosView().ShowLevel = SHOW_ALL;
    // The printed text is thrown away below; what matters is that showing everything returns
    // without touching the inaccessible page.
    EXPECT_EQ(ViewSmbiosStructures(kAnyType, First, SHOW_ALL, TRUE), EFI_SUCCESS);
    Take();
    // The next case builds its own statistics, so this pool is released and the shared pointer
    // cleared first. The entry point is forgotten while T still exists, as its table is unmapped
    // when the iteration ends.
    ReleasePool(SmbiosView().Statistics);
    SmbiosView().Statistics = nullptr;
    ForgetSmbiosEntryPoint();
  }
}

TEST_F(SmbiosViewTest, The30TableIsMeasuredToItsEndStructureWithinTheMaximumSize) {
  Bytes Good = Structure(0, 0, Bytes(0x14, 0), {'v', 0, 0});
  Bytes End = EndOfTable();
  Good.insert(Good.end(), End.begin(), End.end());
  struct Case {
    const char *Name;
    Bytes Table;
    EFI_STATUS Status;
    UINT64 Count;
  };
  // Good is 27 bytes of structure 0 plus 6 of the end structure. Cutting three bytes leaves 30, so
  // the end structure's four-byte header is itself incomplete.
  const Case Cases[] = {
      {"an end structure", Good, EFI_SUCCESS, 2},
      {"no end structure", Structure(0, 0, Bytes(0x14, 0)), EFI_INVALID_PARAMETER, 0},
      {"an end structure cut by the maximum size", Bytes(Good.begin(), Good.end() - 3),
       EFI_INVALID_PARAMETER, 0},
      {"no double NUL", Structure(1, 1, Bytes(0x17, 0), {'a', 0, 'b'}), EFI_INVALID_PARAMETER, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    GuardedBytes Table(C.Table);
    // The maximum size equals the bytes really present, so the announced bound and the
    // inaccessible page coincide.
    Bytes Entry = EntryPoint30(Table.Data, C.Table.size());
    ASSERT_EQ(ModuleBootServices->InstallConfigurationTable(&SMBIOS3_TABLE_GUID, Entry.data()),
              EFI_SUCCESS);
    ASSERT_EQ(LocateSmbios3EntryPoint(), EFI_SUCCESS);
    EXPECT_EQ(BuildSmbios3Statistics(), C.Status);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(SmbiosView().Table3Count, C.Count);
      // 33 bytes of table give 31: the two NULs after the end structure's header are not part of
      // the measured size.
      EXPECT_EQ(SmbiosView().Table3Size, Good.size() - 2) << "the end structure's header only";
      UINT16 Handle = 0xFEFF;
      const UINT8 *Buffer = nullptr;
      UINT16 Length = 0;
      // The call replaces Handle with the one that follows. Nothing follows the end structure, so
      // kNoHandle comes back. Length 6 includes the two NULs that the measured size of the table
      // leaves out.
      EXPECT_EQ(GetSmbios3Structure(&Handle, &Buffer, &Length), 0);
      EXPECT_EQ(Length, 6) << "found below the bound, reported whole";
      EXPECT_EQ(Handle, kNoHandle);
      EXPECT_EQ(ViewSmbios3Structures(kAnyType, 0, SHOW_DETAIL, TRUE), EFI_SUCCESS);
      Take();
      ReleasePool(SmbiosView().Statistics3);
      SmbiosView().Statistics3 = nullptr;
    }
    ForgetSmbios3EntryPoint();
  }
}

TEST_F(SmbiosViewTest, StringLookupsSkipEmptySetsAndStopAtTheSetEnd) {
  // Eleven bytes: a header, two formatted bytes and the strings "a" and "b". The empty structure
  // appended behind it takes 13, its set being just the double NUL.
  Bytes T = Structure(2, 1, {1, 3}, {'a', 0, 'b', 0, 0});
  Bytes Empty = Structure(32, 2, Bytes(7, 0));
  T.insert(T.end(), Empty.begin(), Empty.end());
  GuardedBytes Table(T);
  SmbiosView().Bounds = {Table.Data, Table.Data + T.size()};
  const UINT8 *At = Table.Data;
  // Lookups by number, found or not, leave At on the structure. Number 0 and a number past the
  // last string both give null.
  EXPECT_STREQ(GetSmbiosString(&At, 2), "b");
  EXPECT_EQ(GetSmbiosString(&At, 3), nullptr);
  EXPECT_EQ(GetSmbiosString(&At, 0), nullptr);
  EXPECT_EQ(At, Table.Data);
  // kNoHandle matches no string, so the search runs through the whole set and moves At to the
  // structure behind it.
  EXPECT_EQ(GetSmbiosString(&At, kNoHandle), nullptr);
  EXPECT_EQ(At, Table.Data + T.size() - Empty.size());
  EXPECT_STREQ(GetSmbiosString(&At, 1), "") << "an empty set's first string is empty";
  // Skipping an empty set must step over both of its NULs. Stepping over one would leave At a byte
  // short of the table's end.
  GetSmbiosString(&At, kNoHandle);
  EXPECT_EQ(At, Table.Data + T.size());
}

} // namespace
