// PEI memory and HOB services.
//
// The hand-off table's free area is [free-memory bottom, free-memory top): HOBs grow upward from
// the bottom and pages come downward from the top. Between InstallPeiMemory and the move out of
// temporary RAM pages come from the top of the new memory instead, while HOBs still grow in
// temporary RAM. A page allocation never hands out pages it could not record: when no HOB can
// describe them the allocation is undone.
#include "pei/foundation/MemoryServices.h"

#include "commonlib/memory/Memory.h"

namespace {

// Hands out PEI memory from a single HOB list, which serves both as the heap and as the record of
// every page allocation made here. AllocatePages lowers a top address and records the range
// through RecordAllocationHob; when the region is too small it searches the ranges that FreePages
// left behind. FreePages finds the HOB that owns the range, splits it with CarveRange and lets
// ReturnPagesToTop raise the top again where the range touches it. AllocatePool is a CreateHob
// call. BuildHandoffTable must run first, because the other services take their limits from the
// table it writes.
constexpr UINT64 kPage = 4096;
constexpr UINT16 kAllocationHobLength = sizeof(EFI_HOB_MEMORY_ALLOCATION);

// A HobLength of 0 would lead back to the same HOB, so callers check the length before they step
// on.
EFI_HOB_GENERIC_HEADER *NextHob(EFI_HOB_GENERIC_HEADER *Hob) {
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Hob) +
                                                    Hob->HobLength);
}

// Calls Visit on every HOB before the end of the list; stops when Visit returns FALSE. A HOB
// shorter than its header ends the walk, so a damaged list cannot loop.
template <typename Visitor> VOID ForEachHob(PeiFoundationState &State, Visitor Visit) {
  if (State.HobList == nullptr) {
    return;
  }
  for (auto *Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(State.HobList);
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength >= sizeof(*Hob);
       Hob = NextHob(Hob)) {
    if (!Visit(Hob)) {
      return;
    }
  }
}

// Accepts HOBs longer than the plain allocation HOB, since longer variants begin with the same
// fields. Null means that the HOB is something else, so a walk can skip it.
EFI_HOB_MEMORY_ALLOCATION *AsAllocation(EFI_HOB_GENERIC_HEADER *Hob) {
  return Hob->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION && Hob->HobLength >= kAllocationHobLength
             ? reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Hob)
             : nullptr;
}

// The end is exclusive: base 0x4000 with length 0x1000 gives 0x5000, which equals the base of a
// directly following range. The merge code relies on that equality.
UINT64 EndOf(const EFI_HOB_MEMORY_ALLOCATION *A) {
  return A->AllocDescriptor.MemoryBaseAddress + A->AllocDescriptor.MemoryLength;
}

// EfiConventionalMemory must stay refused: it is kFreedPagesType, so an allocation recorded with
// it would count as free and be handed out again.
BOOLEAN IsAllocatableType(EFI_MEMORY_TYPE Type) {
  return Type <= EfiRuntimeServicesData || Type == EfiACPIReclaimMemory || Type == EfiACPIMemoryNVS;
}

// The region pages come from: the new memory while the move is pending, else the free area.
struct PageRegion {
  UINT64 *Top;
  UINT64 Bottom;
};

// Top is a pointer, so callers move the real limit, while Bottom is a copy taken now. A HOB
// created later raises the table's free bottom but not this copy.
PageRegion RegionOf(PeiFoundationState &State) {
  if (State.StackSwitchPending != 0 && State.RunningFromMemory == 0) {
    return {&State.PermanentMemoryFreeTop, State.PermanentMemoryBase};
  }
  return {&State.HobList->EfiFreeMemoryTop, State.HobList->EfiFreeMemoryBottom};
}

// How many allocation HOBs can still be recorded: given-up slots plus room in the free area.
UINT64 RecordableHobs(PeiFoundationState &State) {
  UINT64 Count = 0;
  ForEachHob(State, [&](EFI_HOB_GENERIC_HEADER *Hob) {
    Count += Hob->HobType == EFI_HOB_TYPE_UNUSED && Hob->HobLength == kAllocationHobLength;
    return TRUE;
  });
  const EFI_HOB_HANDOFF_INFO_TABLE *H = State.HobList;
  if (H->EfiFreeMemoryTop > H->EfiFreeMemoryBottom) {
    Count += (H->EfiFreeMemoryTop - H->EfiFreeMemoryBottom) / kAllocationHobLength;
  }
  return Count;
}

