// The SMBIOS protocol and the tables it keeps: records added, changed and removed show in the
// structure table both entry points lead to, with the checksums right after every change.
#include "platform/core/Misc.h"
#include "platform/smbios/SmbiosTables.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One structure as read back from published memory, with its strings copied out so that it
// outlives the next rebuild of the table.
struct Structure {
  uint8_t Type;
  uint16_t Handle;
  std::vector<std::string> Strings;
};

// The byte sum modulo 256; a region with a right checksum gives 0.
uint8_t Sum(const void *Data, size_t Size) {
  uint8_t S = 0;
  for (size_t I = 0; I < Size; ++I) {
    S = uint8_t(S + static_cast<const uint8_t *>(Data)[I]);
  }
  return S;
}

// Walks the published table from the 3.0 entry point, checking both entry points on the way.
std::vector<Structure> PublishedTable() {
  auto *Ep30 = static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT *>(
      platform::FindConfigurationTable(SMBIOS3_TABLE_GUID));
  auto *Ep21 = static_cast<const SMBIOS_TABLE_ENTRY_POINT *>(
      platform::FindConfigurationTable(SMBIOS_TABLE_GUID));
  EXPECT_NE(Ep30, nullptr);
  EXPECT_NE(Ep21, nullptr);
  // The ASSERT macros need a function that returns void, so the missing pointers are reported by
  // EXPECT and the walk is skipped by hand.
  if (Ep30 == nullptr || Ep21 == nullptr) {
    return {};
  }
  EXPECT_EQ(std::memcmp(Ep30->AnchorString, "_SM3_", 5), 0);
  EXPECT_EQ(Sum(Ep30, Ep30->EntryPointLength), 0);
  EXPECT_EQ(std::memcmp(Ep21->AnchorString, "_SM_", 4), 0);
  EXPECT_EQ(Sum(Ep21, Ep21->EntryPointLength), 0);
  EXPECT_EQ(Sum(Ep21->IntermediateAnchorString, 15), 0);
  // Both entry points must describe the same table. That holds while it fits the 16-bit length of
  // the 2.1 one, as the tables in these tests must.
  EXPECT_EQ(Ep21->TableAddress, Ep30->TableAddress);
  EXPECT_EQ(Ep21->TableLength, Ep30->TableMaximumSize);
  EXPECT_LT(Ep30->TableAddress, uint64_t(1) << 32);

  std::vector<Structure> Out;
  // The hosted platform's memory is in this process, so the published address can be read
  // directly.
  const auto *At = reinterpret_cast<const uint8_t *>(Ep30->TableAddress);
  const uint8_t *End = At + Ep30->TableMaximumSize;
  size_t Largest = 0;
  while (At < End) {
    const uint8_t *Start = At;
    // The handle is stored low byte first: 00 40 reads as 0x4000.
    Structure S{At[0], uint16_t(At[2] | At[3] << 8), {}};
    At += At[1];
    // An empty string set is two NULs. Otherwise each string ends with its own NUL, and one more
    // closes the set.
    if (*At == 0) {
      At += 2;
    } else {
      while (*At != 0) {
        S.Strings.emplace_back(reinterpret_cast<const char *>(At));
        At += S.Strings.back().size() + 1;
      }
      ++At;
    }
    Largest = std::max(Largest, size_t(At - Start));
    Out.push_back(S);
  }
  // Landing exactly on End shows that the record sizes add up to the length in the entry point;
  // stray or missing bytes would miss it.
  EXPECT_EQ(At, End);
  // The count includes the end structure, as Out does.
  EXPECT_EQ(Ep21->NumberOfSmbiosStructures, Out.size());
  EXPECT_GE(Ep21->MaxStructureSize, Largest);
  return Out;
}

// The result points into Table, so it is good only until that vector is changed or assigned again.
const Structure *FindIn(const std::vector<Structure> &Table, uint16_t Handle) {
  for (const Structure &S : Table) {
    if (S.Handle == Handle) {
      return &S;
    }
  }
  return nullptr;
}

