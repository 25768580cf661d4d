// Loaded images: their handles and protocols, starting them with a way back for Exit, and
// unloading them.
#include "platform/images/ImageServices.h"

#include "platform/core/Events.h"
#include "platform/core/Memory.h"
#include "platform/core/Utf.h"
#include "platform/handles/DevicePathMatch.h"
#include "platform/handles/HandleServices.h"
#include "platform/images/ReadImageFile.h"
#include "platform/loader/ImageFile.h"
#include "platform/ports/FaultReport.h"
#include "uefi/Hii.h"
#include "uefi/protocol/LoadedImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace platform {
namespace images {
namespace {

constexpr UINT32 kImageSignature = SIGNATURE_32('i', 'm', 'a', 'g');
constexpr uint16_t kSubsystemApplication = 10;

struct ImageRecord {
  UINT32 Signature = kImageSignature;
  EFI_HANDLE Handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Info = nullptr;      // pool
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr; // pool copy of the whole path, or null
  EFI_HII_PACKAGE_LIST_HEADER *PackageList = nullptr;
  ImageFile File;
  bool Started = false;
  bool Running = false;
  bool Untrusted = false; // refused by security: it may be unloaded, never started
  // The copy SetImageLoadOptions made; load options a loader put in the protocol are its own.
  VOID *OwnedLoadOptions = nullptr;
  // Where Exit returns to while the image runs, and what it brings.
  std::jmp_buf *ExitJump = nullptr;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
};

struct State {
  Platform *P = nullptr;
  EFI_HANDLE PlatformHandle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL PlatformInfo{};
  std::map<EFI_HANDLE, std::unique_ptr<ImageRecord>> Images;
  std::vector<ImageRecord *> Running; // innermost last
  std::vector<std::string> Refused;   // images security refuses (ConfigureImageSecurity)
};

State &S() {
  static State *Instance = new State;
  return *Instance;
}

EFI_BOOT_SERVICES &BS() {
  return S().P->BootServices;
}

ImageRecord *Lookup(EFI_HANDLE Handle) {
  auto It = S().Images.find(Handle);
  if (It == S().Images.end() || !IsHandle(Handle) || It->second->Signature != kImageSignature) {
    return nullptr;
  }
  return It->second.get();
}

// A pool copy of a whole device path, or null for a null or malformed one.
EFI_DEVICE_PATH_PROTOCOL *CopyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Size = Path == nullptr ? 0 : handles::DevicePathTotalSize(Path);
  VOID *Copy = nullptr;
  if (Size == 0 || EFI_ERROR(BS().AllocatePool(EfiBootServicesData, Size, &Copy))) {
    return nullptr;
  }
  std::memcpy(Copy, Path, Size);
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

void FreePool(VOID *Buffer) {
  if (Buffer != nullptr) {
    BS().FreePool(Buffer);
  }
}

// Pages for a PE image, of the code type its subsystem calls for, below 4 GiB.
PagePlacement ImagePages() {
  PagePlacement Placement;
  Placement.Allocate = [](uint64_t Size, uint16_t Subsystem) -> uint8_t * {
    EFI_MEMORY_TYPE Code = EfiBootServicesCode;
    EFI_MEMORY_TYPE Data = EfiBootServicesData;
    MemoryTypesOfSubsystem(Subsystem, Code, Data);
    EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFFull;
    if (EFI_ERROR(AllocatePages(AllocateMaxAddress, Code, EFI_SIZE_TO_PAGES(Size), &Address))) {
      return nullptr;
    }
    return reinterpret_cast<uint8_t *>(Address);
  };
  Placement.Free = [](uint8_t *Base, uint64_t Size) {
    FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Base), EFI_SIZE_TO_PAGES(Size));
  };
  return Placement;
}

// Takes an image out of the database: whatever it still has open is closed, the protocols the
// platform put on its handle go, and its memory is released.
void Forget(ImageRecord *R) {
  EFI_HANDLE Handle = R->Handle;
  if (Handle != nullptr) {
    CloseProtocolsOpenedBy(Handle);
    BS().UninstallProtocolInterface(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, R->Info);
    BS().UninstallProtocolInterface(Handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID,
                                    R->DevicePath);
    if (R->PackageList != nullptr) {
      BS().UninstallProtocolInterface(Handle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, R->PackageList);
    }
  }
  ForgetImageRange(R->File.Base);
  UnloadImageFile(R->File);
  FreePool(R->Info->FilePath);
  FreePool(R->OwnedLoadOptions);
  FreePool(R->Info);
  FreePool(R->DevicePath);
  R->Signature = 0;
  // Last: the record may live in the map.
  S().Images.erase(Handle);
}

