// The records behind the shell's own file objects and adapters: each begins with its protocol and
// a signature, and is recovered from the protocol pointer only when the signature matches.
#pragma once

#include "uefi/protocol/SimpleFileSystem.h"

#include <stddef.h>

// The record behind the interface This (the record's Protocol member), or NULL when This is NULL
// or is not such a record.
template <typename Record, typename Interface> Record *InterfaceRecordOf(Interface *This) {
  static_assert(offsetof(Record, Protocol) == 0, "the protocol opens the record");
  if (This == nullptr) {
    return nullptr;
  }
  auto *R = reinterpret_cast<Record *>(This);
  return R->Signature == Record::SignatureValue ? R : nullptr;
}
template <typename Record> Record *FileRecordOf(EFI_FILE_PROTOCOL *This) {
  return InterfaceRecordOf<Record>(This);
}

// Member bodies shared by several objects.
EFI_STATUS EFIAPI FileOpenNotFound(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                   const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS EFIAPI FileDoNothing(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileReadUnsupported(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileWriteUnsupported(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                       const VOID *Buffer);
EFI_STATUS EFIAPI FileGetPositionUnsupported(EFI_FILE_PROTOCOL *This, UINT64 *Position);
EFI_STATUS EFIAPI FileSetPositionUnsupported(EFI_FILE_PROTOCOL *This, UINT64 Position);
EFI_STATUS EFIAPI FileGetInfoUnsupported(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                         UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileSetInfoUnsupported(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                         UINTN BufferSize, const VOID *Buffer);

// Narrows the UCS-2 text of a write: at most Chars characters of Text (fewer when a NUL comes
// first), one byte per character (the low byte), into Out, which has room for Chars bytes; the
// rest of Out is zeroed. Text needs no alignment. Returns the characters converted.
UINTN NarrowWrittenText(const VOID *Text, UINTN Chars, CHAR8 *Out);
