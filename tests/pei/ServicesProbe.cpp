// A PEI Foundation stand-in for the early-boot machine built from the real Foundation's services:
// it takes SEC's hand-off, builds the HOB list in the PEI heap, enters the boot volume, imports
// SEC's PPIs, allocates pool and pages before memory, installs memory and allocates again (the
// pages now come from the new memory), prints the HOB list's bytes as one JSON document for an
// independent reader, then loads the DXE IPL stand-in PEIM with the load-file PPI and hands over
// to it. It does not dispatch or move out of temporary RAM: that is the entry and dispatcher's
// work.
//
// Built as a PEIM image: SEC calls the shared entry point with its hand-off data and PPI list in
// the places of the file handle and the services pointer.
#include "commonlib/memory/Memory.h"
#include "commonlib/runtime/PeimEntry.h"
#include "pei/foundation/FirmwareVolumes.h"
#include "pei/foundation/LoadFile.h"
#include "pei/foundation/MemoryServices.h"
#include "pei/foundation/PpiDatabase.h"
#include "platform/qemu/report/MachineReport.h"

PEIM_WITHOUT_LIBRARIES();

namespace {

constexpr UINT64 kMemoryBase = 0x1000000;
constexpr UINT64 kMemoryLength = 0x1000000;

EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  if (BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = FoundationStateOf(PeiServices).HobList->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  FoundationStateOf(PeiServices).HobList->BootMode = BootMode;
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  MoveBytes(Destination, Source, Length);
}

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  FillBytes(Buffer, Size, Value);
}

VOID FillServices(EFI_PEI_SERVICES &T) {
  ZeroBytes(&T, sizeof(T));
  T.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  T.Hdr.Revision = PEI_SERVICES_REVISION;
  T.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  T.InstallPpi = InstallPpi;
  T.ReInstallPpi = ReInstallPpi;
  T.LocatePpi = LocatePpi;
  T.NotifyPpi = NotifyPpi;
  T.GetBootMode = GetBootMode;
  T.SetBootMode = SetBootMode;
  T.GetHobList = GetHobList;
  T.CreateHob = CreateHob;
  T.FfsFindNextVolume = FfsFindNextVolume;
  T.FfsFindNextFile = FfsFindNextFile;
  T.FfsFindSectionData = FfsFindSectionData;
  T.InstallPeiMemory = InstallPeiMemory;
  T.AllocatePages = AllocatePages;
  T.AllocatePool = AllocatePool;
  T.CopyMem = CopyMem;
  T.SetMem = SetMem;
  T.FfsFindFileByName = FfsFindFileByName;
  T.FfsGetFileInfo = FfsGetFileInfo;
  T.FfsGetVolumeInfo = FfsGetVolumeInfo;
  T.FindSectionData3 = FindSectionData3;
  T.FfsGetFileInfo2 = FfsGetFileInfo2;
  T.FreePages = FreePages;
}

VOID Field(const CHAR8 *Name, UINT64 Value) {
  WriteSerialText("\"");
  WriteSerialText(Name);
  WriteSerialText("\": ");
  WriteSerialDecimal(Value);
  WriteSerialText(", ");
}

VOID PrintHobDocument(PeiFoundationState &State, const UINT64 *Results, UINTN Count) {
  const auto *Start = reinterpret_cast<const UINT8 *>(State.HobList);
  const UINT64 Length = State.HobList->EfiEndOfHobList + 8 - reinterpret_cast<UINT64>(Start);
  WriteSerialText("{\"phase\": \"pei-services\", ");
  Field("hob_list", reinterpret_cast<UINT64>(Start));
  for (UINTN I = 0; I < Count; ++I) {
    CHAR8 Name[] = "result0";
    Name[6] = static_cast<CHAR8>('0' + I);
    Field(Name, Results[I]);
  }
  WriteSerialText("\"hobs\": \"");
  const CHAR8 *Digits = "0123456789abcdef";
  for (UINT64 I = 0; I < Length; ++I) {
    CHAR8 Pair[2] = {Digits[Start[I] >> 4], Digits[Start[I] & 0xF]};
    WriteSerialBytes(Pair, 2);
  }
  WriteSerialText("\"}\r\n");
}

} // namespace

EFI_STATUS EFIAPI PeimMain(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  const auto *Sec = static_cast<const EFI_SEC_PEI_HAND_OFF *>(FileHandle);
  const auto *SecPpis = reinterpret_cast<const EFI_PEI_PPI_DESCRIPTOR *>(PeiServices);
  PeiFoundationState State;
  ZeroBytes(&State, sizeof(State));
  State.Signature = PEI_FOUNDATION_SIGNATURE;
  FillServices(State.ServicesTable);
  State.Services = &State.ServicesTable;
  const EFI_PEI_SERVICES **Services = ServicesOf(State);
  WriteServicesPointerBelowIdt(Services);
  BuildHandoffTable(State, BOOT_WITH_FULL_CONFIGURATION,
                    reinterpret_cast<UINT64>(Sec->PeiTemporaryRamBase), Sec->PeiTemporaryRamSize);
  InitializeVolumes(State, *Sec);
  InstallPpi(Services, LoadFilePpiDescriptor());
  ImportSecPpiList(Services, SecPpis);
  WriteSerialText("PEI: services up\r\n");

  // Before memory: pool and pages from temporary RAM; the older pages freed again.
  UINT64 Results[6] = {};
  VOID *Pool = nullptr;
  AllocatePool(Services, 100, &Pool);
  Results[0] = reinterpret_cast<UINT64>(Pool);
  AllocatePages(Services, EfiBootServicesData, 1, &Results[1]);
  AllocatePages(Services, EfiACPIMemoryNVS, 1, &Results[2]);
  FreePages(Services, Results[1], 1);
  // Memory installed (the move is not made here): pages come from the top of the new memory.
  InstallPeiMemory(Services, kMemoryBase, kMemoryLength);
  AllocatePages(Services, EfiBootServicesCode, 3, &Results[3]);
  AllocatePages(Services, EfiRuntimeServicesData, 2, &Results[4]);
  FreePages(Services, Results[4], 2);
  Results[5] = FreePages(Services, kMemoryBase, 1); // never allocated: EFI_NOT_FOUND
  PrintHobDocument(State, Results, 6);

  // The DXE IPL stand-in, loaded in place by the load-file PPI, then handed the HOB list.
  EFI_PEI_FILE_HANDLE File = nullptr;
  while (FfsFindNextFile(Services, EFI_FV_FILETYPE_PEIM, Sec->BootFirmwareVolumeBase, &File) ==
         EFI_SUCCESS) {
    EFI_PHYSICAL_ADDRESS Entry = 0;
    UINT32 Authentication = 0;
    if (LoadImageFromFile(Services, File, PEIM_STATE_NOT_DISPATCHED, &Entry, &Authentication) ==
        EFI_SUCCESS) {
      reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Entry)(File, Services);
    }
  }
  EFI_DXE_IPL_PPI *Loader = nullptr;
  if (LocatePpi(Services, &EFI_DXE_IPL_PPI_GUID, 0, nullptr, reinterpret_cast<VOID **>(&Loader)) ==
      EFI_SUCCESS) {
    EFI_PEI_HOB_POINTERS Hobs;
    Hobs.Raw = reinterpret_cast<UINT8 *>(State.HobList);
    Loader->Entry(Loader, const_cast<EFI_PEI_SERVICES **>(Services), Hobs);
  }
  WriteSerialText("PEI: no DXE IPL PPI\r\n");
  ExitMachine(MachineExit::NoDxeLoader);
}
