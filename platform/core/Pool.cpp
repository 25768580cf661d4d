// Pool memory: blocks carved from pool pages of the caller's memory type, with a checked header.
//
// Each block is a 16-byte header (signature, type, size), the caller's bytes rounded up to 16,
// and a 16-byte trailing guard. The platform keeps the authoritative list of live blocks, so
// FreePool refuses anything it did not hand out (including a second free); the header and guard
// show overruns in the release build, and the sanitizer build poisons them instead.
#include "platform/core/CoreInternal.h"
#include "platform/core/Memory.h"
#include "platform/core/Poison.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>

namespace platform {
namespace {

constexpr uint32_t kPoolSignature = 0x30646870; // "phd0"
constexpr uint64_t kHeader = 16;
constexpr uint64_t kGuard = 16;
constexpr uint64_t kArenaPages = 16;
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

struct Arena {
  uint64_t Pages;
  UINT32 Type;
  uint64_t Used = 0;                 // bytes in live or quarantined blocks
  std::map<uint64_t, uint64_t> Free; // start -> length
};

struct Block {
  uint64_t ArenaBase;
  uint64_t Start;
  uint64_t Length;
};

std::map<uint64_t, Arena> gArenas; // base -> arena
std::map<uint64_t, Block> gLive;   // caller's address -> block
std::deque<Block> gQuarantine;
uint64_t gQuarantined = 0;

bool TakeFrom(Arena &A, uint64_t Length, uint64_t &Start) {
  for (auto It = A.Free.begin(); It != A.Free.end(); ++It) {
    if (It->second < Length) {
      continue;
    }
    Start = It->first;
    uint64_t Rest = It->second - Length;
    A.Free.erase(It);
    if (Rest != 0) {
      A.Free.emplace(Start + Length, Rest);
    }
    A.Used += Length;
    return true;
  }
  return false;
}

// Returns a block's bytes to its arena, and the arena's pages to the map once it is empty.
void Release(const Block &B) {
  auto AIt = gArenas.find(B.ArenaBase);
  if (AIt == gArenas.end()) {
    return;
  }
  Arena &A = AIt->second;
  A.Used -= B.Length;
  auto It = A.Free.emplace(B.Start, B.Length).first;
  if (It != A.Free.begin()) {
    auto Prev = std::prev(It);
    if (Prev->first + Prev->second == It->first) {
      Prev->second += It->second;
      A.Free.erase(It);
      It = Prev;
    }
  }
  auto Next = std::next(It);
  if (Next != A.Free.end() && It->first + It->second == Next->first) {
    It->second += Next->second;
    A.Free.erase(Next);
  }
  if (A.Used == 0) {
    uint64_t Pages = A.Pages;
    gArenas.erase(AIt);
    core::FreePoolPages(B.ArenaBase, Pages);
  }
}

void WriteGuards(uint64_t Start, uint64_t Length, UINT32 Type, UINTN Size) {
  PoolHeader H{kPoolSignature, Type, Size};
  std::memcpy(reinterpret_cast<void *>(Start), &H, sizeof H);
  uint64_t Tail = Start + kHeader + Size;
  std::memset(reinterpret_cast<void *>(Tail), kGuardByte, Start + Length - Tail);
}

// true when the header and guard are as AllocatePool left them.
bool GuardsIntact(const Block &B, UINTN Size) {
  PoolHeader H;
  std::memcpy(&H, reinterpret_cast<void *>(B.Start), sizeof H);
  if (H.Signature != kPoolSignature || H.Size != Size) {
    return false;
  }
  auto *P = reinterpret_cast<const uint8_t *>(B.Start + kHeader + Size);
  auto *End = reinterpret_cast<const uint8_t *>(B.Start + B.Length);
  for (; P < End; ++P) {
    if (*P != kGuardByte) {
      return false;
    }
  }
  return true;
}

} // namespace

namespace core {

void ResetPool() {
  gArenas.clear();
  gLive.clear();
  gQuarantine.clear();
  gQuarantined = 0;
}

} // namespace core

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr || !core::ValidAllocationType(PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size > RamSize()) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t Length = kHeader + ((Size + 15) & ~uint64_t(15)) + kGuard;
  uint64_t Start = 0;
  uint64_t ArenaBase = 0;
  for (auto &[Base, A] : gArenas) {
    if (A.Type == PoolType && TakeFrom(A, Length, Start)) {
      ArenaBase = Base;
      break;
    }
  }
  if (ArenaBase == 0) {
    uint64_t Pages = std::max<uint64_t>(kArenaPages, EFI_SIZE_TO_PAGES(Length));
    EFI_PHYSICAL_ADDRESS Base = 0;
    EFI_STATUS Status = core::AllocatePoolPages(PoolType, Pages, &Base);
    if (EFI_ERROR(Status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    Arena &A = gArenas.emplace(Base, Arena{Pages, PoolType, 0, {}}).first->second;
    A.Free.emplace(Base, Pages * EFI_PAGE_SIZE);
    TakeFrom(A, Length, Start);
    ArenaBase = Base;
  }
  core::UnpoisonRam(Start, Length);
  WriteGuards(Start, Length, PoolType, Size);
  core::PoisonRam(Start, kHeader);
  core::PoisonRam(Start + kHeader + Size, Length - kHeader - Size);
  uint64_t User = Start + kHeader;
  gLive.emplace(User, Block{ArenaBase, Start, Length});
  *Buffer = reinterpret_cast<VOID *>(User);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  auto It = gLive.find(reinterpret_cast<uint64_t>(Buffer));
  if (Buffer == nullptr || It == gLive.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Block B = It->second;
  gLive.erase(It);
  core::UnpoisonRam(B.Start, B.Length);
  PoolHeader H;
  std::memcpy(&H, reinterpret_cast<void *>(B.Start), sizeof H);
  UINTN Size = H.Size <= B.Length - kHeader - kGuard ? H.Size : B.Length - kHeader - kGuard;
  if (!GuardsIntact(B, Size)) {
    std::fprintf(stderr, "platform: FreePool(%p): the block's header or guard was overwritten\n",
                 Buffer);
  }
  std::memset(reinterpret_cast<void *>(B.Start), kFreedByte, B.Length);
  core::PoisonRam(B.Start, B.Length);
#ifdef FW_ASAN
  gQuarantine.push_back(B);
  gQuarantined += B.Length;
  while (gQuarantined > kQuarantineBytes) {
    gQuarantined -= gQuarantine.front().Length;
    Release(gQuarantine.front());
    gQuarantine.pop_front();
  }
#else
  Release(B);
#endif
  return EFI_SUCCESS;
}

void FlushPoolQuarantine() {
  while (!gQuarantine.empty()) {
    Release(gQuarantine.front());
    gQuarantine.pop_front();
  }
  gQuarantined = 0;
}

} // namespace platform
