// What the shell's own file objects share: member bodies and the narrowing of written text. Each
// object's record holds its protocol and a signature, and is recovered from the protocol pointer
// by RecordFromInterface, which checks the signature.
#pragma once

#include "uefi/protocol/SimpleFileSystem.h"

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
