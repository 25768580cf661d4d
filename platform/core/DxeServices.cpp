// The DXE services table over the platform's memory model: the global coherency domain's memory
// space map (the RAM as system memory, everything else non-existent until added) and I/O space
// map (the 64 KiB port space), with adding, removing, allocating and freeing of ranges, their
// attributes and capabilities. The RAM itself is managed by the page services: the GCD members
// refuse to allocate, free or remove it. The platform has no dispatcher queue (the runner starts
// every driver itself), so Dispatch finds nothing left to start and Schedule and Trust find no
// driver waiting: all three answer EFI_NOT_FOUND. ProcessFirmwareVolume is not provided and
// fails with EFI_UNSUPPORTED.
#include "platform/core/CoreInternal.h"
#include "platform/core/Memory.h"
#include "platform/core/Misc.h"

#include <iterator>
#include <map>
#include <vector>

namespace platform {
namespace {

// The processor's physical address width that the memory space map covers.
constexpr unsigned kAddressBits = 48;
// One past the last address: 2^48 is 0x1000000000000, so the highest address in the map is
// 0xFFFFFFFFFFFF.
constexpr uint64_t kMemorySpaceEnd = uint64_t(1) << kAddressBits;
constexpr uint64_t kIoSpaceEnd = 0x10000;
// The bound for what SetMemorySpaceAttributes accepts on RAM at first. It has to include
// EFI_MEMORY_WB, which InstallDxeServices sets as the initial attribute, because attributes must
// stay a subset of the capabilities.
constexpr uint64_t kRamCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT |
                                      EFI_MEMORY_WB | EFI_MEMORY_RP | EFI_MEMORY_WP |
                                      EFI_MEMORY_XP | EFI_MEMORY_RO | EFI_MEMORY_RUNTIME;
constexpr uint32_t kNonExistent = 0; // EfiGcdMemoryTypeNonExistent == EfiGcdIoTypeNonExistent

// The value side of a SpaceMap entry. The base address is the map key, so Length has to stay in
// step with the next key. I/O segments use the same record with Capabilities and Attributes left
// at zero.
struct Segment {
  uint64_t Length;
  uint32_t Type;
  uint64_t Capabilities;
  uint64_t Attributes;
  EFI_HANDLE Image; // owner of an allocated range; nullptr when free
  // May be nullptr on an allocated range too; Image alone decides whether a range is owned.
  EFI_HANDLE Device;
};

// Decides whether neighbours may merge. The owners count, so touching allocations of different
// images stay apart, while two touching ones of the same image and device become one segment if
// the rest matches.
bool SameExceptLength(const Segment &A, const Segment &B) {
  return A.Type == B.Type && A.Capabilities == B.Capabilities && A.Attributes == B.Attributes &&
         A.Image == B.Image && A.Device == B.Device;
}

// One address space as segments that tile [0, End).
class SpaceMap {
public:
  // Leaves one segment at key 0. The lookups step back from upper_bound and rely on an entry
  // there, so the map must be reset before it is used.
  void Reset(uint64_t SpaceEnd) {
    End = SpaceEnd;
    Segments.clear();
    Segments.emplace(0, Segment{End, kNonExistent, 0, 0, nullptr, nullptr});
  }

  // Compares Length with the room left above Base, because Base + Length could wrap. With End at
  // 0x10000, Base 0xFFFF passes with Length 1 and fails with Length 2. All and Apply add without a
  // check of their own and depend on this one.
  bool Contains(uint64_t Base, uint64_t Length) const {
    return Length != 0 && Base < End && Length <= End - Base;
  }

  // The segment holding Address (inside the space).
  std::pair<uint64_t, Segment> At(uint64_t Address) const {
    // upper_bound finds the first segment that starts after Address, so the one before it holds
    // Address, even when Address is its first byte.
    auto It = std::prev(Segments.upper_bound(Address));
    return *It;
  }

  // true when every segment touching [Base, Base + Length) satisfies Test.
  template <typename F> bool All(uint64_t Base, uint64_t Length, F Test) const {
    uint64_t Limit = Base + Length;
    // Starts at the segment that holds Base, which may begin below Base.
    for (auto It = std::prev(Segments.upper_bound(Base)); It != Segments.end() && It->first < Limit;
         ++It) {
      if (!Test(It->second)) {
        return false;
      }
    }
    return true;
  }

