// Load option names, validation, reading, filling, writing and release over the hosted
// platform's variable store, and the variable rule entries.
#include "commonlib/loadoption/VariableRule.h"
#include "commonlib/loadoption/test/LoadOptionFixture.h"
#include "commonlib/pool/Pool.h"

#include <cstring>
#include <set>

namespace {

using namespace loadoption_test;

// Runs the load option library from name parsing and layout checks through reading, filling,
// writing and release, and compares the outcome with raw option bytes. The name and layout tests
// work on plain memory. The fixture-based ones mostly plant variables with SetGlobal or read back
// what WriteLoadOption stored with GetGlobal. A record that was read or filled successfully owns
// pool copies, so it goes to ReleaseLoadOption before it is reused or dropped. The release test
// also swaps the captured service table and has to put the platform's table back at its end.
TEST(LoadOptionName, AcceptsOnlyAPrefixAndFourUpperCaseHexDigits) {
  struct Case {
    const char16_t *Name;
    BOOLEAN Valid;
    UINT32 Kind;
    UINT16 Number;
  } Cases[] = {
      {u"Boot00FF", TRUE, LoadOptionKindBoot, 0xFF},
      {u"PlatformRecovery0001", TRUE, LoadOptionKindPlatformRecovery, 1},
      {u"Driver000A", TRUE, LoadOptionKindDriver, 0xA},
      {u"SysPrepFFFF", TRUE, LoadOptionKindSysPrep, 0xFFFF},
      {u"boot0001", FALSE, 0, 0},
      {u"Boot00ff", FALSE, 0, 0},
      {u"Boot001", FALSE, 0, 0},
      {u"Boot00001", FALSE, 0, 0},
      {u"BootOrder", FALSE, 0, 0},
      {u"DriverOrder", FALSE, 0, 0},
      {u"Boot", FALSE, 0, 0},
      {u"", FALSE, 0, 0},
      {u"Boot00G0", FALSE, 0, 0},
  };
  for (const Case &C : Cases) {
    // Neither start value appears in the table, so a parser that returns TRUE without storing its
    // results fails the comparisons below.
    UINT32 Kind = 99;
    UINT16 Number = 0x5555;
    // Narrowed unit by unit just for the failure message; the names in the table are plain ASCII,
    // so nothing is lost.
    std::string Name(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name));
    ASSERT_EQ(ParseLoadOptionName(C.Name, &Kind, &Number), C.Valid) << Name;
    if (C.Valid) {
      EXPECT_EQ(Kind, C.Kind) << Name;
      EXPECT_EQ(Number, C.Number) << Name;
    }
  }
  // A missing name is refused, while missing output pointers merely skip the results, so a caller
  // can use the parser as a pure name check.
  EXPECT_FALSE(ParseLoadOptionName(nullptr, nullptr, nullptr));
  EXPECT_TRUE(ParseLoadOptionName(u"Boot1234", nullptr, nullptr));
}

