// Simulated RAM: page allocation of every kind, the memory map, and pool validation.
#include "platform/core/Memory.h"
#include "platform/core/Poison.h"
#include "platform/core/test/CoreFixture.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace platform::test {
namespace {

// A copy of the descriptor fields the tests need, so that a map can be kept after the raw buffer
// is gone.
struct MapEntry {
  UINT32 Type;
  uint64_t Start;
  uint64_t Pages;
  uint64_t Attribute;
};

class MemoryTest : public CoreTest {
protected:
  // Reads the map and checks what every caller relies on: descriptors sorted, touching,
  // covering the RAM exactly, with no two neighbours of one type.
  std::vector<MapEntry> ReadMap(UINTN *Key = nullptr) {
    UINTN Size = 0, DescSize = 0, MapKey = 0;
    UINT32 Version = 0;
    EXPECT_EQ(Bs->GetMemoryMap(&Size, nullptr, &MapKey, &DescSize, &Version), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(DescSize, kMemoryDescriptorSize);
    EXPECT_EQ(Version, EFI_MEMORY_DESCRIPTOR_VERSION);
    std::vector<uint8_t> Buffer(Size);
    EXPECT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()),
                               &MapKey, &DescSize, &Version),
              EFI_SUCCESS);
    std::vector<MapEntry> Map;
    // Steps by the size the service reports and not by sizeof, because a descriptor may be larger
    // than the structure declared for it.
    for (UINTN Off = 0; Off < Size; Off += DescSize) {
      auto *D = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data() + Off);
      Map.push_back({D->Type, D->PhysicalStart, D->NumberOfPages, D->Attribute});
    }
    // Next is where the following descriptor has to begin. A gap, an overlap or a wrong order
    // shows up as a mismatch at the first descriptor affected.
    uint64_t Next = RamBase();
    for (size_t I = 0; I < Map.size(); ++I) {
      EXPECT_EQ(Map[I].Start, Next) << "descriptor " << I;
      EXPECT_NE(Map[I].Pages, 0u);
      if (I > 0) {
        // Two neighbours of one type would mean that a range was split by an allocation and not
        // merged again when it was freed.
        EXPECT_NE(Map[I].Type, Map[I - 1].Type) << "descriptor " << I << " not coalesced";
      }
      Next = Map[I].Start + Map[I].Pages * EFI_PAGE_SIZE;
    }
    // The last descriptor has to end exactly where the RAM does, which rules out a missing tail.
    EXPECT_EQ(Next, RamBase() + RamSize());
    if (Key != nullptr) {
      *Key = MapKey;
    }
    return Map;
  }

  // Pages of each type in the map.
  std::map<UINT32, uint64_t> PagesByType() {
    std::map<UINT32, uint64_t> Out;
    for (const MapEntry &E : ReadMap()) {
      Out[E.Type] += E.Pages;
    }
    return Out;
  }

  // The result points into the vector passed in, so the caller has to keep that vector alive. The
  // end of a range is exclusive, and null means that no descriptor holds the address.
  const MapEntry *Find(const std::vector<MapEntry> &Map, uint64_t Address) {
    for (const MapEntry &E : Map) {
      if (Address >= E.Start && Address < E.Start + E.Pages * EFI_PAGE_SIZE) {
        return &E;
      }
    }
    return nullptr;
  }
};

TEST_F(MemoryTest, RamSitsBelow4GiBAndTheTablesLiveInIt) {
  // The sum is the first address past the RAM, so being equal to 4 GiB is still within the limit.
  EXPECT_LE(RamBase() + RamSize(), 0x100000000ULL);
  EXPECT_TRUE(InRam(reinterpret_cast<uint64_t>(&P->SystemTable), sizeof P->SystemTable));
  auto Map = ReadMap();
  const MapEntry *Tables = Find(Map, reinterpret_cast<uint64_t>(&P->SystemTable));
  ASSERT_NE(Tables, nullptr);
  EXPECT_EQ(Tables->Type, EfiRuntimeServicesData);
  // The runtime attribute marks memory that stays in use after boot services end, which the system
  // table needs.
  EXPECT_NE(Tables->Attribute & EFI_MEMORY_RUNTIME, 0u);
}

