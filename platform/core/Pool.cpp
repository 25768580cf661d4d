// Pool memory: blocks carved from pool pages of the caller's memory type, with a checked header.
//
// Each block is a 16-byte header (signature, type, size, place), the caller's bytes and a
// trailing guard of at least 8 bytes, together rounded up to 16. Blocks come in size classes
// (four per power of two): a slab of pool pages serves one class of one memory type, its slots
// handed out lowest first from a bitmap, so an allocation and a free take constant time. A block
// larger than the biggest class gets pages of its own. Every pool page leads to its slab through
// a table indexed by page, and each slab knows which of its slots are live, so FreePool refuses
// anything it did not hand out (a second free, a pointer into a block, one outside the pool); the
// place in a header only spares it the page table when the slab confirms it. The header and guard
// (up to the end of the slot) show overruns in the release build; the sanitizer build poisons
// them instead and holds freed blocks back for a while before they are reused. A freed block's
// header and caller's bytes are overwritten, so that the block's next owner does not see them.
//
// AllocatePool and FreePool use the firmware's calling convention, under which any call to a host
// function costs them the saving of ten vector registers. Their common paths therefore call
// nothing: what they use there is inlined, and what they call on the rare paths (new and empty
// slabs, large blocks, reports) uses the firmware's convention too.
#include "platform/core/CoreInternal.h"
#include "platform/core/Memory.h"
#include "platform/core/Poison.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include <emmintrin.h>

namespace platform {
namespace {

constexpr uint32_t kPoolSignature = 0x30646870; // "phd0"
constexpr uint64_t kHeader = 16;
constexpr uint64_t kGuard = 8; // at least; the rounding to 16 adds the rest
constexpr uint64_t kSlabBytes = 16 * EFI_PAGE_SIZE;
static_assert(kSlabBytes / 32 <= (1u << 12), "a slot number takes 12 bits of the header");
constexpr uint32_t kMinSlots = 4; // a slab of a large class holds at least this many
constexpr uint8_t kGuardByte = 0xCB;
constexpr uint8_t kFreedByte = 0xAF;
constexpr uint64_t kGuardWord = 0x0101010101010101ULL * kGuardByte;
#ifdef FW_ASAN
constexpr uint64_t kQuarantineBytes = uint64_t(4) << 20;
#endif

// The header: the signature and the memory type in its first word; the caller's size (below
// 4 GiB, as the RAM is) and where the block is (its slab's number and its slot) in the second.
// FreePool finds the block's slab through that place, checked against the slab, before it asks
// the page table.
constexpr uint32_t kSlotBits = 12;
constexpr uint64_t HeaderWord(UINT32 Type) {
  return kPoolSignature | uint64_t(Type) << 32;
}
constexpr uint64_t SizeWord(uint64_t Size, uint32_t Number, uint32_t Index) {
  return Size | uint64_t(Number << kSlotBits | Index) << 32;
}

// Block lengths (header, rounded bytes and guard): 16-byte steps up to 128, then four classes
// per power of two up to 64 KiB.
constexpr uint32_t kLinearClasses = 8;
constexpr uint32_t kClasses = kLinearClasses + 4 * 9;
constexpr uint64_t kLargestClass = uint64_t(1) << 16;
constexpr uint64_t kLargestSmall = kLargestClass - kHeader - kGuard;      // caller's bytes
constexpr uint64_t kLinearSmall = 16 * kLinearClasses - kHeader - kGuard; // in linear classes

constexpr uint64_t ClassLength(uint32_t Class) {
  if (Class < kLinearClasses) {
    return 16 * uint64_t(Class + 1);
  }
  uint32_t Step = Class - kLinearClasses;
  uint64_t Base = uint64_t(128) << (Step / 4);
  return Base + (Base / 4) * (Step % 4 + 1);
}
static_assert(ClassLength(kClasses - 1) == kLargestClass);

constexpr uint64_t BlockLength(uint64_t Size) {
  return kHeader + ((Size + kGuard + 15) & ~uint64_t(15));
}

// The class of a block of Length bytes (a multiple of 16, at most kLargestClass).
uint32_t ClassOf(uint64_t Length) {
  if (Length <= 16 * kLinearClasses) {
    return uint32_t(Length / 16 - 1);
  }
  // The power of two below Length, then the quarter steps above it.
  uint32_t Log = 63 - uint32_t(__builtin_clzll(Length - 1));
  uint64_t Base = uint64_t(1) << Log;
  uint32_t Quarter = uint32_t((Length - 1 - Base) / (Base / 4));
  return kLinearClasses + (Log - 7) * 4 + Quarter;
}

// Pool pages of one memory type: slots of one class, or one large block (Class == kClasses).
// What a call reads fills the first cache line; the slot bitmaps follow it in the same
// allocation: busy slots (live, held in the sanitizer's quarantine, or past the last slot), then
// in the sanitizer build the held ones.
struct alignas(64) Slab {
  uint64_t Base;
  uint64_t Length;     // of each slot
  uint64_t Header;     // the first word of its blocks' headers
  uint32_t Reciprocal; // 2^32 / Length rounded up: finds a slot's number without a division
  uint32_t Slots;
  uint32_t Live;
  uint32_t Held; // slots in the quarantine
  UINT32 Type;
  uint16_t Hint;  // no word of the busy bitmap below this one has a free slot
  uint16_t Words; // of each bitmap
  uint8_t Class;
  bool InList;     // on that list
  uint32_t Number; // in the pool's numbered slabs
  Slab *Previous;  // neighbours on its class's list of slabs with a free slot
  Slab *Next;
  Slab **Head; // the list
  uint64_t Pages;

