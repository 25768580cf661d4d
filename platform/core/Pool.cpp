// Pool memory: blocks carved from pool pages of the caller's memory type, with a checked header.
//
// Each block is a 16-byte header (signature, type, size), the caller's bytes and a trailing guard
// of at least 8 bytes, together rounded up to 16. Blocks come in size classes (four per power of
// two): a slab of pool pages serves one class of one memory type, its slots handed out from a stack
// of free slot numbers, so an allocation and a free take constant time. A block larger than the
// biggest class gets pages of its own. Every pool page leads to its slab through a table indexed
// by page, and each slab knows which of its slots are live, so FreePool refuses anything it did
// not hand out (a second free, a pointer into a block, one outside the pool) before it reads a
// header. The header and guard show overruns in the release build; the sanitizer build poisons
// them instead and holds freed blocks back for a while before they are reused.
#include "platform/core/CoreInternal.h"
#include "platform/core/Memory.h"
#include "platform/core/Poison.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t kPoolSignature = 0x30646870; // "phd0"
constexpr uint64_t kHeader = 16;
constexpr uint64_t kGuard = 8; // at least; the rounding to 16 adds the rest
constexpr uint64_t kSlabBytes = 16 * EFI_PAGE_SIZE;
constexpr uint32_t kMinSlots = 4; // a slab of a large class holds at least this many
constexpr uint8_t kGuardByte = 0xCB;
constexpr uint8_t kFreedByte = 0xAF;
#ifdef FW_ASAN
constexpr uint64_t kQuarantineBytes = uint64_t(4) << 20;
#endif

struct PoolHeader {
  uint32_t Signature;
  uint32_t Type;
  uint64_t Size;
};
static_assert(sizeof(PoolHeader) == kHeader);

// Block lengths (header, rounded bytes and guard): 16-byte steps up to 128, then four classes
// per power of two up to 64 KiB.
constexpr uint32_t kLinearClasses = 8;
constexpr uint32_t kClasses = kLinearClasses + 4 * 9;
constexpr uint64_t kLargestClass = uint64_t(1) << 16;

constexpr uint64_t ClassLength(uint32_t Class) {
  if (Class < kLinearClasses) {
    return 16 * uint64_t(Class + 1);
  }
  uint32_t Step = Class - kLinearClasses;
  uint64_t Base = uint64_t(128) << (Step / 4);
  return Base + (Base / 4) * (Step % 4 + 1);
}
static_assert(ClassLength(kClasses - 1) == kLargestClass);

uint32_t ClassOf(uint64_t Length) {
  if (Length <= 16 * kLinearClasses) {
    return uint32_t((Length + 15) / 16 - 1);
  }
  // The power of two below Length, then the quarter steps above it.
  uint32_t Log = 63 - uint32_t(__builtin_clzll(Length - 1));
  uint64_t Base = uint64_t(1) << Log;
  uint32_t Quarter = uint32_t((Length - 1 - Base) / (Base / 4));
  uint32_t Class = kLinearClasses + (Log - 7) * 4 + Quarter;
  return Class;
}

enum class Slot : uint8_t { Free, Live, Held };

// Pool pages of one memory type: slots of one class, or one large block (Class == kClasses).
struct Slab {
  uint64_t Base;
  uint64_t Pages;
  UINT32 Type;
  uint32_t Class;
  uint64_t Length; // of each slot
  uint32_t Live = 0;
  uint32_t Held = 0;             // slots in the sanitizer's quarantine
  std::vector<Slot> States;      // by slot
  std::vector<uint32_t> FreeTop; // free slot numbers, the next one last
  size_t InPartial = SIZE_MAX;   // index in its class's list of slabs with free slots
};

struct Held {
  Slab *Owner;
  uint32_t Index;
};

struct PoolState {
  uint64_t RamBase = 0;
  std::vector<Slab *> ByPage; // RAM page -> slab of the pool owning it
  // Slabs with a free slot, by memory type and class. Types are sparse (OEM and OS ranges), so
  // they are looked up in a short list.
  struct TypeClasses {
    UINT32 Type;
    std::vector<Slab *> Partial[kClasses];
  };
  std::vector<TypeClasses> Types;
  std::deque<Held> Quarantine;
  uint64_t Quarantined = 0;

  PoolState() = default;
  PoolState &operator=(PoolState &&Other) {
    DeleteSlabs();
    RamBase = Other.RamBase;
    ByPage = std::move(Other.ByPage);
    Types = std::move(Other.Types);
    Quarantine = std::move(Other.Quarantine);
    Quarantined = Other.Quarantined;
    Other.ByPage.clear();
    return *this;
  }
  ~PoolState() { DeleteSlabs(); }

  // Every slab a page leads to (each once: its pages are consecutive).
  void DeleteSlabs() {
    Slab *Last = nullptr;
    for (Slab *S : ByPage) {
      if (S != nullptr && S != Last) {
        delete S;
        Last = S;
      }
    }
    ByPage.clear();
  }
};

