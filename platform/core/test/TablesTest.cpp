// Configuration tables, table CRCs, the HOB list, the watchdog,
// monotonic counts, memory copy and ExitBootServices.
#include "pi/Hob.h"
#include "platform/core/Clock.h"
#include "platform/core/Crc32.h"
#include "platform/core/Memory.h"
#include "platform/core/Misc.h"
#include "platform/core/test/CoreFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace platform::test {
namespace {

// Runs the boot services of a started platform through Bs, and compares what they return with
// fixed values, with the platform's own lookups and with recomputed header CRCs. HeaderCrc and
// ExpectHeadersValid lean on Crc32, which the first test pins to known vectors, so a failure there
// makes the header checks meaningless. CountCall turns an int into a signal counter for the event
// tests. Steps inside a test build on each other: entry counts, the armed watchdog and the memory
// map key all carry over from one call to the next.
constexpr EFI_GUID kGuidA = {0xaaaaaaaa, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0xbbbbbbbb, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Covers HeaderSize bytes from the header on, so the table's fields after the header count too.
// Hdr must therefore be the header inside its real table; a lone copy of it would be read past its
// end.
uint32_t HeaderCrc(const EFI_TABLE_HEADER &Hdr) {
  std::vector<uint8_t> Copy(Hdr.HeaderSize);
  std::memcpy(Copy.data(), &Hdr, Hdr.HeaderSize);
  // The CRC is defined with its own field taken as zero. Clearing it in a copy leaves the live
  // table untouched.
  std::memset(Copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
  return Crc32(Copy.data(), Copy.size());
}

void ExpectHeadersValid(Platform &P) {
  EXPECT_EQ(P.SystemTable.Hdr.CRC32, HeaderCrc(P.SystemTable.Hdr));
  EXPECT_EQ(P.BootServices.Hdr.CRC32, HeaderCrc(P.BootServices.Hdr));
  EXPECT_EQ(P.RuntimeServices.Hdr.CRC32, HeaderCrc(P.RuntimeServices.Hdr));
  EXPECT_EQ(P.DxeServices.Hdr.CRC32, HeaderCrc(P.DxeServices.Hdr));
}

using TablesTest = CoreTest;

TEST_F(TablesTest, Crc32MatchesTheStandardVectors) {
  struct Case {
    std::string Data;
    uint32_t Crc;
  };
  // The runs of 32 equal bytes are built with a length, because a literal holding NULs would end
  // at the first one.
  const Case Cases[] = {
      {"123456789", 0xCBF43926},
      {"a", 0xE8B7BE43},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string(32, '\0'), 0x190A55AD},
      {std::string(32, '\xff'), 0xFF6CAB0B},
  };
  for (const Case &C : Cases) {
    UINT32 Crc = 0;
    ASSERT_EQ(Bs->CalculateCrc32(C.Data.data(), C.Data.size(), &Crc), EFI_SUCCESS);
    EXPECT_EQ(Crc, C.Crc) << C.Data;
  }
  // Continuing over a split gives the same result.
  EXPECT_EQ(Crc32("6789", 4, Crc32("12345", 5)), 0xCBF43926u);
  const std::string Fox = Cases[2].Data;
  // Both ends are included, so one part is empty at 0 and at 43. An empty part has to leave the
  // running CRC as it was, although the service itself refuses a zero size below.
  for (size_t Split = 0; Split <= Fox.size(); ++Split) {
    EXPECT_EQ(Crc32(Fox.data() + Split, Fox.size() - Split, Crc32(Fox.data(), Split)), 0x414FA339u)
        << "split at " << Split;
  }
  UINT32 Crc = 0;
  EXPECT_EQ(Bs->CalculateCrc32(nullptr, 1, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CalculateCrc32("x", 0, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CalculateCrc32("x", 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(TablesTest, TableHeadersCarryValidCrcsAfterStartAndAfterChanges) {
  ExpectHeadersValid(*P);
  EXPECT_EQ(P->SystemTable.Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(P->BootServices.Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  // Only the address of the int matters here. Adding an entry changes fields of the system table,
  // so its CRC has to be brought up to date by the install.
  int Table = 0;
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGuidA, &Table), EFI_SUCCESS);
  ExpectHeadersValid(*P);
}

TEST_F(TablesTest, ConfigurationTableAddsReplacesAndDeletes) {
  EFI_SYSTEM_TABLE &St = P->SystemTable;
  // Entries may exist already, such as the HOB list, so counts are taken relative to this start.
  UINTN Start = St.NumberOfTableEntries;
  int One = 1, Two = 2, Three = 3;
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGuidA, &One), EFI_SUCCESS);
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGuidB, &Two), EFI_SUCCESS);
  EXPECT_EQ(St.NumberOfTableEntries, Start + 2);
  EXPECT_EQ(FindConfigurationTable(kGuidA), &One);
  // The same GUID with another pointer replaces the entry in place, so the count stays at Start +
  // 2.
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGuidA, &Three), EFI_SUCCESS);
  EXPECT_EQ(St.NumberOfTableEntries, Start + 2);
  EXPECT_EQ(FindConfigurationTable(kGuidA), &Three);
  // A null table pointer means delete. A second delete of the same GUID finds nothing and reports
  // that.
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGuidA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(St.NumberOfTableEntries, Start + 1);
  EXPECT_EQ(FindConfigurationTable(kGuidA), nullptr);
  EXPECT_EQ(FindConfigurationTable(kGuidB), &Two);
  EXPECT_EQ(Bs->InstallConfigurationTable(&kGuidA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->InstallConfigurationTable(nullptr, &One), EFI_INVALID_PARAMETER);
  ExpectHeadersValid(*P);
  // Many entries: the array grows and keeps every entry.
  std::vector<EFI_GUID> Guids;
  for (UINT32 I = 0; I < 40; ++I) {
    // The vector may move its elements on a later push_back, so this passes only if each entry
    // holds its own copy of the GUID.
    Guids.push_back({I, 0x7, 0x7, {0}});
    ASSERT_EQ(Bs->InstallConfigurationTable(&Guids.back(), &One), EFI_SUCCESS);
  }
  // The 40 new entries plus the one left under kGuidB.
  EXPECT_EQ(St.NumberOfTableEntries, Start + 41);
  for (const EFI_GUID &G : Guids) {
    EXPECT_EQ(FindConfigurationTable(G), &One);
  }
  EXPECT_TRUE(InRam(reinterpret_cast<uint64_t>(St.ConfigurationTable),
                    St.NumberOfTableEntries * sizeof(EFI_CONFIGURATION_TABLE)));
}

// Context must point to an int that outlives every signal of the event.
VOID EFIAPI CountCall(EFI_EVENT, VOID *Context) {
  ++*static_cast<int *>(Context);
}

TEST_F(TablesTest, InstallingATableSignalsTheGroupOfItsGuid) {
  int Calls = 0;
  EFI_EVENT E = nullptr;
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountCall, &Calls, &kGuidA, &E),
            EFI_SUCCESS);
  int Table = 0;
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGuidA, &Table), EFI_SUCCESS);
  // This GUID is not the event's group, so the count must stay at 1.
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGuidB, &Table), EFI_SUCCESS);
  EXPECT_EQ(Calls, 1);
}

