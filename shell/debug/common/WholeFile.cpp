// A whole file read into memory for the editors; a file that does not exist yet is probed by
// creating and deleting it, so that an editor learns early whether it could save there.
#include "commonlib/pool/PoolPointer.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/debug/common/Debug1Support.h"

namespace {

// Whether FileName could be created: created and deleted again, nothing left behind. The shell
// protocol's own open is used when it is bound, so that no parent folder is made on the way.
EFI_STATUS ProbeNewFile(const CHAR16 *FileName) {
  constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = BoundShellProtocol != nullptr
                          ? BoundShellProtocol->OpenFileByName(FileName, &Handle, kCreate)
                          : OpenFileViaShell(FileName, &Handle, kCreate, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = DeleteFileViaShell(&Handle);
  if (Status == EFI_WARN_DELETE_FAILURE) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}

} // namespace

EFI_STATUS LoadWholeFile(const CHAR16 *FileName, VOID **Buffer, UINTN *Size, BOOLEAN *ReadOnly) {
  if (FileName == nullptr || Buffer == nullptr || ReadOnly == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ShellFileGuard File;
  EFI_STATUS Status = OpenFileViaShell(FileName, File.Out(), EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    Status = ProbeNewFile(FileName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *ReadOnly = FALSE;
    *Buffer = nullptr;
    if (Size != nullptr) {
      *Size = 0;
    }
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status) || !File) {
    return EFI_LOAD_ERROR;
  }
  UINTN FileSize = 0;
  {
    PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(File.Get()));
    if (!Info) {
      return EFI_LOAD_ERROR;
    }
    if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    *ReadOnly = (Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0;
    FileSize = static_cast<UINTN>(Info.Get()->FileSize);
  }
  PoolPointer<UINT8> Contents(static_cast<UINT8 *>(ObtainZeroedPool(FileSize)));
  if (!Contents) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = FileSize;
  if (EFI_ERROR(ReadFileViaShell(File.Get(), &Read, Contents.Get()))) {
    return EFI_LOAD_ERROR;
  }
  File.Close();
  *Buffer = Contents.Release();
  if (Size != nullptr) {
    *Size = Read;
  }
  return EFI_SUCCESS;
}
