// Pool wrappers, configuration-table look-ups and variables over the hosted platform's real
// boot and runtime services.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ConfigurationTable.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "pi/Hob.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises pool buffers, variables and configuration tables through the module globals that the
// library constructors fill. SetUp configures the runtime before it creates the platform, then
// captures the boot and runtime services; three aliases reuse it under separate suite names. The
// HobList test does without the fixture: it points ModuleSystemTable at a table on its own stack
// and clears the globals it used, so a later test depends on its own SetUp to capture them again.
struct PlatformFixture : ::testing::Test {
  platform::Platform *P = nullptr;
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(platform::ConfigureRuntime({}, Error)) << Error; // variables in memory
    P = &platform::CreatePlatform();
    CaptureServiceTables(nullptr, &P->SystemTable);
    CaptureRuntimeServices(nullptr, &P->SystemTable);
  }
};

// Copies the bytes out so that whole buffers compare, and print on a mismatch, as vectors. Size
// must not exceed the buffer.
std::vector<uint8_t> Bytes(const VOID *Buffer, size_t Size) {
  auto *B = static_cast<const uint8_t *>(Buffer);
  return std::vector<uint8_t>(B, B + Size);
}

using PoolTest = PlatformFixture;

// A successful resize consumes the buffer passed in, so only the newest pointer is released at the
// end.
TEST_F(PoolTest, ResizeKeepsTheCommonPrefixZeroFillsTheTailAndReleasesTheOld) {
  const uint8_t Pattern[6] = {1, 2, 3, 4, 5, 6};
  VOID *Old = DuplicateIntoPool(6, Pattern);
  ASSERT_NE(Old, nullptr);
  VOID *Larger = ResizePool(6, 9, Old);
  ASSERT_NE(Larger, nullptr);
  EXPECT_EQ(Bytes(Larger, 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 0}));
  // The old size is now 9 and the new one 4, so the common prefix is the smaller number, 4 bytes.
  VOID *Smaller = ResizePool(9, 4, Larger);
  ASSERT_NE(Smaller, nullptr);
  EXPECT_EQ(Bytes(Smaller, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  ReleasePool(Smaller);

  // With no old buffer a resize is just a zeroed allocation.
  VOID *Fresh = ResizePool(0, 5, nullptr);
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(Bytes(Fresh, 5), std::vector<uint8_t>(5, 0));
  ReleasePool(Fresh);
}

TEST_F(PoolTest, ResizeThatCannotGetMemoryKeepsTheOldBuffer) {
  const uint8_t Pattern[3] = {7, 8, 9};
  VOID *Old = DuplicateIntoPool(3, Pattern);
  ASSERT_NE(Old, nullptr);
  // 2^40 bytes are more than the pool can give. The old buffer survives only if the new one is
  // obtained before the old is released.
  EXPECT_EQ(ResizePool(3, UINTN(1) << 40, Old), nullptr);
  EXPECT_EQ(Bytes(Old, 3), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(ReleasePool(Old), EFI_SUCCESS); // still a live pool buffer
  EXPECT_EQ(ObtainZeroedPool(UINTN(1) << 40), nullptr);
}

TEST_F(PoolTest, ZeroedPoolIsZeroEvenWhereThePoolHadData) {
  VOID *Dirty = ObtainPool(64);
  ASSERT_NE(Dirty, nullptr);
  // Leaves a non-zero pattern behind, because the next request of the same size may be given this
  // very memory.
  std::memset(Dirty, 0xAB, 64);
  ReleasePool(Dirty);
  VOID *Zeroed = ObtainZeroedPool(64);
  ASSERT_NE(Zeroed, nullptr);
  EXPECT_EQ(Bytes(Zeroed, 64), std::vector<uint8_t>(64, 0));
  ReleasePool(Zeroed);
}

using VariableTest = PlatformFixture;

TEST_F(VariableTest, MissingVariableGivesNotFoundWithNoValueAndSizeZero) {
  // The values 1 and 99 are markers: finding NULL and 0 afterwards proves that the call itself
  // cleared both outputs.
  VOID *Value = reinterpret_cast<VOID *>(1);
  UINTN Size = 99;
  EXPECT_EQ(ReadGlobalVariableIntoPool(u"NoSuchVariable", &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(VariableTest, PresentVariableArrivesWholeInPool) {
  const char Data[] = "fr-FR"; // stored without its NUL, as an operating system may
  ASSERT_EQ(
      P->RuntimeServices.SetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE,
                                     EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                     5, const_cast<char *>(Data)),
      EFI_SUCCESS);
  VOID *Value = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(ReadGlobalVariableIntoPool(u"PlatformLang", &Value, &Size), EFI_SUCCESS);
  ASSERT_NE(Value, nullptr);
  // Built from pointer and Size, as the five stored bytes have no terminator to stop at.
  EXPECT_EQ(std::string(static_cast<char *>(Value), Size), "fr-FR");
  ReleasePool(Value);

  // The size output is optional, and a caller may pass nullptr for it.
  EXPECT_EQ(ReadGlobalVariableIntoPool(u"PlatformLang", &Value, nullptr), EFI_SUCCESS);
  ReleasePool(Value);
}

using TableTest = PlatformFixture;

TEST_F(TableTest, PlatformTablesAreFoundAndUnknownGuidsAreNot) {
  // Cleared because the global outlives a test; a pointer found below can then come only from
  // CacheHobList.
  ModuleHobList = nullptr;
  EXPECT_EQ(CacheHobList(nullptr, &P->SystemTable), EFI_SUCCESS);
  ASSERT_NE(ModuleHobList, nullptr);
  EXPECT_EQ(LookUpHobList(), ModuleHobList);

  ModuleDxeServices = nullptr;
  EXPECT_EQ(FindDxeServicesTable(nullptr, &P->SystemTable), EFI_SUCCESS);
  EXPECT_EQ(ModuleDxeServices, &P->DxeServices);

  const EFI_GUID Unknown = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  VOID *Table = reinterpret_cast<VOID *>(1);
  EXPECT_EQ(FindConfigurationTable(&Unknown, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

TEST(HobList, AbsentListIsLookedForAgainAndAFoundOneIsKept) {
  EFI_CONFIGURATION_TABLE Entries[1] = {{HOB_LIST_GUID, reinterpret_cast<VOID *>(0x1000)}};
  // Zero-initialised, so NumberOfTableEntries is 0 and the first look-up has nothing to search.
  EFI_SYSTEM_TABLE Table{};
  ModuleSystemTable = &Table;
  ModuleHobList = nullptr;
  EXPECT_EQ(LookUpHobList(), nullptr);
  Table.NumberOfTableEntries = 1;
  Table.ConfigurationTable = Entries;
  EXPECT_EQ(LookUpHobList(), reinterpret_cast<VOID *>(0x1000));
  // The entry now says 0x2000, yet the look-up must still give 0x1000: once found, the pointer is
  // served from ModuleHobList without another search.
  Entries[0].VendorTable = reinterpret_cast<VOID *>(0x2000);
  EXPECT_EQ(LookUpHobList(), reinterpret_cast<VOID *>(0x1000));
  // Table is about to leave the stack and 0x1000 is no real list, so neither pointer may stay in
  // the globals.
  ModuleSystemTable = nullptr;
  ModuleHobList = nullptr;
}

} // namespace