// Calls Visit(Type, SubType, Node, Length) for each node of Path that lies whole inside it.
template <typename Visitor> void ForEachNode(const EFI_DEVICE_PATH_PROTOCOL *Path, Visitor Visit) {
  size_t Total = Path == nullptr ? 0 : handles::DevicePathTotalSize(Path);
  const auto *At = reinterpret_cast<const UINT8 *>(Path);
  for (size_t Offset = 0; Offset + 4 <= Total;) {
    const UINT8 *Node = At + Offset;
    size_t Length = size_t(Node[2]) | size_t(Node[3]) << 8;
    if (Length < 4 || Offset + Length > Total) {
      break;
    }
    Visit(Node[0], Node[1], Node, Length);
    Offset += Length;
  }
}

// The name a fault report gives an image: the last component of the last file path node of its
// path, or "image" when it has none.
std::string ImageName(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::string Name = "image";
  ForEachNode(Path, [&](UINT8 Type, UINT8 SubType, const UINT8 *Node, size_t Length) {
    if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_FILEPATH_DP && Length > 4) {
      std::u16string Text((Length - 4) / 2, u'\0');
      std::memcpy(Text.data(), Node + 4, Text.size() * 2);
      Text = Text.substr(0, Text.find(u'\0'));
      Text = Text.substr(Text.find_last_of(u'\\') + 1);
      if (!Text.empty()) {
        Name = Utf8FromUcs2(Text.c_str());
      }
    }
  });
  return Name;
}

// The package list in an image's resource, when it is whole.
EFI_HII_PACKAGE_LIST_HEADER *PackageListOf(const ImageFile &File) {
  if (File.HiiPackageList == nullptr ||
      File.HiiPackageListSize < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return nullptr;
  }
  EFI_HII_PACKAGE_LIST_HEADER Header;
  std::memcpy(&Header, File.HiiPackageList, sizeof Header);
  if (Header.PackageLength < sizeof Header || Header.PackageLength > File.HiiPackageListSize) {
    return nullptr;
  }
  return reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(
      const_cast<uint8_t *>(File.HiiPackageList));
}

// Lower-case ASCII, for names compared the way FAT compares them.
std::string Folded(std::string Text) {
  for (char &C : Text) {
    C = C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C;
  }
  return Text;
}

// True when security refuses the image at Path: its file name (the last part of its last file
// path node) or the GUID of a firmware-file node is one of the refused names.
bool RefusedBySecurity(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (S().Refused.empty()) {
    return false;
  }
  std::vector<std::string> Names = {Folded(ImageName(Path))};
  ForEachNode(Path, [&](UINT8 Type, UINT8 SubType, const UINT8 *Node, size_t Length) {
    if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_PIWG_FW_FILE_DP && Length >= 20) {
      EFI_GUID Guid;
      std::memcpy(&Guid, Node + 4, sizeof Guid);
      char Text[37];
      std::snprintf(Text, sizeof Text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                    Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2],
                    Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
      Names.push_back(Text);
    }
  });
  for (const std::string &Refused : S().Refused) {
    for (const std::string &Name : Names) {
      if (Folded(Refused) == Name) {
        return true;
      }
    }
  }
  return false;
}

