// The hex dump text and the end-of-file test.
#include "shell/core/registry/CommandUtilities.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/print/Print.h"
#include "shell/core/ShellState.h"
#include "shell/core/support/lib/ColourPrint.h"

namespace {

constexpr UINTN kBytesPerLine = 16;
// Indent blanks, the offset, the hex column and the characters.
constexpr const CHAR16 *kLineFormat = u"%*a%08X: %-48a *%a*\r\n";

// The hex and character columns of one line (ASCII, NUL-terminated). For the colour printer a "%"
// in the character column shows as ".", since "%" and a letter would be read as an escape.
void FormatLine(const UINT8 *Bytes, UINTN Count, CHAR8 *Hex, CHAR8 *Chars, bool ForColours) {
  static const CHAR8 kDigits[] = "0123456789ABCDEF";
  for (UINTN Index = 0; Index < Count; ++Index) {
    *Hex++ = kDigits[Bytes[Index] >> 4];
    *Hex++ = kDigits[Bytes[Index] & 0xF];
    *Hex++ = Index == 7 ? '-' : ' ';
    bool Shown =
        Bytes[Index] >= 0x20 && Bytes[Index] <= 0x7E && !(ForColours && Bytes[Index] == '%');
    *Chars++ = Shown ? CHAR8(Bytes[Index]) : '.';
  }
  *Hex = 0;
  *Chars = 0;
}

// Hands each line of the dump (offset, hex column, character column) to Emit until it fails.
template <typename EmitLine>
bool ForEachHexDumpLine(UINT64 StartOffset, UINTN Size, const VOID *Data, bool ForColours,
                        EmitLine Emit) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  for (UINTN Done = 0; Done < Size; Done += kBytesPerLine) {
    UINTN Count = Size - Done < kBytesPerLine ? Size - Done : kBytesPerLine;
    CHAR8 Hex[kBytesPerLine * 3 + 1];
    CHAR8 Chars[kBytesPerLine + 1];
    FormatLine(Bytes + Done, Count, Hex, Chars, ForColours);
    if (!Emit(UINTN(StartOffset + Done), Hex, Chars)) {
      return false;
    }
  }
  return true;
}

} // namespace

void PrintHexDump(UINT32 Indent, UINT64 StartOffset, UINTN Size, const VOID *Data) {
  ForEachHexDumpLine(StartOffset, Size, Data, true,
                     [&](UINTN Offset, const CHAR8 *Hex, const CHAR8 *Chars) {
                       PrintFormattedAt(CurrentPosition, CurrentPosition, kLineFormat,
                                        UINTN(Indent), "", Offset, Hex, Chars);
                       return true;
                     });
}

CHAR16 *AppendHexDump(CHAR16 *String, UINT32 Indent, UINT64 StartOffset, UINTN Size,
                      const VOID *Data) {
  bool Complete = ForEachHexDumpLine(
      StartOffset, Size, Data, false, [&](UINTN Offset, const CHAR8 *Hex, const CHAR8 *Chars) {
        CHAR16 *Longer =
            AppendFormatted(String, kLineFormat, UINTN(Indent), "", Offset, Hex, Chars);
        if (String != nullptr) {
          ReleasePool(String);
        }
        String = Longer;
        return String != nullptr;
      });
  return Complete ? String : nullptr;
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
