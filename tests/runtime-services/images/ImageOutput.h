// Console output for the runtime test images, which link no library: text, hexadecimal and
// decimal numbers through ConOut.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/SimpleText.h"

namespace image {

inline void Print(EFI_SYSTEM_TABLE *St, const CHAR16 *Text) {
  St->ConOut->OutputString(St->ConOut, Text);
}

inline void PrintHex(EFI_SYSTEM_TABLE *St, UINT64 Value, unsigned Digits) {
  CHAR16 Text[17];
  Digits = Digits > 16 ? 16 : Digits;
  for (unsigned I = 0; I < Digits; ++I) {
    unsigned Nibble = unsigned(Value >> (4 * (Digits - 1 - I))) & 0xF;
    Text[I] = CHAR16(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10);
  }
  Text[Digits] = 0;
  Print(St, Text);
}

inline void PrintDecimal(EFI_SYSTEM_TABLE *St, UINT64 Value) {
  CHAR16 Text[21];
  unsigned At = 20;
  Text[At] = 0;
  do {
    Text[--At] = CHAR16(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Print(St, Text + At);
}

} // namespace image
