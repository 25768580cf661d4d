// The memory file: a pool buffer with a position and a size, written at the position and read
// back from it.
#include "shell/core/files/MemoryFile.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "shell/core/files/FileRecord.h"

namespace {

// Room kept beyond what a write needs, so that a pipe does not grow the buffer on every line.
constexpr UINT64 GrowthSlack = 1024;
// The size GetInfo reports for its record: the record with an empty name.
constexpr UINTN MemoryFileInfoSize = SIZE_OF_EFI_FILE_INFO + 8;

// FileSize <= AllocatedSize holds throughout, and Position stays within AllocatedSize, which lets
// the members index Data without further checks. Position may exceed FileSize in one state: a
// UCS-2 file not yet written, where the mark is stored but not counted.
struct MemoryFile {
  static constexpr UINT32 SignatureValue = SIGNATURE_32('s', 'h', 'm', 'f');
  EFI_FILE_PROTOCOL Protocol;
  UINT32 Signature;
  UINT8 *Data;
  UINT64 Position;
  UINT64 AllocatedSize;
  BOOLEAN Ucs2;
  UINT64 FileSize;
};

// Makes room for Needed bytes from the position on; Grow is what the buffer grows by when it
// must. FALSE when out of memory (the buffer is then unchanged).
bool MakeRoom(MemoryFile &File, UINT64 Needed, UINT64 Grow) {
  if (File.Position + Needed <= File.AllocatedSize) {
    return true;
  }
  // With the callers' Grow of need plus slack, a first write of 8 bytes to an empty buffer
  // allocates 0 + 8 + 1024 = 1032 bytes, and the next short lines fit without another allocation.
  UINT64 NewSize = File.AllocatedSize + Grow;
  if (NewSize < File.Position + Needed) {
    NewSize = File.Position + Needed + GrowthSlack;
  }
  auto *NewData = static_cast<UINT8 *>(ResizePool(File.AllocatedSize, NewSize, File.Data));
  if (NewData == nullptr) {
    return false;
  }
  // Data and AllocatedSize change only after the allocation succeeded, so a failed write leaves
  // the earlier contents readable.
  File.Data = NewData;
  File.AllocatedSize = NewSize;
  return true;
}

EFI_STATUS EFIAPI MemoryWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  MemoryFile *File = RecordFromInterface<MemoryFile, &MemoryFile::Protocol>(This);
  if (File == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Size = *BufferSize;
  // Bounding the size here keeps the sums with the position and the slack, here and in MakeRoom,
  // far from wrapping around 64 bits.
  if (Size > (UINT64(1) << 40)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // UCS-2 files keep the bytes exactly as given, with no NUL added and an odd count stored whole.
  if (File->Ucs2) {
    if (!MakeRoom(*File, Size, Size + GrowthSlack)) {
      return EFI_OUT_OF_RESOURCES;
    }
    MoveBytes(File->Data + File->Position, Buffer, Size);
    File->Position += Size;
    // The size follows the end of the latest write, so writing after a seek back also ends the
    // file there.
    File->FileSize = File->Position;
    return EFI_SUCCESS;
  }
  // One byte per character, followed by a NUL that the next write overwrites.
  UINTN Chars = Size / 2;
  // The extra zeroed byte becomes the trailing NUL, and it keeps the allocation non-empty when
  // Size is 0 or 1.
  PoolPointer<CHAR8> Narrow(static_cast<CHAR8 *>(ObtainZeroedPool(Chars + 1)));
  if (!Narrow) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The returned count is not used: the position advances by Chars even when a NUL cut the text
  // short. "ab", NUL, "c" therefore stores 'a', 'b', 0, 0 and the next write starts at offset 4.
  NarrowWrittenText(Buffer, Chars, Narrow.Get());
  if (!MakeRoom(*File, Chars + 1, Chars + 1 + GrowthSlack)) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(File->Data + File->Position, Narrow.Get(), Chars + 1);
  File->Position += Chars;
  File->FileSize = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  MemoryFile *File = RecordFromInterface<MemoryFile, &MemoryFile::Protocol>(This);
  if (File == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // A position at or past the size has nothing left to read.
  UINT64 Left = File->Position < File->FileSize ? File->FileSize - File->Position : 0;
  // The caller learns how much was read from the shortened size; the end of the file is a
  // successful read of 0 bytes.
  if (*BufferSize > Left) {
    *BufferSize = Left;
  }
  MoveBytes(Buffer, File->Data + File->Position, *BufferSize);
  File->Position += *BufferSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  MemoryFile *File = RecordFromInterface<MemoryFile, &MemoryFile::Protocol>(This);
  if (File == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemorySetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  MemoryFile *File = RecordFromInterface<MemoryFile, &MemoryFile::Protocol>(This);
  // The size itself is a valid position, so a file of 3004 bytes accepts 3004 and refuses 3005. A
  // UCS-2 file never written accepts only 0.
  if (File == nullptr || Position > File->FileSize) {
    return EFI_INVALID_PARAMETER;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                UINTN *BufferSize, VOID *Buffer) {
  MemoryFile *File = RecordFromInterface<MemoryFile, &MemoryFile::Protocol>(This);
  if (File == nullptr || InformationType == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!(*InformationType == EFI_FILE_INFO_ID)) {
    return EFI_UNSUPPORTED;
  }
  // The size is checked before Buffer, so a caller can ask for the needed size with a null buffer.
  if (*BufferSize < MemoryFileInfoSize) {
    *BufferSize = MemoryFileInfoSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Zeroing leaves the times and attributes at 0 and makes the name that follows the fixed fields
  // an empty string.
  ZeroBytes(Buffer, MemoryFileInfoSize);
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  Info->Size = MemoryFileInfoSize;
  Info->FileSize = File->FileSize;
  Info->PhysicalSize = File->FileSize;
  *BufferSize = MemoryFileInfoSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryClose(EFI_FILE_PROTOCOL *This) {
  MemoryFile *File = RecordFromInterface<MemoryFile, &MemoryFile::Protocol>(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Data != nullptr) {
    ReleasePool(File->Data);
  }
  // Wiped before the release so that the freed block no longer carries the signature that
  // RecordFromInterface looks for.
  File->Signature = 0;
  ReleasePool(File);
  return EFI_SUCCESS;
}

// Template copied into each new record. Delete is the same as Close because the contents exist
// nowhere but in the pool.
constexpr EFI_FILE_PROTOCOL MemoryFileMembers = {
    .Revision = EFI_FILE_PROTOCOL_REVISION,
    .Open = FileOpenNotFound,
    .Close = MemoryClose,
    .Delete = MemoryClose,
    .Read = MemoryRead,
    .Write = MemoryWrite,
    .GetPosition = MemoryGetPosition,
    .SetPosition = MemorySetPosition,
    .GetInfo = MemoryGetInfo,
    .SetInfo = FileSetInfoUnsupported,
    .Flush = FileDoNothing,
};

} // namespace

EFI_FILE_PROTOCOL *CreateMemoryFile(BOOLEAN Ucs2) {
  auto *File = static_cast<MemoryFile *>(ObtainZeroedPool(sizeof(MemoryFile)));
  if (File == nullptr) {
    return nullptr;
  }
  File->Protocol = MemoryFileMembers;
  File->Signature = MemoryFile::SignatureValue;
  File->Ucs2 = Ucs2;
  if (Ucs2) {
    static constexpr UINT8 Mark[2] = {0xFF, 0xFE};
    // FileSize deliberately stays 0 here: an unwritten file then reads as empty even after a
    // rewind. The first write counts the mark in; writing "ab" moves Position from 2 to 6 and sets
    // FileSize to 6.
    File->Data = static_cast<UINT8 *>(DuplicateIntoPool(sizeof Mark, Mark));
    if (File->Data == nullptr) {
      ReleasePool(File);
      return nullptr;
    }
    File->AllocatedSize = sizeof Mark;
    File->Position = sizeof Mark;
  }
  return &File->Protocol;
}
