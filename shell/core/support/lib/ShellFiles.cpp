// File operations through the shell protocol or, without it, through the older environment.
#include "shell/core/support/lib/ShellFiles.h"

#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/PathText.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFileLists.h"
#include "shell/core/support/lib/StringEdits.h"
#include "uefi/protocol/UnicodeCollation.h"

namespace {

// Opens, creates, tests and deletes files under either kind of shell. Operations on an open handle
// go through ShellFileFunctions, while opening depends on which protocol is bound. The two open
// routines hand over to each other: without the shell protocol a name is turned into a device
// path, and with it a device path is turned into a name, so each request ends in the routine that
// can serve it directly. The tests for files and directories are real opens for reading, closed
// again afterwards. Until an interface is bound, opening by name gives EFI_UNSUPPORTED.
EFI_UNICODE_COLLATION2_PROTOCOL *NullDeviceCollation;

// Whether Name names the NUL file; FALSE with Status set when no collation can be found.
bool IsNulName(const CHAR16 *Name, EFI_STATUS &Status) {
  // The collation is looked up once and kept; a failed search is tried again on the next call.
  if (NullDeviceCollation == nullptr) {
    NullDeviceCollation = static_cast<EFI_UNICODE_COLLATION2_PROTOCOL *>(
        LocateProtocolOrNull(&EFI_UNICODE_COLLATION_PROTOCOL2_GUID));
    if (NullDeviceCollation == nullptr) {
      Status = EFI_NOT_FOUND;
      return false;
    }
  }
  Status = EFI_SUCCESS;
  // StriColl ignores case, so "nul" matches as well. The whole name is compared: "fs0:\nul" is not
  // taken for the NUL file.
  return NullDeviceCollation->StriColl(NullDeviceCollation, Name, u"NUL") == 0 ||
         NullDeviceCollation->StriColl(NullDeviceCollation, Name, u"NULL") == 0;
}

// Makes the parent directory of a file about to be created; one level only.
void MakeParentDirectory(const CHAR16 *Name) {
  // Works on a copy because the path is normalized and cut in place. Failures are dropped here;
  // the open that follows reports a directory that is still missing.
  PoolPointer<CHAR16> Parent(CopyTextIntoPool(Name));
  if (!Parent) {
    return;
  }
  NormalizePath(Parent.Get());
  if (!TrimLastPathElement(Parent.Get())) {
    return;
  }
  SHELL_FILE_HANDLE Directory = nullptr;
  // Making the directory also opens it, and that handle has to be closed before the file itself is
  // opened.
  if (!EFI_ERROR(MakeDirectoryViaShell(Parent.Get(), &Directory)) && Directory != nullptr) {
    CloseFileViaShell(&Directory);
  }
}

// After the shell opened Name as Handle: finds the collation that tells the NUL file apart
// and, in create mode, gives any other file Attributes. The failure, for which the caller closes
// the file.
EFI_STATUS SettleOpenedFile(const CHAR16 *Name, SHELL_FILE_HANDLE Handle, bool Create,
                            UINT64 Attributes) {
  EFI_STATUS CollationStatus;
  bool Nul = IsNulName(Name, CollationStatus);
  // Checked before Nul is used, since IsNulName also returns false when it could not compare at
  // all.
  if (EFI_ERROR(CollationStatus)) {
    return CollationStatus;
  }
  if (Nul || !Create) {
    return EFI_SUCCESS;
  }
  PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(Handle));
  if (!Info) {
    return EFI_SUCCESS; // a file without information keeps its attributes
  }
  // Only this field changes; the rest of the information goes back as it was read, so the size and
  // times are not disturbed.
  Info.Get()->Attribute = Attributes;
  return SetFileInfoViaShell(Handle, Info.Get());
}

} // namespace

