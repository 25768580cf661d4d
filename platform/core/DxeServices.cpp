// The DXE services table over the platform's memory model: the memory space map (the RAM as
// system memory, everything else non-existent) with attributes and capabilities, and the I/O
// space map (the 64 KiB port space). Adding, allocating, freeing and removing space and the
// dispatcher services are not provided: they fail with EFI_UNSUPPORTED.
#include "platform/core/CoreInternal.h"
#include "platform/core/Memory.h"
#include "platform/core/Misc.h"

#include <iterator>
#include <map>

namespace platform {
namespace {

// The processor's physical address width that the memory space map covers.
constexpr unsigned kAddressBits = 48;
constexpr uint64_t kSpaceEnd = uint64_t(1) << kAddressBits;
constexpr uint64_t kIoSpaceEnd = 0x10000;
constexpr uint64_t kRamCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT |
                                      EFI_MEMORY_WB | EFI_MEMORY_RP | EFI_MEMORY_WP |
                                      EFI_MEMORY_XP | EFI_MEMORY_RO | EFI_MEMORY_RUNTIME;

struct Segment {
  uint64_t Length;
  EFI_GCD_MEMORY_TYPE Type;
  uint64_t Capabilities;
  uint64_t Attributes;
};

std::map<uint64_t, Segment> gSpace; // base -> segment; they tile [0, kSpaceEnd)

void SplitAt(uint64_t Address) {
  auto It = gSpace.upper_bound(Address);
  if (It == gSpace.begin() || Address >= kSpaceEnd) {
    return;
  }
  --It;
  if (It->first == Address) {
    return;
  }
  Segment Tail = It->second;
  Tail.Length = It->first + It->second.Length - Address;
  It->second.Length = Address - It->first;
  gSpace.emplace(Address, Tail);
}

EFI_GCD_MEMORY_SPACE_DESCRIPTOR Describe(uint64_t Base, const Segment &S) {
  return {Base, S.Length, S.Capabilities, S.Attributes, S.Type, nullptr, nullptr};
}

bool ValidRange(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  return Length != 0 && ((Base | Length) & (EFI_PAGE_SIZE - 1)) == 0 && Base < kSpaceEnd &&
         Length <= kSpaceEnd - Base;
}

// Sets a field on every segment of [Base, Base + Length) after checking them all with Allowed.
template <typename Check, typename Apply>
EFI_STATUS ChangeRange(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, Check Allowed, Apply Change) {
  if (!ValidRange(Base, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t End = Base + Length;
  auto First = std::prev(gSpace.upper_bound(Base));
  for (auto It = First; It != gSpace.end() && It->first < End; ++It) {
    if (It->second.Type == EfiGcdMemoryTypeNonExistent) {
      return EFI_NOT_FOUND;
    }
    if (EFI_STATUS Status = Allowed(It->second); EFI_ERROR(Status)) {
      return Status;
    }
  }
  SplitAt(Base);
  SplitAt(End);
  for (auto It = gSpace.find(Base); It != gSpace.end() && It->first < End; ++It) {
    Change(It->second);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                           EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BaseAddress >= kSpaceEnd) {
    return EFI_NOT_FOUND;
  }
  auto It = std::prev(gSpace.upper_bound(BaseAddress));
  *Descriptor = Describe(It->first, It->second);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                           UINT64 Attributes) {
  return ChangeRange(
      BaseAddress, Length,
      [Attributes](const Segment &S) {
        return (Attributes & ~S.Capabilities) != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
      },
      [Attributes](Segment &S) { S.Attributes = Attributes; });
}

EFI_STATUS EFIAPI SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                             UINT64 Capabilities) {
  return ChangeRange(
      BaseAddress, Length,
      [Capabilities](const Segment &S) {
        return (S.Attributes & ~Capabilities) != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
      },
      [Capabilities](Segment &S) { S.Capabilities = Capabilities; });
}

EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN *NumberOfDescriptors,
                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap) {
  if (NumberOfDescriptors == nullptr || MemorySpaceMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData,
                             gSpace.size() * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(Buffer);
  for (const auto &[Base, S] : gSpace) {
    *Out++ = Describe(Base, S);
  }
  *NumberOfDescriptors = gSpace.size();
  *MemorySpaceMap = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                       EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BaseAddress >= kIoSpaceEnd) {
    return EFI_NOT_FOUND;
  }
  *Descriptor = {0, kIoSpaceEnd, EfiGcdIoTypeIo, nullptr, nullptr};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetIoSpaceMap(UINTN *NumberOfDescriptors,
                                EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap) {
  if (NumberOfDescriptors == nullptr || IoSpaceMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<EFI_GCD_IO_SPACE_DESCRIPTOR *>(Buffer);
  *Out = {0, kIoSpaceEnd, EfiGcdIoTypeIo, nullptr, nullptr};
  *NumberOfDescriptors = 1;
  *IoSpaceMap = Out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE, EFI_PHYSICAL_ADDRESS, UINT64, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64,
                                      EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeOrRemoveSpace(EFI_PHYSICAL_ADDRESS, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AddIoSpace(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64,
                                  EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Dispatch() {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ScheduleOrTrust(EFI_HANDLE, const EFI_GUID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ProcessFirmwareVolume(const VOID *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}

} // namespace

namespace core {

void InstallDxeServices(Platform &P) {
  gSpace.clear();
  uint64_t Base = RamBase();
  uint64_t End = Base + RamSize();
  gSpace.emplace(0, Segment{Base, EfiGcdMemoryTypeNonExistent, 0, 0});
  gSpace.emplace(Base,
                 Segment{RamSize(), EfiGcdMemoryTypeSystemMemory, kRamCapabilities, EFI_MEMORY_WB});
  gSpace.emplace(End, Segment{kSpaceEnd - End, EfiGcdMemoryTypeNonExistent, 0, 0});

  DXE_SERVICES &D = P.DxeServices;
  D.Hdr = {DXE_SERVICES_SIGNATURE, DXE_SERVICES_REVISION, sizeof(DXE_SERVICES), 0, 0};
  D.AddMemorySpace = AddMemorySpace;
  D.AllocateMemorySpace = AllocateMemorySpace;
  D.FreeMemorySpace = FreeOrRemoveSpace;
  D.RemoveMemorySpace = FreeOrRemoveSpace;
  D.GetMemorySpaceDescriptor = GetMemorySpaceDescriptor;
  D.SetMemorySpaceAttributes = SetMemorySpaceAttributes;
  D.GetMemorySpaceMap = GetMemorySpaceMap;
  D.AddIoSpace = AddIoSpace;
  D.AllocateIoSpace = AllocateIoSpace;
  D.FreeIoSpace = FreeOrRemoveSpace;
  D.RemoveIoSpace = FreeOrRemoveSpace;
  D.GetIoSpaceDescriptor = GetIoSpaceDescriptor;
  D.GetIoSpaceMap = GetIoSpaceMap;
  D.Dispatch = Dispatch;
  D.Schedule = ScheduleOrTrust;
  D.Trust = ScheduleOrTrust;
  D.ProcessFirmwareVolume = ProcessFirmwareVolume;
  D.SetMemorySpaceCapabilities = SetMemorySpaceCapabilities;
  UpdateTableCrc(D.Hdr);
  InstallConfigurationTable(&DXE_SERVICES_TABLE_GUID, &D);
}

} // namespace core
} // namespace platform