  // Applies Change to [Base, Base + Length), splitting segments at its ends and merging equal
  // neighbours afterwards.
  template <typename F> void Apply(uint64_t Base, uint64_t Length, F Change) {
    // Both cuts come before the walk: then a segment starts exactly at Base, so find succeeds, and
    // none crosses Limit. Applied to [0x100, 0x180) of a single segment [0, 0x10000), this gives
    // three segments and changes the middle one. Change must leave S.Length as it is, or the
    // tiling breaks.
    uint64_t Limit = Base + Length;
    SplitAt(Base);
    SplitAt(Limit);
    for (auto It = Segments.find(Base); It != Segments.end() && It->first < Limit; ++It) {
      Change(It->second);
    }
    Merge();
  }

  // Finds a free range of Length bytes of one type, aligned to Alignment, ending at or below
  // Max (inclusive), bottom up or top down, skipping what Excluded says.
  template <typename F>
  bool FindFree(uint32_t Type, uint64_t Length, uint64_t Alignment, uint64_t Max, bool TopDown,
                F Excluded, uint64_t &Found) const {
    // Runs of touching free segments of the type: attributes may differ inside a run.
    std::vector<std::pair<uint64_t, uint64_t>> Runs;
    // Excluded is asked about whole segments, so one that touches an excluded area is skipped
    // entirely. For RAM this loses nothing, since its type keeps it from merging with its
    // neighbours.
    for (const auto &[Base, S] : Segments) {
      if (S.Type != Type || S.Image != nullptr || Excluded(Base, S.Length)) {
        continue;
      }
      // Segments [0x1000, 0x2000) and [0x2000, 0x4000) with different attributes form one run, so
      // a request for 0x3000 bytes fits across them.
      if (!Runs.empty() && Runs.back().second == Base) {
        Runs.back().second += S.Length;
      } else {
        Runs.emplace_back(Base, Base + S.Length);
      }
    }
    // Works only for a power of two, which AllocateSpace ensures.
    uint64_t Mask = Alignment - 1;
    // Turns the inclusive limit into an exclusive one; adding 1 to UINT64_MAX would wrap to 0 and
    // rule out every run.
    uint64_t Ceiling = Max == UINT64_MAX ? UINT64_MAX : Max + 1;
    auto Fits = [&](uint64_t RunBase, uint64_t RunEnd, uint64_t &Start) {
      uint64_t Top = std::min(RunEnd, Ceiling);
      // A run may begin above the ceiling, so this is tested before the subtraction, which would
      // wrap otherwise.
      if (Top < RunBase || Top - RunBase < Length) {
        return false;
      }
      if (TopDown) {
        // Rounding down can only break the lower bound, so that is all that is checked. In the run
        // [0x1000, 0x5000), 0x2000 bytes aligned to 0x2000 give 0x3000, rounded down to 0x2000.
        Start = (Top - Length) & ~Mask;
        return Start >= RunBase;
      }
      if (RunBase > UINT64_MAX - Mask) {
        return false;
      }
      // Rounding up may pass Top, so the order is checked before the room is computed. Start is
      // written even when the run is then rejected: Found counts only when the search returns
      // true.
      Start = (RunBase + Mask) & ~Mask;
      return Start <= Top && Top - Start >= Length;
    };
    if (TopDown) {
      // The runs are in ascending order, so the reverse walk tries the highest addresses first.
      for (auto It = Runs.rbegin(); It != Runs.rend(); ++It) {
        if (Fits(It->first, It->second, Found)) {
          return true;
        }
      }
      return false;
    }
    for (const auto &[RunBase, RunEnd] : Runs) {
      if (Fits(RunBase, RunEnd, Found)) {
        return true;
      }
    }
    return false;
  }

