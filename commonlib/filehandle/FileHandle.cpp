// File information, pass-through members, sizes and directory enumeration.
#include "commonlib/filehandle/FileHandle.h"

#include "commonlib/pool/Pool.h"

namespace {

// Puts NULL checks in front of the file protocol's members and builds size, attribute and
// directory helpers on them. ReadFileInfo returns a pool buffer, which the helpers here that call
// it release before they return. A directory walk starts with ReadFirstDirEntry, which allocates
// one entry buffer, and goes on with ReadNextDirEntry refilling that buffer. The place in the walk
// is the handle's own position, so other reads or seeks on the handle disturb it.
EFI_FILE_PROTOCOL *FileOf(SHELL_FILE_HANDLE File) {
  return static_cast<EFI_FILE_PROTOCOL *>(File);
}

} // namespace

EFI_FILE_INFO *EFIAPI ReadFileInfo(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *File = FileOf(Handle);
  if (File == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  // Asking with a size of 0 is meant to fail with EFI_BUFFER_TOO_SMALL, which leaves the needed
  // size in Size. Any other status, success included, means there is no size to allocate.
  if (File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(ObtainZeroedPool(Size));
  if (Info == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, Info))) {
    ReleasePool(Info);
    return nullptr;
  }
  return Info;
}

EFI_STATUS EFIAPI WriteFileInfo(SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO *Info) {
  EFI_FILE_PROTOCOL *File = FileOf(Handle);
  if (File == nullptr || Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Info->Size is the size of the information record with its file name, not the size of the file.
  return File->SetInfo(File, &EFI_FILE_INFO_ID, UINTN(Info->Size), Info);
}

EFI_STATUS EFIAPI ReadFromFileHandle(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  EFI_FILE_PROTOCOL *File = FileOf(Handle);
  return File == nullptr ? EFI_INVALID_PARAMETER : File->Read(File, Size, Buffer);
}

EFI_STATUS EFIAPI WriteToFileHandle(SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  EFI_FILE_PROTOCOL *File = FileOf(Handle);
  return File == nullptr ? EFI_INVALID_PARAMETER : File->Write(File, Size, Buffer);
}

EFI_STATUS EFIAPI CloseFileHandle(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *File = FileOf(Handle);
  return File == nullptr ? EFI_INVALID_PARAMETER : File->Close(File);
}

EFI_STATUS EFIAPI DeleteByFileHandle(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *File = FileOf(Handle);
  return File == nullptr ? EFI_INVALID_PARAMETER : File->Delete(File);
}

EFI_STATUS EFIAPI MoveFileHandlePosition(SHELL_FILE_HANDLE Handle, UINT64 Position) {
  EFI_FILE_PROTOCOL *File = FileOf(Handle);
  return File == nullptr ? EFI_INVALID_PARAMETER : File->SetPosition(File, Position);
}

EFI_STATUS EFIAPI QueryFileHandlePosition(SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  EFI_FILE_PROTOCOL *File = FileOf(Handle);
  if (File == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File->GetPosition(File, Position);
}

EFI_STATUS EFIAPI FlushFileHandle(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *File = FileOf(Handle);
  return File == nullptr ? EFI_INVALID_PARAMETER : File->Flush(File);
}

EFI_STATUS EFIAPI QueryFileHandleSize(SHELL_FILE_HANDLE Handle, UINT64 *Size) {
  if (Handle == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = ReadFileInfo(Handle);
  if (Info == nullptr) {
    // ReadFileInfo gives no status, so running out of memory is reported as a device error too.
    return EFI_DEVICE_ERROR;
  }
  *Size = Info->FileSize;
  ReleasePool(Info);
  return EFI_SUCCESS;
}

// A NULL File also ends in EFI_INVALID_PARAMETER, through ReadFileInfo. An ordinary file gives
// EFI_NOT_FOUND, so callers must not take that status to mean the file is missing.
EFI_STATUS IsDirectoryHandle(EFI_FILE_PROTOCOL *File) {
  EFI_FILE_INFO *Info = ReadFileInfo(File);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  ReleasePool(Info);
  return Directory ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ChangeFileHandleSize(EFI_FILE_PROTOCOL *File, UINT64 Size) {
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = ReadFileInfo(File);
  if (Info == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // The record is read, changed in this one field and written back whole, so the other values go
  // back as they were read.
  Info->FileSize = Size;
  EFI_STATUS Status = WriteFileInfo(File, Info);
  ReleasePool(Info);
  return Status;
}

EFI_STATUS ReadFirstDirEntry(EFI_FILE_PROTOCOL *Directory, EFI_FILE_INFO **Entry) {
  if (Directory == nullptr || Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Entry = nullptr;
  if (EFI_STATUS Status = IsDirectoryHandle(Directory); Status != EFI_SUCCESS) {
    return Status;
  }
  // The buffer has the fixed entry size rather than the first entry's size, because
  // ReadNextDirEntry reads later entries into it.
  auto *Buffer = static_cast<EFI_FILE_INFO *>(ObtainZeroedPool(kDirEntryBufferSize));
  if (Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Rewinding makes the walk start at the first entry even if the handle has been read before.
  EFI_STATUS Status = Directory->SetPosition(Directory, 0);
  UINTN Size = kDirEntryBufferSize;
  if (!EFI_ERROR(Status)) {
    Status = Directory->Read(Directory, &Size, Buffer);
  }
  if (!EFI_ERROR(Status) && Size != 0) {
    *Entry = Buffer;
    return EFI_SUCCESS;
  }
  ReleasePool(Buffer);
  // A read that succeeds with 0 bytes means the directory has no entries, which becomes
  // EFI_NOT_FOUND; *Entry is still NULL on both failures.
  return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
}

// Entry must be the buffer from ReadFirstDirEntry or one as large, since the read is told it has
// kDirEntryBufferSize bytes.
EFI_STATUS ReadNextDirEntry(EFI_FILE_PROTOCOL *Directory, EFI_FILE_INFO *Entry, BOOLEAN *NoMore) {
  if (Directory == nullptr || Entry == nullptr || NoMore == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = kDirEntryBufferSize;
  if (EFI_STATUS Status = Directory->Read(Directory, &Size, Entry); EFI_ERROR(Status)) {
    // After a failed read *NoMore is not written and the caller still owns Entry.
    return Status;
  }
  *NoMore = Size == 0 ? TRUE : FALSE;
  // At the end of the directory the buffer is released here, so the caller must neither use nor
  // release Entry once *NoMore is TRUE.
  if (*NoMore) {
    ReleasePool(Entry);
  }
  return EFI_SUCCESS;
}
