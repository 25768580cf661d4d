// memmap: the UEFI memory map as a table with page totals per type, or as standard-format
// records. Types above 15 show their number and are summed in a list of their own.
#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"

namespace {

// Reads the UEFI memory map and prints one row per descriptor, followed by totals. MemMapCommand
// asks the firmware for the size, fetches the map into a pool buffer and walks it once, printing
// and adding up pages in the same pass. Types below kNamedTypes are summed in an array, while
// higher ones go through AddOtherTypePages into a sorted list that FreeOtherTypes releases at the
// end. With -sfo the rows and the summary use other messages, and the higher types get no rows of
// their own.
const OptionDefinition kMemMapOptions[] = {{u"-sfo", OptionKind::Flag},
                                           {nullptr, OptionKind::Flag}};

// Both the length of kTypes and Pages and the limit tested before either is indexed, so the three
// must change together.
constexpr UINT32 kNamedTypes = 16;

struct MemoryTypeRow {
  const CHAR16 *Name;
  const CHAR16 *SfoName;
  // False keeps a type's pages out of the grand total, though they still count in the sum for that
  // type.
  bool InTotal;
};

// The row number is the UEFI memory type, so rows must stay in this order: type 7 finds Available.
const MemoryTypeRow kTypes[kNamedTypes] = {
    {u"Reserved", u"Reserved", false},
    {u"LoaderCode", u"LoaderCode", true},
    {u"LoaderData", u"LoaderData", true},
    {u"BS_Code", u"BootServiceCode", true},
    {u"BS_Data", u"BootServiceData", true},
    {u"RT_Code", u"RuntimeCode", true},
    {u"RT_Data", u"RuntimeData", true},
    {u"Available", u"Available", true},
    {u"Unusable", u"UnusableMemory", false},
    {u"ACPI_Recl", u"ACPIReclaimMemory", true},
    {u"ACPI_NVS", u"ACPIMemoryNVS", true},
    {u"MMIO", u"MemoryMappedIO", false},
    {u"MMIO_Port", u"MemoryMappedIOPortSpace", false},
    {u"PalCode", u"PalCode", true},
    {u"Persistent", u"Persistent", true},
    {u"Unaccepted", u"Unaccepted", true},
};

struct OtherTypeTotal {
  UINT32 Type;
  UINT64 Pages;
  ListLink Link;
};

// Adds Pages to the node of Type in the ascending list, inserting it where it belongs; the
// pages are dropped when no node can be made.
VOID AddOtherTypePages(ListLink *List, UINT64 Pages, UINT32 Type) {
  // Starting at the list head means that a type above all present ones is added at the end.
  ListLink *Before = List;
  for (OtherTypeTotal &Node : ListRange<OtherTypeTotal, &OtherTypeTotal::Link>(List)) {
    // The list ascends, so the first node that is not smaller decides. With 16 and 20 present, 18
    // stops at 20 and goes in front of it, while a second 20 is added to the existing node.
    if (Node.Type >= Type) {
      if (Node.Type == Type) {
        Node.Pages += Pages;
        return;
      }
      Before = &Node.Link;
      break;
    }
  }
  auto *Node = static_cast<OtherTypeTotal *>(ObtainZeroedPool(sizeof(OtherTypeTotal)));
  if (Node == nullptr) {
    return;
  }
  Node->Type = Type;
  Node->Pages = Pages;
  // Inserting at the tail of Before's list puts the node just in front of Before.
  LinkAtBack(Before, &Node->Link);
}

// Gives back the nodes that AddOtherTypePages took from the pool, so the list must have been
// printed by then.
VOID FreeOtherTypes(ListLink *List) {
  DrainList<OtherTypeTotal, &OtherTypeTotal::Link>(List,
                                                   [](OtherTypeTotal *Node) { ReleasePool(Node); });
}

} // namespace