TEST_F(TablesTest, HobListStartsWithTheHandOffTableAndDescribesTheRam) {
  auto *Hob = static_cast<EFI_HOB_GENERIC_HEADER *>(FindConfigurationTable(HOB_LIST_GUID));
  ASSERT_NE(Hob, nullptr);
  ASSERT_EQ(Hob->HobType, EFI_HOB_TYPE_HANDOFF);
  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Hob);
  EXPECT_EQ(Phit->EfiMemoryBottom, RamBase());
  EXPECT_EQ(Phit->EfiMemoryTop, RamBase() + RamSize());
  bool SawRam = false, SawEnd = false, SawTables = false;
  auto *Raw = reinterpret_cast<uint8_t *>(Hob);
  // The bound makes a damaged list fail instead of hanging: a HobLength of 0 passes the
  // multiple-of-8 check but would never advance Raw.
  for (int Guard = 0; Guard < 64; ++Guard) {
    auto *H = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Raw);
    ASSERT_EQ(H->HobLength % 8, 0u);
    if (H->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      SawEnd = true;
      EXPECT_EQ(reinterpret_cast<uint64_t>(H), Phit->EfiEndOfHobList);
      break;
    }
    if (H->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      auto *R = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR *>(H);
      SawRam = R->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY && R->PhysicalStart == RamBase() &&
               R->ResourceLength == RamSize();
    }
    if (H->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      auto &A = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(H)->AllocDescriptor;
      uint64_t Table = reinterpret_cast<uint64_t>(&P->SystemTable);
      // Gathered over all allocation HOBs, since one runtime data range that covers the system
      // table is enough. The end of the range is exclusive.
      SawTables |= A.MemoryType == EfiRuntimeServicesData && A.MemoryBaseAddress <= Table &&
                   Table < A.MemoryBaseAddress + A.MemoryLength;
    }
    Raw += H->HobLength;
  }
  EXPECT_TRUE(SawTables);
  EXPECT_TRUE(SawRam);
  EXPECT_TRUE(SawEnd);
}

TEST_F(TablesTest, CopyMemHandlesOverlapBothWays) {
  char Up[] = "abcdefghij";
  // A plain forward byte copy would read bytes it had already overwritten and give "ababababij".
  Bs->CopyMem(Up + 2, Up, 6);
  EXPECT_STREQ(Up, "ababcdefij");
  char Down[] = "abcdefghij";
  // Here a backward copy would be the wrong one, giving "ghghghghij".
  Bs->CopyMem(Down, Down + 2, 6);
  EXPECT_STREQ(Down, "cdefghghij");
  // SetMem takes the size before the value, the reverse of memset.
  Bs->SetMem(Down, 3, 'z');
  EXPECT_STREQ(Down, "zzzfghghij");
}

