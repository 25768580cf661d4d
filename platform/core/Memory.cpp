// The simulated RAM, its page ranges and the page and memory map services.
#include "platform/core/Memory.h"

#include "platform/core/CoreInternal.h"
#include "platform/core/Poison.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

namespace platform {
namespace {

struct Range {
  uint64_t Pages;
  UINT32 Type;
  bool Pool; // pages behind pool blocks: only the pool gives them back
};

struct Ram {
  uint8_t *Base = nullptr;
  uint64_t Size = 0;
  std::map<uint64_t, Range> Ranges; // start address -> range; they tile the RAM
  UINTN MapKey = 1;
};

Ram gRam;

constexpr uint64_t kPage = EFI_PAGE_SIZE;

// Makes Address the start of a range (Address inside the RAM, page aligned).
void SplitAt(uint64_t Address) {
  auto It = gRam.Ranges.upper_bound(Address);
  if (It == gRam.Ranges.begin()) {
    return;
  }
  --It;
  uint64_t Start = It->first;
  if (Start == Address) {
    return;
  }
  Range &R = It->second;
  uint64_t End = Start + R.Pages * kPage;
  if (Address >= End) {
    return;
  }
  Range Tail{(End - Address) / kPage, R.Type, R.Pool};
  R.Pages = (Address - Start) / kPage;
  gRam.Ranges.emplace(Address, Tail);
}

void MergeAround(std::map<uint64_t, Range>::iterator It) {
  auto Same = [](const Range &A, const Range &B) { return A.Type == B.Type && A.Pool == B.Pool; };
  if (It != gRam.Ranges.begin()) {
    auto Prev = std::prev(It);
    if (Same(Prev->second, It->second)) {
      Prev->second.Pages += It->second.Pages;
      gRam.Ranges.erase(It);
      It = Prev;
    }
  }
  auto Next = std::next(It);
  if (Next != gRam.Ranges.end() && Same(Next->second, It->second)) {
    It->second.Pages += Next->second.Pages;
    gRam.Ranges.erase(Next);
  }
}

// Gives [Start, Start + Pages) the type; the caller checked what was there.
void SetRange(uint64_t Start, uint64_t Pages, UINT32 Type, bool Pool) {
  uint64_t End = Start + Pages * kPage;
  SplitAt(Start);
  SplitAt(End);
  auto First = gRam.Ranges.find(Start);
  auto Last = gRam.Ranges.lower_bound(End);
  gRam.Ranges.erase(First, Last);
  auto It = gRam.Ranges.emplace(Start, Range{Pages, Type, Pool}).first;
  MergeAround(It);
  ++gRam.MapKey;
}

// true when every page of [Start, End) satisfies Test.
template <typename F> bool AllPages(uint64_t Start, uint64_t End, F Test) {
  auto It = gRam.Ranges.upper_bound(Start);
  if (It == gRam.Ranges.begin()) {
    return false;
  }
  for (--It; It != gRam.Ranges.end() && It->first < End; ++It) {
    if (!Test(It->second)) {
      return false;
    }
  }
  return true;
}

bool IsFree(const Range &R) {
  return R.Type == EfiConventionalMemory;
}

// Finds the highest free run of Pages pages ending at or below Limit (exclusive).
bool FindTopDown(uint64_t Pages, uint64_t Limit, uint64_t &Found) {
  for (auto It = gRam.Ranges.rbegin(); It != gRam.Ranges.rend(); ++It) {
    if (!IsFree(It->second)) {
      continue;
    }
    uint64_t Start = It->first;
    uint64_t End = std::min(Start + It->second.Pages * kPage, Limit & ~(kPage - 1));
    if (End <= Start || (End - Start) / kPage < Pages) {
      continue;
    }
    Found = End - Pages * kPage;
    return true;
  }
  return false;
}

EFI_STATUS Allocate(EFI_ALLOCATE_TYPE Type, UINT32 MemoryType, UINTN Pages,
                    EFI_PHYSICAL_ADDRESS *Memory, bool Pool) {
  if (Memory == nullptr || Type >= MaxAllocateType || !core::ValidAllocationType(MemoryType) ||
      Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pages > gRam.Size / kPage) {
    return Type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  }
  uint64_t Length = Pages * kPage;
  uint64_t Base = reinterpret_cast<uint64_t>(gRam.Base);
  uint64_t Start = 0;
  if (Type == AllocateAddress) {
    Start = *Memory;
    if ((Start & (kPage - 1)) != 0 || !InRam(Start, Length) ||
        !AllPages(Start, Start + Length, IsFree)) {
      return EFI_NOT_FOUND;
    }
  } else {
    uint64_t Limit = Base + gRam.Size;
    if (Type == AllocateMaxAddress) {
      if (*Memory < Base) {
        return EFI_OUT_OF_RESOURCES;
      }
      Limit = std::min<uint64_t>(Limit, *Memory + 1 == 0 ? Limit : *Memory + 1);
    }
    if (!FindTopDown(Pages, Limit, Start)) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  SetRange(Start, Pages, MemoryType, Pool);
  if (!Pool) {
    core::UnpoisonRam(Start, Length);
  }
  *Memory = Start;
  return EFI_SUCCESS;
}

EFI_STATUS Free(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages, bool Pool) {
  if ((Memory & (kPage - 1)) != 0 || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Pages > gRam.Size / kPage) {
    return EFI_NOT_FOUND;
  }
  uint64_t Length = Pages * kPage;
  if (!InRam(Memory, Length) || !AllPages(Memory, Memory + Length, [Pool](const Range &R) {
        return !IsFree(R) && R.Pool == Pool;
      })) {
    return EFI_NOT_FOUND;
  }
  SetRange(Memory, Pages, EfiConventionalMemory, false);
  core::PoisonRam(Memory, Length);
  return EFI_SUCCESS;
}

bool IsRuntimeType(UINT32 Type) {
  return Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData || Type == EfiPalCode ||
         Type == EfiACPIMemoryNVS;
}

// Backs the RAM with 2 MiB pages where the kernel has them to give, as a virtual machine's memory
// is: a walk over many megabytes of pool blocks (a large ordered collection, a deep folder copy)
// otherwise misses the TLB on most blocks. Everything is allocated from the top of the RAM down,
// so the pages in use stay together. Where the kernel does not give such pages the RAM simply
// stays in small ones.
void AskForHugePages(uint8_t *Base, uint64_t Size) {
  constexpr uint64_t kHuge = uint64_t(2) << 20;
  uint64_t From = (reinterpret_cast<uint64_t>(Base) + kHuge - 1) & ~(kHuge - 1);
  uint64_t To = (reinterpret_cast<uint64_t>(Base) + Size) & ~(kHuge - 1);
  if (To > From) {
    madvise(reinterpret_cast<void *>(From), To - From, MADV_HUGEPAGE);
  }
}

} // namespace

namespace core {

bool ResetMemory(uint64_t RamSize) {
  uint64_t Size = (RamSize + kPage - 1) & ~(kPage - 1);
  if (gRam.Base != nullptr && gRam.Size == Size) {
    // Reuse the reservation: discard its contents so the next platform starts clean.
    madvise(gRam.Base, gRam.Size, MADV_DONTNEED);
  } else {
    if (gRam.Base != nullptr) {
      core::UnpoisonRam(reinterpret_cast<uint64_t>(gRam.Base), gRam.Size);
      munmap(gRam.Base, gRam.Size);
      gRam.Base = nullptr;
    }
    void *Map = mmap(nullptr, Size, PROT_READ | PROT_WRITE | PROT_EXEC,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (Map == MAP_FAILED) {
      // Some kernels keep MAP_32BIT to the first 2 GiB; try fixed spots below 4 GiB.
      for (uint64_t Hint = 0x100000000ULL - Size; Hint >= 0x10000000ULL && Hint < 0x100000000ULL;
           Hint -= 0x10000000ULL) {
        Map = mmap(reinterpret_cast<void *>(Hint), Size, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (Map != MAP_FAILED) {
          break;
        }
      }
    }
    if (Map == MAP_FAILED || reinterpret_cast<uint64_t>(Map) + Size > 0x100000000ULL) {
      return false;
    }
    gRam.Base = static_cast<uint8_t *>(Map);
    gRam.Size = Size;
    AskForHugePages(gRam.Base, gRam.Size);
  }
  gRam.Ranges.clear();
  gRam.Ranges.emplace(reinterpret_cast<uint64_t>(gRam.Base),
                      Range{gRam.Size / kPage, EfiConventionalMemory, false});
  ++gRam.MapKey;
  core::PoisonRam(reinterpret_cast<uint64_t>(gRam.Base), gRam.Size);
  return true;
}

EFI_STATUS AllocatePoolPages(EFI_MEMORY_TYPE Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  return Allocate(AllocateAnyPages, Type, Pages, Memory, true);
}

EFI_STATUS FreePoolPages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return Free(Memory, Pages, true);
}

} // namespace core

uint64_t RamBase() {
  return reinterpret_cast<uint64_t>(gRam.Base);
}
uint64_t RamSize() {
  return gRam.Size;
}

bool InRam(uint64_t Address, uint64_t Length) {
  uint64_t Base = RamBase();
  return Address >= Base && Length <= gRam.Size && Address - Base <= gRam.Size - Length;
}

UINTN MemoryMapKey() {
  return gRam.MapKey;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory) {
  return Allocate(Type, MemoryType, Pages, Memory, false);
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return Free(Memory, Pages, false);
}

EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                               UINTN *MapKey, UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (DescriptorSize != nullptr) {
    *DescriptorSize = kMemoryDescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  // Pool pages and page allocations of one type are one descriptor when they touch.
  UINTN Count = 0;
  UINT32 PrevType = ~0u;
  for (const auto &[Start, R] : gRam.Ranges) {
    Count += R.Type != PrevType ? 1 : 0;
    PrevType = R.Type;
  }
  UINTN Needed = Count * kMemoryDescriptorSize;
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<uint8_t *>(MemoryMap);
  EFI_MEMORY_DESCRIPTOR *D = nullptr;
  for (const auto &[Start, R] : gRam.Ranges) {
    if (D != nullptr && D->Type == R.Type) {
      D->NumberOfPages += R.Pages;
      continue;
    }
    D = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Out);
    std::memset(Out, 0, kMemoryDescriptorSize);
    D->Type = R.Type;
    D->PhysicalStart = Start;
    D->VirtualStart = 0;
    D->NumberOfPages = R.Pages;
    D->Attribute = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB |
                   (IsRuntimeType(R.Type) ? EFI_MEMORY_RUNTIME : 0);
    Out += kMemoryDescriptorSize;
  }
  *MemoryMapSize = Needed;
  if (MapKey != nullptr) {
    *MapKey = gRam.MapKey;
  }
  return EFI_SUCCESS;
}

} // namespace platform
