// A PEI Foundation state for host tests: the record with its services table, a HOB list over a
// page-aligned heap, and the services pointer "below the interrupt table" that the services
// without a services argument read (a test global here, since a process has no such table).
#pragma once

#include "pei/foundation/FirmwareVolumes.h"
#include "pei/foundation/LoadFile.h"
#include "pei/foundation/MemoryServices.h"
#include "pei/foundation/PpiDatabase.h"

#include <cstdlib>
#include <cstring>
#include <memory>

class FoundationFixture {
public:
  explicit FoundationFixture(size_t HeapSize = 1 << 20) : HeapSize(HeapSize) {
    Heap = static_cast<UINT8 *>(std::aligned_alloc(4096, HeapSize));
    std::memset(Heap, 0xCC, HeapSize); // HOB bodies are not cleared: show what is not written
    std::memset(&State, 0, sizeof(State));
    State.Signature = PEI_FOUNDATION_SIGNATURE;
    State.ServicesTable = Template();
    State.Services = &State.ServicesTable;
    BuildHandoffTable(State, BOOT_WITH_FULL_CONFIGURATION, reinterpret_cast<UINT64>(Heap),
                      HeapSize);
    Current() = Services();
  }
  ~FoundationFixture() {
    Current() = nullptr;
    std::free(Heap);
  }
  FoundationFixture(const FoundationFixture &) = delete;
  FoundationFixture &operator=(const FoundationFixture &) = delete;

  const EFI_PEI_SERVICES **Services() { return ServicesOf(State); }
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff() { return State.HobList; }
  UINT64 HeapBase() const { return reinterpret_cast<UINT64>(Heap); }

  static const EFI_PEI_SERVICES **&Current() {
    static const EFI_PEI_SERVICES **Pointer = nullptr;
    return Pointer;
  }

  static EFI_PEI_SERVICES Template() {
    EFI_PEI_SERVICES T;
    std::memset(&T, 0, sizeof(T));
    T.Hdr.Signature = PEI_SERVICES_SIGNATURE;
    T.Hdr.Revision = PEI_SERVICES_REVISION;
    T.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
    T.InstallPpi = InstallPpi;
    T.ReInstallPpi = ReInstallPpi;
    T.LocatePpi = LocatePpi;
    T.NotifyPpi = NotifyPpi;
    T.GetHobList = GetHobList;
    T.CreateHob = CreateHob;
    T.FfsFindNextVolume = FfsFindNextVolume;
    T.FfsFindNextFile = FfsFindNextFile;
    T.FfsFindSectionData = FfsFindSectionData;
    T.InstallPeiMemory = InstallPeiMemory;
    T.AllocatePages = AllocatePages;
    T.AllocatePool = AllocatePool;
    T.FfsFindFileByName = FfsFindFileByName;
    T.FfsGetFileInfo = FfsGetFileInfo;
    T.FfsGetVolumeInfo = FfsGetVolumeInfo;
    T.FindSectionData3 = FindSectionData3;
    T.FfsGetFileInfo2 = FfsGetFileInfo2;
    T.FreePages = FreePages;
    return T;
  }

  PeiFoundationState State;
  size_t HeapSize;
  UINT8 *Heap;
};

// The HOBs of the list in order, for checks.
template <typename Visitor> void ForEachTestHob(EFI_HOB_HANDOFF_INFO_TABLE *H, Visitor Visit) {
  for (auto *Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(H);
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Hob) +
                                                        Hob->HobLength)) {
    Visit(Hob);
  }
}
