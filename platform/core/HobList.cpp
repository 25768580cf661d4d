// The hand-off block list the platform publishes as if an early phase had run: the phase
// hand-off table with the configured boot mode, the CPU's address widths, the RAM as a resource,
// the pages of the system tables and of the list itself as memory allocations, the memory type
// information, and the end marker. The pages each memory type used go into a configuration
// table under the memory type information GUID, as a driver phase reports them.
#include "platform/core/HobList.h"

#include "pi/Hob.h"
#include "platform/core/CoreInternal.h"
#include "platform/core/Memory.h"
#include "platform/core/Misc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Builds the hand-off list in one freshly allocated page by moving a write cursor from record to
// record, then publishes it as a configuration table. Settings are stored beforehand and read only
// while the list is built, so they have to be in place before InstallHobList runs. The configured
// memory type rows are merged over the defaults once, and that result fills both the block in the
// list and a separate pool table. The text parser only produces a row; its caller has to put it
// into the configuration.
constexpr EFI_GUID kMemoryTypeInformationGuid = {
    0x4c19049f, 0x4137, 0x4dd3, {0x9c, 0x10, 0x8b, 0x97, 0xa8, 0x3f, 0xfd, 0xfa}};
// Closes both memory type tables and is also the exclusive upper limit for a parsed TYPE.
constexpr uint32_t kEndOfMemoryTypes = 16;

// The rows of a platform booted with nothing configured: what was set up is what was used.
const MemoryTypeRow kDefaultMemoryTypes[] = {
    {EfiACPIReclaimMemory, 0x10, 0x10},     {EfiACPIMemoryNVS, 0x80, 0x80},
    {EfiReservedMemoryType, 0x80, 0x80},    {EfiRuntimeServicesCode, 0x100, 0x100},
    {EfiRuntimeServicesData, 0x100, 0x100},
};

// The single stored configuration, built on first use. Installing a list does not clear it, so it
// stays in force until ConfigureHobList replaces it.
HobListConfig &Config() {
  static HobListConfig C;
  return C;
}

// Defaults keep their positions and new types follow. Appended rows are searched too, so when a
// type is configured twice the later row wins and the type still appears once.
std::vector<MemoryTypeRow> MemoryTypes() {
  std::vector<MemoryTypeRow> Rows(std::begin(kDefaultMemoryTypes), std::end(kDefaultMemoryTypes));
  for (const MemoryTypeRow &Row : Config().MemoryTypes) {
    bool Replaced = false;
    for (MemoryTypeRow &Old : Rows) {
      if (Old.Type == Row.Type) {
        Old = Row;
        Replaced = true;
      }
    }
    if (!Replaced) {
      Rows.push_back(Row);
    }
  }
  return Rows;
}

bool ParseField(const std::string &Text, uint32_t &Value) {
  char *End = nullptr;
  unsigned long long V = std::strtoull(Text.c_str(), &End, 0);
  // An empty string needs its own test because it also leaves End at the terminator. Overflow
  // makes strtoull return its maximum, which the range test rejects.
  if (Text.empty() || *End != 0 || V > 0xFFFFFFFFULL) {
    return false;
  }
  Value = uint32_t(V);
  return true;
}

} // namespace

void ConfigureHobList(const HobListConfig &C) {
  Config() = C;
}

bool ParseMemoryTypeSetting(const std::string &Text, MemoryTypeRow &Row, std::string &Error) {
  size_t First = Text.find(':');
  // With no first colon this stays npos, so the one test below covers both missing colons.
  size_t Second = First == std::string::npos ? First : Text.find(':', First + 1);
  // For "7:0x10:32" the colons are at 1 and 6, giving 7, 16 and 32. A third colon lands in the
  // last field and fails there. Fields are stored as they parse, so Row may be partly changed on
  // failure.
  if (Second == std::string::npos || !ParseField(Text.substr(0, First), Row.Type) ||
      !ParseField(Text.substr(First + 1, Second - First - 1), Row.Previous) ||
      !ParseField(Text.substr(Second + 1), Row.Used) || Row.Type >= kEndOfMemoryTypes) {
    Error = "--memory-type '" + Text + "' must be TYPE:PREVIOUS:USED with TYPE below 16";
    return false;
  }
  return true;
}

namespace core {
namespace {

constexpr UINTN kHobPages = 1;

// Advances the caller's cursor by the same size it records in HobLength, which readers use to step
// to the next block. Zeroing first means fields the caller leaves alone read as 0.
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

  // Has to be the first block. The pointer is kept because its end and free memory fields are
  // known only once everything else is written.
  auto *Phit = Append<EFI_HOB_HANDOFF_INFO_TABLE>(Cursor, EFI_HOB_TYPE_HANDOFF);
  Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit->BootMode = Config().BootMode;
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

  const std::vector<MemoryTypeRow> Rows = MemoryTypes();
  // Two 32-bit values per row plus a closing row: the five defaults take 6 * 8 = 48 bytes.
  const size_t TableSize = (Rows.size() + 1) * 2 * sizeof(uint32_t);
  auto *Types = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Cursor);
  // Filled by hand rather than with Append, since the length must also cover the rows that follow
  // the GUID.
  Types->Header = {EFI_HOB_TYPE_GUID_EXTENSION, UINT16(sizeof(EFI_HOB_GUID_TYPE) + TableSize), 0};
  Types->Name = kMemoryTypeInformationGuid;
  auto *Previous = reinterpret_cast<uint32_t *>(Types + 1);
  VOID *Used = nullptr;
  // Failure here costs only the table of used pages; the list is still published.
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, TableSize, &Used))) {
    Used = nullptr;
  }
  // Runs one step past the rows to write the closing entry, keeping types and order identical in
  // both tables.
  for (size_t I = 0; I <= Rows.size(); ++I) {
    const bool End = I == Rows.size();
    Previous[2 * I] = End ? kEndOfMemoryTypes : Rows[I].Type;
    Previous[2 * I + 1] = End ? 0 : Rows[I].Previous;
    if (Used != nullptr) {
      static_cast<uint32_t *>(Used)[2 * I] = Previous[2 * I];
      static_cast<uint32_t *>(Used)[2 * I + 1] = End ? 0 : Rows[I].Used;
    }
  }
  Cursor += sizeof(EFI_HOB_GUID_TYPE) + TableSize;

  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Cursor);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
  Cursor += sizeof(EFI_HOB_GENERIC_HEADER);

  // The end address is that of the marker itself, while free memory starts just after it and runs
  // to the end of the page.
  Phit->EfiEndOfHobList = reinterpret_cast<uint64_t>(End);
  Phit->EfiFreeMemoryBottom = reinterpret_cast<uint64_t>(Cursor);
  Phit->EfiFreeMemoryTop = Top;
  InstallConfigurationTable(&HOB_LIST_GUID, reinterpret_cast<VOID *>(Base));
  if (Used != nullptr) {
    InstallConfigurationTable(&kMemoryTypeInformationGuid, Used);
  }
}

} // namespace core
} // namespace platform