// The RAM asks the kernel for 2 MiB pages (a walk over a large pool structure otherwise misses
// the TLB on most blocks); the kernel may give them only when asked, or never.
TEST_F(MemoryTest, RamIsOfferedToTheKernelForHugePages) {
  std::ifstream Mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string Modes;
  if (!std::getline(Mode, Modes) || Modes.find("[never]") != std::string::npos) {
    GTEST_SKIP() << "this kernel gives no huge pages";
  }
  // An address in the middle identifies the mapping without relying on where exactly it begins or
  // ends.
  uint64_t Middle = RamBase() + RamSize() / 2;
  std::ifstream Maps("/proc/self/smaps");
  bool Inside = false;
  bool Seen = false;
  for (std::string Line; std::getline(Maps, Line);) {
    uint64_t From = 0;
    uint64_t To = 0;
    // Header lines look like "from-to perms offset device", with a space before the first colon;
    // field lines look like "Name: value", with the colon first. Both tests are needed to avoid
    // taking a field for a new range.
    if (std::sscanf(Line.c_str(), "%" SCNx64 "-%" SCNx64, &From, &To) == 2 &&
        Line.find(' ') != std::string::npos && Line.find(':') > Line.find(' ')) {
      // Set anew at each header, so the fields that follow are credited to the right mapping.
      Inside = From <= Middle && Middle < To;
    } else if (Inside && Line.rfind("THPeligible:", 0) == 0) {
      EXPECT_NE(Line.find('1'), std::string::npos) << Line;
      Seen = true;
    }
  }
  // Without this check the test would pass silently if the mapping or the field were never found.
  EXPECT_TRUE(Seen) << "no THPeligible line for the RAM's mapping";
}

TEST_F(MemoryTest, MapStaysConsistentAcrossAllocationsAndFreesOfEveryType) {
  auto Before = PagesByType();
  std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> Pages;
  std::vector<VOID *> Pools;
  // Every type an allocation may have: the standard ones, an OEM one and an OS one.
  std::vector<UINT32> Types = {0x70000001, 0x80000002};
  for (UINT32 T = EfiReservedMemoryType; T < EfiMaxMemoryType; ++T) {
    // These three types describe memory that cannot be asked for through an allocation, so the
    // loop leaves them out.
    if (T != EfiConventionalMemory && T != EfiPersistentMemory && T != EfiUnacceptedMemoryType) {
      Types.push_back(T);
    }
  }
  UINTN Key = 0, PrevKey = 0;
  ReadMap(&PrevKey);
  for (UINT32 Type : Types) {
    // One and three pages, so every type gains at least the four pages counted further down.
    for (UINTN Count : {1, 3}) {
      EFI_PHYSICAL_ADDRESS At = 0;
      ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EFI_MEMORY_TYPE(Type), Count, &At), EFI_SUCCESS)
          << Type;
      EXPECT_EQ(At % EFI_PAGE_SIZE, 0u);
      // Writing every byte shows that the pages are really backed and do not merely appear in the
      // map.
      std::memset(reinterpret_cast<void *>(At), 0x5A, Count * EFI_PAGE_SIZE);
      Pages.emplace_back(At, Count);
      ReadMap(&Key);
      // The key identifies a state of the map, so each allocation has to change it; otherwise a
      // caller could go on using an outdated map.
      EXPECT_NE(Key, PrevKey);
      PrevKey = Key;
    }
    VOID *Buffer = nullptr;
    ASSERT_EQ(Bs->AllocatePool(EFI_MEMORY_TYPE(Type), 100, &Buffer), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uint64_t>(Buffer) % 8, 0u);
    std::memset(Buffer, 0xA5, 100);
    Pools.push_back(Buffer);
  }
  auto During = PagesByType();
  auto Count = [](const std::map<UINT32, uint64_t> &M, UINT32 Type) {
    auto It = M.find(Type);
    return It == M.end() ? 0 : It->second;
  };
  for (UINT32 Type : Types) {
    // At least four, not exactly four, because the pool block of the same type may have taken
    // pages of its own.
    EXPECT_GE(Count(During, Type), Count(Before, Type) + 4) << Type;
  }
  for (auto [At, Count] : Pages) {
    ASSERT_EQ(Bs->FreePages(At, Count), EFI_SUCCESS);
  }
  for (VOID *Buffer : Pools) {
    ASSERT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  }
  // Freed pool blocks can be held back for a while, and their pages with them. The totals match
  // the starting ones only after these blocks are let go.
  FlushPoolQuarantine();
  EXPECT_EQ(PagesByType(), Before);
}

