// The ASCII converter: narrows written UCS-2 text to bytes and widens read bytes to UCS-2, passing
// every other member to the wrapped file.
#include "shell/core/files/AsciiConverterFile.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "shell/core/files/FileRecord.h"

namespace {

// Puts a translating layer in front of another file, so that callers exchange CHAR16 text while
// the file holds one byte per character. CreateAsciiConverterFile fills a pool record with the
// member table, and each member finds that record again from its This pointer through From before
// calling the wrapped file. Positions are the wrapped file's own and therefore count narrow bytes,
// not the bytes the caller sees. Reading and setting the position share MarkDelivered, which
// decides whether the next read starts with the mark. Close and Delete end the wrapped file and
// the record together.
struct AsciiConverterFile {
  static constexpr UINT32 SignatureValue = SIGNATURE_32('s', 'h', 'a', 'c');
  EFI_FILE_PROTOCOL Protocol;
  UINT32 Signature;
  BOOLEAN Ucs2;
  // The mark was handed out at the wrapped file's start and that position has not been set
  // again since, so a reader taking one character at a time does not get it twice.
  BOOLEAN MarkDelivered;
  EFI_FILE_PROTOCOL *File;
};

AsciiConverterFile *From(EFI_FILE_PROTOCOL *This) {
  return RecordFromInterface<AsciiConverterFile, &AsciiConverterFile::Protocol>(This);
}

// The new handle comes straight from the wrapped file, so text read or written through it is not
// converted.
EFI_STATUS EFIAPI ConverterOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  AsciiConverterFile *C = From(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return C->File->Open(C->File, NewHandle, FileName, OpenMode, Attributes);
}

// The signature is cleared before the memory goes back to the pool, so that the released record no
// longer carries the value that marks it as a converter.
EFI_STATUS Free(AsciiConverterFile *C, EFI_STATUS Status) {
  C->Signature = 0;
  ReleasePool(C);
  return Status;
}

EFI_STATUS EFIAPI ConverterClose(EFI_FILE_PROTOCOL *This) {
  AsciiConverterFile *C = From(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The argument is evaluated first, so the wrapped file is closed while C still exists. The
  // record is then freed even if that close failed, and the caller gets its status.
  return Free(C, C->File->Close(C->File));
}

EFI_STATUS EFIAPI ConverterDelete(EFI_FILE_PROTOCOL *This) {
  AsciiConverterFile *C = From(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Free(C, C->File->Delete(C->File));
}

EFI_STATUS EFIAPI ConverterWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  AsciiConverterFile *C = From(This);
  if (C == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (C->Ucs2) {
    return C->File->Write(C->File, BufferSize, Buffer);
  }
  // A trailing odd byte is dropped: 7 bytes give 3 characters. The extra byte in the allocation
  // keeps its size above zero for an empty write.
  UINTN Chars = *BufferSize / 2;
  PoolPointer<CHAR8> Narrow(static_cast<CHAR8 *>(ObtainZeroedPool(Chars + 1)));
  if (!Narrow) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The count that NarrowWrittenText returns, not Chars, is the number of bytes stored.
  UINTN Length = NarrowWrittenText(Buffer, Chars, Narrow.Get());
  // The caller's size stays as given: all of its text was taken.
  return C->File->Write(C->File, &Length, Narrow.Get());
}

EFI_STATUS EFIAPI ConverterRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  AsciiConverterFile *C = From(This);
  if (C == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (C->Ucs2) {
    return C->File->Read(C->File, BufferSize, Buffer);
  }
  // Only whole characters are handed out: room for 7 bytes is used as 6, and room for 0 or 1
  // succeeds with nothing read, even with a null buffer.
  UINTN Size = *BufferSize & ~UINTN(1);
  if (Size == 0) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Position = 0;
  EFI_STATUS Status = C->File->GetPosition(C->File, &Position);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Out = static_cast<UINT8 *>(Buffer);
  UINTN Wanted = Size / 2;
  UINTN MarkBytes = 0;
  // The mark takes the place of one character. With room for 10 bytes at the start, Wanted drops
  // from 5 to 4, four bytes are read, and 2 + 8 = 10 bytes are returned.
  if (Position == 0 && !C->MarkDelivered) {
    static constexpr UINT8 Mark[2] = {0xFF, 0xFE};
    MoveBytes(Out, Mark, 2);
    MarkBytes = 2;
    --Wanted;
    // With room for just 2 bytes the file is not read and its position stays 0, so only this flag
    // makes the next call go on to the text.
    C->MarkDelivered = TRUE;
  }
  UINTN Got = 0;
  if (Wanted > 0) {
    PoolPointer<UINT8> Narrow(static_cast<UINT8 *>(ObtainZeroedPool(Wanted)));
    if (!Narrow) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Got goes in as the room and comes back as the bytes read, which is less near the end of the
    // file; at the end it is 0.
    Got = Wanted;
    Status = C->File->Read(C->File, &Got, Narrow.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (UINTN I = 0; I < Got; ++I) {
      // The bytes are unsigned, so 0xE9 widens to 0x00E9 with no sign extension. The copy through
      // MoveBytes allows for a caller's buffer that is not aligned.
      CHAR16 Wide = Narrow[I];
      MoveBytes(Out + MarkBytes + I * 2, &Wide, 2);
    }
  }
  *BufferSize = MarkBytes + Got * 2;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConverterGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  AsciiConverterFile *C = From(This);
  return C == nullptr ? EFI_INVALID_PARAMETER : C->File->GetPosition(C->File, Position);
}

EFI_STATUS EFIAPI ConverterSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  AsciiConverterFile *C = From(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = C->File->SetPosition(C->File, Position);
  // Going back to the start makes the next read deliver the mark again; a failed call or any other
  // position leaves the flag alone.
  if (!EFI_ERROR(Status) && Position == 0) {
    C->MarkDelivered = FALSE;
  }
  return Status;
}

EFI_STATUS EFIAPI ConverterGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                   UINTN *BufferSize, VOID *Buffer) {
  AsciiConverterFile *C = From(This);
  return C == nullptr ? EFI_INVALID_PARAMETER
                      : C->File->GetInfo(C->File, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ConverterSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                   UINTN BufferSize, const VOID *Buffer) {
  AsciiConverterFile *C = From(This);
  return C == nullptr ? EFI_INVALID_PARAMETER
                      : C->File->SetInfo(C->File, InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ConverterFlush(EFI_FILE_PROTOCOL *This) {
  AsciiConverterFile *C = From(This);
  return C == nullptr ? EFI_INVALID_PARAMETER : C->File->Flush(C->File);
}

constexpr EFI_FILE_PROTOCOL ConverterMembers = {
    .Revision = EFI_FILE_PROTOCOL_REVISION,
    .Open = ConverterOpen,
    .Close = ConverterClose,
    .Delete = ConverterDelete,
    .Read = ConverterRead,
    .Write = ConverterWrite,
    .GetPosition = ConverterGetPosition,
    .SetPosition = ConverterSetPosition,
    .GetInfo = ConverterGetInfo,
    .SetInfo = ConverterSetInfo,
    .Flush = ConverterFlush,
};

} // namespace

EFI_FILE_PROTOCOL *CreateAsciiConverterFile(EFI_FILE_PROTOCOL *File, BOOLEAN Ucs2) {
  if (File == nullptr) {
    return nullptr;
  }
  auto *C = static_cast<AsciiConverterFile *>(ObtainZeroedPool(sizeof(AsciiConverterFile)));
  if (C == nullptr) {
    return nullptr;
  }
  // The pool memory is zeroed, so MarkDelivered starts as FALSE and a first read at position 0
  // begins with the mark.
  C->Protocol = ConverterMembers;
  C->Signature = AsciiConverterFile::SignatureValue;
  C->Ucs2 = Ucs2;
  C->File = File;
  // The caller gets the address of a member inside the record, so it must be released through
  // Close or Delete and not freed directly.
  return &C->Protocol;
}
