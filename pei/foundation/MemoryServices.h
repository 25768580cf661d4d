// PEI memory and hand-off block services. The HOB list is the only heap: pool is a pool HOB,
// pages are carved downward from the top of the free area and recorded in memory-allocation
// HOBs, and freed pages become type-7 allocation HOBs that are reused, merged and given back to
// the top.
#pragma once

#include "pei/foundation/FoundationState.h"

// Writes the hand-off information table and an end-of-list HOB over [Base, Base + Length).
VOID BuildHandoffTable(PeiFoundationState &State, EFI_BOOT_MODE BootMode, UINT64 Base,
                       UINT64 Length);

// The PEI services (see the PEI services table for their contracts).
EFI_STATUS EFIAPI InstallPeiMemory(const EFI_PEI_SERVICES **PeiServices,
                                   EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI FreePages(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                            UINTN Pages);
EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES **PeiServices, VOID **HobList);
EFI_STATUS EFIAPI CreateHob(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                            VOID **Hob);

// Copies SEC's HOBs (up to their end-of-list HOB) to the end of the HOB list.
EFI_STATUS AppendSecHobs(const EFI_PEI_SERVICES **PeiServices,
                         const EFI_HOB_GENERIC_HEADER *HobList);

// Records [Base, Base + Length) of MemoryType in a given-up allocation HOB or a new one.
EFI_STATUS RecordAllocationHob(const EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length,
                               EFI_MEMORY_TYPE MemoryType);

// Moves the allocation HOBs of the pages that moved with temporary RAM (MovedPages).
VOID MoveAllocationHobs(PeiFoundationState &State);

// The memory-allocation type of freed pages.
inline constexpr EFI_MEMORY_TYPE kFreedPagesType = EfiConventionalMemory;