TEST_F(MemoryTest, AllocatePagesRefusesBadArguments) {
  EFI_PHYSICAL_ADDRESS At = 0;
  // Each of the following calls has one bad argument, and the status separates malformed requests
  // from the well-formed one that is merely larger than the RAM.
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &At),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiPersistentMemory, 1, &At),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiMaxMemoryType, 1, &At), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePages(MaxAllocateType, EfiLoaderData, 1, &At), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr), EFI_INVALID_PARAMETER);
  // One page more than the whole RAM: every argument is valid, so the answer is a lack of
  // resources and not a bad parameter.
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, RamSize() / EFI_PAGE_SIZE + 1, &At),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs->AllocatePool(EfiConventionalMemory, 8, reinterpret_cast<VOID **>(&At)),
            EFI_INVALID_PARAMETER);
}

TEST_F(MemoryTest, AllocateAddressTakesExactlyThosePagesOrNone) {
  auto Map = ReadMap();
  const MapEntry *Free = nullptr;
  for (const MapEntry &E : Map) {
    // Eight pages leave room for two free ones in front, the four to be taken and at least two
    // behind. The loop does not stop at a match, so the last such range is used.
    if (E.Type == EfiConventionalMemory && E.Pages >= 8) {
      Free = &E;
    }
  }
  ASSERT_NE(Free, nullptr);
  // Starting two pages into the range forces the allocator to split it on both sides.
  EFI_PHYSICAL_ADDRESS Want = Free->Start + 2 * EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS At = Want;
  ASSERT_EQ(Bs->AllocatePages(AllocateAddress, EfiLoaderCode, 4, &At), EFI_SUCCESS);
  EXPECT_EQ(At, Want);
  auto After = ReadMap();
  const MapEntry *Got = Find(After, Want);
  ASSERT_NE(Got, nullptr);
  EXPECT_EQ(Got->Type, EfiLoaderCode);
  EXPECT_EQ(Got->Start, Want);
  // A start at Want and a length of four show that no page beyond the request changed its type.
  EXPECT_EQ(Got->Pages, 4u);

  struct Case {
    const char *Name;
    EFI_PHYSICAL_ADDRESS Address;
    UINTN Pages;
  };
  // Counted from the start of the free range, pages 2 to 5 are taken. The first three rows cover
  // pages 1 to 2, 3, and 5 to 6, so two of them also touch free pages and must still fail as a
  // whole.
  const Case Taken[] = {
      {"overlaps the start", Want - EFI_PAGE_SIZE, 2},
      {"inside", Want + EFI_PAGE_SIZE, 1},
      {"overlaps the end", Want + 3 * EFI_PAGE_SIZE, 2},
      {"unaligned", Free->Start + 1, 1},
      {"below the RAM", RamBase() - EFI_PAGE_SIZE, 1},
      {"runs past the RAM", RamBase() + RamSize() - EFI_PAGE_SIZE, 2},
  };
  for (const Case &C : Taken) {
    // The address is both input and output, so the call gets a copy and the table stays constant.
    EFI_PHYSICAL_ADDRESS A = C.Address;
    EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiLoaderData, C.Pages, &A), EFI_NOT_FOUND)
        << C.Name;
  }
  EXPECT_EQ(Bs->FreePages(Want, 4), EFI_SUCCESS);
  At = Want;
  // Taking the same pages again, as another type, shows that the free released all four and that
  // the refused requests left nothing behind.
  EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiLoaderData, 4, &At), EFI_SUCCESS);
}

