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
#include "shell/core/mapping/MapList.h"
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

// The mapping names of volume roots, remembered: every file opened by path opens its volume's
// root, and asking the mappings for a root's names renders device paths as text and keeps the
// answer until the command line ends, which a command opening thousands of files would pay for
// each one. The names depend only on the root's device path and on the mappings' names and
// paths, so an answer holds while the mappings are those copied beside it (compared byte for
// byte on each use) and is given for the same path bytes only. Fixed storage: what does not fit
// is asked for as before.
class RootNameCache {
public:
  // Bytes of a one-instance Path up to its end, when they fit; 0 for any other path, which is
  // neither looked up nor kept (asking for a path of several instances cuts it after the first).
  static UINTN PathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
    UINTN Size = 0;
    for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr;
         Node = StepToNextNode(Node)) {
      UINT16 Length = GetNodeLength(Node);
      if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Size + Length > kPathBytes) {
        return 0;
      }
      Size += Length;
      if (IsEndTypeNode(Node)) {
        return IsEndOfPath(Node) ? Size : 0;
      }
    }
    return 0;
  }

  // The names of the mapping of Path (Size its PathBytes) in *Names, NULL when none; FALSE when
  // not known.
  bool Find(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, const CHAR16 **Names) {
    if (Size == 0 || !MappingsUnchanged()) {
      return false;
    }
    for (const Answer &A : Answers) {
      if (A.Size == Size && CompareBytes(A.Path, Path, Size) == 0) {
        *Names = A.Known ? A.Names : nullptr;
        return true;
      }
    }
    return false;
  }

  // Keeps Names (NULL: the path has no mapping) as the answer just asked for Path (Size its
  // PathBytes).
  void Keep(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size, const CHAR16 *Names) {
    UINTN NameBytes = Names != nullptr ? MeasureWideString(Names) : 0;
    if (Size == 0 || NameBytes > sizeof(Answer::Names)) {
      return;
    }
    if (!MappingsUnchanged()) {
      for (Answer &Old : Answers) {
        Old.Size = 0;
      }
      if (!CopyMappings()) {
        return;
      }
    }
    Answer &A = Answers[Next];
    Next = (Next + 1) % kAnswers;
    A.Size = Size;
    MoveBytes(A.Path, Path, Size);
    A.Known = Names != nullptr;
    if (A.Known) {
      MoveBytes(A.Names, Names, NameBytes);
    }
  }

private:
  static constexpr UINTN kAnswers = 4;
  static constexpr UINTN kPathBytes = 256;
  struct Answer {
    UINTN Size = 0; // 0: unused
    UINT8 Path[kPathBytes];
    bool Known = false;
    CHAR16 Names[64];
  };
  Answer Answers[kAnswers] = {};
  UINTN Next = 0; // the answer kept next
  // Each mapping in order: its name with its NUL, then its device path.
  UINT8 Mappings[2048] = {};
  UINTN MappingBytes = 0;
  bool MappingsTaken = false;

  // Walks the mappings as the copy holds them: TRUE when each, and their number, match.
  bool MappingsUnchanged() const {
    if (!MappingsTaken) {
      return false;
    }
    UINTN At = 0;
    for (MapEntry &Entry : ListRange<MapEntry, &MapEntry::Link>(MapListHead())) {
      UINTN NameBytes = MeasureWideString(Entry.MapName);
      UINTN Size = PathBytes(Entry.DevicePath);
      if (Size == 0 || At + NameBytes + Size > MappingBytes ||
          CompareBytes(Mappings + At, Entry.MapName, NameBytes) != 0 ||
          CompareBytes(Mappings + At + NameBytes, Entry.DevicePath, Size) != 0) {
        return false;
      }
      At += NameBytes + Size;
    }
    return At == MappingBytes;
  }

  bool CopyMappings() {
    MappingsTaken = false;
    UINTN At = 0;
    for (MapEntry &Entry : ListRange<MapEntry, &MapEntry::Link>(MapListHead())) {
      UINTN NameBytes = MeasureWideString(Entry.MapName);
      UINTN Size = PathBytes(Entry.DevicePath);
      if (NameBytes == 0 || Size == 0 || At + NameBytes + Size > sizeof(Mappings)) {
        return false;
      }
      MoveBytes(Mappings + At, Entry.MapName, NameBytes);
      MoveBytes(Mappings + At + NameBytes, Entry.DevicePath, Size);
      At += NameBytes + Size;
    }
    MappingBytes = At;
    MappingsTaken = true;
    return true;
  }
};

RootNameCache RootNames;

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
  const CHAR16 *Names = nullptr;
  UINTN PathSize = RootNameCache::PathBytes(DevicePath);
  if (!RootNames.Find(DevicePath, PathSize, &Names)) {
    // The member moves the pointer it is given, not the handle's own.
    EFI_DEVICE_PATH_PROTOCOL *Probe = DevicePath;
    Names = ShellGetMapFromDevicePath(&Probe);
    RootNames.Keep(DevicePath, PathSize, Names);
  }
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