// This and the following wrappers read the table at each call, so a rebind also changes the route
// for handles that are already open.
EFI_FILE_INFO *GetFileInfoViaShell(SHELL_FILE_HANDLE Handle) {
  return ShellFileFunctions.GetFileInfo(Handle);
}
EFI_STATUS SetFileInfoViaShell(SHELL_FILE_HANDLE Handle, EFI_FILE_INFO *Info) {
  return ShellFileFunctions.SetFileInfo(Handle, Info);
}
EFI_STATUS ReadFileViaShell(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return ShellFileFunctions.ReadFile(Handle, Size, Buffer);
}
EFI_STATUS WriteFileViaShell(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return ShellFileFunctions.WriteFile(Handle, Size, Buffer);
}
// *Handle keeps its old value after the close. The caller has to clear it, as ShellFileGuard does,
// or a later close would use a dead handle.
EFI_STATUS CloseFileViaShell(SHELL_FILE_HANDLE *Handle) {
  return ShellFileFunctions.CloseFile(*Handle);
}
EFI_STATUS DeleteFileViaShell(SHELL_FILE_HANDLE *Handle) {
  return ShellFileFunctions.DeleteFile(*Handle);
}
EFI_STATUS GetFilePositionViaShell(SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  return ShellFileFunctions.GetFilePosition(Handle, Position);
}
EFI_STATUS SetFilePositionViaShell(SHELL_FILE_HANDLE Handle, UINT64 Position) {
  return ShellFileFunctions.SetFilePosition(Handle, Position);
}
EFI_STATUS GetFileSizeViaShell(SHELL_FILE_HANDLE Handle, UINT64 *Size) {
  return ShellFileFunctions.GetFileSize(Handle, Size);
}