TEST_F(MemoryTest, AllocateMaxAddressKeepsTheWholeRangeAtOrBelowTheLimit) {
  // The limit is the last byte allowed, not the first one forbidden. The values cover the end of a
  // page, a point inside a page and the middle of the RAM.
  const uint64_t Limits[] = {RamBase() + 0x200000 - 1, RamBase() + 0x123456,
                             RamBase() + RamSize() / 2};
  for (uint64_t Limit : Limits) {
    EFI_PHYSICAL_ADDRESS At = Limit;
    ASSERT_EQ(Bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 3, &At), EFI_SUCCESS);
    // The last byte of the range counts, not its start. With the limit at offset 0x123456, three
    // pages at 0x120000 end at 0x122FFF and fit, while at 0x121000 they would end at 0x123FFF,
    // past it.
    EXPECT_LE(At + 3 * EFI_PAGE_SIZE - 1, Limit);
    EXPECT_GE(At, RamBase());
  }
  // Not even one page fits under a limit that lies below the first byte of RAM.
  EFI_PHYSICAL_ADDRESS Low = RamBase() - 1;
  EXPECT_EQ(Bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Low),
            EFI_OUT_OF_RESOURCES);
}

TEST_F(MemoryTest, FreePagesRefusesPagesItDidNotHandOut) {
  EFI_PHYSICAL_ADDRESS At = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &At), EFI_SUCCESS);
  // An unaligned address is a malformed request; aligned pages that were not handed out get "not
  // found" in the cases below.
  EXPECT_EQ(Bs->FreePages(At + 1, 1), EFI_INVALID_PARAMETER);
  // Allocations go top down, so the page below the newest one is free.
  EXPECT_EQ(Bs->FreePages(At - EFI_PAGE_SIZE, 3), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->FreePages(RamBase() - EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->FreePages(At, 2), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(At, 2), EFI_NOT_FOUND);
  // Pages under pool blocks belong to the pool.
  VOID *Buffer = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiLoaderData, 64, &Buffer), EFI_SUCCESS);
  // Clears the offset within the page; with 4 KiB pages, the low 12 bits.
  EFI_PHYSICAL_ADDRESS PoolPage = reinterpret_cast<uint64_t>(Buffer) & ~uint64_t(EFI_PAGE_SIZE - 1);
  EXPECT_EQ(Bs->FreePages(PoolPage, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
}

TEST_F(MemoryTest, GetMemoryMapReportsTheSizeItNeeds) {
  UINTN Size = 0, Key = 0, DescSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescSize, &Version), EFI_BUFFER_TOO_SMALL);
  ASSERT_GT(Size, 0u);
  EXPECT_EQ(Size % DescSize, 0u);
  std::vector<uint8_t> Buffer(Size);
  // One byte less than needed is already too small, and the size passed in is replaced by the one
  // required.
  UINTN Short = Size - 1;
  EXPECT_EQ(Bs->GetMemoryMap(&Short, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key,
                             &DescSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Short, Size);
  EXPECT_EQ(Bs->GetMemoryMap(nullptr, nullptr, &Key, &DescSize, &Version), EFI_INVALID_PARAMETER);
  UINTN Big = Size + 10 * DescSize;
  std::vector<uint8_t> Roomy(Big);
  // The size would suffice this time, so a null buffer is a bad argument and no longer a request
  // for the size.
  EXPECT_EQ(Bs->GetMemoryMap(&Big, nullptr, &Key, &DescSize, &Version), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->GetMemoryMap(&Big, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Roomy.data()), &Key,
                             &DescSize, &Version),
            EFI_SUCCESS);
  // On success the size is cut from the room offered to the bytes written, which is what a caller
  // walks over.
  EXPECT_EQ(Big, Size);
}

