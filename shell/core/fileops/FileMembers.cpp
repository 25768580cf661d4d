// Opening, creating, closing and deleting files by shell path.
#include "shell/core/fileops/FileMembers.h"

#include "shell/core/files/EnvironmentVariableFile.h"

#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellState.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/files/EnvironmentVariableFile.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandState.h"
#include "uefi/DevicePathNodes.h"

namespace {

EFI_FILE_PROTOCOL *AsFile(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL *>(Handle);
}

BOOLEAN StartsWithVariablePrefix(const CHAR16 *Name) {
  return Name[0] == u'>' && Name[1] == u'v';
}

// A variable file over VariableName: refused for writing when the variable is non-volatile.
EFI_STATUS OpenVariableFile(const CHAR16 *VariableName, UINT64 OpenMode,
                            SHELL_FILE_HANDLE *FileHandle) {
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = IsVolatileVariable(VariableName, &Volatile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!Volatile && (OpenMode & EFI_FILE_MODE_WRITE) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *File = CreateEnvironmentVariableFile(VariableName);
  if (File == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *FileHandle = File;
  return EFI_SUCCESS;
}

// Opens the file Node names beneath Directory as *Next. A node before the last opens without
// creating unless it is missing and OpenMode creates.
EFI_STATUS OpenNodeBeneath(EFI_FILE_PROTOCOL *Directory, const EFI_DEVICE_PATH_PROTOCOL *Node,
                           UINT64 OpenMode, UINT64 Attributes, EFI_FILE_PROTOCOL **Next) {
  CHAR16 *Text = nullptr;
  EFI_STATUS Status = CopyFilePathNodeText(Node, &Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<CHAR16> Name(Text);
  if (IsEndOfPath(StepToNextNode(Node))) {
    return Directory->Open(Directory, Next, Name.Get(), OpenMode, Attributes);
  }
  Status =
      Directory->Open(Directory, Next, Name.Get(), OpenMode & ~EFI_FILE_MODE_CREATE, Attributes);
  if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
    Status = Directory->Open(Directory, Next, Name.Get(), OpenMode, Attributes);
  }
  return Status;
}

} // namespace

EFI_STATUS EFIAPI ShellOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                      UINT64 OpenMode) {
  if (FileName == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (CompareWide(FileName, u">i") == 0) {
    if ((OpenMode & EFI_FILE_MODE_WRITE) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = CurrentShellState.ShellParameters;
    if (Parameters == nullptr || Parameters->StdIn == nullptr) {
      return EFI_NOT_FOUND;
    }
    *FileHandle = Parameters->StdIn;
    return EFI_SUCCESS;
  }
  if (CompareWide(FileName, u">o") == 0) {
    if ((OpenMode & EFI_FILE_MODE_READ) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = &ConsoleStdOutFile;
    return EFI_SUCCESS;
  }
  if (StriColl(FileName, u"NUL") == 0 || StriColl(FileName, u"NULL") == 0) {
    *FileHandle = &NulFile;
    return EFI_SUCCESS;
  }
  if (CompareWide(FileName, u">e") == 0) {
    if ((OpenMode & EFI_FILE_MODE_READ) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = &ConsoleStdErrFile;
    return EFI_SUCCESS;
  }
  if (StartsWithVariablePrefix(FileName)) {
    return OpenVariableFile(FileName + 2, OpenMode, FileHandle);
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(ShellGetDevicePathFromFilePath(FileName));
  if (!Path) {
    return EFI_NOT_FOUND;
  }
  return OpenFileAlongPath(Path.Get(), FileHandle, OpenMode, 0);
}

EFI_STATUS EFIAPI ShellCreateFile(const CHAR16 *FileName, UINT64 FileAttribs,
                                  SHELL_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (StartsWithVariablePrefix(FileName)) {
    return OpenVariableFile(FileName + 2, EFI_FILE_MODE_WRITE, FileHandle);
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(ShellGetDevicePathFromFilePath(FileName));
  if (!Path) {
    return EFI_NOT_FOUND;
  }
  return OpenFileAlongPath(Path.Get(), FileHandle,
                           EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                           FileAttribs);
}

EFI_STATUS EFIAPI ShellCloseFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ForgetFilePath(FileHandle);
  return CloseFileHandle(FileHandle);
}

EFI_STATUS EFIAPI ShellDeleteFileByName(const CHAR16 *FileName) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellCreateFile(FileName, 0, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ForgetFilePath(Handle);
  return DeleteByFileHandle(Handle);
}

EFI_STATUS EFIAPI ShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (EFI_ERROR(ModuleBootServices->OpenProtocol(
          DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
          reinterpret_cast<VOID **>(&FileSystem), ModuleImageHandle, nullptr,
          EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR(ModuleBootServices->OpenProtocol(
          DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<VOID **>(&DevicePath),
          ModuleImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      FileSystem == nullptr || DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The member moves the pointer it is given, not the handle's own.
  EFI_DEVICE_PATH_PROTOCOL *Probe = DevicePath;
  const CHAR16 *Names = ShellGetMapFromDevicePath(&Probe);
  if (Names != nullptr) {
    RememberFilePath(Root, Names);
  }
  *FileHandle = Root;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = DevicePath;
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Walk,
                                                     &Device))) {
    return EFI_NOT_FOUND;
  }
  return ShellOpenRootByHandle(Device, FileHandle);
}

EFI_STATUS OpenFileAlongPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  auto *Path = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  SHELL_FILE_HANDLE Root = nullptr;
  EFI_STATUS Status = ShellOpenRoot(Path, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  EFI_HANDLE Device = nullptr;
  ModuleBootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Node, &Device);
  // The root's record goes with the root when it is closed: the result needs a copy.
  const CHAR16 *RootRecord = GetRememberedFilePath(Root);
  PoolPointer<CHAR16> RootNames(RootRecord != nullptr
                                    ? DuplicateIntoPool(MeasureWideString(RootRecord), RootRecord)
                                    : nullptr);

  // Each directory on the way is closed once the next file is open (or failed to open).
  EFI_FILE_PROTOCOL *Current = AsFile(Root);
  for (; !IsEndOfPath(Node); Node = StepToNextNode(Node)) {
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status = OpenNodeBeneath(Current, Node, OpenMode, Attributes, &Next);
    ShellCloseFile(Current);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current = Next;
    if (IsEndOfPath(StepToNextNode(Node)) && RootNames) {
      RememberFilePath(Current, RootNames.Get());
    }
  }
  *FileHandle = Current;
  return EFI_SUCCESS;
}