SHELL_STATUS EFIAPI MemMapCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"memmap", kMemMapOptions, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Count() > 1) {
    PrintDebug1(STR_GEN_TOO_MANY, u"memmap");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // A call with size zero is expected to fail with EFI_BUFFER_TOO_SMALL and to store the needed
  // size in Size.
  EFI_STATUS Status =
      ModuleBootServices->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  PoolPointer<UINT8> Map;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Allocating the buffer can itself split a region and lengthen the map. With 48-byte
    // descriptors, 1024 bytes leave room for 21 more.
    Size += 1024;
    Map.Reset(static_cast<UINT8 *>(ObtainZeroedPool(Size)));
    if (!Map) {
      PrintDebug1(STR_GEN_OUT_MEM, u"memmap");
      return SHELL_OUT_OF_RESOURCES;
    }
    // Size goes in as the buffer's capacity and comes back as the bytes written, which then bounds
    // the loop.
    Status = ModuleBootServices->GetMemoryMap(&Size,
                                              reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.Get()),
                                              &Key, &DescriptorSize, &Version);
  }
  // The loop steps by DescriptorSize. A zero would never advance, and one smaller than the
  // structure would let reads run past the end of the map.
  if (EFI_ERROR(Status) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    PrintDebug1(STR_MEMMAP_GET_FAILED, u"memmap");
    return SHELL_ACCESS_DENIED;
  }
  BOOLEAN Sfo = Arguments.Has(u"-sfo");
  if (Sfo) {
    PrintDebug1(STR_GEN_SFO_HEADER, u"memmap");
  } else {
    PrintDebug1(STR_MEMMAP_LIST_HEADER);
  }
  UINT64 Pages[kNamedTypes] = {};
  UINT64 TotalPages = 0;
  ListLink Others;
  MakeEmptyList(&Others);
  // Firmware may use descriptors longer than the structure, so the step is the reported size and
  // not sizeof. Only whole descriptors are taken: 144 bytes at 48 each give offsets 0, 48 and 96.
  for (UINTN At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
    const auto *D = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map.Get() + At);
    // The end is inclusive: 16 pages from 0x100000 end at 0x10FFFF.
    UINT64 End = D->PhysicalStart + D->NumberOfPages * EFI_PAGE_SIZE - 1;
    if (D->Type < kNamedTypes) {
      const MemoryTypeRow &Row = kTypes[D->Type];
      if (Sfo) {
        PrintDebug1(STR_MEMMAP_LIST_ITEM_SFO, Row.SfoName, D->PhysicalStart, End, D->NumberOfPages,
                    D->Attribute);
      } else {
        PrintDebug1(STR_MEMMAP_LIST_ITEM, Row.Name, D->PhysicalStart, End, D->NumberOfPages,
                    D->Attribute);
      }
      Pages[D->Type] += D->NumberOfPages;
      TotalPages += Row.InTotal ? D->NumberOfPages : 0;
    } else {
      if (!Sfo) {
        PrintDebug1(STR_MEMMAP_LIST_ITEM_OTHER, UINTN(D->Type), D->PhysicalStart, End,
                    D->NumberOfPages, D->Attribute);
      }
      AddOtherTypePages(&Others, D->NumberOfPages, D->Type);
      // Counted here directly, so the total includes these pages even when no list node could be
      // made.
      TotalPages += D->NumberOfPages;
    }
  }
  auto Bytes = [](UINT64 P) { return P * EFI_PAGE_SIZE; };
  UINT64 Total = Bytes(TotalPages);
  if (!Sfo) {
    constexpr UINT32 kOrder[] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 15, 7, 14};
    UINT64 V[30];
    for (UINTN I = 0; I < 15; ++I) {
      V[2 * I] = Pages[kOrder[I]];
      V[2 * I + 1] = Bytes(Pages[kOrder[I]]);
    }
    PrintDebug1(STR_MEMMAP_LIST_SUMM, V[0], V[1], V[2], V[3], V[4], V[5], V[6], V[7], V[8], V[9],
                V[10], V[11], V[12], V[13], V[14], V[15], V[16], V[17], V[18], V[19], V[20], V[21],
                V[22], V[23], V[24], V[25], V[26], V[27], V[28], V[29]);
    for (OtherTypeTotal &Node : ListRange<OtherTypeTotal, &OtherTypeTotal::Link>(&Others)) {
      PrintDebug1(STR_MEMMAP_LIST_SUMM_OTHER, UINTN(Node.Type), Node.Pages, Bytes(Node.Pages));
    }
    // The first figure is whole mebibytes, rounded down, and the second is the exact byte count.
    PrintDebug1(STR_MEMMAP_LIST_TOTAL, Total / (1024 * 1024), Total);
  } else {
    // This message takes bytes only, in an order of its own, and includes type 8. Types above 15
    // show up only within Total.
    PrintDebug1(STR_MEMMAP_LIST_SUMM_SFO, Total, Bytes(Pages[0]), Bytes(Pages[3]), Bytes(Pages[4]),
                Bytes(Pages[5]), Bytes(Pages[6]), Bytes(Pages[1]), Bytes(Pages[2]), Bytes(Pages[7]),
                Bytes(Pages[11]), Bytes(Pages[12]), Bytes(Pages[8]), Bytes(Pages[9]),
                Bytes(Pages[10]), Bytes(Pages[13]), Bytes(Pages[15]), Bytes(Pages[14]));
  }
  // The returns further up happen before any node exists, so this is the one place that has to
  // free the list.
  FreeOtherTypes(&Others);
  return SHELL_SUCCESS;
}