// An OEM record (type 0x80) with two strings.
std::vector<uint8_t> OemRecord(uint16_t Handle) {
  // The formatted area is the 4-byte header and two string numbers, 1 and 2. With "first",
  // "second" and the closing NUL the record takes 6 + 6 + 7 + 1 = 20 bytes.
  std::vector<uint8_t> R = {0x80, 6, uint8_t(Handle), uint8_t(Handle >> 8), 1, 2};
  for (const char *S : {"first", "second"}) {
    R.insert(R.end(), S, S + std::strlen(S) + 1);
  }
  R.push_back(0);
  return R;
}

// Each test gets a new platform, so records added in one don't show in the next. The protocol is
// looked up through the boot services, the way a driver would find it.
struct SmbiosTest : ::testing::Test {
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  void SetUp() override {
    platform::Platform &P = platform::CreatePlatform();
    VOID *Found = nullptr;
    // A fatal failure in SetUp keeps the test body from running with a null Smbios.
    ASSERT_EQ(P.BootServices.LocateProtocol(&EFI_SMBIOS_PROTOCOL_GUID, nullptr, &Found),
              EFI_SUCCESS);
    Smbios = static_cast<EFI_SMBIOS_PROTOCOL *>(Found);
  }
};

TEST_F(SmbiosTest, TheFixtureIsPublishedWithItsEndStructureLast) {
  EXPECT_EQ(Smbios->MajorVersion, 3);
  EXPECT_EQ(Smbios->MinorVersion, 2);
  std::vector<Structure> Table = PublishedTable();
  ASSERT_GE(Table.size(), 3u);
  EXPECT_EQ(Table.front().Type, 0);
  EXPECT_EQ(Table.front().Strings.at(0), "Hosted platform");
  EXPECT_EQ(Table.back().Type, SMBIOS_TYPE_END_OF_TABLE);
  // GetNext walks the records, filtered by type, and ends with the start handle again.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  // The second call below expects no further match, so this relies on the fixture holding exactly
  // one type 17 record.
  EFI_SMBIOS_TYPE Type = 17;
  ASSERT_EQ(Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Record->Type, 17);
  EXPECT_EQ(Record->Handle, Handle);
  EXPECT_EQ(Smbios->GetNext(Smbios, &Handle, &Type, &Record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Handle, SMBIOS_HANDLE_PI_RESERVED);
}

TEST_F(SmbiosTest, AddedRecordsGetTheirHandleOrANewOneAndRefuseATakenOne) {
  // The 0 in the header is only a placeholder: Add writes the handle it settles on into its own
  // copy, so the same bytes can be added twice.
  std::vector<uint8_t> R = OemRecord(0);
  EFI_SMBIOS_HANDLE Handle = 0x4000;
  EFI_HANDLE Producer = reinterpret_cast<EFI_HANDLE>(0x1234);
  ASSERT_EQ(
      Smbios->Add(Smbios, Producer, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data())),
      EFI_SUCCESS);
  EXPECT_EQ(Handle, 0x4000);
  // Handle still holds 0x4000, which the first call has taken.
  EXPECT_EQ(
      Smbios->Add(Smbios, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data())),
      EFI_ALREADY_STARTED);
  EFI_SMBIOS_HANDLE Fresh = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(
      Smbios->Add(Smbios, nullptr, &Fresh, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data())),
      EFI_SUCCESS);
  EXPECT_NE(Fresh, 0x4000);
  // A chosen handle must stay below the reserved range that starts at 0xFF00.
  EXPECT_LT(Fresh, 0xFF00);

  std::vector<Structure> Table = PublishedTable();
  const Structure *Added = FindIn(Table, 0x4000);
  ASSERT_NE(Added, nullptr);
  // Finding both strings intact shows that Add measured the record up to its double NUL.
  EXPECT_EQ(Added->Strings, (std::vector<std::string>{"first", "second"}));
  ASSERT_NE(FindIn(Table, Fresh), nullptr);
  EXPECT_EQ(Table.back().Type, SMBIOS_TYPE_END_OF_TABLE);

  EFI_SMBIOS_HANDLE Walk = 0x4000;
  EFI_SMBIOS_TYPE Oem = 0x80;
  EFI_SMBIOS_TABLE_HEADER *Next = nullptr;
  EFI_HANDLE From = nullptr;
  Walk = SMBIOS_HANDLE_PI_RESERVED;
  // GetNext follows the order of adding, so the record at 0x4000 comes before the one with the
  // chosen handle, although that handle may be lower.
  ASSERT_EQ(Smbios->GetNext(Smbios, &Walk, &Oem, &Next, &From), EFI_SUCCESS);
  EXPECT_EQ(Walk, 0x4000);
  EXPECT_EQ(From, Producer);
}

