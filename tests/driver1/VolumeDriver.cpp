// Firmware volume test driver: installs a firmware volume 2 protocol with a device path on a new
// handle, whose one file carries the user-interface section "Driver1DeviceImage", then loads
// the image file "fvimage" of the first file system that has one as if it were that file of the
// volume (its device path: the volume's path and the firmware-file node) and starts it. The
// image's name then comes from the volume, as for a driver the firmware dispatched.
#include "commonlib/runtime/ImageEntry.h"
#include "pi/FirmwareVolume2.h"
#include "tests/driver1/Driver1TestDrivers.h"
#include "uefi/protocol/SimpleFileSystem.h"

IMAGE_WITHOUT_LIBRARIES();

using namespace driver1test;

namespace {

constexpr CHAR16 kSectionName[] = u"Driver1DeviceImage";

EFI_SYSTEM_TABLE *gST;

EFI_BOOT_SERVICES *BS() {
  return gST->BootServices;
}

BOOLEAN SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const auto *X = reinterpret_cast<const UINT8 *>(&A);
  const auto *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) {
    if (X[I] != Y[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS EFIAPI GetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, VOID **,
                           UINTN *, EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                              UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!SameGuid(*NameGuid, kDeviceDriverFileGuid) || SectionType != EFI_SECTION_USER_INTERFACE ||
      SectionInstance != 0) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  UINTN Size = sizeof(kSectionName);
  if (*Buffer == nullptr) {
    EFI_STATUS Status = BS()->AllocatePool(EfiBootServicesData, Size, Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else if (*BufferSize < Size) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  BS()->CopyMem(*Buffer, const_cast<CHAR16 *>(kSectionName), Size);
  *BufferSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                            EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, VOID *, EFI_FV_FILETYPE *,
                              EFI_GUID *, EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *,
                          VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN,
                          const VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = {GetAttributes, SetAttributes, ReadFile, ReadSection,
                                         WriteFile,     GetNextFile,   0,        nullptr,
                                         GetInfo,       SetInfo};
VendorPath gVolumePath;
EFI_HANDLE gVolumeHandle;

// The volume's path with the file node of the device driver.
struct ImagePath {
  VENDOR_DEVICE_PATH Vendor;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
  EFI_DEVICE_PATH_PROTOCOL End;
} gImagePath;

// The whole file "fvimage" of the first file system that has it, in a pool buffer.
EFI_STATUS ReadImageFile(VOID **Data, UINTN *Size) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = BS()->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                               nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN I = 0; I < Count && EFI_ERROR(Status); ++I) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr;
    EFI_FILE_PROTOCOL *File = nullptr;
    if (EFI_ERROR(BS()->HandleProtocol(Handles[I], &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                       reinterpret_cast<VOID **>(&Fs))) ||
        EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
      continue;
    }
    EFI_STATUS Opened = Root->Open(Root, &File, u"fvimage", EFI_FILE_MODE_READ, 0);
    Root->Close(Root);
    if (EFI_ERROR(Opened)) {
      continue;
    }
    UINT64 End = 0;
    if (!EFI_ERROR(File->SetPosition(File, ~UINT64(0))) &&
        !EFI_ERROR(File->GetPosition(File, &End)) && !EFI_ERROR(File->SetPosition(File, 0)) &&
        !EFI_ERROR(BS()->AllocatePool(EfiBootServicesData, UINTN(End), Data))) {
      *Size = UINTN(End);
      Status = File->Read(File, Size, *Data);
      if (EFI_ERROR(Status)) {
        BS()->FreePool(*Data);
      }
    }
    File->Close(File);
  }
  BS()->FreePool(Handles);
  return Status;
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *St) {
  gST = St;
  BuildVendorPath(gVolumePath, kVolumeGuid, FALSE, 0);
  EFI_STATUS Status = BS()->InstallMultipleProtocolInterfaces(
      &gVolumeHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gVolumePath,
      &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &gVolume, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadImageFile(&Data, &Size))) {
    // Nothing to load: the volume stays, for the image-name look-ups.
    return EFI_SUCCESS;
  }
  gImagePath.Vendor = gVolumePath.Vendor;
  SetNode(gImagePath.File.Header, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP,
          sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
  gImagePath.File.FvFileName = kDeviceDriverFileGuid;
  SetNode(gImagePath.End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);
  EFI_HANDLE Image = nullptr;
  Status = BS()->LoadImage(FALSE, ImageHandle, &gImagePath.Vendor.Header, Data, Size, &Image);
  BS()->FreePool(Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BS()->StartImage(Image, nullptr, nullptr);
}
