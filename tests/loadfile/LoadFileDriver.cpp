// Load-file test driver, as a network boot driver behaves: one child with a network interface's
// path VenHw(kLoadFileVendor)/MAC(525400123456,0x1)/IPv4(192.0.2.10)/Uri() and a load-file
// protocol that serves the files of the folder "\served" on the volume the driver was loaded
// from. The last segment of the URI in the path it is asked for names the file (the last one
// asked for when the path has none, as a boot driver keeps its boot file): a ".iso" or ".img"
// file is a disk image, answered with EFI_WARN_FILE_SYSTEM and registered as a RAM disk under
// the child once the caller's buffer holds it; anything else is an image, answered with
// EFI_BUFFER_TOO_SMALL and then copied.
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/LoadFile.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/RamDisk.h"
#include "uefi/protocol/SimpleFileSystem.h"

namespace {

constexpr EFI_GUID kLoadFileVendor = {
    0x4a7e2b19, 0x6d3c, 0x4f81, {0x9b, 0x52, 0x0e, 0x8d, 0x71, 0xa6, 0x3c, 0x24}};

#pragma pack(push, 1)
struct ChildPath {
  VENDOR_DEVICE_PATH Vendor;
  MAC_ADDR_DEVICE_PATH Mac;
  IPv4_DEVICE_PATH Ip;
  URI_DEVICE_PATH Uri;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

ChildPath gPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kLoadFileVendor},
    {{MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof(MAC_ADDR_DEVICE_PATH), 0}},
     {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}},
     0x01},
    {{MESSAGING_DEVICE_PATH, MSG_IPv4_DP, {sizeof(IPv4_DEVICE_PATH), 0}},
     {{192, 0, 2, 10}},
     {{192, 0, 2, 1}},
     0,
     80,
     6,
     FALSE,
     {{0, 0, 0, 0}},
     {{255, 255, 255, 0}}},
    {{MESSAGING_DEVICE_PATH, MSG_URI_DP, {sizeof(URI_DEVICE_PATH), 0}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

EFI_HANDLE gChild = nullptr;
EFI_HANDLE gVolume = nullptr;
CHAR16 gName[64] = {}; // the file last asked for

// The name after the last '/' of the path's last URI node; FALSE when it has none.
BOOLEAN NameFromPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Uri = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Path != nullptr && !IsEndTypeNode(Node);
       Node = StepToNextNode(Node)) {
    if (GetNodeType(Node) == MESSAGING_DEVICE_PATH && GetNodeSubType(Node) == MSG_URI_DP &&
        GetNodeLength(Node) > sizeof(URI_DEVICE_PATH)) {
      Uri = Node;
    }
  }
  if (Uri == nullptr) {
    return FALSE;
  }
  const auto *Text = reinterpret_cast<const CHAR8 *>(Uri) + sizeof(URI_DEVICE_PATH);
  UINTN Length = GetNodeLength(Uri) - sizeof(URI_DEVICE_PATH);
  UINTN Start = 0;
  for (UINTN I = 0; I < Length; ++I) {
    if (Text[I] == '/') {
      Start = I + 1;
    }
  }
  UINTN Count = Length - Start < 63 ? Length - Start : 63;
  for (UINTN I = 0; I < Count; ++I) {
    gName[I] = CHAR16(static_cast<UINT8>(Text[Start + I]));
  }
  gName[Count] = 0;
  return Count != 0;
}

BOOLEAN IsDiskImage() {
  UINTN Length = 0;
  while (gName[Length] != 0) {
    ++Length;
  }
  if (Length < 4) {
    return FALSE;
  }
  const CHAR16 *Suffix = &gName[Length - 4];
  return CompareBytes(Suffix, u".iso", 8) == 0 || CompareBytes(Suffix, u".img", 8) == 0;
}

// The served file gName, read whole into pool; NULL when it cannot be read.
UINT8 *ReadServed(UINTN *Size) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(gVolume, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Fs))) ||
      EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
    return nullptr;
  }
  CHAR16 Path[80] = u"\\served\\";
  UINTN At = 8;
  for (UINTN I = 0; gName[I] != 0 && At < 79; ++I) {
    Path[At++] = gName[I];
  }
  Path[At] = 0;
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  UINT8 InfoBuffer[512];
  UINTN InfoSize = sizeof InfoBuffer;
  UINT8 *Data = nullptr;
  if (!EFI_ERROR(
          File->GetInfo(File, const_cast<EFI_GUID *>(&EFI_FILE_INFO_ID), &InfoSize, InfoBuffer))) {
    *Size = UINTN(reinterpret_cast<EFI_FILE_INFO *>(InfoBuffer)->FileSize);
    Data = static_cast<UINT8 *>(ObtainPool(*Size == 0 ? 1 : *Size));
    UINTN Read = *Size;
    if (Data != nullptr && (EFI_ERROR(File->Read(File, &Read, Data)) || Read != *Size)) {
      ReleasePool(Data);
      Data = nullptr;
    }
  }
  File->Close(File);
  return Data;
}

EFI_STATUS EFIAPI ServeFile(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                            BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr || !BootPolicy) {
    return BufferSize == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  if (!NameFromPath(FilePath) && gName[0] == 0) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = 0;
  PoolPointer<UINT8> Data(ReadServed(&Size));
  if (!Data) {
    return EFI_NOT_FOUND;
  }
  const BOOLEAN Disk = IsDiskImage();
  if (Buffer == nullptr || *BufferSize < Size) {
    *BufferSize = Size;
    return Disk ? EFI_WARN_FILE_SYSTEM : EFI_BUFFER_TOO_SMALL;
  }
  MoveBytes(Buffer, Data.Get(), Size);
  *BufferSize = Size;
  if (!Disk) {
    return EFI_SUCCESS;
  }
  EFI_RAM_DISK_PROTOCOL *RamDisk = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *RamDiskPath = nullptr;
  EFI_GUID Type = EFI_VIRTUAL_CD_GUID;
  if (EFI_ERROR(
          ModuleBootServices->LocateProtocol(const_cast<EFI_GUID *>(&EFI_RAM_DISK_PROTOCOL_GUID),
                                             nullptr, reinterpret_cast<VOID **>(&RamDisk))) ||
      EFI_ERROR(RamDisk->Register(reinterpret_cast<UINT64>(Buffer), Size, &Type,
                                  reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&gPath),
                                  &RamDiskPath))) {
    return EFI_DEVICE_ERROR;
  }
  ReleasePool(RamDiskPath);
  return EFI_WARN_FILE_SYSTEM;
}

EFI_LOAD_FILE_PROTOCOL gLoadFile = {.LoadFile = ServeFile};

} // namespace

const ImageLibrary gImageLibraries[] = {{CaptureServiceTables, nullptr}};
const UINTN gImageLibraryCount = 1;

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status = ModuleBootServices->HandleProtocol(
      ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gVolume = Image->DeviceHandle;
  return ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gChild, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gPath, &EFI_LOAD_FILE_PROTOCOL_GUID, &gLoadFile,
      nullptr);
}
