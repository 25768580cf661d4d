// The hex dump text and the end-of-file test.
#include "shell/core/registry/CommandUtilities.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/print/Print.h"
#include "shell/core/ShellState.h"

namespace {

constexpr UINTN kBytesPerLine = 16;

// The hex and character columns of one line (ASCII, NUL-terminated).
void FormatLine(const UINT8 *Bytes, UINTN Count, CHAR8 *Hex, CHAR8 *Chars) {
  static const CHAR8 kDigits[] = "0123456789ABCDEF";
  for (UINTN Index = 0; Index < Count; ++Index) {
    *Hex++ = kDigits[Bytes[Index] >> 4];
    *Hex++ = kDigits[Bytes[Index] & 0xF];
    *Hex++ = Index == 7 ? '-' : ' ';
    *Chars++ = (Bytes[Index] >= 0x20 && Bytes[Index] <= 0x7E) ? CHAR8(Bytes[Index]) : '.';
  }
  *Hex = 0;
  *Chars = 0;
}

} // namespace

CHAR16 *AppendHexDump(CHAR16 *String, UINT32 Indent, UINT64 StartOffset, UINTN Size,
                      const VOID *Data) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Done = 0; Done < Size; Done += kBytesPerLine) {
    UINTN Count = Size - Done < kBytesPerLine ? Size - Done : kBytesPerLine;
    CHAR8 Hex[kBytesPerLine * 3 + 1];
    CHAR8 Chars[kBytesPerLine + 1];
    FormatLine(Bytes + Done, Count, Hex, Chars);
    CHAR16 *Longer = AppendFormatted(String, u"%*a%08X: %-48a *%a*\r\n", UINTN(Indent), "",
                                     UINTN(StartOffset + Done), Hex, Chars);
    if (String != nullptr) {
      ReleasePool(String);
    }
    String = Longer;
    if (String == nullptr) {
      return nullptr;
    }
  }
  return String;
}

BOOLEAN IsAtEndOfFile(SHELL_FILE_HANDLE Handle) {
  EFI_SHELL_PROTOCOL *Shell = CurrentShellState.ShellProtocol;
  if (Shell == nullptr || Handle == nullptr) {
    return FALSE;
  }
  UINT64 Position = 0;
  Shell->GetFilePosition(Handle, &Position);
  EFI_FILE_INFO *Info = Shell->GetFileInfo(Handle);
  Shell->SetFilePosition(Handle, Position);
  if (Info == nullptr) {
    return FALSE;
  }
  BOOLEAN AtEnd = Position == Info->FileSize;
  ReleasePool(Info);
  return AtEnd;
}
