// Reading an image through the protocols its device path leads to.
#include "platform/images/ReadImageFile.h"

#include "pi/FirmwareVolume2.h"
#include "platform/core/Platform.h"
#include "uefi/protocol/LoadFile.h"
#include "uefi/protocol/SimpleFileSystem.h"

#include <cstring>
#include <string>

namespace platform::images {
namespace {

EFI_BOOT_SERVICES &BS() {
  return Current().BootServices;
}

// Steps by the length stored in the node itself, so a caller must have checked that it is at least
// 4; a zero length would return the same node for ever.
const EFI_DEVICE_PATH_PROTOCOL *Next(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            DevicePathNodeLength(Node));
}

// The file names of the file path nodes up to the end of the path; false when another node
// comes first. Copied out, since nodes need not be aligned for CHAR16.
bool FileNames(const EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<std::u16string> &Names) {
  // The step to the next node runs after the body, so the length check below also guards Next.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node->Type != END_DEVICE_PATH_TYPE;
       Node = Next(Node)) {
    UINT16 Length = DevicePathNodeLength(Node);
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP || Length < 4) {
      return false;
    }
    // A 16-byte node holding "a.efi" and its terminator gives 6 units, cut to 5 characters at the
    // first null. A name without a terminator is kept whole, and an odd last byte is dropped.
    std::u16string Name((Length - 4) / 2, u'\0');
    std::memcpy(Name.data(), reinterpret_cast<const UINT8 *>(Node) + 4, Name.size() * 2);
    Name.resize(std::char_traits<char16_t>::length(Name.c_str()));
    Names.push_back(Name);
  }
  return true;
}

// Asks for the file information twice, first for its size and then for its contents, and takes the
// number of bytes to read from it. File stays open on every return; closing it is the caller's
// part.
EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *File, std::vector<uint8_t> &Data) {
  UINTN InfoSize = 0;
  EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &InfoSize, nullptr);
  // With no buffer given, "too small" is the one useful answer. A plain success would leave no
  // size to work with, so it becomes a device error.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  // 64-bit elements align the buffer for EFI_FILE_INFO; the count rounds up, so 90 bytes take 12
  // elements.
  std::vector<uint64_t> Info((InfoSize + 7) / 8);
  Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &InfoSize, Info.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *FileInfo = reinterpret_cast<const EFI_FILE_INFO *>(Info.data());
  if ((FileInfo->Attribute & EFI_FILE_DIRECTORY) != 0) {
    return EFI_NOT_FOUND;
  }
  Data.resize(FileInfo->FileSize);
  UINTN Size = Data.size();
  Status = File->Read(File, &Size, Data.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Read sets Size to what it delivered, so a short read leaves no zero bytes at the end.
  Data.resize(Size);
  return EFI_SUCCESS;
}

