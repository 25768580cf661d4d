// Line reading: one character at a time through the shell's file operations.
#include "shell/core/support/lib/TextFileLines.h"

#include "commonlib/pool/Pool.h"
#include "shell/core/support/lib/ShellFiles.h"

namespace {

// The reader proper; Chars receives how many characters the line had (0 at the end).
EFI_STATUS ReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *BufferSize, BOOLEAN Truncate,
                    BOOLEAN *Ascii, UINTN &Chars) {
  Chars = 0;
  if (Handle == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN LocalAscii = FALSE;
  if (Ascii == nullptr) {
    Ascii = &LocalAscii;
  }
  if (Buffer != nullptr && *BufferSize >= 2) {
    Buffer[0] = 0;
  }
  UINT64 Start = 0;
  EFI_STATUS Status = GetFilePositionViaShell(Handle, &Start);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The encoding is decided at position 0 alone; later calls rely on the value the caller kept in
  // *Ascii.
  if (Start == 0) {
    UINT8 Mark[2] = {0, 0};
    UINTN Size = 2;
    Status = ReadFileViaShell(Handle, &Size, Mark);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Size == 2 && Mark[0] == 0xFF && Mark[1] == 0xFE) {
      *Ascii = FALSE;
    } else {
      *Ascii = TRUE;
      // The two bytes read were text, so they are given back before the line is read.
      SetFilePositionViaShell(Handle, 0);
    }
  }
  UINTN Stored = 0;
  bool Fits = true;
  bool LineFeed = false;
  for (;;) {
    CHAR16 Char = 0;
    // An ASCII byte lands in the low half of the zeroed Char, which widens it.
    UINTN Size = *Ascii ? 1 : 2;
    Status = ReadFileViaShell(Handle, &Size, &Char);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Size == 0) {
      break;
    }
    if (Char == u'\n') {
      LineFeed = true;
      break;
    }
    // Room is kept for the NUL.
    if (Fits && Buffer != nullptr && (Chars + 1) * 2 < *BufferSize) {
      Buffer[Chars] = Char;
      Buffer[Chars + 1] = 0;
      ++Stored;
    } else {
      Fits = false;
    }
    // Counting goes on after the buffer is full, so the whole line is measured and the position
    // ends behind it.
    ++Chars;
  }
  if (!Fits) {
    *BufferSize = (Chars + 1) * 2;
    // Start lies before the byte-order mark on a first line, so the retry detects the encoding
    // again.
    if (!Truncate) {
      SetFilePositionViaShell(Handle, Start);
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  // Chars keeps counting the carriage returns removed here, so a last line made of them alone
  // still counts as a line.
  while (Stored > 0 && Buffer[Stored - 1] == u'\r') {
    Buffer[--Stored] = 0;
  }
  return LineFeed ? EFI_SUCCESS : EFI_END_OF_FILE;
}

} // namespace

EFI_STATUS ReadFileLineIntoBuffer(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *BufferSize,
                                  BOOLEAN Truncate, BOOLEAN *Ascii) {
  UINTN Chars;
  return ReadLine(Handle, Buffer, BufferSize, Truncate, Ascii, Chars);
}

CHAR16 *ReadFileLine(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii) {
  UINTN Size = 0;
  UINTN Chars = 0;
  // With no buffer, the first character already makes the line too long. This pass therefore
  // measures the line and rewinds, and the second pass reads it into a buffer of exactly that
  // size.
  EFI_STATUS Status = ReadLine(Handle, nullptr, &Size, FALSE, Ascii, Chars);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // Nothing to store: an empty line, or the end of the file.
    if (Status == EFI_SUCCESS) {
      return static_cast<CHAR16 *>(ObtainZeroedPool(2));
    }
    return nullptr;
  }
  auto *Line = static_cast<CHAR16 *>(ObtainZeroedPool(Size));
  if (Line == nullptr) {
    return nullptr;
  }
  Status = ReadLine(Handle, Line, &Size, FALSE, Ascii, Chars);
  // Chars tells a last line without a line feed from the end of the file, as both return
  // EFI_END_OF_FILE.
  if (Status == EFI_SUCCESS || (Status == EFI_END_OF_FILE && Chars > 0)) {
    return Line;
  }
  ReleasePool(Line);
  return nullptr;
}