EFI_STATUS OpenFileViaShell(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 OpenMode,
                            UINT64 Attributes) {
  if (Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BoundShellProtocol == nullptr) {
    if (BoundShellEnvironment == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_DEVICE_PATH_PROTOCOL *Path = BoundShellEnvironment->NameToPath(Name);
    if (Path == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    // The callee receives the address of this pointer and could move it along the path; Path keeps
    // the start that ReleasePool needs.
    EFI_DEVICE_PATH_PROTOCOL *Walker = Path;
    EFI_STATUS Status = OpenFileByDevicePathViaShell(&Walker, Handle, OpenMode, Attributes);
    ReleasePool(Path);
    return Status;
  }
  bool Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Create) {
    // A directory is made by the shell's create call, so OpenMode is not passed on and the steps
    // for a newly created file are skipped.
    if (Attributes & EFI_FILE_DIRECTORY) {
      return MakeDirectoryViaShell(Name, Handle);
    }
    // Has to come before the open, which cannot create a file in a directory that does not exist.
    MakeParentDirectory(Name);
  }
  EFI_STATUS Status = BoundShellProtocol->OpenFileByName(Name, Handle, OpenMode);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = SettleOpenedFile(Name, *Handle, Create, Attributes);
  if (EFI_ERROR(Status)) {
    // Closed again, and no handle left behind for the caller to close a second time.
    CloseFileViaShell(Handle);
    *Handle = nullptr;
  }
  return Status;
}

EFI_STATUS OpenFileByDevicePathViaShell(EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                        SHELL_FILE_HANDLE *Handle, UINT64 OpenMode,
                                        UINT64 Attributes) {
  if (DevicePath == nullptr || *DevicePath == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BoundShellProtocol == nullptr) {
    auto **File = reinterpret_cast<EFI_FILE_PROTOCOL **>(Handle);
    // Here the caller's own device path pointer is handed on, whereas the route through the shell
    // protocol only reads it.
    return OpenFileAlongDevicePath(DevicePath, File, OpenMode, Attributes);
  }
  PoolPointer<CHAR16> Name(BoundShellProtocol->GetFilePathFromDevicePath(*DevicePath));
  if (!Name) {
    return EFI_INVALID_PARAMETER;
  }
  return OpenFileViaShell(Name.Get(), Handle, OpenMode, Attributes);
}

EFI_STATUS MakeDirectoryViaShell(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle) {
  if (BoundShellProtocol != nullptr) {
    return BoundShellProtocol->CreateFile(Name, EFI_FILE_DIRECTORY, Handle);
  }
  // This does not loop: without a shell protocol OpenFileViaShell takes its device path branch
  // before reaching the directory test that calls back here. Create mode is valid only together
  // with read and write.
  return OpenFileViaShell(Name, Handle,
                          EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                          EFI_FILE_DIRECTORY);
}

VOID DeleteFileIfPresent(const CHAR16 *Name) {
  // A plain name is opened as it is; only a pattern needs the folder listed to find its match.
  bool Pattern = false;
  for (const CHAR16 *C = Name; *C != 0; ++C) {
    Pattern = Pattern || *C == u'*' || *C == u'?' || *C == u'[';
  }
  // A pattern without a match ends here, before any open is tried.
  if (Pattern && EFI_ERROR(ProbeFilePattern(Name))) {
    return;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  // Without the create bit a missing file fails to open, rather than being created just to be
  // deleted. Deleting also closes the handle, so no close follows.
  if (!EFI_ERROR(OpenFileViaShell(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    DeleteFileViaShell(&Handle);
  }
}

namespace {

// Opens Name for reading and tells whether it is a directory; the file is closed again.
EFI_STATUS ProbeDirectory(const CHAR16 *Name, bool &Directory) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenFileViaShell(Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(Handle));
  // A file whose information cannot be read counts as not being a directory.
  Directory = Info && (Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0;
  CloseFileViaShell(&Handle);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS IsExistingFile(const CHAR16 *Name) {
  bool Directory = false;
  EFI_STATUS Status = ProbeDirectory(Name, Directory);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // EFI_NOT_FOUND may also come from the open above, so it does not prove that a directory exists.
  return Directory ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS IsDirectoryPath(const CHAR16 *Path) {
  if (Path == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Directory = false;
  EFI_STATUS Status = ProbeDirectory(Path, Directory);
  // The open decides whenever it succeeds; the text of the path is looked at only after it failed.
  if (!EFI_ERROR(Status)) {
    return Directory ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  const CHAR16 *Colon = Path;
  while (*Colon != 0 && *Colon != u':') {
    ++Colon;
  }
  if (BoundShellProtocol != nullptr) {
    // A bare mapping: "fs0:" or "fs0:\" with nothing after the backslash.
    if (*Colon == u':' && (Colon[1] == 0 || (Colon[1] == u'\\' && Colon[2] == 0))) {
      // Counts the colon but not the terminator. For "fs0:\" the colon is at index 3, so Chars is
      // 4 and 10 bytes are allocated; Map becomes "fs0:" and the zeroed last character ends it.
      UINTN Chars = UINTN(Colon - Path) + 1;
      PoolPointer<CHAR16> Map(static_cast<CHAR16 *>(ObtainZeroedPool((Chars + 1) * 2)));
      if (!Map) {
        return EFI_OUT_OF_RESOURCES;
      }
      for (UINTN I = 0; I < Chars; ++I) {
        Map[I] = Path[I];
      }
      if (BoundShellProtocol->GetDevicePathFromMap(Map.Get()) != nullptr) {
        return EFI_SUCCESS;
      }
    }
    // An unknown mapping, or a longer path, gives back the error of the first open.
    return Status;
  }
  const CHAR16 *Backslash = Path;
  while (*Backslash != 0 && *Backslash != u'\\') {
    ++Backslash;
  }
  // With the older environment the text alone decides: the first backslash must be the last
  // character. "fs0:\" passes, while "fs0:\a" and "fs0:" return the open error.
  if (*Backslash == u'\\' && Backslash[1] == 0) {
    return EFI_SUCCESS;
  }
  return Status;
}