TEST_F(TablesTest, MonotonicCountIncreasesAndTheHighPartCarries) {
  UINT64 A = 0, B = 0;
  ASSERT_EQ(Bs->GetNextMonotonicCount(&A), EFI_SUCCESS);
  ASSERT_EQ(Bs->GetNextMonotonicCount(&B), EFI_SUCCESS);
  EXPECT_GT(B, A);
  // The result 1 relies on the high half still being 0, as on a fresh platform.
  EXPECT_EQ(NextHighMonotonicCount(), 1u);
  ASSERT_EQ(Bs->GetNextMonotonicCount(&A), EFI_SUCCESS);
  EXPECT_EQ(A >> 32, 1u);
  EXPECT_EQ(Bs->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(TablesTest, WatchdogFiresAtItsTimeoutUnlessDisabled) {
  std::vector<std::string> Fired;
  SetWatchdogHandler([&](uint64_t Code, const std::string &Data) {
    Fired.push_back(std::to_string(Code) + ":" + Data);
  });
  char16_t Text[] = u"stuck";
  // The code is 65537 in decimal, as the handler prints it. The size is in bytes and includes the
  // NUL, which must not show up in the reported text.
  ASSERT_EQ(Bs->SetWatchdogTimer(300, 0x10001, sizeof Text, Text), EFI_SUCCESS);
  // Stall takes microseconds: 299 seconds is one short of the timeout, and the next second reaches
  // it exactly.
  ASSERT_EQ(Bs->Stall(299 * 1000000ULL), EFI_SUCCESS);
  EXPECT_TRUE(Fired.empty());
  ASSERT_EQ(Bs->Stall(1000000), EFI_SUCCESS);
  EXPECT_EQ(Fired, (std::vector<std::string>{"65537:stuck"}));
  ASSERT_EQ(Bs->SetWatchdogTimer(10, 0, 0, nullptr), EFI_SUCCESS);
  // A timeout of 0 disarms the 10-second timer just set, so a 60-second stall adds no second
  // entry.
  ASSERT_EQ(Bs->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Bs->Stall(60 * 1000000ULL), EFI_SUCCESS);
  EXPECT_EQ(Fired.size(), 1u);
  // The handler refers to the local Fired, so it must be gone before this function returns.
  SetWatchdogHandler(nullptr);
}

TEST_F(TablesTest, ExpiredWatchdogEndsTheRunWithAMessage) {
  // This style runs the death test in a freshly started process instead of continuing in a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char16_t Text[] = u"hung";
  ASSERT_EQ(Bs->SetWatchdogTimer(5, 0x12345, sizeof Text, Text), EFI_SUCCESS);
  EXPECT_EXIT(Bs->Stall(6000000), testing::ExitedWithCode(ExitCodeFromStatus(EFI_TIMEOUT)),
              "watchdog timer expired \\(code 0x12345: hung\\)");
}

TEST_F(TablesTest, ExitBootServicesNeedsTheCurrentMapKeyAndSignalsItsGroups) {
  int Before = 0, Exit = 0, ExitType = 0;
  EFI_EVENT E = nullptr;
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountCall, &Before,
                              &EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES, &E),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountCall, &Exit,
                              &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &E),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, CountCall, &ExitType, &E),
            EFI_SUCCESS);
  UINTN Size = 0, Key = 0, DescSize = 0;
  UINT32 Version = 0;
  // The call with size 0 only fetches the needed size and the descriptor size.
  ASSERT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescSize, &Version), EFI_BUFFER_TOO_SMALL);
  // Allocating the buffer can itself split map entries, so there is room for four more
  // descriptors.
  Size += 4 * DescSize;
  VOID *Map = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiLoaderData, Size, &Map), EFI_SUCCESS);
  ASSERT_EQ(
      Bs->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key, &DescSize, &Version),
      EFI_SUCCESS);
  // This allocation changes the memory map, which makes Key stale.
  EFI_PHYSICAL_ADDRESS Page = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Page), EFI_SUCCESS);
  EXPECT_EQ(Bs->ExitBootServices(nullptr, Key), EFI_INVALID_PARAMETER);
  // The failed attempt has already signalled the before-exit group, and the successful retry must
  // not signal it again.
  EXPECT_EQ(Before, 1);
  EXPECT_EQ(Exit, 0);
  EXPECT_NE(P->SystemTable.BootServices, nullptr);
  ASSERT_EQ(Bs->ExitBootServices(nullptr, MemoryMapKey()), EFI_SUCCESS);
  EXPECT_EQ(Before, 1);
  EXPECT_EQ(Exit, 1);
  EXPECT_EQ(ExitType, 1);
  EXPECT_EQ(P->SystemTable.BootServices, nullptr);
  EXPECT_EQ(P->SystemTable.ConOut, nullptr);
  // Clearing the pointers changes the system table, so its CRC must have been recomputed
  // afterwards.
  EXPECT_EQ(P->SystemTable.Hdr.CRC32, HeaderCrc(P->SystemTable.Hdr));
}

} // namespace
} // namespace platform::test