EFI_STATUS Load(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                EFI_HANDLE *ImageHandle, std::string &Error) {
  VOID *ParentInfo = nullptr;
  if (ImageHandle == nullptr ||
      EFI_ERROR(
          BS().HandleProtocol(ParentImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &ParentInfo))) {
    Error = "no image handle or no parent image";
    return EFI_INVALID_PARAMETER;
  }
  if (SourceBuffer == nullptr && DevicePath == nullptr) {
    Error = "neither a buffer nor a device path";
    return EFI_NOT_FOUND;
  }
  if (DevicePath != nullptr && handles::DevicePathTotalSize(DevicePath) == 0) {
    Error = "malformed device path";
    return EFI_INVALID_PARAMETER;
  }

  std::vector<uint8_t> Bytes;
  EFI_HANDLE Device = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *FilePath = DevicePath;
  if (SourceBuffer != nullptr) {
    Bytes.assign(static_cast<const uint8_t *>(SourceBuffer),
                 static_cast<const uint8_t *>(SourceBuffer) + SourceSize);
    if (DevicePath != nullptr) {
      FindImageDevice(DevicePath, Device, FilePath);
    }
  } else {
    EFI_STATUS Status = ReadFileByDevicePath(BootPolicy, DevicePath, Bytes, Device, FilePath);
    if (EFI_ERROR(Status)) {
      Error = "no file at the device path";
      return Status;
    }
  }

  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  EFI_MEMORY_TYPE CodeType = EfiLoaderCode;
  EFI_MEMORY_TYPE DataType = EfiLoaderData;
  if (PeImageKind(Bytes, Machine, Subsystem) &&
      (Machine != 0x8664 || !MemoryTypesOfSubsystem(Subsystem, CodeType, DataType))) {
    Error = "not an x64 UEFI image (machine or subsystem)";
    return EFI_UNSUPPORTED;
  }
  auto Record = std::make_unique<ImageRecord>();
  ImageRecord *R = Record.get();
  PagePlacement Placement = ImagePages();
  if (!LoadImageFromBuffer(Bytes, R->File, Error, &Placement)) {
    return EFI_LOAD_ERROR;
  }
  if (!MemoryTypesOfSubsystem(R->File.Subsystem, CodeType, DataType)) {
    UnloadImageFile(R->File);
    Error = "not a UEFI image subsystem";
    return EFI_UNSUPPORTED;
  }

  VOID *Info = nullptr;
  if (EFI_ERROR(BS().AllocatePool(EfiBootServicesData, sizeof(EFI_LOADED_IMAGE_PROTOCOL), &Info))) {
    UnloadImageFile(R->File);
    return EFI_OUT_OF_RESOURCES;
  }
  R->Info = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Info);
  *R->Info = EFI_LOADED_IMAGE_PROTOCOL{};
  R->Info->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  R->Info->ParentHandle = ParentImageHandle;
  R->Info->SystemTable = &S().P->SystemTable;
  R->Info->DeviceHandle = Device;
  R->Info->FilePath = CopyPath(FilePath);
  R->Info->ImageBase = R->File.Base;
  R->Info->ImageSize = R->File.Size;
  R->Info->ImageCodeType = CodeType;
  R->Info->ImageDataType = DataType;
  R->DevicePath = CopyPath(DevicePath);
  R->PackageList = PackageListOf(R->File);

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BS().InstallMultipleProtocolInterfaces(
      &Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, R->Info,
      &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, R->DevicePath, nullptr);
  if (!EFI_ERROR(Status) && R->PackageList != nullptr) {
    Status = BS().InstallProtocolInterface(&Handle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID,
                                           EFI_NATIVE_INTERFACE, R->PackageList);
  }
  R->Handle = Handle;
  if (EFI_ERROR(Status)) {
    Error = "cannot install the image's protocols";
    Forget(R);
    return Status;
  }
  RegisterImageRange(R->File.Base, R->File.Size, ImageName(R->Info->FilePath).c_str());
  S().Images[Handle] = std::move(Record);
  *ImageHandle = Handle;
  // A refused image is loaded, so that its caller can look at it and unload it, but never runs.
  if (RefusedBySecurity(R->DevicePath != nullptr ? R->DevicePath : R->Info->FilePath)) {
    R->Untrusted = true;
    Error = "refused by security";
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                            EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                            UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  std::string Error;
  return Load(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize, ImageHandle,
              Error);
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  ImageRecord *const R = Lookup(ImageHandle);
  if (R == nullptr || R->Started) {
    return EFI_INVALID_PARAMETER;
  }
  if (R->Untrusted) {
    return EFI_SECURITY_VIOLATION;
  }
  R->Started = true;
  R->Running = true;
  const EFI_TPL Tpl = CurrentTpl();
  std::jmp_buf Jump;
  R->ExitJump = &Jump;
  S().Running.push_back(R);
  if (setjmp(Jump) == 0) {
    EFI_STATUS Status = R->File.Entry(ImageHandle, &S().P->SystemTable);
    R->ExitStatus = Status;
    R->ExitDataSize = 0;
    R->ExitData = nullptr;
  } else if (CurrentTpl() > Tpl) {
    // Exit may come from a raised level; the caller continues at its own.
    BS().RestoreTPL(Tpl);
  }
  S().Running.pop_back();
  R->Running = false;
  R->ExitJump = nullptr;

  EFI_STATUS Status = R->ExitStatus;
  if (ExitData != nullptr && ExitDataSize != nullptr) {
    *ExitDataSize = R->ExitDataSize;
    *ExitData = R->ExitData;
  } else {
    FreePool(R->ExitData);
  }
  R->ExitData = nullptr;
  // Applications end when they return; so does a driver that failed to start.
  if (R->File.Subsystem == kSubsystemApplication || EFI_ERROR(Status)) {
    Forget(R);
  }
  return Status;
}

EFI_STATUS EFIAPI Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                       CHAR16 *ExitData) {
  ImageRecord *R = Lookup(ImageHandle);
  if (R == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!R->Started) {
    Forget(R);
    return EFI_SUCCESS;
  }
  // Only the image that runs now may leave, and only through its own StartImage.
  if (S().Running.empty() || S().Running.back() != R) {
    return EFI_INVALID_PARAMETER;
  }
  R->ExitStatus = ExitStatus;
  R->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  R->ExitData = ExitData;
  std::longjmp(*R->ExitJump, 1);
}

EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) {
  ImageRecord *R = Lookup(ImageHandle);
  if (R == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!R->Started) {
    Forget(R);
    return EFI_SUCCESS;
  }
  // A running image cannot be taken away under its own feet.
  if (R->Running || R->Info->Unload == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = R->Info->Unload(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Lookup(ImageHandle) == R) {
    Forget(R);
  }
  return EFI_SUCCESS;
}

} // namespace
} // namespace images

bool MemoryTypesOfSubsystem(uint16_t Subsystem, EFI_MEMORY_TYPE &Code, EFI_MEMORY_TYPE &Data) {
  switch (Subsystem) {
  case 10:
    Code = EfiLoaderCode;
    Data = EfiLoaderData;
    return true;
  case 11:
    Code = EfiBootServicesCode;
    Data = EfiBootServicesData;
    return true;
  case 12:
    Code = EfiRuntimeServicesCode;
    Data = EfiRuntimeServicesData;
    return true;
  default:
    return false;
  }
}

void ConfigureImageSecurity(std::vector<std::string> Refused) {
  images::S().Refused = std::move(Refused);
}

void InstallImageServices(Platform &P) {
  images::State &St = images::S();
  St.Images.clear();
  St.Running.clear();
  St.P = &P;
  P.BootServices.LoadImage = images::LoadImage;
  P.BootServices.StartImage = images::StartImage;
  P.BootServices.Exit = images::Exit;
  P.BootServices.UnloadImage = images::UnloadImage;

  St.PlatformInfo = EFI_LOADED_IMAGE_PROTOCOL{};
  St.PlatformInfo.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  St.PlatformInfo.SystemTable = &P.SystemTable;
  St.PlatformInfo.ImageCodeType = EfiBootServicesCode;
  St.PlatformInfo.ImageDataType = EfiBootServicesData;
  St.PlatformHandle = nullptr;
  P.BootServices.InstallProtocolInterface(&St.PlatformHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                          EFI_NATIVE_INTERFACE, &St.PlatformInfo);
  SetFirmwareImageHandle(St.PlatformHandle);
}

EFI_HANDLE PlatformImageHandle() {
  return images::S().PlatformHandle;
}

EFI_STATUS LoadImageFromHostFile(const std::string &Path, EFI_HANDLE *ImageHandle,
                                 std::string &Error, EFI_HANDLE Volume,
                                 const std::u16string &VolumePath) {
  std::vector<uint8_t> Data;
  if (!ReadWholeFile(Path, Data, Error)) {
    return EFI_NOT_FOUND;
  }
  // The image's path: the volume's device path, when it lies on one, then one file path node
  // with its path on the volume, or else with the host file's name.
  std::vector<UINT8> Node;
  VOID *VolumeDevicePath = nullptr;
  if (Volume != nullptr && !EFI_ERROR(images::BS().HandleProtocol(
                               Volume, &EFI_DEVICE_PATH_PROTOCOL_GUID, &VolumeDevicePath))) {
    size_t Prefix = 0;
    if (handles::DevicePathPrefixSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(VolumeDevicePath),
                                      Prefix)) {
      const auto *Bytes = static_cast<const UINT8 *>(VolumeDevicePath);
      Node.assign(Bytes, Bytes + Prefix);
    }
  }
  std::u16string Name =
      Volume != nullptr ? VolumePath : Ucs2FromUtf8(Path.substr(Path.find_last_of('/') + 1));
  UINT16 Length = UINT16(4 + (Name.size() + 1) * 2);
  Node.insert(Node.end(),
              {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT8(Length), UINT8(Length >> 8)});
  for (char16_t C : Name) {
    Node.insert(Node.end(), {UINT8(C), UINT8(C >> 8)});
  }
  Node.insert(Node.end(), {0, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  EFI_STATUS Status = images::Load(FALSE, PlatformImageHandle(),
                                   reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node.data()),
                                   Data.data(), Data.size(), ImageHandle, Error);
  if (Status == EFI_SECURITY_VIOLATION) {
    images::UnloadImage(*ImageHandle);
    *ImageHandle = nullptr;
  }
  if (EFI_ERROR(Status)) {
    Error = Path + ": " + Error;
  }
  return Status;
}

EFI_STATUS SetImageLoadOptions(EFI_HANDLE ImageHandle, const void *Options, uint32_t Size) {
  images::ImageRecord *R = images::Lookup(ImageHandle);
  if (R == nullptr || (Options == nullptr && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Copy = nullptr;
  if (Size != 0) {
    if (EFI_ERROR(images::BS().AllocatePool(R->Info->ImageDataType, Size, &Copy))) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Copy, Options, Size);
  }
  images::FreePool(R->OwnedLoadOptions);
  R->OwnedLoadOptions = Copy;
  R->Info->LoadOptions = Copy;
  R->Info->LoadOptionsSize = Size;
  return EFI_SUCCESS;
}

} // namespace platform
