// Pieces of a consistent mapping name's address text.
#include "shell/core/mapping/MapNameBuilder.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"

namespace {

// Builds the address text of a mapping name by appending pieces to one growing pool string.
// Numbers and hexadecimal texts are written as letters or as digits depending on DigitsNext, which
// they flip afterwards, so that neighbouring pieces can be told apart without a separator. The
// pieces end up in AppendText, which alone grows the buffer and keeps its size in step.
constexpr UINTN PieceBufferSize = 4096;

EFI_STATUS AppendText(MapNameBuilder &Builder, const CHAR16 *Text) {
  UINTN Chars = CountWideChars(Text);
  if (Chars == 0) {
    return EFI_SUCCESS;
  }
  // Used leaves out the old NUL, which the new text overwrites. Appending "a" to "12" gives
  // OldSize 6, Used 4 and NewSize 8 bytes. The builder's fields change only after the buffer has
  // grown.
  UINTN OldSize = Builder.AddressText == nullptr ? 0 : Builder.AddressSize;
  UINTN Used = OldSize == 0 ? 0 : OldSize - sizeof(CHAR16);
  UINTN NewSize = Used + (Chars + 1) * sizeof(CHAR16);
  auto *Grown = static_cast<CHAR16 *>(ResizePool(OldSize, NewSize, Builder.AddressText));
  if (Grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(reinterpret_cast<UINT8 *>(Grown) + Used, Text, (Chars + 1) * sizeof(CHAR16));
  Builder.AddressText = Grown;
  Builder.AddressSize = NewSize;
  return EFI_SUCCESS;
}

} // namespace

// Leaves DigitsNext as it is; callers that alternate flip it themselves. EFIAPI must stay, because
// the variable arguments are read by that calling convention.
EFI_STATUS EFIAPI AppendFormattedPiece(MapNameBuilder &Builder, const CHAR16 *Format, ...) {
  PoolPointer<CHAR16> Piece(ObtainZeroedPool(PieceBufferSize));
  if (!Piece) {
    return EFI_OUT_OF_RESOURCES;
  }
  VA_LIST Args;
  VA_START(Args, Format);
  FormatToBufferWithList(Piece.Get(), PieceBufferSize, Format, Args);
  VA_END(Args);
  return AppendText(Builder, Piece.Get());
}

EFI_STATUS AppendNumberPiece(MapNameBuilder &Builder, UINT64 Value) {
  EFI_STATUS Status;
  if (Builder.DigitsNext) {
    Status = AppendFormattedPiece(Builder, u"%lu", Value);
  } else {
    // Base 25 needs at most 14 letters for 64 bits.
    CHAR16 Letters[16];
    // Index 15 holds the NUL and the letters fill the array backwards, which puts the most
    // significant one first. 27 gives "c" and then "b" in front of it, so "bc"; 0 still gives "a",
    // as the loop body runs once.
    UINTN Start = 15;
    Letters[Start] = 0;
    do {
      Letters[--Start] = CHAR16(u'a' + Value % 25);
      Value /= 25;
    } while (Value != 0);
    Status = AppendFormattedPiece(Builder, u"%s", &Letters[Start]);
  }
  Builder.DigitsNext = !Builder.DigitsNext;
  return Status;
}

EFI_STATUS AppendHexStringPiece(MapNameBuilder &Builder, const CHAR16 *Hex) {
  UINTN Chars = CountWideChars(Hex);
  // Each character gives at most two.
  PoolPointer<CHAR16> Coded(ObtainZeroedPool((Chars * 2 + 1) * sizeof(CHAR16)));
  if (!Coded) {
    return EFI_OUT_OF_RESOURCES;
  }
  // In digit position "ff" becomes "1515", which with its NUL fills the five characters allocated
  // for two.
  CHAR16 *Out = Coded.Get();
  for (UINTN Index = 0; Index < Chars; ++Index) {
    CHAR16 Char = Hex[Index];
    INTN Digit = -1;
    if (Char >= u'0' && Char <= u'9') {
      Digit = Char - u'0';
    } else if (Char >= u'a' && Char <= u'f') {
      Digit = Char - u'a' + 10;
    } else if (Char >= u'A' && Char <= u'F') {
      Digit = Char - u'A' + 10;
    }
    if (Digit < 0) {
      continue;
    }
    if (!Builder.DigitsNext) {
      *Out++ = CHAR16(u'a' + Digit);
    } else if (Digit == 1) {
      // A lone "1" would run into the "10" to "15" of the letters a to f.
      *Out++ = u'1';
      *Out++ = u'6';
    } else if (Digit >= 10) {
      *Out++ = u'1';
      *Out++ = CHAR16(u'0' + Digit - 10);
    } else {
      *Out++ = CHAR16(u'0' + Digit);
    }
  }
  *Out = 0;
  // Flips even when no character was a hexadecimal digit and nothing gets appended, so the form of
  // the next piece does not depend on the content of this one.
  Builder.DigitsNext = !Builder.DigitsNext;
  return AppendText(Builder, Coded.Get());
}

// DigitsNext is not reset, so a builder used again goes on from the side where the switch was
// left.
void ClearAddressText(MapNameBuilder &Builder) {
  if (Builder.AddressText != nullptr) {
    ReleasePool(Builder.AddressText);
  }
  Builder.AddressText = nullptr;
  Builder.AddressSize = 0;
}
