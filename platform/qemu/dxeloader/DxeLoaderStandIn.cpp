// The DXE IPL stand-in of the test machine: a PEIM that installs the DXE IPL PPI, whose entry
// (called by the PEI Foundation at the end of the PEI phase) prints what the phase handed over
// as one JSON document on the serial port and ends the machine through the exit device. The
// document lists every hand-off block (type, length, and the fields a test checks), the
// architectural PPIs that are installed, where the HOB list and the stack are, whether the PEI
// services pointer below the interrupt table is the one passed in, and whether the PCD PPI is
// there to read settings from.
#include "commonlib/runtime/PeimEntry.h"
#include "pi/SecPpis.h"
#include "platform/qemu/report/MachineReport.h"

PEIM_WITHOUT_LIBRARIES();

namespace {

constexpr EFI_GUID EFI_PEI_PCD_PPI_GUID = {
    0x01f34d25, 0x4de2, 0x23ad, {0x3f, 0xf3, 0x36, 0x35, 0x3f, 0xf3, 0x23, 0xf1}};

struct NamedPpi {
  const CHAR8 *Name;
  const EFI_GUID *Guid;
};

const NamedPpi kKnownPpis[] = {
    {"temporary-ram-support", &EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID},
    {"temporary-ram-done", &EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID},
    {"core-fv-location", &EFI_PEI_CORE_FV_LOCATION_PPI_GUID},
    {"permanent-memory-installed", &EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID},
    {"dxe-ipl", &EFI_DXE_IPL_PPI_GUID},
    {"pcd", &EFI_PEI_PCD_PPI_GUID},
};

VOID Text(const CHAR8 *T) {
  WriteSerialText(T);
}

VOID Key(const CHAR8 *Name) {
  Text("\"");
  Text(Name);
  Text("\": ");
}

VOID Hex(UINT64 Value) {
  Text("\"");
  WriteSerialHex(Value);
  Text("\"");
}

VOID Guid(const EFI_GUID &G) {
  CHAR8 Out[38];
  const CHAR8 *Digits = "0123456789abcdef";
  UINTN At = 0;
  Out[At++] = '"';
  auto Put = [&](UINT64 Value, UINTN Count) {
    for (UINTN I = Count; I-- > 0;) {
      Out[At++] = Digits[(Value >> (4 * I)) & 0xF];
    }
  };
  Put(G.Data1, 8);
  Out[At++] = '-';
  Put(G.Data2, 4);
  Out[At++] = '-';
  Put(G.Data3, 4);
  Out[At++] = '-';
  Put(G.Data4[0], 2);
  Put(G.Data4[1], 2);
  Out[At++] = '-';
  for (UINTN I = 2; I < 8; ++I) {
    Put(G.Data4[I], 2);
  }
  Out[At++] = '"';
  WriteSerialBytes(Out, At);
}

VOID PrintHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  Text("{");
  Key("type");
  WriteSerialDecimal(Hob->HobType);
  Text(", ");
  Key("length");
  WriteSerialDecimal(Hob->HobLength);
  if (Hob->HobType == EFI_HOB_TYPE_HANDOFF) {
    const auto *H = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Hob);
    Text(", ");
    Key("boot_mode");
    WriteSerialDecimal(H->BootMode);
    Text(", ");
    Key("memory_bottom");
    Hex(H->EfiMemoryBottom);
    Text(", ");
    Key("memory_top");
    Hex(H->EfiMemoryTop);
    Text(", ");
    Key("end_of_hob_list");
    Hex(H->EfiEndOfHobList);
  } else if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
    const auto *G = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    Text(", ");
    Key("name");
    Guid(G->Name);
  }
  Text("}");
}

EFI_STATUS EFIAPI DxeLoaderEntry(const EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **PeiServices,
                                 EFI_PEI_HOB_POINTERS HobList) {
  const EFI_PEI_SERVICES *Services = *PeiServices;
  const auto **Pointer = const_cast<const EFI_PEI_SERVICES **>(PeiServices);
  struct __attribute__((packed)) {
    UINT16 Limit;
    UINT64 Base;
  } Idtr;
  __asm__ volatile("sidt %0" : "=m"(Idtr));
  const UINT64 BelowIdt = *reinterpret_cast<const UINT64 *>(Idtr.Base - sizeof(UINT64));
  EFI_BOOT_MODE BootMode = 0;
  Services->GetBootMode(Pointer, &BootMode);

  Text("{");
  Key("phase");
  Text("\"dxe-ipl\", ");
  Key("boot_mode");
  WriteSerialDecimal(BootMode);
  Text(", ");
  Key("hob_list");
  Hex(reinterpret_cast<UINT64>(HobList.Raw));
  Text(", ");
  Key("stack");
  Hex(reinterpret_cast<UINT64>(&BootMode));
  Text(", ");
  Key("services_below_idt");
  Text(BelowIdt == reinterpret_cast<UINT64>(PeiServices) ? "true" : "false");
  Text(", ");
  Key("hobs");
  Text("[");
  // Bounded: a broken list (a zero length) must not loop.
  const auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(HobList.Raw);
  for (UINTN Count = 0; Hob != nullptr && Count < 1000; ++Count) {
    if (Count != 0) {
      Text(", ");
    }
    PrintHob(Hob);
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Hob->HobLength < 8) {
      break;
    }
    Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) +
                                                           Hob->HobLength);
  }
  Text("], ");
  Key("ppis");
  Text("{");
  BOOLEAN PcdPpi = FALSE;
  for (UINTN I = 0; I < sizeof(kKnownPpis) / sizeof(kKnownPpis[0]); ++I) {
    UINTN Instances = 0;
    VOID *Ppi = nullptr;
    while (Instances < 16 && Services->LocatePpi(Pointer, kKnownPpis[I].Guid, Instances, nullptr,
                                                 &Ppi) == EFI_SUCCESS) {
      ++Instances;
    }
    PcdPpi = PcdPpi || (kKnownPpis[I].Guid == &EFI_PEI_PCD_PPI_GUID && Instances != 0);
    if (I != 0) {
      Text(", ");
    }
    Key(kKnownPpis[I].Name);
    WriteSerialDecimal(Instances);
  }
  Text("}, ");
  // Settings are read through the PCD PPI when a PCD PEIM has installed it; without one there
  // is nothing to read.
  Key("pcd");
  Text(PcdPpi ? "{\"ppi\": true}" : "null");
  Text("}\r\n");
  ExitMachine(MachineExit::DxeLoaderReached);
}

const EFI_DXE_IPL_PPI kDxeLoader = {.Entry = DxeLoaderEntry};
const EFI_PEI_PPI_DESCRIPTOR kDxeLoaderDescriptor = {
    .Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    .Guid = &EFI_DXE_IPL_PPI_GUID,
    .Ppi = const_cast<EFI_DXE_IPL_PPI *>(&kDxeLoader)};

} // namespace

EFI_STATUS EFIAPI PeimMain(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi(PeiServices, &kDxeLoaderDescriptor);
}