  const std::map<uint64_t, Segment> &List() const { return Segments; }

private:
  void SplitAt(uint64_t Address) {
    // A range may end exactly at End, where no segment begins; a cut there would add one outside
    // the space.
    if (Address >= End) {
      return;
    }
    auto It = std::prev(Segments.upper_bound(Address));
    if (It->first == Address) {
      return;
    }
    // The tail inherits type, attributes and owner, and its length is taken before the head is
    // shortened. Cutting [0, 0x1000) at 0x400 gives lengths 0x400 and 0xC00.
    Segment Tail = It->second;
    Tail.Length = It->first + It->second.Length - Address;
    It->second.Length = Address - It->first;
    Segments.emplace(Address, Tail);
  }

  void Merge() {
    for (auto It = Segments.begin(); It != Segments.end();) {
      auto Next = std::next(It);
      if (Next != Segments.end() && SameExceptLength(It->second, Next->second)) {
        // It stays in place after a merge, so a row of several equal segments collapses into one.
        It->second.Length += Next->second.Length;
        Segments.erase(Next);
      } else {
        It = Next;
      }
    }
  }

  uint64_t End = 0;
  std::map<uint64_t, Segment> Segments;
};

// Both maps are state shared by all the members below. Until InstallDxeServices resets them End is
// 0, so Contains refuses every range.
SpaceMap gMemory;
SpaceMap gIo;

bool PageAligned(uint64_t Base, uint64_t Length) {
  // One test covers both values, as a low bit set in either survives the OR. A Length of 0 passes,
  // so callers deal with it separately.
  return ((Base | Length) & (EFI_PAGE_SIZE - 1)) == 0;
}

bool OverlapsRam(uint64_t Base, uint64_t Length) {
  // Treats both ranges as half-open: one that ends exactly at RamBase() does not overlap.
  return Base < RamBase() + RamSize() && RamBase() < Base + Length;
}

bool IsNonExistent(const Segment &S) {
  return S.Type == kNonExistent;
}
bool Exists(const Segment &S) {
  return S.Type != kNonExistent;
}
// Also true for non-existent segments, so RemoveSpace tests Exists first.
bool IsFree(const Segment &S) {
  return S.Image == nullptr;
}
bool IsAllocated(const Segment &S) {
  return S.Image != nullptr && S.Type != kNonExistent;
}

// What the allocate members share: argument checks, the search, and marking the owner.
template <typename F>
EFI_STATUS AllocateSpace(SpaceMap &Space, EFI_GCD_ALLOCATE_TYPE AllocateType, uint32_t Type,
                         UINTN AlignmentBits, uint64_t Length, EFI_PHYSICAL_ADDRESS *Base,
                         EFI_HANDLE Image, EFI_HANDLE Device, uint64_t MinAlignment, F Excluded) {
  // An owner is required because a null Image marks a range as free. The limit of 64 keeps the
  // shift below defined.
  if (Base == nullptr || Image == nullptr || Length == 0 || AlignmentBits >= 64 ||
      AllocateType >= EfiGcdMaxAllocateType || (Length & (MinAlignment - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // AlignmentBits is an exponent: 16 asks for 0x10000. For memory, 0 still gives page alignment
  // through MinAlignment.
  uint64_t Alignment = std::max(uint64_t(1) << AlignmentBits, MinAlignment);
  uint64_t Start = 0;
  if (AllocateType == EfiGcdAllocateAddress) {
    Start = *Base;
    // Contains is tested before Excluded and All, which add Start and Length without an overflow
    // check.
    if ((Start & (Alignment - 1)) != 0 || !Space.Contains(Start, Length) ||
        Excluded(Start, Length) || !Space.All(Start, Length, [Type](const Segment &S) {
          return S.Type == Type && S.Image == nullptr;
        })) {
      return EFI_NOT_FOUND;
    }
  } else {
    bool TopDown = AllocateType == EfiGcdAllocateAnySearchTopDown ||
                   AllocateType == EfiGcdAllocateMaxAddressSearchTopDown;
    bool Bounded = AllocateType == EfiGcdAllocateMaxAddressSearchBottomUp ||
                   AllocateType == EfiGcdAllocateMaxAddressSearchTopDown;
    // For a bounded search *Base is an input, the highest address the range may use; for an
    // unbounded one its old value is ignored.
    if (!Space.FindFree(Type, Length, Alignment, Bounded ? *Base : UINT64_MAX, TopDown, Excluded,
                        Start)) {
      return EFI_NOT_FOUND;
    }
  }
  // Only the owner changes. Type, capabilities and attributes stay, and on the failure paths above
  // neither the map nor *Base has been touched.
  Space.Apply(Start, Length, [Image, Device](Segment &S) {
    S.Image = Image;
    S.Device = Device;
  });
  *Base = Start;
  return EFI_SUCCESS;
}

// Only the presence of an owner is checked, so part of an allocation can be freed, which splits
// it, and one call can free several adjoining allocations.
EFI_STATUS FreeSpace(SpaceMap &Space, uint64_t Base, uint64_t Length) {
  if (!Space.Contains(Base, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Space.All(Base, Length, IsAllocated)) {
    return EFI_NOT_FOUND;
  }
  Space.Apply(Base, Length, [](Segment &S) {
    S.Image = nullptr;
    S.Device = nullptr;
  });
  return EFI_SUCCESS;
}

// All checks run before the change, so a refused call leaves the map as it was.
EFI_STATUS RemoveSpace(SpaceMap &Space, uint64_t Base, uint64_t Length) {
  if (!Space.Contains(Base, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Space.All(Base, Length, Exists)) {
    return EFI_NOT_FOUND;
  }
  if (!Space.All(Base, Length, IsFree)) {
    return EFI_ACCESS_DENIED;
  }
  // Clearing every field but the length makes the range equal to other non-existent space, so it
  // merges back into it.
  Space.Apply(Base, Length,
              [](Segment &S) { S = {S.Length, kNonExistent, 0, 0, nullptr, nullptr}; });
  return EFI_SUCCESS;
}

EFI_GCD_MEMORY_SPACE_DESCRIPTOR DescribeMemory(uint64_t Base, const Segment &S) {
  return {Base,    S.Length, S.Capabilities, S.Attributes, EFI_GCD_MEMORY_TYPE(S.Type),
          S.Image, S.Device};
}

EFI_GCD_IO_SPACE_DESCRIPTOR DescribeIo(uint64_t Base, const Segment &S) {
  return {Base, S.Length, EFI_GCD_IO_TYPE(S.Type), S.Image, S.Device};
}

// Copies a space's map into boot services pool memory that the caller frees.
template <typename D, typename F>
EFI_STATUS CopyMap(const SpaceMap &Space, UINTN *Count, D **Map, F Describe) {
  if (Count == nullptr || Map == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  // The size comes from the current segment count, one descriptor each. Any pool failure is
  // reported as EFI_OUT_OF_RESOURCES, with Count and Map left unwritten.
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, Space.List().size() * sizeof(D), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<D *>(Buffer);
  for (const auto &[Base, S] : Space.List()) {
    *Out++ = Describe(Base, S);
  }
  *Count = Space.List().size();
  *Map = static_cast<D *>(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                 EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                 UINT64 Capabilities) {
  if (GcdMemoryType == EfiGcdMemoryTypeNonExistent || GcdMemoryType >= EfiGcdMemoryTypeMaximum ||
      Length == 0 || !PageAligned(BaseAddress, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!gMemory.Contains(BaseAddress, Length)) {
    return EFI_UNSUPPORTED;
  }
  // Memory the page services could hand out must be backed by the simulated RAM.
  if (GcdMemoryType != EfiGcdMemoryTypeMemoryMappedIo &&
      GcdMemoryType != EfiGcdMemoryTypeReserved) {
    return EFI_UNSUPPORTED;
  }
  if (!gMemory.All(BaseAddress, Length, IsNonExistent)) {
    return EFI_ACCESS_DENIED;
  }
  // New memory starts free and with no attributes; SetMemorySpaceAttributes can then set those
  // that Capabilities allows.
  gMemory.Apply(BaseAddress, Length, [=](Segment &S) {
    S = {S.Length, GcdMemoryType, Capabilities, 0, nullptr, nullptr};
  });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                      EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment,
                                      UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                      EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle) {
  // Without this check non-existent segments, which have no owner, would match the search as free
  // space.
  if (GcdMemoryType == EfiGcdMemoryTypeNonExistent || GcdMemoryType >= EfiGcdMemoryTypeMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  // With RAM excluded, a request for system memory finds nothing, as AddMemorySpace adds no other
  // memory of that type.
  return AllocateSpace(gMemory, GcdAllocateType, GcdMemoryType, Alignment, Length, BaseAddress,
                       ImageHandle, DeviceHandle, EFI_PAGE_SIZE, OverlapsRam);
}

EFI_STATUS EFIAPI FreeMemorySpace(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  if (!PageAligned(BaseAddress, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty range inside RAM would count as overlapping; skipping it here lets FreeSpace answer
  // EFI_INVALID_PARAMETER.
  if (Length != 0 && OverlapsRam(BaseAddress, Length)) {
    return EFI_ACCESS_DENIED;
  }
  return FreeSpace(gMemory, BaseAddress, Length);
}

EFI_STATUS EFIAPI RemoveMemorySpace(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  if (!PageAligned(BaseAddress, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Length != 0 && OverlapsRam(BaseAddress, Length)) {
    return EFI_ACCESS_DENIED;
  }
  return RemoveSpace(gMemory, BaseAddress, Length);
}

EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                           EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!gMemory.Contains(BaseAddress, 1)) {
    return EFI_NOT_FOUND;
  }
  // The result describes the whole merged segment, so its base may lie below BaseAddress.
  auto [Base, S] = gMemory.At(BaseAddress);
  *Descriptor = DescribeMemory(Base, S);
  return EFI_SUCCESS;
}

// Changes attributes or capabilities of existing memory after checking every segment with Ok.
template <typename Check, typename Change>
EFI_STATUS ChangeMemory(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, Check Ok, Change Apply) {
  // RAM is not refused here, unlike in the allocate, free and remove members. Apply runs only
  // after every segment has passed, so a failure changes nothing.
  if (Length == 0 || !PageAligned(Base, Length) || !gMemory.Contains(Base, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!gMemory.All(Base, Length, Exists)) {
    return EFI_NOT_FOUND;
  }
  if (!gMemory.All(Base, Length, Ok)) {
    return EFI_UNSUPPORTED;
  }
  gMemory.Apply(Base, Length, Apply);
  return EFI_SUCCESS;
}

// Replaces the whole attribute set rather than adding bits. Where the capabilities are UC and WB,
// asking for WT fails with EFI_UNSUPPORTED. Only the record in the map changes.
EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                           UINT64 Attributes) {
  return ChangeMemory(
      BaseAddress, Length,
      [Attributes](const Segment &S) { return (Attributes & ~S.Capabilities) == 0; },
      [Attributes](Segment &S) { S.Attributes = Attributes; });
}

// The mirror check: a capability cannot be withdrawn while a segment has the matching attribute
// set.
EFI_STATUS EFIAPI SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                             UINT64 Capabilities) {
  return ChangeMemory(
      BaseAddress, Length,
      [Capabilities](const Segment &S) { return (S.Attributes & ~Capabilities) == 0; },
      [Capabilities](Segment &S) { S.Capabilities = Capabilities; });
}

EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN *NumberOfDescriptors,
                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap) {
  return CopyMap(gMemory, NumberOfDescriptors, MemorySpaceMap, DescribeMemory);
}

bool NothingExcluded(uint64_t, uint64_t) {
  return false;
}

// Ports need no page alignment. The whole space exists from the start, so a range has to be
// removed before it can be added again with another type.
EFI_STATUS EFIAPI AddIoSpace(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress,
                             UINT64 Length) {
  if (GcdIoType == EfiGcdIoTypeNonExistent || GcdIoType >= EfiGcdIoTypeMaximum || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!gIo.Contains(BaseAddress, Length)) {
    return EFI_UNSUPPORTED;
  }
  if (!gIo.All(BaseAddress, Length, IsNonExistent)) {
    return EFI_ACCESS_DENIED;
  }
  gIo.Apply(BaseAddress, Length,
            [=](Segment &S) { S = {S.Length, GcdIoType, 0, 0, nullptr, nullptr}; });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType,
                                  UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                  EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle) {
  if (GcdIoType == EfiGcdIoTypeNonExistent || GcdIoType >= EfiGcdIoTypeMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  // A minimum alignment of 1 accepts any length and leaves the alignment to the caller's exponent.
  return AllocateSpace(gIo, GcdAllocateType, GcdIoType, Alignment, Length, BaseAddress, ImageHandle,
                       DeviceHandle, 1, NothingExcluded);
}

EFI_STATUS EFIAPI FreeIoSpace(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  return FreeSpace(gIo, BaseAddress, Length);
}

EFI_STATUS EFIAPI RemoveIoSpace(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length) {
  return RemoveSpace(gIo, BaseAddress, Length);
}

EFI_STATUS EFIAPI GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                       EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!gIo.Contains(BaseAddress, 1)) {
    return EFI_NOT_FOUND;
  }
  auto [Base, S] = gIo.At(BaseAddress);
  *Descriptor = DescribeIo(Base, S);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetIoSpaceMap(UINTN *NumberOfDescriptors,
                                EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap) {
  return CopyMap(gIo, NumberOfDescriptors, IoSpaceMap, DescribeIo);
}

EFI_STATUS EFIAPI Dispatch() {
  return EFI_NOT_FOUND;
}
// Serves two table members, which take the same arguments and give the same answer.
EFI_STATUS EFIAPI ScheduleOrTrust(EFI_HANDLE, const EFI_GUID *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI ProcessFirmwareVolume(const VOID *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}

} // namespace

namespace core {

// RamBase() and RamSize() must already be valid here. Calling it again discards every range added
// or allocated so far.
void InstallDxeServices(Platform &P) {
  gMemory.Reset(kMemorySpaceEnd);
  // The RAM gets no owner, so it looks free in the map; the OverlapsRam checks are what keep it
  // from being allocated or removed.
  gMemory.Apply(RamBase(), RamSize(), [](Segment &S) {
    S = {S.Length, EfiGcdMemoryTypeSystemMemory, kRamCapabilities, EFI_MEMORY_WB, nullptr, nullptr};
  });
  gIo.Reset(kIoSpaceEnd);
  gIo.Apply(0, kIoSpaceEnd, [](Segment &S) { S.Type = EfiGcdIoTypeIo; });

  // A reference, because the address of this table is what gets published: P has to outlive its
  // use.
  DXE_SERVICES &D = P.DxeServices;
  D = {
      .Hdr = {.Signature = DXE_SERVICES_SIGNATURE,
              .Revision = DXE_SERVICES_REVISION,
              .HeaderSize = sizeof(DXE_SERVICES),
              .CRC32 = 0,
              .Reserved = 0},
      .AddMemorySpace = AddMemorySpace,
      .AllocateMemorySpace = AllocateMemorySpace,
      .FreeMemorySpace = FreeMemorySpace,
      .RemoveMemorySpace = RemoveMemorySpace,
      .GetMemorySpaceDescriptor = GetMemorySpaceDescriptor,
      .SetMemorySpaceAttributes = SetMemorySpaceAttributes,
      .GetMemorySpaceMap = GetMemorySpaceMap,
      .AddIoSpace = AddIoSpace,
      .AllocateIoSpace = AllocateIoSpace,
      .FreeIoSpace = FreeIoSpace,
      .RemoveIoSpace = RemoveIoSpace,
      .GetIoSpaceDescriptor = GetIoSpaceDescriptor,
      .GetIoSpaceMap = GetIoSpaceMap,
      .Dispatch = Dispatch,
      .Schedule = ScheduleOrTrust,
      .Trust = ScheduleOrTrust,
      .ProcessFirmwareVolume = ProcessFirmwareVolume,
      .SetMemorySpaceCapabilities = SetMemorySpaceCapabilities,
  };
  // Comes after the last member is set and before the table is published, so the checksum covers
  // the final contents.
  UpdateTableCrc(D.Hdr);
  InstallConfigurationTable(&DXE_SERVICES_TABLE_GUID, &D);
}

} // namespace core
} // namespace platform
