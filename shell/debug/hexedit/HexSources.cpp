// Loading the hex buffer from its three sources and storing it back: a whole file, a range of
// blocks of a block device (by its shell mapping name) and a range of physical memory through
// the CPU I/O 2 protocol. A file is replaced only once its new contents are written whole; disk
// and memory stores write exactly the range that was loaded.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/debug/common/Debug1Support.h"
#include "shell/debug/editorcommon/FileReplace.h"
#include "shell/debug/hexedit/HexEditor.h"
#include "uefi/protocol/BlockIo.h"

namespace {

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

VOID PostCount(const CHAR16 *Format, UINTN Count) {
  CHAR16 *Message = AppendFormatted(nullptr, Format, UINT64(Count));
  StatusBarPost(Message != nullptr ? Message : u"");
  ReleasePool(Message);
}

// Replaces *Kept by a copy of Name unless it is that string already.
EFI_STATUS KeepName(CHAR16 **Kept, const CHAR16 *Name) {
  // A reload can pass in the kept string itself, and releasing it would take the name away from
  // the caller. Otherwise the copy is made before the old name is released, so a failure leaves
  // the old one in place.
  if (*Kept == Name) {
    return EFI_SUCCESS;
  }
  CHAR16 *Copy = CopyTextIntoPool(Name);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReleasePool(*Kept);
  *Kept = Copy;
  return EFI_SUCCESS;
}

// Replaces the lines by Count bytes: EFI_OUT_OF_RESOURCES with Failure posted.
EFI_STATUS TakeBytes(const UINT8 *Bytes, UINTN Count, const CHAR16 *Failure) {
  // The old lines are gone from here on, even if the new ones cannot be built. The loaders
  // therefore read their source completely before they call this.
  ClearHexLines();
  EFI_STATUS Status = BytesToHexLines(Bytes, Count);
  if (EFI_ERROR(Status)) {
    StatusBarPost(Failure);
  }
  return Status;
}

// What every successful load ends with: the cursor on the first byte, the message and the
// selection (unless Recover), a clean buffer and a full repaint.
EFI_STATUS FinishLoad(UINT32 Type, BOOLEAN Recover) {
  BufferImageState &B = BufferImage;
  B.DisplayPosition = {2, 10};
  B.MousePosition = {2, 10};
  B.LowVisibleRow = 1;
  B.HighBits = TRUE;
  B.BufferPosition = {1, 1};
  B.BufferType = Type;
  // Recover keeps the selection and posts no count. The count is taken before the empty line below
  // is added, so it covers just the lines made from the source.
  if (!Recover) {
    PostCount(u"%lu Lines Read", B.NumLines);
    HexMainEditor.SelectStart = 0;
    HexMainEditor.SelectEnd = 0;
  }
  // An empty source still gets one empty line, so that CurrentLine points to a line and the first
  // digit typed has somewhere to go.
  if (B.Lines == nullptr && AppendHexLine() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  B.CurrentLine = B.Lines;
  B.Modified = FALSE;
  B.NeedRefresh = TRUE;
  B.MouseNeedRefresh = TRUE;
  B.OnlyLineNeedRefresh = FALSE;
  return EFI_SUCCESS;
}

// The block I/O protocol of the device that mapping Name names.
EFI_STATUS FindBlockIo(const CHAR16 *Name, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  const EFI_DEVICE_PATH_PROTOCOL *Path =
      Name != nullptr ? BoundShellProtocol->GetDevicePathFromMap(Name) : nullptr;
  if (Path == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // LocateDevicePath moves the pointer it is given along the path, so it works on a local one. The
  // path itself is not written to, which is why the const can be cast away.
  auto *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Walker, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Opened with GET_PROTOCOL, which needs no matching CloseProtocol.
  return ModuleBootServices->OpenProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID,
                                          reinterpret_cast<VOID **>(BlockIo), ModuleImageHandle,
                                          nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// Bytes of Size blocks of BlockSize bytes: FALSE when that does not fit a UINTN.
BOOLEAN RangeBytes(UINTN BlockSize, UINTN Size, UINTN *Bytes) {
  // Dividing the largest value avoids the overflow that testing the product would run into. A
  // block size of zero is let through and gives zero bytes.
  if (BlockSize != 0 && Size > ~UINTN(0) / BlockSize) {
    return FALSE;
  }
  *Bytes = BlockSize * Size;
  return TRUE;
}

// The lines into a zero-filled buffer of exactly Room bytes (a longer buffer is cut, a shorter
// one padded with zeros).
UINT8 *RangeImage(UINTN Room) {
  // A room of zero still allocates one byte, so a null result means out of memory and not an empty
  // range.
  auto *Bytes = static_cast<UINT8 *>(ObtainZeroedPool(Room != 0 ? Room : 1));
  if (Bytes != nullptr) {
    HexLinesToBytes(Bytes, Room);
  }
  return Bytes;
}

} // namespace

EFI_STATUS FileSourceLoad(const CHAR16 *FileName, BOOLEAN Recover) {
  VOID *Contents = nullptr;
  UINTN Size = 0;
  BOOLEAN ReadOnly = FALSE;
  EFI_STATUS Status = LoadWholeFile(FileName, &Contents, &Size, &ReadOnly);
  // Takes the contents before the status is looked at, so they are released on each way out.
  PoolPointer<UINT8> Bytes(static_cast<UINT8 *>(Contents));
  // No buffer is acceptable for an empty file, but not when a size was reported.
  if (EFI_ERROR(Status) || (!Bytes && Size != 0)) {
    CHAR16 *Message = AppendFormatted(nullptr, u"Read error on file %s: %r", FileName,
                                      EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR);
    StatusBarPost(Message != nullptr ? Message : u"");
    ReleasePool(Message);
    return EFI_LOAD_ERROR;
  }
  BufferImageState &B = BufferImage;
  // Up to here the lines in the editor are untouched: a file that cannot be read leaves the
  // current buffer contents as they were.
  if (EFI_ERROR(KeepName(&B.FileSource.FileName, FileName))) {
    return EFI_OUT_OF_RESOURCES;
  }
  B.FileSource.Size = Size;
  B.FileSource.ReadOnly = ReadOnly;
  Status = TakeBytes(Bytes.Get(), Size, u"Error parsing file.");
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FinishLoad(kFileTypeFileBuffer, Recover);
}

EFI_STATUS FileSourceStore(const CHAR16 *FileName) {
  BufferImageState &B = BufferImage;
  B.BufferType = kFileTypeFileBuffer;
  BOOLEAN Exists = FALSE;
  UINT64 Attributes = 0;
  {
    // In a block of its own, so that the handle for reading is gone before the file is opened for
    // writing below.
    ShellFileGuard Old;
    EFI_STATUS Status = OpenFileViaShell(FileName, Old.Out(), EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status) && Old) {
      PoolPointer<EFI_FILE_INFO> Info(GetFileInfoViaShell(Old.Get()));
      BOOLEAN Directory = Info && (Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0;
      if (Directory) {
        StatusBarPost(u"Directory Can Not Be Saved");
        return EFI_LOAD_ERROR;
      }
      Exists = TRUE;
      if (Info) {
        // The replacement gets the old file's attributes without the read-only bit.
        Attributes = Info.Get()->Attribute & ~UINT64(EFI_FILE_READ_ONLY);
      }
      // The file the buffer came from is left alone when nothing was changed. Under another name
      // the buffer is written even if unmodified.
      if (B.FileSource.FileName != nullptr && CompareWide(FileName, B.FileSource.FileName) == 0) {
        if (!B.Modified) {
          return EFI_SUCCESS;
        }
        if (B.FileSource.ReadOnly) {
          StatusBarPost(u"Read Only File Can Not Be Saved");
          return EFI_SUCCESS;
        }
      }
    }
  }
  if (Exists) {
    // It must be replaceable: a read-only file or volume is refused before anything is written.
    ShellFileGuard Writable;
    if (EFI_ERROR(OpenFileViaShell(FileName, Writable.Out(), kReadWrite, 0)) || !Writable) {
      StatusBarPost(u"Write File Failed");
      return EFI_LOAD_ERROR;
    }
  }
  // The image has exactly the buffer's length here, so nothing is cut or padded, unlike in the
  // disk and memory stores.
  UINTN Total = BufferByteCount();
  PoolPointer<UINT8> Bytes(RangeImage(Total));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(ReplaceFileContents(FileName, Bytes.Get(), Total, Exists, Attributes))) {
    return EFI_LOAD_ERROR;
  }
  B.Modified = FALSE;
  PostCount(u"%lu Lines Written", B.NumLines);
  // After saving under a new name the buffer belongs to that file, and the next comparison of
  // names uses it. This waits until the write has succeeded, so a failed save keeps the old name.
  if (B.FileSource.FileName == nullptr || CompareWide(FileName, B.FileSource.FileName) != 0) {
    if (EFI_ERROR(KeepName(&B.FileSource.FileName, FileName))) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // The file was just written, so a read-only mark from an earlier load no longer applies.
  B.FileSource.ReadOnly = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS DiskSourceLoad(const CHAR16 *Name, UINTN Offset, UINTN Size, BOOLEAN Recover) {
  BufferImageState &B = BufferImage;
  B.BufferType = kFileTypeDiskBuffer;
  if (Name == nullptr || BoundShellProtocol->GetDevicePathFromMap(Name) == nullptr) {
    StatusBarPost(u"Cannot Find Device");
    return EFI_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = FindBlockIo(Name, &BlockIo);
  if (EFI_ERROR(Status)) {
    StatusBarPost(u"Read Disk Failed");
    return Status;
  }
  // The range test below works on blocks: with LastBlock 99 and Offset 90, at most 99 - 90 + 1 =
  // 10 blocks are accepted.
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  // Offset + Size <= LastBlock + 1, checked without the sum (which can wrap).
  if (Offset > Media->LastBlock || Size > Media->LastBlock - Offset + 1 ||
      (Size == 0 && Media->LastBlock == ~EFI_LBA(0))) {
    StatusBarPost(u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  UINTN Count = 0;
  if (!RangeBytes(Media->BlockSize, Size, &Count)) {
    StatusBarPost(u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  PoolPointer<UINT8> Bytes(static_cast<UINT8 *>(ObtainZeroedPool(Count != 0 ? Count : 1)));
  if (!Bytes) {
    StatusBarPost(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  // A range of zero blocks skips the device and loads as an empty buffer.
  if (Count != 0 &&
      EFI_ERROR(BlockIo->ReadBlocks(BlockIo, Media->MediaId, Offset, Count, Bytes.Get()))) {
    StatusBarPost(u"Read Disk Failed");
    return EFI_LOAD_ERROR;
  }
  Status = TakeBytes(Bytes.Get(), Count, u"Read Disk Failed");
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Name and range are recorded once the lines are in place, so a failed read does not make them
  // describe blocks that were not loaded.
  if (EFI_ERROR(KeepName(&B.DiskSource.Name, Name))) {
    return EFI_OUT_OF_RESOURCES;
  }
  B.DiskSource.Offset = Offset;
  B.DiskSource.Size = Size;
  // Kept for DiskSourceStore and for the key loop, which multiplies it by Size to notice a changed
  // length.
  B.DiskSource.BlockSize = Media->BlockSize;
  return FinishLoad(kFileTypeDiskBuffer, Recover);
}

EFI_STATUS DiskSourceStore(const CHAR16 *Name, UINTN Offset, UINTN Size) {
  BufferImageState &B = BufferImage;
  if (!B.Modified) {
    return EFI_SUCCESS;
  }
  B.BufferType = kFileTypeDiskBuffer;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = FindBlockIo(Name, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = 0;
  // Uses the block size noted at load time, so the byte count matches the range that was read.
  if (!RangeBytes(B.DiskSource.BlockSize, Size, &Count)) {
    return EFI_LOAD_ERROR;
  }
  // Fits the lines to the range: with two blocks of 512, a buffer cut down to 1023 bytes is
  // written with a zero as its last byte, and anything past 1024 is left out.
  PoolPointer<UINT8> Bytes(RangeImage(Count));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The media ID is read from the device at this moment, not remembered from the load; block
  // devices refuse a write whose ID does not match the current medium.
  if (Count != 0 && EFI_ERROR(BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, Offset, Count,
                                                   Bytes.Get()))) {
    return EFI_LOAD_ERROR;
  }
  BlockIo->FlushBlocks(BlockIo);
  B.Modified = FALSE;
  return EFI_SUCCESS;
}

// Has to succeed before MemorySourceLoad or MemorySourceStore runs, as both use IoFncs without a
// test. Whatever the cause, a failure is reported as EFI_LOAD_ERROR.
EFI_STATUS MemorySourceOpen() {
  EFI_STATUS Status = ModuleBootServices->LocateProtocol(
      &EFI_CPU_IO2_PROTOCOL_GUID, nullptr,
      reinterpret_cast<VOID **>(&BufferImage.MemorySource.IoFncs));
  return EFI_ERROR(Status) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS MemorySourceLoad(UINTN Offset, UINTN Size, BOOLEAN Recover) {
  BufferImageState &B = BufferImage;
  B.BufferType = kFileTypeMemBuffer;
  PoolPointer<UINT8> Bytes(static_cast<UINT8 *>(ObtainZeroedPool(Size != 0 ? Size : 1)));
  if (!Bytes) {
    StatusBarPost(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_CPU_IO2_PROTOCOL *Io = B.MemorySource.IoFncs;
  // With a width of one byte, Size is the number of accesses as well as of bytes, and Offset needs
  // no alignment. Nothing in the buffer has been replaced yet if the read fails.
  if (Size != 0 && EFI_ERROR(Io->Mem.Read(Io, EfiCpuIoWidthUint8, Offset, Size, Bytes.Get()))) {
    StatusBarPost(u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  EFI_STATUS Status = TakeBytes(Bytes.Get(), Size, u"Read Memory Failed");
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Recorded after the bytes were taken over; the key loop compares the buffer's length with this
  // Size.
  B.MemorySource.Offset = Offset;
  B.MemorySource.Size = Size;
  return FinishLoad(kFileTypeMemBuffer, Recover);
}

EFI_STATUS MemorySourceStore(UINTN Offset, UINTN Size) {
  BufferImageState &B = BufferImage;
  // An unmodified buffer is not written back, so storing it does not touch memory at all.
  if (!B.Modified) {
    return EFI_SUCCESS;
  }
  B.BufferType = kFileTypeMemBuffer;
  // As for a disk, the image is exactly Size bytes: bytes added beyond the range are not written,
  // and missing ones are written as zeros.
  PoolPointer<UINT8> Bytes(RangeImage(Size));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_CPU_IO2_PROTOCOL *Io = B.MemorySource.IoFncs;
  if (Size != 0 && EFI_ERROR(Io->Mem.Write(Io, EfiCpuIoWidthUint8, Offset, Size, Bytes.Get()))) {
    return EFI_LOAD_ERROR;
  }
  // Cleared after a successful write only, so a failed store can be tried again.
  B.Modified = FALSE;
  return EFI_SUCCESS;
}
