// PEI memory and HOB services: pool and HOB size limits, page allocation from the top of the
// free area (and from the new memory once it is installed), freeing with reuse, merging and the
// return of pages to the top, and allocations that could not be recorded being undone.
#include "pei/foundation/test/FoundationFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Allocation {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};

// The walk follows the HOB list, so the result is in list order, and the tests compare it element
// by element. Freed ranges still show up here, with type EfiConventionalMemory, while records
// given up as EFI_HOB_TYPE_UNUSED are skipped.
std::vector<Allocation> Allocations(FoundationFixture &F) {
  std::vector<Allocation> Out;
  ForEachTestHob(F.Handoff(), [&](EFI_HOB_GENERIC_HEADER *H) {
    if (H->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      auto *A = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(H);
      Out.push_back({A->AllocDescriptor.MemoryBaseAddress, A->AllocDescriptor.MemoryLength,
                     A->AllocDescriptor.MemoryType});
    }
  });
  return Out;
}

bool operator==(const Allocation &A, const Allocation &B) {
  return A.Base == B.Base && A.Length == B.Length && A.Type == B.Type;
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it must stay in
// the namespace of Allocation.
void PrintTo(const Allocation &A, std::ostream *Os) {
  *Os << std::hex << "{0x" << A.Base << ", 0x" << A.Length << ", " << std::dec << A.Type << "}";
}

TEST(MemoryServices, TheHandoffTableHeadsTheListOverTheHeap) {
  FoundationFixture F(0x10000);
  EFI_HOB_HANDOFF_INFO_TABLE *H = F.Handoff();
  EXPECT_EQ(H->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(H->Header.HobLength, 0x38);
  EXPECT_EQ(H->Version, 9u);
  EXPECT_EQ(H->EfiMemoryBottom, F.HeapBase());
  EXPECT_EQ(H->EfiMemoryTop, F.HeapBase() + 0x10000);
  EXPECT_EQ(H->EfiFreeMemoryTop, F.HeapBase() + 0x10000);
  // EfiEndOfHobList is the address of the end marker itself, not the byte after it. The marker
  // follows the 0x38-byte table and takes 8 bytes, which puts the free bottom at 0x40.
  EXPECT_EQ(H->EfiEndOfHobList, F.HeapBase() + 0x38);
  EXPECT_EQ(H->EfiFreeMemoryBottom, F.HeapBase() + 0x40);
  EXPECT_EQ(reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(H->EfiEndOfHobList)->HobType, 0xFFFF);
}

TEST(MemoryServices, HobAndPoolSizesHaveTheirLimits) {
  FoundationFixture F;
  struct Case {
    const char *Name;
    UINT16 Length;
    EFI_STATUS Status;
    UINT16 Taken;
  };
  // Lengths are rounded up to a multiple of 8. 0xFFF8 is the largest such value that the 16-bit
  // HobLength can hold; 0xFFF9 would round to 0x10000 and no longer fit.
  const Case Hobs[] = {{"1 takes 8", 1, EFI_SUCCESS, 8},
                       {"0xFFF8 fits", 0xFFF8, EFI_SUCCESS, 0xFFF8},
                       {"0xFFF9 is refused", 0xFFF9, EFI_INVALID_PARAMETER, 0}};
  for (const Case &C : Hobs) {
    SCOPED_TRACE(C.Name);
    // Read again for each case, because a new HOB starts where the end marker stood and pushes the
    // marker up.
    const UINT64 End = F.Handoff()->EfiEndOfHobList;
    VOID *Hob = nullptr;
    EXPECT_EQ(CreateHob(F.Services(), EFI_HOB_TYPE_GUID_EXTENSION, C.Length, &Hob), C.Status);
    EXPECT_EQ(F.Handoff()->EfiEndOfHobList - End, C.Taken);
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(reinterpret_cast<UINT64>(Hob), End);
      EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER *>(Hob)->HobLength, C.Taken);
      EXPECT_EQ(F.Handoff()->EfiFreeMemoryBottom, F.Handoff()->EfiEndOfHobList + 8);
    }
  }
  VOID *Buffer = nullptr;
  // The pool block carries an 8-byte HOB header: 0xFFF0 + 8 = 0xFFF8 just fits, while 0xFFF1 + 8 =
  // 0xFFF9 would round to 0x10000.
  ASSERT_EQ(AllocatePool(F.Services(), 0xFFF0, &Buffer), EFI_SUCCESS);
  // The header lies directly in front of the buffer, so stepping back one header reaches it.
  auto *Pool = static_cast<EFI_HOB_GENERIC_HEADER *>(Buffer) - 1;
  EXPECT_EQ(Pool->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(Pool->HobLength, 0xFFF8);
  // An oversized pool request is reported as a lack of resources, unlike the invalid parameter
  // that CreateHob gives for an oversized HOB. Buffer still holds the earlier address, so the null
  // check that follows shows that the failing call clears it.
  EXPECT_EQ(AllocatePool(F.Services(), 0xFFF1, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  VOID *List = nullptr;
  EXPECT_EQ(GetHobList(F.Services(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetHobList(F.Services(), &List), EFI_SUCCESS);
  EXPECT_EQ(List, F.Handoff());
}

TEST(MemoryServices, AFullHeapRefusesHobsAndPool) {
  FoundationFixture F(0x1000);
  VOID *Hob = nullptr;
  // The loop stops at the first refusal, so from here on less room is left than another 0x100-byte
  // HOB needs.
  while (CreateHob(F.Services(), EFI_HOB_TYPE_GUID_EXTENSION, 0x100, &Hob) == EFI_SUCCESS) {
  }
  const UINT64 End = F.Handoff()->EfiEndOfHobList;
  EXPECT_LE(F.Handoff()->EfiFreeMemoryBottom, F.Handoff()->EfiFreeMemoryTop);
  EXPECT_EQ(CreateHob(F.Services(), EFI_HOB_TYPE_GUID_EXTENSION, 0x100, &Hob),
            EFI_OUT_OF_RESOURCES);
  // Starts non-null so that the check below can tell a cleared pointer from one that was never
  // written.
  VOID *Buffer = &Hob;
  EXPECT_EQ(AllocatePool(F.Services(), 0x100, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  // Neither refused call may move the end of the list, or a walk would run into a HOB that was
  // never completed.
  EXPECT_EQ(F.Handoff()->EfiEndOfHobList, End);
}

TEST(MemoryServices, PagesComeFromTheTopWithAnAllocationHobEach) {
  FoundationFixture F(0x10000);
  const UINT64 Top = F.HeapBase() + 0x10000;
  // The last value lies far outside the enumeration, so it covers an upper bound as well as the
  // listed types that may not be allocated.
  const EFI_MEMORY_TYPE Refused[] = {EfiConventionalMemory, EfiUnusableMemory, EfiMemoryMappedIO,
                                     static_cast<EFI_MEMORY_TYPE>(0x7FFFFFFF)};
  EFI_PHYSICAL_ADDRESS A = 0;
  for (EFI_MEMORY_TYPE Type : Refused) {
    EXPECT_EQ(AllocatePages(F.Services(), Type, 1, &A), EFI_INVALID_PARAMETER) << Type;
  }
  ASSERT_EQ(AllocatePages(F.Services(), EfiBootServicesData, 2, &A), EFI_SUCCESS);
  EXPECT_EQ(A, Top - 0x2000);
  EFI_PHYSICAL_ADDRESS B = 0;
  ASSERT_EQ(AllocatePages(F.Services(), EfiACPIMemoryNVS, 1, &B), EFI_SUCCESS);
  EXPECT_EQ(B, Top - 0x3000);
  EXPECT_EQ(F.Handoff()->EfiFreeMemoryTop, Top - 0x3000);
  // The records are in the order of the calls, while the addresses go down: the second allocation
  // lies right under the first.
  EXPECT_EQ(Allocations(F), (std::vector<Allocation>{{Top - 0x2000, 0x2000, EfiBootServicesData},
                                                     {Top - 0x3000, 0x1000, EfiACPIMemoryNVS}}));
  // The name of an allocation HOB is zeroed, its reserved bytes too.
  ForEachTestHob(F.Handoff(), [&](EFI_HOB_GENERIC_HEADER *H) {
    if (H->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      auto *M = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(H);
      // 8 bytes of header, 16 of name, 8 each of base and length, 4 of type and 4 reserved make
      // 0x30.
      EXPECT_EQ(M->Header.HobLength, 0x30);
      const UINT8 Zero[16] = {};
      EXPECT_EQ(std::memcmp(&M->AllocDescriptor.Name, Zero, 16), 0);
      EXPECT_EQ(std::memcmp(M->AllocDescriptor.Reserved, Zero, 4), 0);
    }
  });
}

TEST(MemoryServices, TheLastPagesGoOnlyWithRoomLeftForTheirHob) {
  // An allocation HOB needs 0x30 bytes. 0x28 is one 8-byte step short of that and 0x30 is an exact
  // fit.
  for (UINT64 Spare : {UINT64{0x28}, UINT64{0x30}}) {
    SCOPED_TRACE(Spare);
    FoundationFixture F(0x10000);
    // Leave exactly two whole pages plus Spare bytes above the free bottom.
    EFI_HOB_HANDOFF_INFO_TABLE *H = F.Handoff();
    const UINT64 Top = H->EfiFreeMemoryTop;
    VOID *Hob = nullptr;
    // With the free bottom at 0x40, a Spare of 0x28 gives 0x10000 - 0x2000 - 0x28 - 0x40 = 0xDF98
    // bytes. That is a multiple of 8, so CreateHob adds no rounding and the gap comes out exact.
    const UINT64 Filler = Top - 0x2000 - Spare - H->EfiFreeMemoryBottom;
    for (UINT64 Left = Filler; Left != 0;) {
      // A piece has to stay within the HOB size limit and be a multiple of 8. In this heap the
      // filler fits into a single piece.
      const UINT16 Piece = static_cast<UINT16>(Left > 0xFFF8 ? 0xFFF0 : Left);
      ASSERT_EQ(CreateHob(F.Services(), EFI_HOB_TYPE_GUID_EXTENSION, Piece, &Hob), EFI_SUCCESS);
      Left -= Piece;
    }
    ASSERT_EQ(H->EfiFreeMemoryTop - H->EfiFreeMemoryBottom, 0x2000 + Spare);
    EFI_PHYSICAL_ADDRESS A = 0;
    EXPECT_EQ(AllocatePages(F.Services(), EfiBootServicesData, 2, &A),
              Spare >= 0x30 ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Allocations(F).size(), Spare >= 0x30 ? 1u : 0u);
    // A refused request must leave the top where it was, although the two pages themselves would
    // have fitted.
    EXPECT_EQ(H->EfiFreeMemoryTop, Spare >= 0x30 ? Top - 0x2000 : Top);
  }
}

EFI_STATUS EFIAPI NoHobs(const EFI_PEI_SERVICES **, UINT16, UINT16, VOID **) {
  return EFI_OUT_OF_RESOURCES;
}

TEST(MemoryServices, PagesThatCannotBeRecordedAreNotHandedOut) {
  FoundationFixture F(0x10000);
  // The replacement takes effect only because AllocatePages creates its record through the
  // services table. The heap has ample room, so the failure can come from nowhere else.
  F.State.ServicesTable.CreateHob = NoHobs;
  const UINT64 Top = F.Handoff()->EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS A = 0;
  EXPECT_EQ(AllocatePages(F.Services(), EfiBootServicesData, 1, &A), EFI_OUT_OF_RESOURCES);
  // The top has to be back at its old value after the failure; otherwise the page would be lost
  // with no record to free it by.
  EXPECT_EQ(F.Handoff()->EfiFreeMemoryTop, Top);
  EXPECT_TRUE(Allocations(F).empty());
}

TEST(MemoryServices, FreedPagesReturnToTheTopOrAreReusedWhenTheAreaRunsOut) {
  FoundationFixture F(0x8000);
  const UINT64 Top = F.HeapBase() + 0x8000;
  EFI_PHYSICAL_ADDRESS Old = 0, Recent = 0;
  ASSERT_EQ(AllocatePages(F.Services(), EfiBootServicesData, 2, &Old), EFI_SUCCESS);
  ASSERT_EQ(AllocatePages(F.Services(), EfiBootServicesCode, 1, &Recent), EFI_SUCCESS);
  // The most recent allocation goes back to the top, and its HOB is given up.
  ASSERT_EQ(FreePages(F.Services(), Recent, 1), EFI_SUCCESS);
  // Recent was the lowest allocation and bordered on the free area, so the top rises from Top -
  // 0x3000 to Top - 0x2000.
  EXPECT_EQ(F.Handoff()->EfiFreeMemoryTop, Top - 0x2000);
  size_t Unused = 0;
  ForEachTestHob(F.Handoff(),
                 [&](EFI_HOB_GENERIC_HEADER *H) { Unused += H->HobType == EFI_HOB_TYPE_UNUSED; });
  EXPECT_EQ(Unused, 1u);
  // An older one stays as freed pages (its given-up slot reused for nothing new yet)...
  ASSERT_EQ(AllocatePages(F.Services(), EfiBootServicesCode, 1, &Recent), EFI_SUCCESS);
  // Recent lies between Old and the free area, so Old cannot go back to the top. Its record stays
  // and changes type to EfiConventionalMemory.
  ASSERT_EQ(FreePages(F.Services(), Old, 2), EFI_SUCCESS);
  EXPECT_EQ(Allocations(F), (std::vector<Allocation>{{Old, 0x2000, EfiConventionalMemory},
                                                     {Recent, 0x1000, EfiBootServicesCode}}));
  // ...and once the free area is exhausted a request is carved from the freed range's top end.
  EFI_PHYSICAL_ADDRESS Big = 0;
  // Pages from the free area lie below Recent and therefore below Old: Top - 0x4000 down to Top -
  // 0x7000. The first address not below Old must come from the freed range, and that ends the
  // loop.
  while (AllocatePages(F.Services(), EfiBootServicesData, 1, &Big) == EFI_SUCCESS && Big < Old) {
  }
  EXPECT_EQ(Big, Old + 0x1000);
  auto After = Allocations(F);
  // The freed record is split in two: the upper page gets the new type and the lower page stays
  // free. A search is used because the place of the new record in the list is not part of the
  // check.
  EXPECT_NE(
      std::find(After.begin(), After.end(), Allocation{Old + 0x1000, 0x1000, EfiBootServicesData}),
      After.end());
  EXPECT_NE(std::find(After.begin(), After.end(), Allocation{Old, 0x1000, EfiConventionalMemory}),
            After.end());
}

TEST(MemoryServices, NeighbouringFreedRangesMergeToServeALargerRequest) {
  FoundationFixture F(0x8000);
  EFI_PHYSICAL_ADDRESS A = 0, B = 0, Guard = 0;
  ASSERT_EQ(AllocatePages(F.Services(), EfiBootServicesData, 1, &A), EFI_SUCCESS);
  ASSERT_EQ(AllocatePages(F.Services(), EfiBootServicesData, 1, &B), EFI_SUCCESS);
  // Guard sits under A and B and keeps them from returning to the top when they are freed, so they
  // stay as two separate one-page ranges.
  ASSERT_EQ(AllocatePages(F.Services(), EfiBootServicesData, 1, &Guard), EFI_SUCCESS);
  ASSERT_EQ(FreePages(F.Services(), A, 1), EFI_SUCCESS);
  ASSERT_EQ(FreePages(F.Services(), B, 1), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Fill = 0;
  // Uses up whole pages but keeps room for a few 0x30-byte records. Afterwards the free area is
  // too small for two pages, so the next request depends on the freed ranges.
  while (F.Handoff()->EfiFreeMemoryTop - F.Handoff()->EfiFreeMemoryBottom >= 0x1000 + 0x30 * 4 &&
         AllocatePages(F.Services(), EfiBootServicesData, 1, &Fill) == EFI_SUCCESS) {
  }
  EFI_PHYSICAL_ADDRESS Two = 0;
  ASSERT_EQ(AllocatePages(F.Services(), EfiRuntimeServicesData, 2, &Two), EFI_SUCCESS);
  // B was allocated after A and lies one page below it, so the merged range starts at B.
  EXPECT_EQ(Two, B);
}

TEST(MemoryServices, FreePagesChecksItsRange) {
  FoundationFixture F(0x8000);
  EFI_PHYSICAL_ADDRESS A = 0;
  ASSERT_EQ(AllocatePages(F.Services(), EfiBootServicesData, 2, &A), EFI_SUCCESS);
  EXPECT_EQ(FreePages(F.Services(), A, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FreePages(F.Services(), A + 1, 1), EFI_INVALID_PARAMETER);
  // The base plus 0x2000 bytes wraps past the top of the 64-bit address space to 0x1000, so an end
  // computed without an overflow check would look small.
  EXPECT_EQ(FreePages(F.Services(), 0xFFFFFFFFFFFFF000ULL, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FreePages(F.Services(), A + 0x1000, 2), EFI_NOT_FOUND); // partly outside
  EXPECT_EQ(FreePages(F.Services(), A - 0x1000, 1), EFI_NOT_FOUND);
  // Part of an allocation can be freed: this gives back one page of the two.
  ASSERT_EQ(FreePages(F.Services(), A, 1), EFI_SUCCESS);
  EXPECT_EQ(FreePages(F.Services(), A, 1), EFI_NOT_FOUND); // already freed
}

TEST(MemoryServices, InstalledMemoryServesPagesUntilTheMove) {
  FoundationFixture F(0x8000);
  // The extra page lets the base be rounded up to a page boundary and still leaves 0x20000 usable
  // bytes inside the vector.
  std::vector<UINT8> Memory(0x20000 + 0x1000);
  const UINT64 Base = (reinterpret_cast<UINT64>(Memory.data()) + 0xFFF) & ~0xFFFULL;
  ASSERT_EQ(InstallPeiMemory(F.Services(), Base, 0x10000), EFI_SUCCESS);
  ASSERT_EQ(InstallPeiMemory(F.Services(), Base, 0x20000), EFI_SUCCESS); // the second one holds
  EXPECT_EQ(F.State.StackSwitchPending, 1);
  EXPECT_EQ(F.State.PermanentMemoryFreeTop, Base + 0x20000);
  const UINT64 HeapTop = F.Handoff()->EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS A = 0;
  ASSERT_EQ(AllocatePages(F.Services(), EfiBootServicesData, 3, &A), EFI_SUCCESS);
  // Pages now come from the top of the installed range: 0x20000 - 0x3000 = 0x1D000 above Base.
  EXPECT_EQ(A, Base + 0x20000 - 0x3000);
  EXPECT_EQ(F.State.PermanentMemoryFreeTop, A);
  EXPECT_EQ(F.Handoff()->EfiFreeMemoryTop, HeapTop); // the HOB itself lies in the heap
  EXPECT_EQ(Allocations(F), (std::vector<Allocation>{{A, 0x3000, EfiBootServicesData}}));
  ASSERT_EQ(FreePages(F.Services(), A, 3), EFI_SUCCESS);
  // Freeing the lowest allocation raises the top again, just as in the heap.
  EXPECT_EQ(F.State.PermanentMemoryFreeTop, Base + 0x20000);
  // Once running from memory the call is ignored.
  F.State.RunningFromMemory = 1;
  // The call reports success, so only the unchanged base shows that it did nothing.
  EXPECT_EQ(InstallPeiMemory(F.Services(), 0x1000, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(F.State.PermanentMemoryBase, Base);
}

TEST(MemoryServices, AServicesPointerWithoutTheRecordTraps) {
  FoundationFixture F(0x8000);
  F.State.Signature = 0x1234;
  EFI_PHYSICAL_ADDRESS A = 0;
  // The death test runs the statement in a child process, so this process keeps going with its
  // state unchanged. The empty pattern accepts any output.
  EXPECT_DEATH(AllocatePages(F.Services(), EfiBootServicesData, 1, &A), "");
  EXPECT_DEATH(InstallPeiMemory(F.Services(), 0, 0), "");
  F.State.Signature = PEI_FOUNDATION_SIGNATURE;
}

} // namespace
