// The console standard streams and the NUL file as file objects.
#include "shell/core/files/ConsoleFiles.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/ShellState.h"
#include "shell/core/console/LineEditor.h"
#include "shell/core/files/FileRecord.h"
#include "uefi/protocol/SimpleText.h"

namespace {

// Provides four static file objects built from one pattern, ConsoleObject, which differ only in
// their read and write members. Input goes to the line editor, and output passes through
// WriteCountedText to a console that is looked up in the system table at every write, so a changed
// ConOut takes effect at once. The objects own no memory and keep no position, which is why
// closing or deleting them can do nothing.
constexpr CHAR16 ByteOrderMark = 0xFEFF;

// Sends Chars characters of Text (which needs neither alignment nor a NUL) to Console, ending
// early at a NUL. The console takes NUL-terminated strings, so the text goes in chunks.
EFI_STATUS WriteCountedText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, const UINT8 *Text,
                            UINTN Chars) {
  if (Console == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  constexpr UINTN ChunkChars = 128;
  CHAR16 Chunk[ChunkChars + 1];
  EFI_STATUS Status = EFI_SUCCESS;
  while (Chars > 0) {
    // A text of 300 characters goes out as chunks of 128, 128 and 44, each given its own NUL in
    // the spare last element.
    UINTN Take = Chars < ChunkChars ? Chars : ChunkChars;
    MoveBytes(Chunk, Text, Take * 2);
    Chunk[Take] = 0;
    UINTN Length = 0;
    // OutputString would stop at an inner NUL by itself, but the loop has to know about it too, or
    // it would go on with the next chunk.
    while (Length < Take && Chunk[Length] != 0) {
      ++Length;
    }
    if (Length > 0) {
      Status = Console->OutputString(Console, Chunk);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (Length < Take) {
      break; // the text ended at its NUL
    }
    Text += Take * 2;
    Chars -= Take;
  }
  return Status;
}

EFI_STATUS EFIAPI StdInRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  return ReadEditedLine(This, BufferSize, static_cast<CHAR16 *>(Buffer));
}

EFI_STATUS EFIAPI StdOutWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, const VOID *Buffer) {
  // This check comes first, so a suppressed console answers the same way whatever the arguments
  // are.
  if (CurrentShellState.Flags & STARTUP_FLAG_NO_CONSOLE_OUT) {
    return EFI_UNSUPPORTED;
  }
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Text = static_cast<const UINT8 *>(Buffer);
  UINTN Chars = *BufferSize / 2;
  if (Chars > 0) {
    CHAR16 First;
    MoveBytes(&First, Text, 2);
    // Only a mark at the very start of a write is skipped. BufferSize stays as given, so the
    // caller sees all of its bytes taken.
    if (First == ByteOrderMark) {
      Text += 2;
      --Chars;
    }
  }
  return WriteCountedText(ModuleSystemTable->ConOut, Text, Chars);
}

// Unlike standard output, this stream ignores the no-console flag and passes a leading mark on as
// text.
EFI_STATUS EFIAPI StdErrWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, const VOID *Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return WriteCountedText(ModuleSystemTable->StdErr, static_cast<const UINT8 *>(Buffer),
                          *BufferSize / 2);
}

EFI_STATUS EFIAPI NulRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  // The buffer is not looked at, so it may be null; zero bytes with success is how a file reports
  // its end.
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *, UINTN *, const VOID *) {
  // Leaving the size untouched reports the whole write as done.
  return EFI_SUCCESS;
}

constexpr EFI_FILE_PROTOCOL ConsoleObject(EFI_FILE_READ Read, EFI_FILE_WRITE Write) {
  return EFI_FILE_PROTOCOL{
      .Revision = EFI_FILE_PROTOCOL_REVISION,
      .Open = FileOpenNotFound,
      .Close = FileDoNothing,
      .Delete = FileDoNothing,
      .Read = Read,
      .Write = Write,
      .GetPosition = FileGetPositionUnsupported,
      .SetPosition = FileSetPositionUnsupported,
      .GetInfo = FileGetInfoUnsupported,
      .SetInfo = FileSetInfoUnsupported,
      .Flush = FileDoNothing,
  };
}

} // namespace

// The objects are constant-initialized, so they are complete before any constructor runs. Callers
// can recognize a stream by comparing addresses, as there is one object for each.
EFI_FILE_PROTOCOL ConsoleStdInFile = ConsoleObject(StdInRead, FileWriteUnsupported);
EFI_FILE_PROTOCOL ConsoleStdOutFile = ConsoleObject(FileReadUnsupported, StdOutWrite);
EFI_FILE_PROTOCOL ConsoleStdErrFile = ConsoleObject(FileReadUnsupported, StdErrWrite);
EFI_FILE_PROTOCOL NulFile = ConsoleObject(NulRead, NulWrite);
