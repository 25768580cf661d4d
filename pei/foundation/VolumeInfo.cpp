// Volume HOBs and volume-information PPIs for embedded volumes, and aligned page allocation.
#include "pei/foundation/VolumeInfo.h"

#include "commonlib/memory/Memory.h"

namespace {

// Describes volumes to later consumers in two ways, by hand-off blocks and by an installed
// information PPI, and finds aligned pages for a volume that needs a better place. The three
// Append functions share one gate: IsVolumeAligned must accept the header at Base, otherwise they
// return without a block and without an error. Everything an installed PPI points at is first
// copied into pool, because the PPI database keeps pointers and the caller's values may be on its
// stack. Memory comes through the PEI services table passed in, so nothing here keeps state of its
// own.
constexpr UINT64 kPage = 4096;

// The caller must fill the fields: CreateHob is asked only for the type and length. A failed
// creation gives NULL, on which the Append functions silently add nothing.
template <typename Hob> Hob *NewHob(const EFI_PEI_SERVICES **PeiServices, UINT16 Type) {
  VOID *Raw = nullptr;
  if (EFI_ERROR((*PeiServices)->CreateHob(PeiServices, Type, sizeof(Hob), &Raw))) {
    return nullptr;
  }
  return static_cast<Hob *>(Raw);
}

VOID *PoolCopy(const EFI_PEI_SERVICES **PeiServices, const VOID *Source, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, Size, &Buffer))) {
    return nullptr;
  }
  MoveBytes(Buffer, Source, Size);
  return Buffer;
}

} // namespace

// Bits 16 to 20 of the attributes hold the alignment as a power of two: 12 there gives 1 << 12 =
// 4096, so the low 12 address bits must be zero. Exponents 0 to 2 would give less than 8 and are
// raised to 8.
BOOLEAN IsVolumeAligned(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader) {
  // The header may itself be misaligned: read its attributes byte-wise.
  UINT32 Attributes = 0;
  MoveBytes(&Attributes,
            reinterpret_cast<const UINT8 *>(FvHeader) +
                __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes),
            sizeof(Attributes));
  if ((Attributes & EFI_FVB2_WEAK_ALIGNMENT) != 0) {
    return TRUE;
  }
  UINT64 Alignment = 1ULL << ((Attributes >> 16) & 0x1F);
  if (Alignment < 8) {
    Alignment = 8;
  }
  return (reinterpret_cast<UINTN>(FvHeader) & (Alignment - 1)) == 0;
}

VOID AppendVolumeHob(const EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length) {
  if (!IsVolumeAligned(reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Base))) {
    return;
  }
  if (auto *H = NewHob<EFI_HOB_FIRMWARE_VOLUME>(PeiServices, EFI_HOB_TYPE_FV)) {
    H->BaseAddress = Base;
    H->Length = Length;
  }
}

VOID AppendVolume2Hob(const EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length,
                      const EFI_GUID *FvName, const EFI_GUID *FileName) {
  if (!IsVolumeAligned(reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Base))) {
    return;
  }
  if (auto *H = NewHob<EFI_HOB_FIRMWARE_VOLUME2>(PeiServices, EFI_HOB_TYPE_FV2)) {
    H->BaseAddress = Base;
    H->Length = Length;
    AssignGuid(&H->FvName, FvName);
    AssignGuid(&H->FileName, FileName);
  }
}

VOID AppendVolume3Hob(const EFI_PEI_SERVICES **PeiServices, UINT64 Base, UINT64 Length,
                      UINT32 AuthenticationStatus, BOOLEAN Extracted, const EFI_GUID *FvName,
                      const EFI_GUID *FileName) {
  if (!IsVolumeAligned(reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Base))) {
    return;
  }
  if (auto *H = NewHob<EFI_HOB_FIRMWARE_VOLUME3>(PeiServices, EFI_HOB_TYPE_FV3)) {
    H->BaseAddress = Base;
    H->Length = Length;
    H->AuthenticationStatus = AuthenticationStatus;
    H->ExtractedFv = Extracted;
    // The two names are written only for an extracted volume; ExtractedFv tells a reader whether
    // they mean anything.
    if (Extracted) {
      AssignGuid(&H->FvName, FvName);
      AssignGuid(&H->FileName, FileName);
    }
  }
}

EFI_STATUS InstallVolumeInfoPpi(const EFI_PEI_SERVICES **PeiServices, BOOLEAN FirstForm,
                                const EFI_GUID *FvFormat, VOID *FvInfo, UINT32 FvInfoSize,
                                const EFI_GUID *ParentFvName, const EFI_GUID *ParentFileName,
                                UINT32 AuthenticationStatus) {
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info;
  ZeroBytes(&Info, sizeof(Info));
  AssignGuid(&Info.FvFormat, FvFormat != nullptr ? FvFormat : &EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  Info.FvInfo = FvInfo;
  Info.FvInfoSize = FvInfoSize;
  if (ParentFvName != nullptr) {
    Info.ParentFvName = static_cast<EFI_GUID *>(PoolCopy(PeiServices, ParentFvName, 16));
  }
  if (ParentFileName != nullptr) {
    Info.ParentFileName = static_cast<EFI_GUID *>(PoolCopy(PeiServices, ParentFileName, 16));
  }
  Info.AuthenticationStatus = AuthenticationStatus;
  // The first form has the same leading fields as the second and lacks only the authentication
  // status at the end, so copying fewer bytes of Info yields it. This holds only while the two
  // layouts share that prefix.
  const UINTN Size = FirstForm ? sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI)
                               : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI);
  VOID *Ppi = PoolCopy(PeiServices, &Info, Size);
  // Info serves merely as readable filler of sufficient size here; the three descriptor fields are
  // all overwritten below before the install.
  auto *Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR *>(
      PoolCopy(PeiServices, &Info, sizeof(EFI_PEI_PPI_DESCRIPTOR)));
  if (Ppi == nullptr || Descriptor == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid =
      FirstForm ? &EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID : &EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID;
  Descriptor->Ppi = Ppi;
  return (*PeiServices)->InstallPpi(PeiServices, Descriptor);
}

VOID *AllocateAlignedDataPages(const EFI_PEI_SERVICES **PeiServices, UINTN Pages,
                               UINT64 Alignment) {
  if (Pages == 0) {
    return nullptr;
  }
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (Alignment <= kPage) {
    return EFI_ERROR(
               (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, Pages, &Memory))
               ? nullptr
               : reinterpret_cast<VOID *>(Memory);
  }
  // Over-allocates so that an aligned run must fit. For 2 pages on 0x4000, Extra is 4 and Total 6;
  // if Memory is 0x101000, Aligned is 0x104000, Below is 3 and Above is 6 - 3 - 2 = 1. Since
  // Memory lies on a page, Below stays under Extra, so Above cannot wrap below zero.
  const UINT64 Extra = (Alignment + kPage - 1) / kPage;
  const UINT64 Total = Pages + Extra;
  if (EFI_ERROR((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, Total, &Memory))) {
    return nullptr;
  }
  const UINT64 Aligned = (Memory + Alignment - 1) & ~(Alignment - 1);
  const UINT64 Below = (Aligned - Memory) / kPage;
  const UINT64 Above = Total - Below - Pages;
  if (Below != 0) {
    (*PeiServices)->FreePages(PeiServices, Memory, Below);
  }
  if (Above != 0) {
    (*PeiServices)->FreePages(PeiServices, Aligned + Pages * kPage, Above);
  }
  return reinterpret_cast<VOID *>(Aligned);
}