TEST(LoadOptionLayout, ValidationFollowsTheStandardAndStaysInsideTheData) {
  const Bytes Path = FilePath(u"\\EFI\\a.efi");
  // Overwrites bytes 2 and 3, the little-endian length of the first path node, and leaves the list
  // length correct. A refusal can then come only from walking the nodes. A node header alone takes
  // 4 bytes, so lengths 0, 1 and 3 are impossible, and 0 would keep a naive walk on the same node
  // forever.
  auto WithNodeLength = [&](uint16_t Length) {
    Bytes List = Path;
    List[2] = uint8_t(Length);
    List[3] = uint8_t(Length >> 8);
    return OptionData(1, u"x", List);
  };
  // Six header bytes plus one 2-byte character make 8 bytes, so a search for the NUL has to stop
  // at the end of the data.
  Bytes NoNul = OptionData(1, u"x", Path);
  NoNul.resize(6 + 2); // the description's first character, then nothing
  // Even an empty description needs its 2-byte NUL; cutting at 6 removes it together with the
  // list.
  Bytes HeaderOnly = OptionData(1, u"", EndNode());
  HeaderOnly.resize(6);
  // Where OptionData gets a fifth argument, it replaces the stored list length while the bytes
  // stay the same. The end node is 4 bytes, so a length of Path.size() - 4 excludes it entirely
  // and Path.size() - 2 cuts it in half. An end-instance node separates instances but does not
  // finish a path, which is why it fails when it stands alone.
  struct Case {
    const char *What;
    Bytes Data;
    bool Valid;
  } Cases[] = {
      {"a description and one file path", OptionData(1, u"Disk", Path), true},
      {"an empty description and a bare end node", OptionData(0, u"", EndNode()), true},
      {"optional data after the list", OptionData(1, u"x", Path, {1, 2, 3}), true},
      {"two device paths in the list", OptionData(1, u"x", Join({Path, FilePath(u"\\b")})), true},
      {"instances ended by an end-instance node",
       OptionData(
           1, u"x",
           Join({FileNode(u"\\a"), EndNode(END_INSTANCE_DEVICE_PATH_SUBTYPE), FilePath(u"\\b")})),
       true},
      {"only the six header bytes", HeaderOnly, false},
      {"a zero list length", OptionData(1, u"x", Path, {}, 0), false},
      {"a description without its NUL", NoNul, false},
      {"a list longer than the data", OptionData(1, u"x", Path, {}, int(Path.size()) + 1), false},
      {"no end node within the list length", OptionData(1, u"x", Path, {}, int(Path.size()) - 4),
       false},
      {"an end node cut by the list length", OptionData(1, u"x", Path, {}, int(Path.size()) - 2),
       false},
      {"only an end-instance node", OptionData(1, u"x", EndNode(END_INSTANCE_DEVICE_PATH_SUBTYPE)),
       false},
      {"a node length of 0", WithNodeLength(0), false},
      {"a node length of 1", WithNodeLength(1), false},
      {"a node length of 3", WithNodeLength(3), false},
      {"a node length past the list", WithNodeLength(uint16_t(Path.size() + 1)), false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IsWellFormedLoadOption(C.Data.data(), C.Data.size()), C.Valid ? TRUE : FALSE)
        << C.What;
  }
  // The length is plausible on purpose: the null pointer alone must cause the refusal.
  EXPECT_FALSE(IsWellFormedLoadOption(nullptr, 40));
}

using LoadOptionTest = PlatformFixture;