// Leaves HobLength alone: the slot already has the allocation length, and changing it would break
// the step to the next HOB.
VOID Describe(EFI_HOB_MEMORY_ALLOCATION *A, UINT64 Base, UINT64 Length, EFI_MEMORY_TYPE Type) {
  A->Header.HobType = EFI_HOB_TYPE_MEMORY_ALLOCATION;
  ZeroBytes(&A->AllocDescriptor.Name, sizeof(EFI_GUID));
  A->AllocDescriptor.MemoryBaseAddress = Base;
  A->AllocDescriptor.MemoryLength = Length;
  A->AllocDescriptor.MemoryType = Type;
  ZeroBytes(A->AllocDescriptor.Reserved, sizeof(A->AllocDescriptor.Reserved));
}

// Makes Hob describe [Base, Base + Length) of MemoryType, recording the parts of it before and
// after that range with its old type. Fails, changing nothing, when those parts cannot be
// recorded.
EFI_STATUS CarveRange(const EFI_PEI_SERVICES **PeiServices, EFI_HOB_MEMORY_ALLOCATION *Hob,
                      UINT64 Base, UINT64 Length, EFI_MEMORY_TYPE MemoryType) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  const UINT64 OldBase = Hob->AllocDescriptor.MemoryBaseAddress;
  const UINT64 OldEnd = EndOf(Hob);
  const EFI_MEMORY_TYPE OldType = Hob->AllocDescriptor.MemoryType;
  const BOOLEAN Tail = Base + Length < OldEnd;
  const BOOLEAN Head = OldBase < Base;
  // Carving [0x2000, 0x3000) out of [0x1000, 0x5000) leaves a head of one page and a tail of two
  // pages, so two more HOBs are needed. Checking for both first avoids a split that stops halfway.
  if (RecordableHobs(State) < static_cast<UINT64>(Tail) + static_cast<UINT64>(Head)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Tail) {
    RecordAllocationHob(PeiServices, Base + Length, OldEnd - (Base + Length), OldType);
  }
  if (Head) {
    RecordAllocationHob(PeiServices, OldBase, Base - OldBase, OldType);
  }
  // Hob is narrowed only after its outer parts are recorded. New HOBs are appended or reuse
  // given-up slots, so the Hob pointer stays valid meanwhile.
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = MemoryType;
  return EFI_SUCCESS;
}

// Joins each freed range with a freed neighbour later in the list; TRUE when any two joined.
BOOLEAN MergeFreedRanges(PeiFoundationState &State) {
  BOOLEAN Merged = FALSE;
  ForEachHob(State, [&](EFI_HOB_GENERIC_HEADER *Hob) {
    EFI_HOB_MEMORY_ALLOCATION *A = AsAllocation(Hob);
    if (A == nullptr || A->AllocDescriptor.MemoryType != kFreedPagesType) {
      return TRUE;
    }
    // Looking only at later HOBs is enough, since the earlier HOB of any neighbouring pair gets
    // its turn as A.
    for (EFI_HOB_GENERIC_HEADER *Later = NextHob(Hob);
         Later->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Later->HobLength >= sizeof(*Later);
         Later = NextHob(Later)) {
      EFI_HOB_MEMORY_ALLOCATION *B = AsAllocation(Later);
      if (B == nullptr || B->AllocDescriptor.MemoryType != kFreedPagesType) {
        continue;
      }
      // B takes over A's range. If A is [0x5000, 0x6000) and B is [0x4000, 0x5000), B grows to
      // [0x4000, 0x6000).
      if (EndOf(B) == A->AllocDescriptor.MemoryBaseAddress) {
        B->AllocDescriptor.MemoryLength += A->AllocDescriptor.MemoryLength;
      } else if (B->AllocDescriptor.MemoryBaseAddress == EndOf(A)) {
        B->AllocDescriptor.MemoryBaseAddress = A->AllocDescriptor.MemoryBaseAddress;
        B->AllocDescriptor.MemoryLength += A->AllocDescriptor.MemoryLength;
      } else {
        continue;
      }
      // The HOB keeps its length, so the walk can still step over it and RecordAllocationHob can
      // reuse it.
      A->Header.HobType = EFI_HOB_TYPE_UNUSED;
      Merged = TRUE;
      break;
    }
    return TRUE;
  });
  return Merged;
}