PoolState gPool;

std::vector<Slab *> &PartialList(UINT32 Type, uint32_t Class) {
  for (PoolState::TypeClasses &T : gPool.Types) {
    if (T.Type == Type) {
      return T.Partial[Class];
    }
  }
  gPool.Types.emplace_back();
  gPool.Types.back().Type = Type;
  return gPool.Types.back().Partial[Class];
}

void AddPartial(Slab *S) {
  std::vector<Slab *> &List = PartialList(S->Type, S->Class);
  S->InPartial = List.size();
  List.push_back(S);
}

void RemovePartial(Slab *S) {
  std::vector<Slab *> &List = PartialList(S->Type, S->Class);
  Slab *Last = List.back();
  List[S->InPartial] = Last;
  Last->InPartial = S->InPartial;
  List.pop_back();
  S->InPartial = SIZE_MAX;
}

void MapPages(const Slab &S, Slab *Owner) {
  uint64_t First = (S.Base - gPool.RamBase) / EFI_PAGE_SIZE;
  if (gPool.ByPage.size() < First + S.Pages) {
    gPool.ByPage.resize(std::max<uint64_t>(First + S.Pages, RamSize() / EFI_PAGE_SIZE), nullptr);
  }
  std::fill_n(gPool.ByPage.begin() + long(First), S.Pages, Owner);
}

// A new slab of Pages pool pages for Class (kClasses: one block of Length bytes); NULL when
// the pages cannot be had.
Slab *NewSlab(EFI_MEMORY_TYPE Type, uint32_t Class, uint64_t Length) {
  uint64_t Pages = Class == kClasses ? EFI_SIZE_TO_PAGES(Length)
                                     : std::max(kSlabBytes, Length * kMinSlots) / EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Base = 0;
  if (EFI_ERROR(core::AllocatePoolPages(Type, Pages, &Base))) {
    return nullptr;
  }
  if (gPool.RamBase != RamBase()) {
    // The first slab of this platform's RAM (the pool was reset with the platform).
    gPool = PoolState{};
    gPool.RamBase = RamBase();
  }
  auto *S = new Slab{Base, Pages, Type, Class, Length, 0, 0, {}, {}, SIZE_MAX};
  uint32_t Slots = Class == kClasses ? 1 : uint32_t(Pages * EFI_PAGE_SIZE / Length);
  S->States.assign(Slots, Slot::Free);
  S->FreeTop.reserve(Slots);
  for (uint32_t I = Slots; I > 0; --I) {
    S->FreeTop.push_back(I - 1); // lowest addresses first
  }
  MapPages(*S, S);
  if (Class != kClasses) {
    AddPartial(S);
  }
  return S;
}

void DropSlab(Slab *S) {
  if (S->InPartial != SIZE_MAX) {
    RemovePartial(S);
  }
  MapPages(*S, nullptr);
  core::FreePoolPages(S->Base, S->Pages);
  delete S;
}

// Returns slot Index of S to the free slots, and the slab's pages to the map once it is empty,
// unless it is the last slab of its class with room: that one stays for the next allocation, so
// that a block allocated and freed over and over does not take pages and give them back each
// time (FlushPoolQuarantine gives it back).
void ReleaseSlot(Slab *S, uint32_t Index) {
  S->States[Index] = Slot::Free;
  S->FreeTop.push_back(Index);
  bool Empty = S->Live == 0 && S->Held == 0;
  if (S->Class == kClasses) {
    DropSlab(S); // its one block
    return;
  }
  if (S->InPartial == SIZE_MAX) {
    AddPartial(S);
  }
  if (Empty && PartialList(S->Type, S->Class).size() > 1) {
    DropSlab(S);
  }
}

// Gives back every empty slab kept for reuse.
void DropEmptySlabs() {
  for (PoolState::TypeClasses &T : gPool.Types) {
    for (std::vector<Slab *> &List : T.Partial) {
      for (size_t I = List.size(); I > 0; --I) {
        if (List[I - 1]->Live == 0 && List[I - 1]->Held == 0) {
          DropSlab(List[I - 1]);
        }
      }
    }
  }
}

// The slab and slot of the block whose caller's bytes start at User; false unless it is live.
bool FindLive(uint64_t User, Slab *&S, uint32_t &Index) {
  // The page table covers the RAM from its base (0 until the first slab: nothing is live).
  if ((User & 15) != 0 || gPool.RamBase == 0 || User - gPool.RamBase < kHeader ||
      User < gPool.RamBase) {
    return false;
  }
  uint64_t Page = (User - kHeader - gPool.RamBase) / EFI_PAGE_SIZE;
  if (Page >= gPool.ByPage.size() || (S = gPool.ByPage[Page]) == nullptr) {
    return false;
  }
  uint64_t Offset = User - kHeader - S->Base;
  if (Offset >= S->Length * S->States.size()) {
    return false;
  }
  // Slabs of a class span far less than 4 GiB: a 32-bit division finds the slot.
  auto Slot32 = uint32_t(Offset) / uint32_t(S->Length);
  if (uint64_t(Slot32) * S->Length != Offset) {
    return false;
  }
  Index = Slot32;
  return S->States[Index] == Slot::Live;
}

