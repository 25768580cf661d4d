// Member bodies that several of the shell's file objects share, and the narrowing of written text.
#include "shell/core/files/FileRecord.h"

#include "commonlib/memory/Memory.h"

// Supplies stock answers for protocol members that a file object does not implement, so that its
// function table has no null entries. These bodies ignore their arguments and leave sizes,
// positions and buffers as the caller set them. The narrowing loop is the one piece with real
// work, and it reads and writes only within the count given.
EFI_STATUS EFIAPI FileOpenNotFound(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *,
                                   UINT64, UINT64) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI FileDoNothing(EFI_FILE_PROTOCOL *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileReadUnsupported(EFI_FILE_PROTOCOL *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileWriteUnsupported(EFI_FILE_PROTOCOL *, UINTN *, const VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileGetPositionUnsupported(EFI_FILE_PROTOCOL *, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileSetPositionUnsupported(EFI_FILE_PROTOCOL *, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileGetInfoUnsupported(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileSetInfoUnsupported(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN,
                                         const VOID *) {
  return EFI_UNSUPPORTED;
}

UINTN NarrowWrittenText(const VOID *Text, UINTN Chars, CHAR8 *Out) {
  ZeroBytes(Out, Chars);
  const auto *Bytes = static_cast<const UINT8 *>(Text);
  UINTN Count = 0;
  for (; Count < Chars; ++Count) {
    CHAR16 Char;
    // Copied bytewise because Text may sit at an odd address, where a direct CHAR16 load could
    // fault.
    MoveBytes(&Char, Bytes + Count * 2, 2);
    if (Char == 0) {
      break;
    }
    Out[Count] = CHAR8(Char & 0xFF);
  }
  return Count;
}