TEST_F(LoadOptionTest, ReadingFillsTheRecordFromTheVariable) {
  const Bytes Path = FilePath(u"\\EFI\\boot\\bootx64.efi");
  // Attributes 0x101 sets a bit in each of the two low bytes, so reading just one byte of the
  // field would show.
  ASSERT_EQ(SetGlobal(u"Boot0003", OptionData(0x101, u"Disk one", Path, {9, 8, 7})), EFI_SUCCESS);
  LoadOptionRecord Record;
  ASSERT_EQ(ReadGlobalLoadOption(u"Boot0003", &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.Number, 3u);
  EXPECT_EQ(Record.Kind, UINT32(LoadOptionKindBoot));
  EXPECT_EQ(Record.Attributes, 0x101u);
  EXPECT_EQ(std::u16string(Record.Description), u"Disk one");
  EXPECT_EQ(PathBytes(Record.FilePath), Path);
  // Asserted rather than expected, because the next line reads three bytes through the pointer.
  ASSERT_EQ(Record.OptionalDataSize, 3u);
  EXPECT_EQ(Bytes(Record.OptionalData, Record.OptionalData + 3), (Bytes{9, 8, 7}));
  EXPECT_TRUE(Record.VendorGuid == EFI_GLOBAL_VARIABLE);
  EXPECT_EQ(Record.ExtraFilePaths, nullptr);
  // The next read stores new pointers in the same record; without this release the first set of
  // copies would be lost.
  ReleaseLoadOption(&Record);

  // Ending right after the path list: no optional data.
  ASSERT_EQ(SetGlobal(u"Driver00A0", OptionData(1, u"", Path)), EFI_SUCCESS);
  ASSERT_EQ(ReadGlobalLoadOption(u"Driver00A0", &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.Kind, UINT32(LoadOptionKindDriver));
  EXPECT_EQ(Record.Number, 0xA0u);
  // Absent optional data is a null pointer with size 0, the same pairing that FillLoadOption
  // demands of its arguments.
  EXPECT_EQ(Record.OptionalData, nullptr);
  EXPECT_EQ(Record.OptionalDataSize, 0u);
  ReleaseLoadOption(&Record);
}

TEST_F(LoadOptionTest, ReadingRefusesBadNamesMissingVariablesAndMalformedData) {
  const Bytes Path = FilePath(u"\\a");
  ASSERT_EQ(SetGlobal(u"Boot0001", OptionData(1, u"x", Path, {}, 0)), EFI_SUCCESS);
  Bytes NoNul = OptionData(1, u"xy", Path);
  // Keeps the 6-byte header and the first character; the second character, the NUL and the list
  // are gone.
  NoNul.resize(8);
  ASSERT_EQ(SetGlobal(u"Boot0002", NoNul), EFI_SUCCESS);
  ASSERT_EQ(SetGlobal(u"Boot0003", OptionData(1, u"x", Path, {}, int(Path.size()) - 4)),
            EFI_SUCCESS);
  // The variable exists, so its refusal below comes from the name and not from a failed lookup,
  // which would give EFI_NOT_FOUND as for Boot0009.
  ASSERT_EQ(SetGlobal(u"BootOrder", {1, 0}), EFI_SUCCESS);
  struct Case {
    const char16_t *Name;
    EFI_STATUS Expected;
  } Cases[] = {
      {u"Boot0001", EFI_INVALID_PARAMETER}, // list length 0
      {u"Boot0002", EFI_INVALID_PARAMETER}, // description without NUL
      {u"Boot0003", EFI_INVALID_PARAMETER}, // no end node within the list
      {u"BootOrder", EFI_INVALID_PARAMETER}, {u"Boot0009", EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    LoadOptionRecord Record;
    // A recognisable fill makes a stray store into the record visible, even a store of null.
    std::memset(&Record, 0xA5, sizeof(Record));
    EXPECT_EQ(ReadGlobalLoadOption(C.Name, &Record), C.Expected);
    // All ones divided by 255 gives 0x01 in each byte; times 0xA5 that is the pointer value the
    // fill left behind, whatever the width of UINTN.
    EXPECT_EQ(Record.Description, reinterpret_cast<CHAR16 *>(~UINTN(0) / 255 * 0xA5))
        << "a refused read touched the record";
  }
  LoadOptionRecord Record;
  EXPECT_EQ(ReadGlobalLoadOption(nullptr, &Record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadGlobalLoadOption(u"Boot0001", nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptionTest, AListOfSeveralDevicePathsIsWrittenBackAsItWasStored) {
  // Ends with its own end node, so it is a complete device path and marks where the reader splits
  // the list: this part goes to FilePath, the rest to ExtraFilePaths.
  const Bytes First = Join({FileNode(u"\\EFI\\os\\vmlinuz"), EndNode()});
  const Bytes Second = FilePath(u"\\EFI\\os\\initrd");
  const Bytes Stored = OptionData(1, u"Two paths", Join({First, Second}), {0xDE, 0xAD});
  ASSERT_EQ(SetGlobal(u"Boot0010", Stored), EFI_SUCCESS);
  LoadOptionRecord Record;
  ASSERT_EQ(ReadGlobalLoadOption(u"Boot0010", &Record), EFI_SUCCESS);
  EXPECT_EQ(PathBytes(Record.FilePath), First);
  ASSERT_EQ(Record.ExtraFilePathsSize, Second.size());
  // A size of 0 deletes the variable, so the bytes compared below can come only from
  // WriteLoadOption.
  ASSERT_EQ(SetGlobal(u"Boot0010", {}, 0), EFI_SUCCESS); // deleted before the write
  ASSERT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
  EXPECT_EQ(GetGlobal(u"Boot0010"), Stored);

  // A new first path keeps the further ones.
  const Bytes Replacement = FilePath(u"\\EFI\\os\\vmlinuz.old");
  // The record owns its path. The old block is freed before the pointer is replaced, and the new
  // one must be a pool clone because ReleaseLoadOption frees it later; a pointer into Replacement
  // would not do.
  ReleasePool(Record.FilePath);
  Record.FilePath =
      CloneDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Replacement.data()));
  ASSERT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
  // The replacement is longer than the first path, so the stored list length has to be computed
  // afresh from both parts.
  EXPECT_EQ(GetGlobal(u"Boot0010"),
            OptionData(1, u"Two paths", Join({Replacement, Second}), {0xDE, 0xAD}));
  ReleaseLoadOption(&Record);
}

TEST_F(LoadOptionTest, WritingNamesTheVariableAndRefusesWhatCannotBeStored) {
  const Bytes Path = FilePath(u"\\EFI\\drv.efi");
  auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  LoadOptionRecord Record;
  // Number 0xA must come out as four upper-case digits, giving Driver000A.
  ASSERT_EQ(
      FillLoadOption(&Record, 0xA, LoadOptionKindDriver, 1, u"Driver", DevicePath, nullptr, 0),
      EFI_SUCCESS);
  ASSERT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(GetGlobal(u"Driver000A", &Attributes), OptionData(1, u"Driver", Path));
  // 7 is non-volatile (1), boot service access (2) and runtime access (4).
  EXPECT_EQ(Attributes, 7u);

  // Kept aside because the record is the sole holder of this pool copy; it is put back after the
  // write so that the final release can free it.
  CHAR16 *Description = Record.Description;
  Record.Description = nullptr; // written as an empty text
  Record.Kind = LoadOptionKindSysPrep;
  ASSERT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
  EXPECT_EQ(GetGlobal(u"SysPrep000A"), OptionData(1, u"", Path));
  Record.Description = Description;

  // One byte more than the 16-bit list length can express: 65,536 would wrap to 0.
  Bytes Huge(65536 - Path.size(), 0x7F); // with the first path: 65,536 bytes of list
  struct Case {
    const char *What;
    // Plain function pointers cannot capture, so the oversized buffer is handed in as a parameter.
    void (*Change)(LoadOptionRecord &, Bytes &);
  } Cases[] = {
      {"an unassigned number", [](LoadOptionRecord &R, Bytes &) { R.Number = 0x10000; }},
      {"a number above 0xFFFF", [](LoadOptionRecord &R, Bytes &) { R.Number = 0x12345; }},
      {"a kind above 3", [](LoadOptionRecord &R, Bytes &) { R.Kind = 4; }},
      {"no file path", [](LoadOptionRecord &R, Bytes &) { R.FilePath = nullptr; }},
      {"a size without optional data",
       [](LoadOptionRecord &R, Bytes &) { R.OptionalDataSize = 4; }},
      {"a file path list above 65,535 bytes",
       [](LoadOptionRecord &R, Bytes &H) {
         R.ExtraFilePaths = H.data();
         R.ExtraFilePathsSize = UINT32(H.size());
       }},
  };
  for (const Case &C : Cases) {
    // A shallow copy that shares its pool blocks with Record. It is never released, since that
    // would free the same blocks twice, and each case starts from a record that was just written
    // successfully.
    LoadOptionRecord Changed = Record;
    C.Change(Changed, Huge);
    EXPECT_EQ(WriteLoadOption(&Changed), EFI_INVALID_PARAMETER) << C.What;
  }
  EXPECT_EQ(WriteLoadOption(nullptr), EFI_INVALID_PARAMETER);
  // Nothing but the two options above was written.
  CHAR16 Name[64] = {};
  // Needs no initial value: the empty Name starts the enumeration and the GUID is ignored on that
  // first call.
  EFI_GUID Guid;
  int Count = 0;
  // Size is both input and output. Each call replaces the buffer capacity with the length of the
  // name found, so it is reset before the next one.
  for (UINTN Size = sizeof(Name);
       P->RuntimeServices.GetNextVariableName(&Size, Name, &Guid) == EFI_SUCCESS;
       Size = sizeof(Name)) {
    ++Count;
  }
  EXPECT_EQ(Count, 2);
  ReleaseLoadOption(&Record);
}

TEST_F(LoadOptionTest, ARecoveryOptionIsVolatileAndLockedOnceWritten) {
  const Bytes Path = FilePath(u"\\EFI\\recovery.efi");
  auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  LoadOptionRecord Record;
  ASSERT_EQ(FillLoadOption(&Record, 0, LoadOptionKindPlatformRecovery, 1, u"Recovery", DevicePath,
                           nullptr, 0),
            EFI_SUCCESS);
  ASSERT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(GetGlobal(u"PlatformRecovery0000", &Attributes), OptionData(1, u"Recovery", Path));
  // 6 is boot service plus runtime access without the non-volatile bit.
  EXPECT_EQ(Attributes, 6u);
  // The contents are identical, so it is the lock that refuses, not a difference in data; the
  // deletion on the next line meets the same lock.
  EXPECT_EQ(WriteLoadOption(&Record), EFI_WRITE_PROTECTED);
  EXPECT_EQ(SetGlobal(u"PlatformRecovery0000", {}, 0), EFI_WRITE_PROTECTED);

  // Boot options carry no such rule.
  Record.Kind = LoadOptionKindBoot;
  // The changed kind makes the same record name Boot0000. The first write creates it and the
  // second overwrites it.
  EXPECT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
  EXPECT_EQ(WriteLoadOption(&Record), EFI_SUCCESS);
  ReleaseLoadOption(&Record);
}

TEST_F(LoadOptionTest, FillingRefusesInconsistentArguments) {
  const Bytes Path = FilePath(u"\\a");
  auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  const UINT8 Data[2] = {1, 2};
  LoadOptionRecord Record;
  // Kind 2 is acceptable here, as the successful call further down shows, so each refusal is due
  // to the one argument that differs.
  EXPECT_EQ(FillLoadOption(nullptr, 1, 2, 1, u"x", DevicePath, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOption(&Record, 1, 2, 1, nullptr, DevicePath, nullptr, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOption(&Record, 1, 2, 1, u"x", nullptr, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOption(&Record, 1, 4, 1, u"x", DevicePath, nullptr, 0), EFI_INVALID_PARAMETER);
  // Pointer and size have to agree: data with size 0 is refused just like a size without data.
  EXPECT_EQ(FillLoadOption(&Record, 1, 2, 1, u"x", DevicePath, Data, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FillLoadOption(&Record, 1, 2, 1, u"x", DevicePath, nullptr, 2), EFI_INVALID_PARAMETER);
  ASSERT_EQ(FillLoadOption(&Record, 1, 2, 1, u"x", DevicePath, Data, 2), EFI_SUCCESS);
  // The record holds its own copy, so the caller's array may go away and ReleaseLoadOption never
  // frees caller memory.
  EXPECT_NE(Record.OptionalData, Data);
  EXPECT_EQ(Record.OptionalData[1], 2);
  ReleaseLoadOption(&Record);
}

// Pool blocks the library hands back, seen through a boot services table whose FreePool
// records them before the platform frees them.
std::set<VOID *> gReleased;
EFI_FREE_POOL gPlatformFreePool;
// Forwards to the real FreePool after noting the address, so the blocks are truly freed.
// gPlatformFreePool must be set before this function is installed.
EFI_STATUS EFIAPI RecordingFreePool(VOID *Buffer) {
  gReleased.insert(Buffer);
  return gPlatformFreePool(Buffer);
}

TEST_F(LoadOptionTest, ReleaseGivesBackEveryCopyIncludingTheExitData) {
  // Only this copy of the table gets the recording function; the platform's own table is left
  // unchanged.
  EFI_BOOT_SERVICES Recording = P->BootServices;
  gPlatformFreePool = P->BootServices.FreePool;
  Recording.FreePool = RecordingFreePool;
  EFI_SYSTEM_TABLE Table = P->SystemTable;
  Table.BootServices = &Recording;
  CaptureServiceTables(nullptr, &Table);
  gReleased.clear();

  const Bytes Path = FilePath(u"\\a");
  // Two paths and one optional byte, so that each pointer a read can fill refers to a real block.
  const Bytes Stored = OptionData(1, u"x", Join({Path, FilePath(u"\\b")}), {5});
  ASSERT_EQ(SetGlobal(u"Boot0001", Stored), EFI_SUCCESS);
  LoadOptionRecord Record;
  ASSERT_EQ(ReadGlobalLoadOption(u"Boot0001", &Record), EFI_SUCCESS);
  // Reading does not supply exit data, so the test plants a block. It has to come from the pool
  // because the release frees it.
  Record.ExitData = static_cast<CHAR16 *>(ObtainPool(8));
  Record.ExitDataSize = 8;
  // Taken before the release, which clears the pointers in the record.
  std::set<VOID *> Owned = {Record.Description, Record.FilePath, Record.ExtraFilePaths,
                            Record.OptionalData, Record.ExitData};
  // Forgets whatever the read itself freed, so that the comparison sees the release alone.
  gReleased.clear();
  EXPECT_EQ(ReleaseLoadOption(&Record), EFI_SUCCESS);
  // Equality works both ways: a block left behind fails, and so does a free of something the
  // record did not own.
  EXPECT_EQ(gReleased, Owned);
  EXPECT_EQ(Record.ExitData, nullptr);
  EXPECT_EQ(Record.Description, nullptr);
  EXPECT_EQ(ReleaseLoadOption(nullptr), EFI_NOT_FOUND);
  // Table and Recording are locals, so the library must stop pointing at them before they go out
  // of scope.
  CaptureServiceTables(nullptr, &P->SystemTable);
}

TEST_F(LoadOptionTest, RuleEntriesHaveTheFixedLayout) {
  const EFI_GUID Vendor = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  VariableRuleEntry *Entry = nullptr;
  ASSERT_EQ(BuildVariableRuleEntry(&Vendor, u"Ab", 3, 0, 6, 1, 1, &Entry), EFI_SUCCESS);
  const auto *B = reinterpret_cast<const uint8_t *>(Entry);
  // 44 fixed bytes plus "Ab" and its NUL at 2 bytes each make 50. Multi-byte fields are
  // little-endian, including the first three GUID fields, while the last eight GUID bytes keep
  // their order. The maximum size passed as 0 is stored as 0xFFFFFFFF, and three zero bytes
  // precede the name.
  Bytes Expected = {0x00, 0x00, 0x01, 0x00, 50,   0,    44, 0,   0x44, 0x33, 0x22, 0x11, 0x66,
                    0x55, 0x88, 0x77, 1,    2,    3,    4,  5,   6,    7,    8,    3,    0,
                    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 6,  0,   0,    0,    1,    0,    0,
                    0,    1,    0,    0,    0,    'A',  0,  'b', 0,    0,    0};
  EXPECT_EQ(Bytes(B, B + 50), Expected);
  ReleasePool(Entry);

  // Without a name not even a NUL is appended, so the size stays 44; a non-zero maximum such as 9
  // is stored as given.
  ASSERT_EQ(BuildVariableRuleEntry(&Vendor, nullptr, 0, 9, 0, 0, 0, &Entry), EFI_SUCCESS);
  EXPECT_EQ(Entry->Size, 44);
  EXPECT_EQ(Entry->MaximumSize, 9u);
  ReleasePool(Entry);

  std::u16string Long(0xFFFF - 44, u'n'); // with its NUL the entry is 0x10001 bytes... and more
  // 65,491 characters and the NUL take 130,984 bytes, and with the fixed part 131,028, far beyond
  // the 16-bit Size field.
  EXPECT_EQ(BuildVariableRuleEntry(&Vendor, Long.c_str(), 0, 0, 0, 0, 0, &Entry),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(BuildVariableRuleEntry(&Vendor, u"x", 0, 0, 0, 0, 3, &Entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildVariableRuleEntry(nullptr, u"x", 0, 0, 0, 0, 0, &Entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildVariableRuleEntry(&Vendor, u"x", 0, 0, 0, 0, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SubmitVariableRule(nullptr, &Vendor, u"x", 0, 0, 0, 0, 0), EFI_INVALID_PARAMETER);
}

} // namespace