TEST_F(MemoryTest, FreePoolRefusesPointersItDidNotHandOutAndSecondFrees) {
  VOID *A = nullptr;
  VOID *B = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 40, &A), EFI_SUCCESS);
  // A request for zero bytes still yields a block with an address of its own, which has to be
  // freed like the others.
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 0, &B), EFI_SUCCESS);
  EXPECT_NE(A, B);
  EXPECT_EQ(Bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  // An address inside a live block is not the block; taking it for one would free the wrong
  // memory.
  EXPECT_EQ(Bs->FreePool(static_cast<uint8_t *>(A) + 8), EFI_INVALID_PARAMETER);
  // A variable of the test itself lies outside the simulated RAM, so the pool must refuse it
  // without treating the bytes before it as a header.
  uint64_t Stack = 0;
  EXPECT_EQ(Bs->FreePool(&Stack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(A), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(B), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MemoryTest, PoolBlocksOfOneTypeDoNotOverlapAndLargeOnesGetTheirOwnPages) {
  std::vector<std::pair<uint8_t *, size_t>> Blocks;
  // Sizes just below, at and above the 8-byte alignment, one of a full page and some far larger,
  // mixed so that small blocks come after big ones.
  for (size_t Size : {1, 7, 8, 9, 100, 4096, 70000, 3, 200000}) {
    VOID *B = nullptr;
    ASSERT_EQ(Bs->AllocatePool(EfiLoaderData, Size, &B), EFI_SUCCESS);
    // Each block is filled with its own index. All are filled before any is checked, so an overlap
    // shows as the index of a later block.
    std::memset(B, int(Blocks.size()), Size);
    Blocks.emplace_back(static_cast<uint8_t *>(B), Size);
  }
  for (size_t I = 0; I < Blocks.size(); ++I) {
    for (size_t K = 0; K < Blocks[I].second; ++K) {
      ASSERT_EQ(Blocks[I].first[K], uint8_t(I)) << "block " << I << " byte " << K;
    }
    EXPECT_EQ(Bs->FreePool(Blocks[I].first), EFI_SUCCESS);
  }
  VOID *Huge = nullptr;
  // The firmware's tables already occupy part of the RAM, so a block as large as all of it can
  // never fit.
  EXPECT_EQ(Bs->AllocatePool(EfiLoaderData, RamSize(), &Huge), EFI_OUT_OF_RESOURCES);
}

TEST_F(MemoryTest, PoolKeepsEveryBlockIntactThroughARandomMixOfAllocationsAndFrees) {
  auto Before = PagesByType();
  struct Live {
    uint8_t *At;
    size_t Size;
    uint8_t Fill;
  };
  std::vector<Live> Blocks;
  const EFI_MEMORY_TYPE Types[] = {EfiBootServicesData, EfiLoaderData, EfiRuntimeServicesData};
  // A fixed seed makes every run take the same steps, so a reported step number can be reproduced.
  uint32_t Seed = 12345;
  auto Next = [&Seed]() {
    // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator repeat after short
    // cycles, so the lowest eight are dropped.
    Seed = Seed * 1103515245u + 12345u;
    return Seed >> 8;
  };
  auto Check = [](const Live &B) {
    for (size_t K = 0; K < B.Size; ++K) {
      if (B.At[K] != B.Fill) {
        return false;
      }
    }
    return true;
  };
  for (int Step = 0; Step < 3000; ++Step) {
    // About two steps in three allocate, so the number of live blocks grows while frees keep
    // opening holes among them.
    if (Blocks.empty() || Next() % 3 != 0) {
      // One size in four ranges up to 19999 bytes and the rest stay below 300, zero included.
      size_t Size = Next() % 4 == 0 ? Next() % 20000 : Next() % 300;
      VOID *At = nullptr;
      ASSERT_EQ(Bs->AllocatePool(Types[Next() % 3], Size, &At), EFI_SUCCESS);
      ASSERT_EQ(reinterpret_cast<uint64_t>(At) % 8, 0u);
      Live B{static_cast<uint8_t *>(At), Size, uint8_t(Next())};
      std::memset(B.At, B.Fill, Size);
      Blocks.push_back(B);
    } else {
      size_t Pick = Next() % Blocks.size();
      // The contents are checked just before the free, so damage is reported near the step that
      // caused it.
      ASSERT_TRUE(Check(Blocks[Pick])) << "step " << Step;
      ASSERT_EQ(Bs->FreePool(Blocks[Pick].At), EFI_SUCCESS);
      Blocks.erase(Blocks.begin() + long(Pick));
    }
  }
  for (const Live &B : Blocks) {
    // Blocks that were never picked get their check here, after all the traffic around them.
    ASSERT_TRUE(Check(B));
    ASSERT_EQ(Bs->FreePool(B.At), EFI_SUCCESS);
  }
  FlushPoolQuarantine();
  EXPECT_EQ(PagesByType(), Before);
}

#ifdef FW_ASAN
TEST_F(MemoryTest, UseOfFreedPoolOrPastTheBlockFaultsUnderTheSanitizer) {
  // In this style each death test runs in a freshly started copy of the test program instead of a
  // plain fork of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VOID *B = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 24, &B), EFI_SUCCESS);
  // Volatile keeps the compiler from removing stores whose result is never read.
  auto *Bytes = static_cast<volatile uint8_t *>(B);
  // The block has 24 bytes, so offset 24 is the first one past it. Either kind of report is
  // accepted.
  EXPECT_DEATH(Bytes[24] = 1, "heap-buffer-overflow|use-after-poison");
  ASSERT_EQ(Bs->FreePool(B), EFI_SUCCESS);
  EXPECT_DEATH(Bytes[0] = 1, "use-after-poison");
  EFI_PHYSICAL_ADDRESS At = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &At), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePages(At, 1), EFI_SUCCESS);
  // Freed pages have to fault like freed pool blocks, although they were handed out by the page
  // allocator.
  EXPECT_DEATH(*reinterpret_cast<volatile uint8_t *>(At) = 1, "use-after-poison");
}
#else
TEST_F(MemoryTest, FreePoolReportsAnOverwrittenGuard) {
  VOID *B = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 24, &B), EFI_SUCCESS);
  // Overwrites the first byte after the 24 requested. The free still succeeds; the damage is only
  // reported on the error stream.
  static_cast<uint8_t *>(B)[24] = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Bs->FreePool(B), EFI_SUCCESS);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("overwritten"), std::string::npos);
}

