// Loading PEIM images. Before permanent memory (and on an S3 resume) images run where they lie
// in the volume; once the Foundation runs from memory they are copied into boot-services-code
// pages and relocated, unless they have no relocations.
#include "pei/foundation/LoadFile.h"

#include "pei/foundation/FirmwareVolumes.h"
#include "pei/foundation/ImageLoader.h"
#include "pei/foundation/PpiDatabase.h"

namespace {

constexpr UINT64 kPage = 4096;
constexpr UINT16 kMachineX86 = 0x014C;
constexpr UINT16 kMachineX64 = 0x8664;

// The PPI call passes no services pointer, so it is fetched from below the IDT before the work
// goes to LoadImageFile.
EFI_STATUS EFIAPI LoadFile(const EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE FileHandle,
                           EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                           EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  return LoadImageFile(ReadServicesPointerBelowIdt(), FileHandle, ImageAddress, ImageSize,
                       EntryPoint, AuthenticationState);
}

const EFI_PEI_LOAD_FILE_PPI kLoadFilePpi = {.LoadFile = LoadFile};
// A list of one descriptor, which is why it carries the terminate flag. It and the PPI are
// constants with static lifetime, so a pointer to them stays valid.
const EFI_PEI_PPI_DESCRIPTOR kLoadFileDescriptor = {
    .Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    .Guid = &EFI_PEI_LOAD_FILE_PPI_GUID,
    .Ppi = const_cast<EFI_PEI_LOAD_FILE_PPI *>(&kLoadFilePpi)};

// The file handle is the address of the file's header, so the type can be read straight from it.
BOOLEAN IsPeimOrFoundationFile(EFI_PEI_FILE_HANDLE FileHandle) {
  const EFI_FV_FILETYPE Type = static_cast<const EFI_FFS_FILE_HEADER *>(FileHandle)->Type;
  return Type == EFI_FV_FILETYPE_PEI_CORE || Type == EFI_FV_FILETYPE_PEIM ||
         Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

// The indexes may point past the last volume or PEIM, or the state array may be absent. Those
// cases count as not dispatched.
UINT8 CurrentPeimState(const PeiFoundationState &State) {
  if (State.CurrentVolumeIndex >= State.VolumeCount) {
    return PEIM_STATE_NOT_DISPATCHED;
  }
  const DispatchVolumeEntry &V = State.Volumes[State.CurrentVolumeIndex];
  if (V.PeimState == nullptr || State.CurrentPeimIndex >= V.PeimCount) {
    return PEIM_STATE_NOT_DISPATCHED;
  }
  return V.PeimState[State.CurrentPeimIndex];
}

} // namespace

const EFI_PEI_PPI_DESCRIPTOR *LoadFilePpiDescriptor() {
  return &kLoadFileDescriptor;
}

// Reads the layout, picks the destination, then copies and relocates in that order. The same
// context goes through all the steps, because the later ones rely on fields set by
// ReadImageLayout.
EFI_STATUS LoadAndRelocateImage(PeiFoundationState &State, EFI_PEI_FILE_HANDLE FileHandle,
                                const VOID *ImageData, UINT64 ImageDataSize,
                                EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                EFI_PHYSICAL_ADDRESS *EntryPoint) {
  InPlaceImage Source = {static_cast<const UINT8 *>(ImageData), ImageDataSize};
  ImageLoadContext C = {};
  C.Handle = &Source;
  C.ReadImageBytes = ReadImageInPlace;
  EFI_STATUS Status = ReadImageLayout(&C);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto Data = reinterpret_cast<UINT64>(ImageData);
  // Kept before ImageAddress is replaced by the destination. The fallback below needs to know
  // whether the image was linked for the place where it lies.
  const UINT64 OwnBase = C.ImageAddress;
  // True when the file being dispatched has registered for shadowing and is now loaded a second
  // time.
  const BOOLEAN Shadowed = FileHandle == State.DispatchingFile &&
                           CurrentPeimState(State) == PEIM_STATE_REGISTER_FOR_SHADOW;
  EFI_BOOT_MODE BootMode = State.HobList != nullptr ? State.HobList->BootMode : 0;
  const BOOLEAN S3 = BootMode == BOOT_ON_S3_RESUME;
  BOOLEAN IntoMemory = FALSE;
  // An image without relocations cannot be moved, and before the Foundation runs from memory
  // nothing is copied. Beyond that, other file types are copied in every boot mode, while PEIMs
  // and the Foundation depend on the switches, on shadowing and on S3.
  if (C.NoRelocations == 0 && State.RunningFromMemory != 0) {
    IntoMemory = !IsPeimOrFoundationFile(FileHandle) || kMigrateVolumesSwitch != 0 ||
                 (!S3 && (kLoadPeimsIntoMemory != 0 || Shadowed)) ||
                 (S3 && kLoadPeimsIntoMemoryOnS3 != 0);
  }
  EFI_STATUS Warning = EFI_SUCCESS;
  if (!IntoMemory) {
    // Running in place still goes through the copy and relocation steps. If the image was linked
    // for this address the difference is 0 and no fixup is applied.
    C.ImageAddress = Data;
  } else {
    // A TE image's header lies TeAdjust bytes into its first page, where the stripped PE
    // headers would have been.
    UINT64 TeAdjust = 0;
    if (C.TeFormat != 0) {
      // A stripped size of 0x1C8 gives 0x1A0. With ImageAddress at Pages + 0x1A0, the code at RVA
      // 0x1000 lands at Pages + 0x1000, so sections keep their page alignment.
      TeAdjust = static_cast<const EFI_TE_IMAGE_HEADER *>(ImageData)->StrippedSize -
                 sizeof(EFI_TE_IMAGE_HEADER);
    }
    UINT64 Size = C.ImageSize + TeAdjust;
    // Pages come aligned to 4 KB, so a larger section alignment needs spare room for rounding the
    // start up.
    if (C.SectionAlignment > kPage) {
      Size += C.SectionAlignment;
    }
    const EFI_PEI_SERVICES **Services = ServicesOf(State);
    EFI_PHYSICAL_ADDRESS Pages = 0;
    Status = (*Services)->AllocatePages(Services, EfiBootServicesCode, (Size + kPage - 1) / kPage,
                                        &Pages);
    if (EFI_ERROR(Status)) {
      // Without memory the image can still run where it lies if it was linked for that address.
      // The caller then gets a warning, which does not count as an error.
      if (OwnBase != Data) {
        return EFI_OUT_OF_RESOURCES;
      }
      C.ImageAddress = Data;
      Warning = EFI_WARN_BUFFER_TOO_SMALL;
    } else {
      if (C.SectionAlignment > kPage) {
        // Rounds up within the spare room: with an alignment of 0x10000, pages at 0x12345000 give
        // an image start of 0x12350000.
        Pages = (Pages + C.SectionAlignment - 1) & ~static_cast<UINT64>(C.SectionAlignment - 1);
      }
      C.ImageAddress = Pages + TeAdjust;
    }
  }
  // ImageSize still holds the size from ReadImageLayout, which is what the copy step compares its
  // own result with.
  Status = CopyImageSections(&C);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ApplyImageRelocations(&C);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *ImageAddress = C.ImageAddress;
  *ImageSize = C.ImageSize;
  *EntryPoint = C.EntryPoint;
  return Warning;
}

// ImageAddress and ImageSize may be null, the other two outputs may not. EntryPoint stays 0 on
// failures after the parameter check.
EFI_STATUS LoadImageFile(const EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                         EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                         EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  PeiFoundationState &State = FoundationStateOf(PeiServices);
  if (EntryPoint == nullptr || AuthenticationState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *EntryPoint = 0;
  *AuthenticationState = 0;
  const EFI_SECTION_TYPE First = kPreferTeSection != 0 ? EFI_SECTION_TE : EFI_SECTION_PE32;
  const EFI_SECTION_TYPE Second = kPreferTeSection != 0 ? EFI_SECTION_PE32 : EFI_SECTION_TE;
  VOID *Data = nullptr;
  EFI_SECTION_TYPE Found = First;
  EFI_STATUS Status =
      FindSectionData3(PeiServices, First, 0, FileHandle, &Data, AuthenticationState);
  // Any failure to find the preferred section leads to the other kind. Found remembers which one
  // it was, because the data size is computed from the section type.
  if (EFI_ERROR(Status)) {
    Found = Second;
    Status = FindSectionData3(PeiServices, Second, 0, FileHandle, &Data, AuthenticationState);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_PHYSICAL_ADDRESS Address = 0;
  UINT64 Size = 0;
  EFI_PHYSICAL_ADDRESS Entry = 0;
  Status = LoadAndRelocateImage(State, FileHandle, Data, SectionDataSize(Data, Found), &Address,
                                &Size, &Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The machine is read from the loaded copy. An image for another machine is refused after
  // loading, before any address is handed out.
  const UINT16 Machine = GetImageMachine(reinterpret_cast<const VOID *>(Address));
  if (Machine != kMachineX86 && Machine != kMachineX64) {
    return EFI_UNSUPPORTED;
  }
  *EntryPoint = Entry;
  if (ImageAddress != nullptr) {
    *ImageAddress = Address;
  }
  if (ImageSize != nullptr) {
    *ImageSize = Size;
  }
  // May be the warning that the image stayed in place, so callers should test for errors and not
  // for plain success.
  return Status;
}

EFI_STATUS LoadImageFromFile(const EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                             UINT8 PeimState, EFI_PHYSICAL_ADDRESS *EntryPoint,
                             UINT32 *AuthenticationState) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  UINT64 Size = 0;
  // Tries each installed loader in turn. The loop ends when one loads the file or when LocatePpi
  // finds no further instance, whose status is then returned.
  for (UINTN Instance = 0;; ++Instance) {
    EFI_PEI_LOAD_FILE_PPI *Loader = nullptr;
    EFI_STATUS Status = LocatePpi(PeiServices, &EFI_PEI_LOAD_FILE_PPI_GUID, Instance, nullptr,
                                  reinterpret_cast<VOID **>(&Loader));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A warning from the loader counts as loaded. An error, or an empty interface, moves on to the
    // next instance.
    if (Loader == nullptr || EFI_ERROR(Loader->LoadFile(Loader, FileHandle, &Address, &Size,
                                                        EntryPoint, AuthenticationState))) {
      continue;
    }
    const auto *Image = reinterpret_cast<const VOID *>(Address);
    // A PEIM that registers for shadowing is loaded again into memory, which needs relocations.
    // This refusal ends the search, with no other loader tried.
    if (PeimState == PEIM_STATE_REGISTER_FOR_SHADOW && AreRelocationsStripped(Image)) {
      return EFI_UNSUPPORTED;
    }
    // Stricter than LoadImageFile, which also lets x86 images through: here an image must be x64
    // to be started.
    return GetImageMachine(Image) == kMachineX64 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
}