void WriteGuards(uint64_t Start, uint64_t Length, UINT32 Type, UINTN Size) {
  PoolHeader H{kPoolSignature, Type, Size};
  std::memcpy(reinterpret_cast<void *>(Start), &H, sizeof H);
  uint64_t Tail = Start + kHeader + Size;
  std::memset(reinterpret_cast<void *>(Tail), kGuardByte, Start + Length - Tail);
}

// true when the header and guard are as AllocatePool left them.
bool GuardsIntact(uint64_t Start, uint64_t Length, UINT32 Type, UINTN Size) {
  PoolHeader H;
  std::memcpy(&H, reinterpret_cast<void *>(Start), sizeof H);
  if (H.Signature != kPoolSignature || H.Size != Size || H.Type != Type) {
    return false;
  }
  auto *P = reinterpret_cast<const uint8_t *>(Start + kHeader + Size);
  auto *End = reinterpret_cast<const uint8_t *>(Start + Length);
  constexpr uint64_t kGuardWord = 0x0101010101010101ULL * kGuardByte;
  for (; End - P >= 8; P += 8) {
    uint64_t Word;
    std::memcpy(&Word, P, sizeof Word);
    if (Word != kGuardWord) {
      return false;
    }
  }
  for (; P < End; ++P) {
    if (*P != kGuardByte) {
      return false;
    }
  }
  return true;
}

// Gives the longest-held block of the quarantine back to its slab.
void ReleaseOldestHeld() {
  Held H = gPool.Quarantine.front();
  gPool.Quarantine.pop_front();
  gPool.Quarantined -= H.Owner->Length;
  --H.Owner->Held;
  ReleaseSlot(H.Owner, H.Index);
}

} // namespace

namespace core {

void ResetPool() {
  // The RAM is reset with the platform: the slabs' pages go with it.
  gPool = PoolState{};
}

} // namespace core

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || !core::ValidAllocationType(PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size > RamSize()) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t Needed = kHeader + ((Size + kGuard + 15) & ~uint64_t(15));
  uint32_t Class = Needed <= kLargestClass ? ClassOf(Needed) : kClasses;
  Slab *S = nullptr;
  if (Class != kClasses) {
    std::vector<Slab *> &List = PartialList(PoolType, Class);
    S = List.empty() ? NewSlab(PoolType, Class, ClassLength(Class)) : List.back();
  } else {
    S = NewSlab(PoolType, Class, Needed);
  }
  if (S == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint32_t Index = S->FreeTop.back();
  S->FreeTop.pop_back();
  if (S->FreeTop.empty() && S->InPartial != SIZE_MAX) {
    RemovePartial(S);
  }
  S->States[Index] = Slot::Live;
  ++S->Live;
  uint64_t Start = S->Base + Index * S->Length;
  core::UnpoisonRam(Start, S->Length);
  WriteGuards(Start, S->Length, PoolType, Size);
  core::PoisonRam(Start, kHeader);
  core::PoisonRam(Start + kHeader + Size, S->Length - kHeader - Size);
  *Buffer = reinterpret_cast<VOID *>(Start + kHeader);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  Slab *S = nullptr;
  uint32_t Index = 0;
  if (Buffer == nullptr || !FindLive(reinterpret_cast<uint64_t>(Buffer), S, Index)) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Start = S->Base + Index * S->Length;
  core::UnpoisonRam(Start, S->Length);
  PoolHeader H;
  std::memcpy(&H, reinterpret_cast<void *>(Start), sizeof H);
  uint64_t Room = S->Length - kHeader - kGuard;
  UINTN Size = H.Size <= Room ? H.Size : Room;
  if (!GuardsIntact(Start, S->Length, S->Type, Size)) {
    std::fprintf(stderr, "platform: FreePool(%p): the block's header or guard was overwritten\n",
                 Buffer);
  }
  std::memset(reinterpret_cast<void *>(Start), kFreedByte, S->Length);
  core::PoisonRam(Start, S->Length);
  --S->Live;
#ifdef FW_ASAN
  S->States[Index] = Slot::Held;
  ++S->Held;
  gPool.Quarantine.push_back({S, Index});
  gPool.Quarantined += S->Length;
  while (gPool.Quarantined > kQuarantineBytes) {
    ReleaseOldestHeld();
  }
#else
  ReleaseSlot(S, Index);
#endif
  return EFI_SUCCESS;
}

void FlushPoolQuarantine() {
  while (!gPool.Quarantine.empty()) {
    ReleaseOldestHeld();
  }
  DropEmptySlabs();
}

} // namespace platform