// A damaged header is reported and frees only its own block, whatever it now says: another
// block's place, a size past the slot, another signature or memory type.
TEST_F(MemoryTest, FreePoolReportsAnOverwrittenHeaderAndLeavesOtherBlocksAlone) {
  struct Damage {
    const char *What;
    int Word; // of the header
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    uint64_t (*Make)(uint64_t Own, uint64_t Neighbours);
  };
  const Damage Cases[] = {
      {"the neighbour's place", 1, [](uint64_t, uint64_t Neighbours) { return Neighbours; }},
      {"a size past the slot", 1, [](uint64_t Own, uint64_t) { return Own | 0xFFFF; }},
      {"another signature", 0, [](uint64_t Own, uint64_t) { return Own ^ 1; }},
      {"another type", 0, [](uint64_t Own, uint64_t) { return Own ^ (uint64_t(1) << 32); }},
  };
  for (const Damage &D : Cases) {
    SCOPED_TRACE(D.What);
    VOID *B = nullptr;
    VOID *Neighbour = nullptr;
    ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 40, &B), EFI_SUCCESS);
    ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 40, &Neighbour), EFI_SUCCESS);
    std::memset(Neighbour, 0x5A, 40);
    // The header occupies the 16 bytes before the block and is treated here as two 64-bit words,
    // which Word selects between.
    auto *Header = reinterpret_cast<uint64_t *>(static_cast<uint8_t *>(B) - 16);
    auto *NeighbourHeader = reinterpret_cast<uint64_t *>(static_cast<uint8_t *>(Neighbour) - 16);
    // The new word is made from the old one, so a case changes just a few bits or copies the
    // neighbour's word whole.
    Header[D.Word] = D.Make(Header[D.Word], NeighbourHeader[D.Word]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Bs->FreePool(B), EFI_SUCCESS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("overwritten"), std::string::npos);
    // The block has to count as freed despite its damaged header, so a second free is refused.
    EXPECT_EQ(Bs->FreePool(B), EFI_INVALID_PARAMETER);
    // Had the free trusted the damaged header, it might have released or altered the neighbour;
    // its contents must be intact.
    for (int I = 0; I < 40; ++I) {
      ASSERT_EQ(static_cast<uint8_t *>(Neighbour)[I], 0x5A);
    }
    // A separate capture keeps the report about the first block apart from the neighbour's free,
    // which has to pass without one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Bs->FreePool(Neighbour), EFI_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}
#endif

} // namespace
} // namespace platform::test
