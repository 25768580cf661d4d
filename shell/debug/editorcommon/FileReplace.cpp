/*
 * Replaces a file by writing a scratch file beside it, deleting the old file and renaming the
 * scratch file, in that order. The scratch file gets its final name last because that name must be
 * free first. When the write or the deletion fails, the scratch file is deleted; after the
 * deletion it holds the remaining copy of the contents, so a failed rename leaves it in place.
 * File handles sit in guards, and a handle is released from its guard before a delete call takes
 * it over.
 */
#include "shell/debug/editorcommon/FileReplace.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/debug/editorcommon/EditorScreen.h"

namespace {

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// A name beside Name that no file has: Name with ".~0", ".~1", ... appended (a pool string).
CHAR16 *UnusedNameBeside(const CHAR16 *Name) {
  // At most 100 names are tried. NULL stands both for no memory and for all names taken, and the
  // caller treats the two alike.
  for (UINTN Number = 0; Number < 100; ++Number) {
    CHAR16 *Scratch = AppendFormatted(nullptr, u"%s.~%lu", Name, UINT64(Number));
    if (Scratch == nullptr) {
      return nullptr;
    }
    ShellFileGuard Probe;
    // Only EFI_NOT_FOUND proves a name free. Any other result, an error such as denied access
    // included, counts as taken and moves on to the next number.
    if (OpenFileViaShell(Scratch, Probe.Out(), EFI_FILE_MODE_READ, 0) == EFI_NOT_FOUND) {
      return Scratch;
    }
    ReleasePool(Scratch);
  }
  return nullptr;
}

// Gives the open file Handle the final component of Name as its name.
EFI_STATUS GiveFinalName(SHELL_FILE_HANDLE Handle, const CHAR16 *Name) {
  const CHAR16 *Final = Name;
  for (const CHAR16 *Walk = Name; *Walk != u'\0'; ++Walk) {
    // The colon counts as a separator too, so "fs0:a.txt" gives "a.txt" just as "fs0:\dir\a.txt"
    // does.
    if (*Walk == u'\\' || *Walk == u':') {
      Final = Walk + 1;
    }
  }
  PoolPointer<EFI_FILE_INFO> Old(GetFileInfoViaShell(Handle));
  if (!Old) {
    return EFI_DEVICE_ERROR;
  }
  UINTN NameBytes = MeasureWideString(Final);
  PoolPointer<EFI_FILE_INFO> Info(ObtainZeroedPool(SIZE_OF_EFI_FILE_INFO + NameBytes));
  if (!Info) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The fixed fields come from the open file, so setting the record changes the name and leaves
  // times and attributes as they were.
  MoveBytes(Info.Get(), Old.Get(), SIZE_OF_EFI_FILE_INFO);
  MoveBytes(Info.Get()->FileName, Final, NameBytes);
  Info.Get()->Size = SIZE_OF_EFI_FILE_INFO + NameBytes;
  return SetFileInfoViaShell(Handle, Info.Get());
}

VOID DeleteOpenFile(ShellFileGuard &File) {
  // Deleting through a file handle also closes it, so the guard must give it up first or it would
  // be closed twice.
  SHELL_FILE_HANDLE Handle = File.Release();
  DeleteFileViaShell(&Handle);
}

} // namespace

EFI_STATUS ReplaceFileContents(const CHAR16 *Name, const UINT8 *Bytes, UINTN Size, BOOLEAN Exists,
                               UINT64 Attributes) {
  PoolPointer<CHAR16> Scratch(UnusedNameBeside(Name));
  ShellFileGuard New;
  if (!Scratch ||
      EFI_ERROR(OpenFileViaShell(Scratch.Get(), New.Out(), kReadWrite | EFI_FILE_MODE_CREATE,
                                 Attributes)) ||
      !New) {
    StatusBarPost(u"Create File Failed");
    return EFI_LOAD_ERROR;
  }
  UINTN Written = Size;
  // An empty file needs no write, since creating it is enough. Written returns the count actually
  // stored, and a short count fails even when the status is a success.
  if (Size != 0 && (EFI_ERROR(WriteFileViaShell(New.Get(), &Written, const_cast<UINT8 *>(Bytes))) ||
                    Written != Size)) {
    DeleteOpenFile(New);
    return EFI_LOAD_ERROR;
  }
  if (Exists) {
    ShellFileGuard Old;
    EFI_STATUS Status = OpenFileViaShell(Name, Old.Out(), kReadWrite, 0);
    if (!EFI_ERROR(Status)) {
      SHELL_FILE_HANDLE Handle = Old.Release();
      Status = DeleteFileViaShell(&Handle);
    }
    // EFI_WARN_DELETE_FAILURE is a warning, which EFI_ERROR does not catch, yet the old file is
    // still there and would block the rename.
    if (EFI_ERROR(Status) || Status == EFI_WARN_DELETE_FAILURE) {
      DeleteOpenFile(New);
      StatusBarPost(u"Write File Failed");
      return EFI_LOAD_ERROR;
    }
  }
  if (EFI_ERROR(GiveFinalName(New.Get(), Name))) {
    StatusBarPost(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  // The close is checked because a file system may report a failed write only then.
  return EFI_ERROR(New.Close()) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}
