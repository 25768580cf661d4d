// Reading a whole file named by a device path: from a firmware volume, a simple file system, a
// load-file-2 producer (not for a boot) or a load-file producer, in that order.
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "pi/FirmwareVolume2.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/LoadFile.h"
#include "uefi/protocol/SimpleFileSystem.h"

namespace {

// The handle of Protocol nearest the start of Path and its interface; Remaining is set past it.
VOID *LocateAlongPath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL *Path,
                      EFI_DEVICE_PATH_PROTOCOL **Remaining) {
  *Remaining = Path;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateDevicePath(Protocol, Remaining, &Handle))) {
    return nullptr;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(Handle, Protocol, &Interface))) {
    return nullptr;
  }
  return Interface;
}

VOID *ReadFromVolume(EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size, UINT32 *Auth) {
  EFI_DEVICE_PATH_PROTOCOL *Rest;
  auto *Fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(
      LocateAlongPath(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, Path, &Rest));
  const EFI_GUID *Name = Fv != nullptr ? GetFirmwareFileNameOfNode(Rest) : nullptr;
  if (Name == nullptr) {
    return nullptr;
  }
  VOID *Buffer = nullptr;
  if (!EFI_ERROR(Fv->ReadSection(Fv, Name, EFI_SECTION_PE32, 0, &Buffer, Size, Auth))) {
    return Buffer;
  }
  if (Buffer != nullptr) {
    ReleasePool(Buffer);
    Buffer = nullptr;
  }
  *Auth = 0;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  if (!EFI_ERROR(Fv->ReadFile(Fv, Name, &Buffer, Size, &Type, &Attributes, Auth))) {
    return Buffer;
  }
  if (Buffer != nullptr) {
    ReleasePool(Buffer);
  }
  return nullptr;
}

// Opens the file path nodes one after the other; NULL when a node is not a file path node or an
// Open fails. Every handle but the last is closed.
EFI_FILE_PROTOCOL *OpenNodes(EFI_FILE_PROTOCOL *Root, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_FILE_PROTOCOL *Current = Root;
  for (; !IsEndOfPath(Node); Node = StepToNextNode(Node)) {
    if (GetNodeType(Node) != MEDIA_DEVICE_PATH || GetNodeSubType(Node) != MEDIA_FILEPATH_DP ||
        GetNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(CHAR16)) {
      Current->Close(Current);
      return nullptr;
    }
    const auto *Name = reinterpret_cast<const CHAR16 *>(reinterpret_cast<const UINT8 *>(Node) +
                                                        sizeof(EFI_DEVICE_PATH_PROTOCOL));
    EFI_FILE_PROTOCOL *Next = nullptr;
    EFI_STATUS Status = Current->Open(Current, &Next, Name, EFI_FILE_MODE_READ, 0);
    Current->Close(Current);
    if (EFI_ERROR(Status)) {
      return nullptr;
    }
    Current = Next;
  }
  return Current;
}

// TRUE when the search is over: the file was read (Buffer set) or it names a directory.
BOOLEAN ReadFromFileSystem(EFI_DEVICE_PATH_PROTOCOL *Path, VOID **Buffer, UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Rest;
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(
      LocateAlongPath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Path, &Rest));
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (Fs == nullptr || EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
    return FALSE;
  }
  // The nodes are read in place below, so they must be aligned.
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Aligned(CloneDevicePath(Rest));
  if (!Aligned) {
    Root->Close(Root);
    return FALSE;
  }
  EFI_FILE_PROTOCOL *File = OpenNodes(Root, Aligned.Get());
  if (File == nullptr) {
    return FALSE;
  }
  BOOLEAN Done = FALSE;
  UINTN InfoSize = 0;
  EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &InfoSize, nullptr);
  PoolPointer<EFI_FILE_INFO> Info(Status == EFI_BUFFER_TOO_SMALL ? ObtainPool(InfoSize) : nullptr);
  if (Info && !EFI_ERROR(File->GetInfo(File, &EFI_FILE_INFO_ID, &InfoSize, Info.Get()))) {
    if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
      Done = TRUE;
    } else {
      UINTN Length = static_cast<UINTN>(Info.Get()->FileSize);
      // A zero-byte file still gets a buffer, so success is not mistaken for failure.
      PoolPointer<UINT8> Data(ObtainPool(Length != 0 ? Length : 1));
      UINTN Read = Length;
      if (Data && !EFI_ERROR(File->Read(File, &Read, Data.Get())) && Read == Length) {
        *Size = Length;
        *Buffer = Data.Release();
        Done = TRUE;
      }
    }
  }
  File->Close(File);
  return Done;
}

VOID *ReadFromLoadFile(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy,
                       UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Rest;
  auto *LoadFile = static_cast<EFI_LOAD_FILE_PROTOCOL *>(LocateAlongPath(Protocol, Path, &Rest));
  if (LoadFile == nullptr) {
    return nullptr;
  }
  UINTN Length = 0;
  if (LoadFile->LoadFile(LoadFile, Rest, BootPolicy, &Length, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  PoolPointer<UINT8> Data(ObtainPool(Length));
  if (!Data || EFI_ERROR(LoadFile->LoadFile(LoadFile, Rest, BootPolicy, &Length, Data.Get()))) {
    return nullptr;
  }
  *Size = Length;
  return Data.Release();
}

} // namespace

VOID *ReadFileByDevicePath(BOOLEAN BootPolicy, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                           UINTN *FileSize, UINT32 *AuthenticationStatus) {
  if (FilePath == nullptr || FileSize == nullptr || AuthenticationStatus == nullptr) {
    return nullptr;
  }
  *AuthenticationStatus = 0;
  *FileSize = 0;
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Copy(CloneDevicePath(FilePath));
  if (!Copy) {
    return nullptr;
  }
  UINTN Size = 0;
  VOID *Buffer = ReadFromVolume(Copy.Get(), &Size, AuthenticationStatus);
  if (Buffer == nullptr) {
    if (ReadFromFileSystem(Copy.Get(), &Buffer, &Size) && Buffer == nullptr) {
      return nullptr; // a directory: no load-file producer is asked
    }
  }
  if (Buffer == nullptr && !BootPolicy) {
    Buffer = ReadFromLoadFile(&EFI_LOAD_FILE2_PROTOCOL_GUID, Copy.Get(), FALSE, &Size);
  }
  if (Buffer == nullptr) {
    Buffer = ReadFromLoadFile(&EFI_LOAD_FILE_PROTOCOL_GUID, Copy.Get(), BootPolicy, &Size);
  }
  *FileSize = Buffer != nullptr ? Size : 0;
  return Buffer;
}
