// Simulated physical RAM and the memory boot services: pages, pool and the memory map.
//
// The RAM is one region reserved below 4 GiB when the platform is created, so that addresses
// handed to images fit in 32 bits. Every page of it is in exactly one range of the memory map;
// allocations are taken from the top down. The members below are the boot services members
// themselves; platform code may call them directly.
#pragma once

#include "uefi/SystemTable.h"

#include <cstdint>

namespace platform {

// Bounds of the simulated RAM.
uint64_t RamBase();
uint64_t RamSize();
// true when [Address, Address + Length) lies inside the RAM.
bool InRam(uint64_t Address, uint64_t Length);

// The size of one descriptor GetMemoryMap returns (larger than EFI_MEMORY_DESCRIPTOR, as on
// real machines, so that callers must step by it).
inline constexpr UINTN kMemoryDescriptorSize = 48;

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                               UINTN *MapKey, UINTN *DescriptorSize, UINT32 *DescriptorVersion);
// Pool blocks are 16-byte aligned, carry a header that FreePool checks, and (in the sanitizer
// build) are surrounded by poisoned red zones; freed blocks are poisoned and held back for a
// while before reuse, so a use after free faults.
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
EFI_STATUS EFIAPI FreePool(VOID *Buffer);

// The current map key; it changes with every change of the memory map.
UINTN MemoryMapKey();

// Releases the blocks freed pool memory holds back (sanitizer build) and the empty pool pages kept
// for the next allocation, so that a test can compare memory maps.
void FlushPoolQuarantine();

} // namespace platform