  uint64_t *Busy() { return reinterpret_cast<uint64_t *>(this + 1); }
  uint64_t *HeldSlots() { return Busy() + Words; }
};
static_assert(offsetof(Slab, Previous) <= 64 && sizeof(Slab) % 64 == 0);

// The bit of slot Index in its bitmap word.
constexpr uint64_t SlotBit(uint32_t Index) {
  return uint64_t(1) << (Index % 64);
}

// Slabs of one memory type with a free slot, by class; each list's first slab serves the next
// allocation.
using RoomLists = Slab *[kClasses];

struct OtherType {
  UINT32 Type;
  RoomLists Room;
};

struct Held {
  Slab *Owner;
  uint32_t Index;
};

struct PoolState {
  uint64_t RamBase = 0;
  Slab **ByPage = nullptr; // RAM page -> slab of the pool owning it
  uint64_t Pages = 0;      // in ByPage: the RAM's, once the first slab is made
  // The standard types by number; the sparse OEM and OS ones in a short list.
  RoomLists Standard[EfiMaxMemoryType] = {};
  std::vector<std::unique_ptr<OtherType>> Others;
  std::vector<Slab *> Numbered; // by Slab::Number; NULL for numbers free again
  uint64_t NumberedCount = 0;   // Numbered's size, where the common free path reads it
  std::vector<uint32_t> FreeNumbers;
  std::deque<Held> Quarantine;
  uint64_t Quarantined = 0;

  PoolState() = default;
  PoolState(const PoolState &) = delete;
  PoolState &operator=(const PoolState &) = delete;
  ~PoolState() { Clear(); }

  // Forgets every slab (the RAM they lived in is gone or reset).
  void Clear() {
    // Every slab a page leads to, each once: its pages are consecutive.
    Slab *Last = nullptr;
    for (uint64_t Page = 0; Page < Pages; ++Page) {
      if (ByPage[Page] != nullptr && ByPage[Page] != Last) {
        Last = ByPage[Page];
        DeleteSlab(Last);
      }
    }
    delete[] ByPage;
    ByPage = nullptr;
    Pages = 0;
    RamBase = 0;
    for (RoomLists &Room : Standard) {
      std::fill(std::begin(Room), std::end(Room), nullptr);
    }
    Others.clear();
    Numbered.clear();
    NumberedCount = 0;
    FreeNumbers.clear();
    Quarantine.clear();
    Quarantined = 0;
  }

