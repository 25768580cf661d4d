// Opening a file along a device path: the file system on its device part, then one file-path
// node after the other.
#include "commonlib/filehandle/FileHandle.h"

#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"

namespace {

// The smallest file-path node: the header and an empty name's NUL.
constexpr UINT16 kMinimumFileNodeLength = 4 + sizeof(CHAR16);

// Opens Name (Bytes long, NUL included) relative to Directory. A name at an odd address is
// first copied to an aligned, NUL-terminated pool buffer.
EFI_STATUS OpenNodeName(EFI_FILE_PROTOCOL *Directory, const UINT8 *Name, UINTN Bytes,
                        EFI_FILE_PROTOCOL **Next, UINT64 OpenMode, UINT64 Attributes) {
  if ((reinterpret_cast<UINTN>(Name) & 1) == 0) {
    return Directory->Open(Directory, Next, reinterpret_cast<const CHAR16 *>(Name), OpenMode,
                           Attributes);
  }
  PoolPointer<CHAR16> Copy(ObtainZeroedPool(Bytes + sizeof(CHAR16)));
  if (!Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(Copy.Get(), Name, Bytes);
  return Directory->Open(Directory, Next, Copy.Get(), OpenMode, Attributes);
}

} // namespace

EFI_STATUS OpenFileAlongDevicePath(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_PROTOCOL **File,
                                   UINT64 OpenMode, UINT64 Attributes) {
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *File = nullptr;
  if (FilePath == nullptr || *FilePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Device = nullptr;
  EFI_STATUS Status = ModuleBootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                           FilePath, &Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Interface = nullptr;
  Status =
      ModuleBootServices->OpenProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface,
                                       ModuleImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Volume = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileProtocolGuard Current(Volume);
  while (!IsEndOfPath(*FilePath)) {
    EFI_DEVICE_PATH_PROTOCOL *Node = *FilePath;
    UINT16 Length = GetNodeLength(Node);
    if (GetNodeType(Node) != MEDIA_DEVICE_PATH || GetNodeSubType(Node) != MEDIA_FILEPATH_DP ||
        Length < kMinimumFileNodeLength) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status = OpenNodeName(Current.Get(), reinterpret_cast<const UINT8 *>(Node) + 4, Length - 4U,
                          &Next, OpenMode, Attributes);
    Current.Reset();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current.Reset(Next);
    *FilePath = StepToNextNode(Node);
  }
  *File = Current.Release();
  return EFI_SUCCESS;
}
