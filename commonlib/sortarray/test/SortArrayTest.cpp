// Sorting with a pool scratch element: the element is released again, and a pool that cannot
// give one leaves the array as it was.
#include "commonlib/sortarray/SortArray.h"
#include "commonlib/pool/ServiceTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Stands in for the pool services with malloc and free and counts the calls, so that a test can
// tell whether SortArray gave back what it took. The fixture installs the fakes through the global
// ModuleBootServices. The counters and the failure switch are globals too, so SetUp must reset
// them or one test would see the calls of another.
int gAllocations;
int gReleases;
bool gPoolEmpty;

EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (gPoolEmpty) {
    return EFI_OUT_OF_RESOURCES;
  }
  ++gAllocations;
  *Buffer = std::malloc(Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) {
  ++gReleases;
  std::free(Buffer);
  return EFI_SUCCESS;
}

INTN EFIAPI CompareInts(const VOID *A, const VOID *B) {
  // Only the sign matters: 5 against -3 gives 8, so 5 sorts after -3.
  return *static_cast<const int *>(A) - *static_cast<const int *>(B);
}

struct PoolFixture : ::testing::Test {
  EFI_BOOT_SERVICES Services{};
  void SetUp() override {
    Services.AllocatePool = FakeAllocatePool;
    Services.FreePool = FakeFreePool;
    ModuleBootServices = &Services;
    gAllocations = gReleases = 0;
    gPoolEmpty = false;
  }
  // Services ends with the fixture, so the global pointer must not outlive it.
  void TearDown() override { ModuleBootServices = nullptr; }
};

TEST_F(PoolFixture, SortsAndReleasesTheScratchElement) {
  std::vector<int> Values{5, -3, 9, 0, 5, 2};
  SortArray(Values.data(), Values.size(), sizeof(int), CompareInts);
  EXPECT_EQ(Values, (std::vector<int>{-3, 0, 2, 5, 5, 9}));
  // One allocation for six values: a single scratch element serves the whole sort.
  EXPECT_EQ(gAllocations, 1);
  EXPECT_EQ(gReleases, 1);
}

TEST_F(PoolFixture, LeavesTheArrayUnsortedWithoutScratch) {
  gPoolEmpty = true;
  std::vector<int> Values{3, 1, 2};
  SortArray(Values.data(), Values.size(), sizeof(int), CompareInts);
  EXPECT_EQ(Values, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(gReleases, 0);
}

} // namespace
