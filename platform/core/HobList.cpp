// The hand-off block list the platform publishes as if an early phase had run: the phase
// hand-off table, the CPU's address widths, the RAM as a resource, the pages of the system
// tables and of the list itself as memory allocations, and the end marker.
#include "pi/Hob.h"
#include "platform/core/CoreInternal.h"
#include "platform/core/Memory.h"
#include "platform/core/Misc.h"

#include <cstdio>
#include <cstring>

namespace platform::core {
namespace {

constexpr UINTN kHobPages = 1;

template <typename T> T *Append(uint8_t *&Cursor, UINT16 Type) {
  auto *Hob = reinterpret_cast<T *>(Cursor);
  std::memset(Hob, 0, sizeof(T));
  Hob->Header.HobType = Type;
  Hob->Header.HobLength = sizeof(T);
  Cursor += sizeof(T);
  return Hob;
}

} // namespace

void InstallHobList(Platform &P) {
  EFI_PHYSICAL_ADDRESS Base = 0;
  if (EFI_ERROR(AllocatePages(AllocateAnyPages, EfiBootServicesData, kHobPages, &Base))) {
    std::fprintf(stderr, "platform: no RAM for the HOB list\n");
    return;
  }
  uint64_t Top = Base + kHobPages * EFI_PAGE_SIZE;
  auto *Cursor = reinterpret_cast<uint8_t *>(Base);

  auto *Phit = Append<EFI_HOB_HANDOFF_INFO_TABLE>(Cursor, EFI_HOB_TYPE_HANDOFF);
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Phit->EfiMemoryTop = RamBase() + RamSize();
  Phit->EfiMemoryBottom = RamBase();

  auto *Cpu = Append<EFI_HOB_CPU>(Cursor, EFI_HOB_TYPE_CPU);
  Cpu->SizeOfMemorySpace = 48;
  Cpu->SizeOfIoSpace = 16;

  auto *Ram = Append<EFI_HOB_RESOURCE_DESCRIPTOR>(Cursor, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  Ram->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Ram->ResourceAttribute = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                           EFI_RESOURCE_ATTRIBUTE_TESTED | EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE |
                           EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE |
                           EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE |
                           EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
  Ram->PhysicalStart = RamBase();
  Ram->ResourceLength = RamSize();

  auto Allocation = [&Cursor](uint64_t At, uint64_t Length, EFI_MEMORY_TYPE Type) {
    auto *Hob = Append<EFI_HOB_MEMORY_ALLOCATION>(Cursor, EFI_HOB_TYPE_MEMORY_ALLOCATION);
    Hob->AllocDescriptor.MemoryBaseAddress = At;
    Hob->AllocDescriptor.MemoryLength = Length;
    Hob->AllocDescriptor.MemoryType = Type;
  };
  Allocation(reinterpret_cast<uint64_t>(&P), EFI_PAGES_TO_SIZE(EFI_SIZE_TO_PAGES(sizeof P)),
             EfiRuntimeServicesData);
  Allocation(Base, kHobPages * EFI_PAGE_SIZE, EfiBootServicesData);

  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Cursor);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  Cursor += sizeof(EFI_HOB_GENERIC_HEADER);

  Phit->EfiEndOfHobList = reinterpret_cast<uint64_t>(End);
  Phit->EfiFreeMemoryBottom = reinterpret_cast<uint64_t>(Cursor);
  Phit->EfiFreeMemoryTop = Top;
  InstallConfigurationTable(&HOB_LIST_GUID, reinterpret_cast<VOID *>(Base));
}

} // namespace platform::core