TEST_F(SmbiosTest, BadRecordsAndHandlesAreRefused) {
  std::vector<uint8_t> Short = {0x80, 3, 0, 0, 0, 0}; // formatted area shorter than its header
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ(Smbios->Add(Smbios, nullptr, &Handle,
                        reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Short.data())),
            EFI_INVALID_PARAMETER);
  // This record is well formed, so the two refusals that follow can come only from the handle
  // value and the null handle pointer.
  std::vector<uint8_t> R = OemRecord(0);
  Handle = 0xFF10; // reserved by the standard
  EXPECT_EQ(
      Smbios->Add(Smbios, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data())),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Smbios->Add(Smbios, nullptr, nullptr, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data())),
      EFI_INVALID_PARAMETER);
  // Remove reports an unknown handle as an invalid parameter, while UpdateString answers
  // EFI_NOT_FOUND for one.
  EXPECT_EQ(Smbios->Remove(Smbios, 0x7777), EFI_INVALID_PARAMETER);
}

TEST_F(SmbiosTest, StringUpdatesChangeOneStringAndRefuseWhatDoesNotFit) {
  std::vector<uint8_t> R = OemRecord(0);
  EFI_SMBIOS_HANDLE Handle = 0x4100;
  ASSERT_EQ(
      Smbios->Add(Smbios, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(R.data())),
      EFI_SUCCESS);
  struct Case {
    const char *Name;
    EFI_SMBIOS_HANDLE Handle;
    UINTN Number;
    std::string Text;
    EFI_STATUS Status;
  };
  // The cases run in order on one record, so the later ones see the earlier changes. The second
  // shortens string 1 after string 2 has grown, which tests that the offsets are found anew each
  // time.
  const Case Cases[] = {
      {"second string replaced by a longer one", 0x4100, 2, "a much longer second", EFI_SUCCESS},
      {"first string replaced by a shorter one", 0x4100, 1, "1st", EFI_SUCCESS},
      {"string 0 does not exist", 0x4100, 0, "x", EFI_NOT_FOUND},
      {"past the last string", 0x4100, 3, "x", EFI_NOT_FOUND},
      {"no such record", 0x4101, 1, "x", EFI_NOT_FOUND},
      {"longer than the standard's limit", 0x4100, 1, std::string(65, 'x'), EFI_UNSUPPORTED},
      {"an empty string would end the set", 0x4100, 1, "", EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    // The protocol takes these through non-const pointers, so each call gets copies and the case
    // table stays constant.
    EFI_SMBIOS_HANDLE H = C.Handle;
    UINTN N = C.Number;
    std::string Text = C.Text;
    EXPECT_EQ(Smbios->UpdateString(Smbios, &H, &N, Text.data()), C.Status) << C.Name;
  }
  std::vector<Structure> Table = PublishedTable();
  const Structure *Changed = FindIn(Table, 0x4100);
  ASSERT_NE(Changed, nullptr);
  // Also shows that the five refused updates left the record alone.
  EXPECT_EQ(Changed->Strings, (std::vector<std::string>{"1st", "a much longer second"}));

  ASSERT_EQ(Smbios->Remove(Smbios, 0x4100), EFI_SUCCESS);
  // This assignment ends the life of what Changed points at, so the record is looked up again.
  Table = PublishedTable();
  EXPECT_EQ(FindIn(Table, 0x4100), nullptr);
  EXPECT_EQ(Table.back().Type, SMBIOS_TYPE_END_OF_TABLE);
}

} // namespace