  static void DeleteSlab(Slab *S) {
    S->~Slab();
    ::operator delete(S, std::align_val_t(alignof(Slab)));
  }
};

PoolState gPool;

// The helpers of the common paths, kept free of calls.
#define POOL_INLINE [[gnu::always_inline]] inline
// What the common paths call on their rare branches.
#define POOL_RARE [[gnu::noinline]] EFIAPI

POOL_INLINE void Store64(uint64_t At, uint64_t Value) {
  std::memcpy(reinterpret_cast<void *>(At), &Value, sizeof Value);
}

POOL_INLINE uint64_t Load64(uint64_t At) {
  uint64_t Value;
  std::memcpy(&Value, reinterpret_cast<const void *>(At), sizeof Value);
  return Value;
}

POOL_RARE void FillBytes(uint64_t At, uint8_t Byte, uint64_t Length) {
  std::memset(reinterpret_cast<void *>(At), Byte, Length);
}

POOL_RARE Slab *&OtherRoomList(UINT32 Type, uint32_t Class) {
  for (std::unique_ptr<OtherType> &T : gPool.Others) {
    if (T->Type == Type) {
      return T->Room[Class];
    }
  }
  gPool.Others.push_back(std::make_unique<OtherType>());
  gPool.Others.back()->Type = Type;
  return gPool.Others.back()->Room[Class];
}

POOL_INLINE Slab *&RoomList(UINT32 Type, uint32_t Class) {
  return Type < EfiMaxMemoryType ? gPool.Standard[Type][Class] : OtherRoomList(Type, Class);
}

void Link(Slab *S) {
  S->Previous = nullptr;
  S->Next = *S->Head;
  if (S->Next != nullptr) {
    S->Next->Previous = S;
  }
  *S->Head = S;
  S->InList = true;
}

void Unlink(Slab *S) {
  (S->Previous != nullptr ? S->Previous->Next : *S->Head) = S->Next;
  if (S->Next != nullptr) {
    S->Next->Previous = S->Previous;
  }
  S->InList = false;
}

void MapPages(const Slab &S, Slab *Owner) {
  uint64_t First = (S.Base - gPool.RamBase) / EFI_PAGE_SIZE;
  if (gPool.Pages < First + S.Pages) {
    // Once, for the whole RAM (which holds every page the pool can be given).
    uint64_t Pages = std::max<uint64_t>(First + S.Pages, RamSize() / EFI_PAGE_SIZE);
    auto *ByPage = new Slab *[Pages]();
    std::copy_n(gPool.ByPage, gPool.Pages, ByPage);
    delete[] gPool.ByPage;
    gPool.ByPage = ByPage;
    gPool.Pages = Pages;
  }
  std::fill_n(gPool.ByPage + First, S.Pages, Owner);
}

// A new slab of pool pages for Class (kClasses: one block of Length bytes); NULL when the pages
// cannot be had.
POOL_RARE Slab *NewSlab(EFI_MEMORY_TYPE Type, uint32_t Class, uint64_t Length) {
  uint64_t Pages = Class == kClasses ? EFI_SIZE_TO_PAGES(Length)
                                     : std::max(kSlabBytes, Length * kMinSlots) / EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Base = 0;
  if (EFI_ERROR(core::AllocatePoolPages(Type, Pages, &Base))) {
    return nullptr;
  }
  if (gPool.RamBase != RamBase()) {
    // The first slab of this platform's RAM (the pool was reset with the platform).
    gPool.Clear();
    gPool.RamBase = RamBase();
  }
  uint32_t Slots = Class == kClasses ? 1 : uint32_t(Pages * EFI_PAGE_SIZE / Length);
  uint32_t WordCount = (Slots + 63) / 64;
#ifdef FW_ASAN
  uint64_t Bitmaps = 2;
#else
  uint64_t Bitmaps = 1;
#endif
  void *At = ::operator new(sizeof(Slab) + Bitmaps * WordCount * sizeof(uint64_t),
                            std::align_val_t(alignof(Slab)));
  auto *S = new (At) Slab{};
  S->Words = uint16_t(WordCount);
  std::fill_n(S->Busy(), Bitmaps * WordCount, 0);
  S->Base = Base;
  S->Length = Length;
  if (Slots % 64 != 0) {
    S->Busy()[WordCount - 1] = ~uint64_t(0) << (Slots % 64); // no slots there
  }
  // Slabs of a class span far less than 4 GiB; a large block has only slot 0.
  S->Reciprocal = Class == kClasses ? 0 : uint32_t(((uint64_t(1) << 32) + Length - 1) / Length);
  S->Slots = Slots;
  S->Class = uint8_t(Class);
  S->Pages = Pages;
  S->Type = Type;
  S->Header = HeaderWord(Type);
  if (gPool.FreeNumbers.empty()) {
    S->Number = uint32_t(gPool.Numbered.size());
    gPool.Numbered.push_back(S);
    gPool.NumberedCount = gPool.Numbered.size();
  } else {
    S->Number = gPool.FreeNumbers.back();
    gPool.FreeNumbers.pop_back();
    gPool.Numbered[S->Number] = S;
  }
  MapPages(*S, S);
  if (Class != kClasses) {
    S->Head = &RoomList(Type, Class);
    Link(S);
  }
  return S;
}

POOL_RARE void DropSlab(Slab *S) {
  if (S->InList) {
    Unlink(S);
  }
  MapPages(*S, nullptr);
  core::FreePoolPages(S->Base, S->Pages);
  gPool.Numbered[S->Number] = nullptr;
  gPool.FreeNumbers.push_back(S->Number);
  PoolState::DeleteSlab(S);
}

POOL_RARE void TakeOffList(Slab *S) {
  Unlink(S);
}

// Hands out the lowest free slot of S, which has one.
POOL_INLINE uint32_t TakeFreeSlot(Slab *S) {
  uint64_t *Busy = S->Busy();
  uint32_t W = S->Hint;
  while (Busy[W] == ~uint64_t(0)) {
    ++W;
  }
  S->Hint = uint16_t(W);
  uint32_t Bit = uint32_t(__builtin_ctzll(~Busy[W]));
  Busy[W] |= uint64_t(1) << Bit;
  ++S->Live;
  return W * 64 + Bit;
}

// The same, and S off its list once it is full.
POOL_INLINE uint32_t TakeSlot(Slab *S) {
  uint32_t Index = TakeFreeSlot(S);
  if (S->Live + S->Held == S->Slots) {
    TakeOffList(S);
  }
  return Index;
}

// A slab that has just got a free slot back: on its list again, and, once it is empty, its pages
// back to the map unless it is the last slab of its class with room: that one stays for the next
// allocation, so that a block allocated and freed over and over does not take pages and give
// them back each time (FlushPoolQuarantine gives it back).
POOL_RARE void Reopen(Slab *S) {
  if (!S->InList) {
    Link(S);
  }
  if (S->Live == 0 && S->Held == 0 && (*S->Head != S || S->Next != nullptr)) {
    DropSlab(S);
  }
}

// Returns slot Index of S, no longer live, to the free slots.
POOL_INLINE void ReleaseSlot(Slab *S, uint32_t Index) {
  if (S->Class == kClasses) {
    DropSlab(S); // its one block
    return;
  }
  uint32_t W = Index / 64;
  S->Busy()[W] &= ~SlotBit(Index);
  S->Hint = uint16_t(std::min<uint32_t>(S->Hint, W));
  if (!S->InList || S->Live == 0) {
    Reopen(S);
  }
}

// Gives back every empty slab kept for reuse.
void DropEmptySlabs() {
  auto DropIn = [](RoomLists &Room) {
    for (Slab *&Head : Room) {
      for (Slab *S = Head, *Next = nullptr; S != nullptr; S = Next) {
        Next = S->Next;
        if (S->Live == 0 && S->Held == 0) {
          DropSlab(S);
        }
      }
    }
  };
  for (RoomLists &Room : gPool.Standard) {
    DropIn(Room);
  }
  for (std::unique_ptr<OtherType> &T : gPool.Others) {
    DropIn(T->Room);
  }
}

// The slab and slot of the block at Start; false unless the block is live. The page table
// covers the RAM from its base (nothing until the first slab); NULL and addresses below the RAM
// wrap around to pages past its end.
POOL_INLINE bool FindLive(uint64_t Start, Slab *&S, uint32_t &Index) {
  uint64_t Page = (Start - gPool.RamBase) / EFI_PAGE_SIZE;
  if ((Start & 15) != 0 || Page >= gPool.Pages || (S = gPool.ByPage[Page]) == nullptr) {
    return false;
  }
  // The slot's number is exact for every multiple of Length below 2^32 (the slab's pages span
  // less); the product rejects the other offsets.
  uint64_t Offset = Start - S->Base;
  Index = uint32_t((Offset * S->Reciprocal) >> 32);
  if (Index * S->Length != Offset || Index >= S->Slots ||
      (S->Busy()[Index / 64] & SlotBit(Index)) == 0) {
    return false;
  }
#ifdef FW_ASAN
  return (S->HeldSlots()[Index / 64] & SlotBit(Index)) == 0;
#else
  return true;
#endif
}

// The slab and slot that the header at Start names, when the block there is live. Faster than
// the page table, whose entry for a page is seldom in the cache; a header that was overwritten,
// or a pointer to something else, leaves the page table to decide. The sanitizer build does
// not read a header before it knows the block.
POOL_INLINE bool FindByHeader(uint64_t Start, Slab *&S, uint32_t &Index) {
#ifdef FW_ASAN
  (void)Start;
  (void)S;
  (void)Index;
  return false;
#else
  // Anywhere in the RAM (once the first slab is made) may be read.
  if ((Start & 15) != 0 || Start - gPool.RamBase >= gPool.Pages * EFI_PAGE_SIZE) {
    return false;
  }
  auto Where = uint32_t(Load64(Start + 8) >> 32);
  uint32_t Number = Where >> kSlotBits;
  if (Number >= gPool.NumberedCount || (S = gPool.Numbered.data()[Number]) == nullptr) {
    return false;
  }
  Index = Where & ((1u << kSlotBits) - 1);
  return Index < S->Slots && S->Base + Index * S->Length == Start &&
         (S->Busy()[Index / 64] & SlotBit(Index)) != 0;
#endif
}

// The header at Start is as HandOut left it for slot Index of S; Size receives the size it
// holds.
POOL_INLINE bool HeaderIntact(const Slab *S, uint32_t Index, uint64_t Start, uint64_t &Size) {
  uint64_t Second = Load64(Start + 8);
  Size = uint32_t(Second);
  return Load64(Start) == S->Header && Second == SizeWord(Size, S->Number, Index) &&
         Size <= S->Length - kHeader - kGuard;
}

// The guard of a block from From to the end of its slot is intact.
POOL_RARE bool LongGuardIntact(uint64_t From, uint64_t End) {
  for (; End - From >= 8; From += 8) {
    if (Load64(From) != kGuardWord) {
      return false;
    }
  }
  for (; From < End; ++From) {
    if (*reinterpret_cast<const uint8_t *>(From) != kGuardByte) {
      return false;
    }
  }
  return true;
}

// A guard of 8 to 24 bytes: three words (the last two may cover caller's bytes, which have no
// contents yet; never the header).
POOL_INLINE void WriteShortGuard(uint64_t From, uint64_t End) {
  Store64(End - 16, kGuardWord);
  Store64(End - 8, kGuardWord);
  Store64(From, kGuardWord);
}

POOL_INLINE void WriteGuard(uint64_t From, uint64_t End) {
  if (End - From > 24) {
    FillBytes(From, kGuardByte, End - From);
    return;
  }
  WriteShortGuard(From, End);
}

// The guard from From to End, at most 24 bytes, is intact: words at both ends of it and one after
// its first, all inside it.
POOL_INLINE bool ShortGuardIntact(uint64_t From, uint64_t End) {
  uint64_t Middle = End - From > 16 ? From + 8 : From;
  return ((Load64(From) ^ kGuardWord) | (Load64(Middle) ^ kGuardWord) |
          (Load64(End - 8) ^ kGuardWord)) == 0;
}

POOL_INLINE bool GuardIntact(uint64_t From, uint64_t End) {
  if (End - From > 24) {
    return LongGuardIntact(From, End);
  }
  return ShortGuardIntact(From, End);
}

// Overwrites Pieces (1 to 8) pieces of 16 bytes from Start: up to 64 bytes in two or four
// stores that may overlap, more in eight.
POOL_INLINE void FillFreedPieces(uint64_t Start, uint64_t Pieces) {
  const __m128i Freed = _mm_set1_epi8(static_cast<char>(kFreedByte));
  uint64_t End = Start + Pieces * 16;
  auto Put = [Freed](uint64_t At) { _mm_storeu_si128(reinterpret_cast<__m128i *>(At), Freed); };
  if (Pieces > 4) {
    Put(Start + 32);
    Put(Start + 48);
    Put(End - 64);
    Put(End - 48);
  }
  if (Pieces > 2) {
    Put(Start + 16);
    Put(End - 32);
  }
  Put(Start);
  Put(End - 16);
}

// Overwrites Bytes (a multiple of 16) from Start.
POOL_INLINE void FillFreed(uint64_t Start, uint64_t Bytes) {
  if (Bytes > 128) {
    FillBytes(Start, kFreedByte, Bytes);
    return;
  }
  FillFreedPieces(Start, Bytes / 16);
}

// A block whose header or guard was overwritten: reported, and all of its slot overwritten.
POOL_RARE void FreeDamaged(VOID *Buffer, uint64_t Start, uint64_t Length) {
  std::fprintf(stderr, "platform: FreePool(%p): the block's header or guard was overwritten\n",
               Buffer);
  FillBytes(Start, kFreedByte, Length);
}

// Gives the longest-held block of the quarantine back to its slab.
void ReleaseOldestHeld() {
  Held H = gPool.Quarantine.front();
  gPool.Quarantine.pop_front();
  gPool.Quarantined -= H.Owner->Length;
  --H.Owner->Held;
  H.Owner->HeldSlots()[H.Index / 64] &= ~SlotBit(H.Index);
  ReleaseSlot(H.Owner, H.Index);
}

#ifdef FW_ASAN
// Holds a freed slot back from reuse for a while.
POOL_RARE void Quarantine(Slab *S, uint32_t Index) {
  ++S->Held;
  S->HeldSlots()[Index / 64] |= SlotBit(Index);
  gPool.Quarantine.push_back({S, Index});
  gPool.Quarantined += S->Length;
  while (gPool.Quarantined > kQuarantineBytes) {
    ReleaseOldestHeld();
  }
}
#endif

POOL_RARE bool ValidType(EFI_MEMORY_TYPE Type) {
  return core::ValidAllocationType(Type);
}

// Header and guard for a block of Size bytes in slot Index of S, poisoned in the sanitizer
// build. Short: the guard takes at most 24 bytes.
template <bool Short> POOL_INLINE VOID *HandOut(const Slab *S, uint32_t Index, UINTN Size) {
  uint64_t Start = S->Base + Index * S->Length;
  core::UnpoisonRam(Start, S->Length);
  Store64(Start, S->Header);
  Store64(Start + 8, SizeWord(Size, S->Number, Index));
  if constexpr (Short) {
    WriteShortGuard(Start + kHeader + Size, Start + S->Length);
  } else {
    WriteGuard(Start + kHeader + Size, Start + S->Length);
  }
  core::PoisonRam(Start, kHeader);
  core::PoisonRam(Start + kHeader + Size, S->Length - kHeader - Size);
  return reinterpret_cast<VOID *>(Start + kHeader);
}

POOL_RARE EFI_STATUS AllocateLarge(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Slab *S = nullptr;
  if (Size > RamSize() || (S = NewSlab(Type, kClasses, BlockLength(Size))) == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  S->Busy()[0] |= 1;
  S->Live = 1;
  *Buffer = HandOut<false>(S, 0, Size);
  return EFI_SUCCESS;
}

// Every allocation the common path leaves.
POOL_RARE EFI_STATUS AllocateAny(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || (PoolType != EfiBootServicesData && !ValidType(PoolType))) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size > kLargestSmall) {
    return AllocateLarge(PoolType, Size, Buffer);
  }
  uint32_t Class = ClassOf(BlockLength(Size));
  Slab *S = RoomList(PoolType, Class);
  if (S == nullptr && (S = NewSlab(PoolType, Class, ClassLength(Class))) == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = HandOut<false>(S, TakeSlot(S), Size);
  return EFI_SUCCESS;
}

// Every free of a live block, slot Index of S, that the common path leaves.
POOL_RARE EFI_STATUS FreeAny(VOID *Buffer, Slab *S, uint32_t Index) {
  uint64_t Start = S->Base + Index * S->Length;
  core::UnpoisonRam(Start, S->Length);
  uint64_t Size = 0;
  if (HeaderIntact(S, Index, Start, Size) &&
      GuardIntact(Start + kHeader + Size, Start + S->Length)) {
    FillFreed(Start, kHeader + ((Size + 15) & ~uint64_t(15)));
  } else {
    FreeDamaged(Buffer, Start, S->Length);
  }
  core::PoisonRam(Start, S->Length);
  --S->Live;
#ifdef FW_ASAN
  Quarantine(S, Index);
#else
  ReleaseSlot(S, Index);
#endif
  return EFI_SUCCESS;
}

// Every free the common path leaves: the block found through its header or the page table.
POOL_RARE EFI_STATUS FreeChecked(VOID *Buffer) {
  uint64_t Start = reinterpret_cast<uint64_t>(Buffer) - kHeader;
  Slab *S = nullptr;
  uint32_t Index = 0;
  if (!FindByHeader(Start, S, Index) && !FindLive(Start, S, Index)) {
    return EFI_INVALID_PARAMETER;
  }
  return FreeAny(Buffer, S, Index);
}

} // namespace

namespace core {

void ResetPool() {
  // The RAM is reset with the platform: the slabs' pages go with it.
  gPool.Clear();
}

} // namespace core

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  // The common case, without calls: a small block of boot-services data from a slab that keeps
  // a free slot after it.
  if (PoolType == EfiBootServicesData && Size <= kLinearSmall && Buffer != nullptr) {
    Slab *S = gPool.Standard[EfiBootServicesData][BlockLength(Size) / 16 - 1];
    if (S != nullptr && S->Live + S->Held + 1 < S->Slots) {
      *Buffer = HandOut<true>(S, TakeFreeSlot(S), Size);
      return EFI_SUCCESS;
    }
  }
  return AllocateAny(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
#ifndef FW_ASAN
  uint64_t Start = reinterpret_cast<uint64_t>(Buffer) - kHeader;
  // The common case, without calls: the header names a live slot of a slab of small blocks,
  // which stays on its list and is not given back (it keeps another live block, or it is the
  // only one of its class with room), and the header and guard are intact (the place in the
  // header is the one the slab confirmed). Anything else takes the checked path below.
  Slab *S = nullptr;
  uint32_t Index = 0;
  if (FindByHeader(Start, S, Index) && S->Length <= 16 * kLinearClasses && S->InList) {
    uint64_t Size = uint32_t(Load64(Start + 8));
    if (Load64(Start) == S->Header && Size <= S->Length - kHeader - kGuard &&
        (S->Live > 1 || (S->Previous == nullptr && S->Next == nullptr)) &&
        ShortGuardIntact(Start + kHeader + Size, Start + S->Length)) {
      FillFreedPieces(Start, (kHeader + Size + 15) / 16);
      --S->Live;
      S->Busy()[Index / 64] &= ~SlotBit(Index);
      S->Hint = uint16_t(std::min<uint32_t>(S->Hint, Index / 64));
      return EFI_SUCCESS;
    }
  }
#endif
  return FreeChecked(Buffer);
}

void FlushPoolQuarantine() {
  while (!gPool.Quarantine.empty()) {
    ReleaseOldestHeld();
  }
  DropEmptySlabs();
}

} // namespace platform