// Takes the first freed range that is large enough and merges neighbours only when none fits.
// Alignment must be a power of two, because it is used as a mask.
EFI_STATUS FindFreedPages(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                          UINTN Pages, UINT64 Alignment, EFI_PHYSICAL_ADDRESS *Memory) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  const UINT64 Size = static_cast<UINT64>(Pages) * kPage;
  for (;;) {
    EFI_STATUS Status = EFI_NOT_FOUND;
    ForEachHob(State, [&](EFI_HOB_GENERIC_HEADER *Hob) {
      EFI_HOB_MEMORY_ALLOCATION *A = AsAllocation(Hob);
      if (A == nullptr || A->AllocDescriptor.MemoryType != kFreedPagesType ||
          A->AllocDescriptor.MemoryLength < Size) {
        return TRUE;
      }
      // Cuts from the high end of the range: one page out of [0x10000, 0x14000) is 0x13000, and
      // the lower three pages stay freed. Rounding down for alignment can fall below the base,
      // hence the next check.
      UINT64 Candidate = (EndOf(A) - Size) & ~(Alignment - 1);
      if (Candidate < A->AllocDescriptor.MemoryBaseAddress) {
        return TRUE;
      }
      Status = CarveRange(PeiServices, A, Candidate, Size, MemoryType);
      if (!EFI_ERROR(Status)) {
        *Memory = Candidate;
      }
      return FALSE;
    });
    // One pass may leave ranges that can still be joined, so search and merge alternate. The loop
    // ends because every merge gives up one HOB. A failed carve is returned at once, without
    // trying other ranges.
    if (Status != EFI_NOT_FOUND || !MergeFreedRanges(State)) {
      return Status;
    }
  }
}

// Gives freed ranges that begin at the region's top back to it.
VOID ReturnPagesToTop(PeiFoundationState &State, EFI_HOB_MEMORY_ALLOCATION *Freed) {
  PageRegion Region = RegionOf(State);
  // Raising the top may make it meet a range freed earlier. With the top at 0x8000 and [0x9000,
  // 0xA000) already free, freeing [0x8000, 0x9000) moves the top to 0x9000 and then to 0xA000.
  while (Freed != nullptr && Freed->AllocDescriptor.MemoryBaseAddress == *Region.Top) {
    *Region.Top += Freed->AllocDescriptor.MemoryLength;
    Freed->Header.HobType = EFI_HOB_TYPE_UNUSED;
    Freed = nullptr;
    ForEachHob(State, [&](EFI_HOB_GENERIC_HEADER *Hob) {
      EFI_HOB_MEMORY_ALLOCATION *A = AsAllocation(Hob);
      if (A != nullptr && A->AllocDescriptor.MemoryType == kFreedPagesType &&
          A->AllocDescriptor.MemoryBaseAddress == *Region.Top) {
        Freed = A;
        return FALSE;
      }
      return TRUE;
    });
  }
}

// Must follow every change of EfiEndOfHobList, since it writes the marker there and sets the free
// bottom just behind it.
VOID WriteEndOfList(EFI_HOB_HANDOFF_INFO_TABLE *H) {
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(H->EfiEndOfHobList);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  H->EfiFreeMemoryBottom = H->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
}

} // namespace

// Writes without checking Length, so the range must hold at least the table and the end marker.
// Whatever lies at Base is overwritten.
VOID BuildHandoffTable(PeiFoundationState &State, EFI_BOOT_MODE BootMode, UINT64 Base,
                       UINT64 Length) {
  auto *H = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Base);
  H->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  H->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  H->Header.Reserved = 0;
  H->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  H->BootMode = BootMode;
  H->EfiMemoryTop = Base + Length;
  H->EfiMemoryBottom = Base;
  H->EfiFreeMemoryTop = Base + Length;
  H->EfiEndOfHobList = Base + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  WriteEndOfList(H);
  State.HobList = H;
}

