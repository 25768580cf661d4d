// Hexadecimal byte strings and GUID text.
#include "commonlib/strings/HexParse.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/strings/CharClass.h"
#include "commonlib/strings/StringLimits.h"

EFI_STATUS ParseHexBytes(const CHAR16 *String, UINTN LengthInChars, UINT8 *Buffer,
                         UINTN BufferSize) {
  if (Buffer == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (LengthInChars > MaxWideStringLength || LengthInChars % 2 != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize < LengthInChars / 2) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Checked before anything is written; a NUL stops the scan, so a short string is not read
  // past its end.
  for (UINTN Index = 0; Index < LengthInChars; ++Index) {
    if (!IsHexDigitChar(String[Index])) {
      return EFI_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < LengthInChars; Index += 2) {
    Buffer[Index / 2] =
        UINT8((GetHexDigitValue(String[Index]) << 4) | GetHexDigitValue(String[Index + 1]));
  }
  return EFI_SUCCESS;
}

EFI_STATUS ParseGuidText(const CHAR16 *String, EFI_GUID *Guid) {
  if (String == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Each field as big-endian text bytes, then its dash (none after the last).
  struct Field {
    UINTN Offset;
    UINTN Chars;
  };
  constexpr Field Fields[] = {{0, 8}, {9, 4}, {14, 4}, {19, 4}, {24, 12}};
  UINT8 Text[16];
  UINT8 *Out = Text;
  for (const Field &F : Fields) {
    if (ParseHexBytes(String + F.Offset, F.Chars, Out, F.Chars / 2) != EFI_SUCCESS) {
      return EFI_UNSUPPORTED;
    }
    Out += F.Chars / 2;
    if (F.Offset + F.Chars < 36 && String[F.Offset + F.Chars] != u'-') {
      return EFI_UNSUPPORTED;
    }
  }
  // The first three fields are numbers stored in the GUID's own little-endian fields; the last
  // eight bytes keep their text order.
  EFI_GUID Result;
  Result.Data1 =
      (UINT32(Text[0]) << 24) | (UINT32(Text[1]) << 16) | (UINT32(Text[2]) << 8) | UINT32(Text[3]);
  Result.Data2 = UINT16((Text[4] << 8) | Text[5]);
  Result.Data3 = UINT16((Text[6] << 8) | Text[7]);
  MoveBytes(Result.Data4, Text + 8, 8);
  AssignGuid(Guid, &Result);
  return EFI_SUCCESS;
}