// LocateDevicePath moves Rest past the part of the path that belongs to the device found, which
// leaves the file path nodes for FileNames.
EFI_STATUS ReadThroughFileSystem(EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<uint8_t> &Data,
                                 EFI_HANDLE &Device, EFI_DEVICE_PATH_PROTOCOL *&FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BS().LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Rest, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::vector<std::u16string> Names;
  // An empty list means that the path ends at the volume and names no file.
  if (!FileNames(Rest, Names) || Names.empty()) {
    return EFI_UNSUPPORTED;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  Status = BS().HandleProtocol(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                               reinterpret_cast<VOID **>(&Fs));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Fs->OpenVolume(Fs, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Each name is opened relative to the one before, starting at the volume's root. The parent is
  // closed whether or not Open succeeded, so just one file is open at any time and an early return
  // leaks none.
  for (const std::u16string &Name : Names) {
    EFI_FILE_PROTOCOL *Opened = nullptr;
    Status = File->Open(File, &Opened, Name.c_str(), EFI_FILE_MODE_READ, 0);
    File->Close(File);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    File = Opened;
  }
  Status = ReadWholeFile(File, Data);
  File->Close(File);
  // Device and FilePath change only on success, so a failed attempt leaves them alone for the next
  // one. FilePath points into the caller's DevicePath and is valid only as long as that is.
  if (!EFI_ERROR(Status)) {
    Device = Handle;
    FilePath = Rest;
  }
  return Status;
}

// The PE32 section of the firmware file that the path's first node after a firmware volume
// names.
EFI_STATUS ReadThroughFirmwareVolume(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                     std::vector<uint8_t> &Data, EFI_HANDLE &Device,
                                     EFI_DEVICE_PATH_PROTOCOL *&FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BS().LocateDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Rest, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The node must hold its 4-byte header and the 16-byte GUID, 20 bytes in all, before the GUID is
  // copied out.
  if (Rest->Type != MEDIA_DEVICE_PATH || Rest->SubType != MEDIA_PIWG_FW_FILE_DP ||
      DevicePathNodeLength(Rest) < 4 + sizeof(EFI_GUID)) {
    return EFI_NOT_FOUND;
  }
  EFI_GUID Name;
  std::memcpy(&Name, reinterpret_cast<const UINT8 *>(Rest) + 4, sizeof Name);
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  Status = BS().HandleProtocol(Handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                               reinterpret_cast<VOID **>(&Volume));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // A null Buffer makes ReadSection allocate one from pool, which is freed here once its bytes are
  // copied.
  Status = Volume->ReadSection(Volume, &Name, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Data.assign(static_cast<const uint8_t *>(Buffer), static_cast<const uint8_t *>(Buffer) + Size);
  BS().FreePool(Buffer);
  Device = Handle;
  FilePath = Rest;
  return EFI_SUCCESS;
}

// Serves both load file protocols, which share one interface layout; Protocol chooses which is
// looked up. The first call, without a buffer, gets the size and the second the bytes.
EFI_STATUS ReadThroughLoadFile(const EFI_GUID &Protocol, BOOLEAN BootPolicy,
                               EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<uint8_t> &Data,
                               EFI_HANDLE &Device, EFI_DEVICE_PATH_PROTOCOL *&FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BS().LocateDevicePath(&Protocol, &Rest, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  Status = BS().HandleProtocol(Handle, &Protocol, reinterpret_cast<VOID **>(&LoadFile));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = 0;
  Status = LoadFile->LoadFile(LoadFile, Rest, BootPolicy, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Data.resize(Size);
  Status = LoadFile->LoadFile(LoadFile, Rest, BootPolicy, &Size, Data.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Data.resize(Size);
  Device = Handle;
  FilePath = Rest;
  return EFI_SUCCESS;
}

} // namespace

// Tries the routes in a fixed order and takes the first that succeeds. The status of a failed
// route is dropped, so a directory or a read error also ends as EFI_NOT_FOUND unless a later route
// delivers the file.
EFI_STATUS ReadFileByDevicePath(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                std::vector<uint8_t> &Data, EFI_HANDLE &Device,
                                EFI_DEVICE_PATH_PROTOCOL *&FilePath) {
  if (!EFI_ERROR(ReadThroughFirmwareVolume(DevicePath, Data, Device, FilePath))) {
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(ReadThroughFileSystem(DevicePath, Data, Device, FilePath))) {
    return EFI_SUCCESS;
  }
  // LoadFile2 is for loads that are not a boot selection, so a boot policy request goes straight
  // to LoadFile.
  if (!BootPolicy && !EFI_ERROR(ReadThroughLoadFile(EFI_LOAD_FILE2_PROTOCOL_GUID, FALSE, DevicePath,
                                                    Data, Device, FilePath))) {
    return EFI_SUCCESS;
  }
  if (!EFI_ERROR(ReadThroughLoadFile(EFI_LOAD_FILE_PROTOCOL_GUID, BootPolicy, DevicePath, Data,
                                     Device, FilePath))) {
    return EFI_SUCCESS;
  }
  // A failed route may have sized or partly filled Data already.
  Data.clear();
  return EFI_NOT_FOUND;
}

// For an image whose bytes the caller already has: finds only the device and the rest of the path,
// and reads nothing. The order of the protocols decides, not the length of the match; any handle
// with a device path is the last resort.
void FindImageDevice(EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE &Device,
                     EFI_DEVICE_PATH_PROTOCOL *&FilePath) {
  for (const EFI_GUID *Protocol :
       {&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
        &EFI_LOAD_FILE2_PROTOCOL_GUID, &EFI_LOAD_FILE_PROTOCOL_GUID,
        &EFI_DEVICE_PATH_PROTOCOL_GUID}) {
    // Starts again from the whole path for each protocol, since LocateDevicePath may move Rest.
    EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
    EFI_HANDLE Handle = nullptr;
    if (!EFI_ERROR(BS().LocateDevicePath(Protocol, &Rest, &Handle))) {
      Device = Handle;
      FilePath = Rest;
      return;
    }
  }
  // Without a match the image still loads, with no device and the whole path as its file path.
  Device = nullptr;
  FilePath = DevicePath;
}

} // namespace platform::images