// Only notes the range and marks the move as pending; no data is moved here. From then on RegionOf
// directs page allocations to this range. Once the phase runs from memory, the call succeeds
// without changing anything.
EFI_STATUS EFIAPI InstallPeiMemory(const EFI_PEI_SERVICES **PeiServices,
                                   EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  if (State.RunningFromMemory != 0) {
    return EFI_SUCCESS;
  }
  State.PermanentMemoryBase = MemoryBegin;
  State.PermanentMemoryLength = MemoryLength;
  State.PermanentMemoryFreeTop = MemoryBegin + MemoryLength;
  State.StackSwitchPending = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  if (!IsAllocatableType(MemoryType) || Memory == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (State.HobList == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  PageRegion Region = RegionOf(State);
  const UINT64 Top = *Region.Top;
  // Rounding the top down to a page must not push it below the bottom, or the Span subtraction
  // below would wrap.
  if (Top < Region.Bottom || Top - Region.Bottom < (Top & (kPage - 1))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Region.Top = Top & ~(kPage - 1);
  const UINT64 Span = *Region.Top - Region.Bottom;
  const UINT64 Whole = Span / kPage;
  // In the free area the HOB that records the pages needs room too. If Pages is less than Whole, a
  // full page remains for it. If they are equal, the remainder must hold it: a span of 0x3010 has
  // 3 whole pages and 16 spare bytes, too few for 48, so a request for 3 goes to the freed ranges.
  if (Pages < Whole || (Pages == Whole && Span - Whole * kPage >= kAllocationHobLength)) {
    const UINT64 Before = *Region.Top;
    *Region.Top -= static_cast<UINT64>(Pages) * kPage;
    // The top is lowered before recording, so CreateHob measures its room against the new limit
    // and cannot place the HOB inside these pages.
    EFI_STATUS Status = RecordAllocationHob(PeiServices, *Region.Top,
                                            static_cast<UINT64>(Pages) * kPage, MemoryType);
    if (EFI_ERROR(Status)) {
      *Region.Top = Before;
      return EFI_OUT_OF_RESOURCES;
    }
    *Memory = *Region.Top;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = FindFreedPages(PeiServices, MemoryType, Pages, kPage, Memory);
  return EFI_ERROR(Status) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePages(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                            UINTN Pages) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  const UINT64 Size = static_cast<UINT64>(Pages) * kPage;
  const UINT64 End = Memory + Size;
  // The division detects an overflowing product: 2^52 + 1 pages would give a Size of 4096, which
  // divides back to 1.
  if (Pages == 0 || (Memory & (kPage - 1)) != 0 || Size / kPage != Pages || End - 1 <= Memory) {
    return EFI_INVALID_PARAMETER;
  }
  if (State.HobList == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  EFI_HOB_MEMORY_ALLOCATION *Owner = nullptr;
  ForEachHob(State, [&](EFI_HOB_GENERIC_HEADER *Hob) {
    EFI_HOB_MEMORY_ALLOCATION *A = AsAllocation(Hob);
    // One allocation must contain the whole range, so a range across two allocations is not found.
    // Skipping freed HOBs makes a second free of the same pages return EFI_NOT_FOUND.
    if (A != nullptr && A->AllocDescriptor.MemoryType != kFreedPagesType &&
        A->AllocDescriptor.MemoryBaseAddress <= Memory && End <= EndOf(A)) {
      Owner = A;
      return FALSE;
    }
    return TRUE;
  });
  if (Owner == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = CarveRange(PeiServices, Owner, Memory, Size, kFreedPagesType);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // CarveRange has narrowed Owner to exactly the freed range, so its base can be compared with the
  // top.
  ReturnPagesToTop(State, Owner);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // 0xFFF0 plus the 8-byte header is 0xFFF8, the largest length CreateHob accepts; this also keeps
  // the UINT16 cast below from cutting off bits.
  if (Size > 0xFFF0) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  VOID *Hob = nullptr;
  EFI_STATUS Status =
      (*PeiServices)
          ->CreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_POOL,
                      static_cast<UINT16>(Size + sizeof(EFI_HOB_GENERIC_HEADER)), &Hob);
  if (EFI_ERROR(Status)) {
    *Buffer = nullptr;
    return Status;
  }
  *Buffer = static_cast<EFI_HOB_GENERIC_HEADER *>(Hob) + 1;
  return EFI_SUCCESS;
}

// Gives null with EFI_SUCCESS before the hand-off table exists, so callers such as CreateHob test
// the pointer as well as the status.
EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  if ((kDebugSwitchBits & 0x04) != 0 && HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = State.HobList;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateHob(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                            VOID **Hob) {
  VOID *List = nullptr;
  EFI_STATUS Status = GetHobList(PeiServices, &List);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (List == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  // Lengths above 0xFFF8 would round up to 0x10000, which a UINT16 stores as 0.
  if (Hob == nullptr || Length > 0xFFF8) {
    return EFI_INVALID_PARAMETER;
  }
  // HOBs stay 8-byte aligned: a length of 20 takes 24 bytes, and HobLength holds the rounded
  // value.
  const UINT16 Size = static_cast<UINT16>((Length + 7) & ~7);
  auto *H = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  if (H->EfiFreeMemoryTop < H->EfiFreeMemoryBottom ||
      H->EfiFreeMemoryTop - H->EfiFreeMemoryBottom < Size) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The new HOB overwrites the end marker, which moves up by Size. The marker's own space is
  // already counted, so Size free bytes are enough. Only the header is filled in; the body keeps
  // its old contents.
  auto *New = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(H->EfiEndOfHobList);
  New->HobType = Type;
  New->HobLength = Size;
  New->Reserved = 0;
  H->EfiEndOfHobList += Size;
  WriteEndOfList(H);
  *Hob = New;
  return EFI_SUCCESS;
}

EFI_STATUS AppendSecHobs(const EFI_PEI_SERVICES **PeiServices,
                         const EFI_HOB_GENERIC_HEADER *HobList) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  EFI_HOB_HANDOFF_INFO_TABLE *H = State.HobList;
  UINT64 Length = 0;
  for (const EFI_HOB_GENERIC_HEADER *Hob = HobList;
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength >= sizeof(*Hob);
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) +
                                                              Hob->HobLength)) {
    Length += Hob->HobLength;
  }
  // The total is known before anything is copied, so the HOBs are appended together or not at all.
  if (H->EfiFreeMemoryTop < H->EfiFreeMemoryBottom ||
      H->EfiFreeMemoryTop - H->EfiFreeMemoryBottom < Length) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(reinterpret_cast<VOID *>(H->EfiEndOfHobList), HobList, Length);
  H->EfiEndOfHobList += Length;
  WriteEndOfList(H);
  return EFI_SUCCESS;
}

EFI_STATUS RecordAllocationHob(const EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length,
                               EFI_MEMORY_TYPE MemoryType) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  EFI_HOB_MEMORY_ALLOCATION *Slot = nullptr;
  ForEachHob(State, [&](EFI_HOB_GENERIC_HEADER *Hob) {
    // The length must match exactly, because a reused slot keeps its place and size between its
    // neighbours.
    if (Hob->HobType == EFI_HOB_TYPE_UNUSED && Hob->HobLength == kAllocationHobLength) {
      Slot = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Hob);
      return FALSE;
    }
    return TRUE;
  });
  if (Slot == nullptr) {
    VOID *Hob = nullptr;
    EFI_STATUS Status =
        (*PeiServices)
            ->CreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_ALLOCATION, kAllocationHobLength, &Hob);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Slot = static_cast<EFI_HOB_MEMORY_ALLOCATION *>(Hob);
  }
  Describe(Slot, Base, Length, MemoryType);
  return EFI_SUCCESS;
}

VOID MoveAllocationHobs(PeiFoundationState &State) {
  const MovedRange &M = State.MovedPages;
  if (M.Size == 0) {
    return;
  }
  ForEachHob(State, [&](EFI_HOB_GENERIC_HEADER *Hob) {
    EFI_HOB_MEMORY_ALLOCATION *A = AsAllocation(Hob);
    // An allocation belongs to the moved pages when its base lies in the range. Subtracting
    // instead of computing M.Base + M.Size avoids an overflow at the top of the address space.
    if (A != nullptr && A->AllocDescriptor.MemoryBaseAddress >= M.Base &&
        A->AllocDescriptor.MemoryBaseAddress - M.Base < M.Size) {
      // Offset is an unsigned distance and Positive gives its direction. With Offset 0x50000, base
      // 0x11000 becomes 0x61000 when Positive is set; the length stays the same.
      A->AllocDescriptor.MemoryBaseAddress = M.Positive != 0
                                                 ? A->AllocDescriptor.MemoryBaseAddress + M.Offset
                                                 : A->AllocDescriptor.MemoryBaseAddress - M.Offset;
    }
    return TRUE;
  });
}
