// Fixed-width number text: one signed decimal or hexadecimal value as UCS-2, never cut.
#include "commonlib/format/Format.h"

#include "commonlib/strings/StringLimits.h"

namespace {

constexpr UINTN kMaxWidth = 37;
constexpr UINTN kKnownFlags =
    VALUE_TEXT_LEFT_JUSTIFY | VALUE_TEXT_GROUP_DIGITS | VALUE_TEXT_ZERO_PAD | VALUE_TEXT_HEX;

} // namespace

EFI_STATUS EFIAPI ConvertValueToWideText(CHAR16 *Buffer, UINTN BufferSizeBytes, UINTN Flags,
                                         INT64 Value, UINTN Width) {
  if (Buffer == nullptr || BufferSizeBytes > 2 * MaxWideStringLength + 1 ||
      (Flags & ~kKnownFlags) != 0 ||
      (Flags & (VALUE_TEXT_GROUP_DIGITS | VALUE_TEXT_HEX)) ==
          (VALUE_TEXT_GROUP_DIGITS | VALUE_TEXT_HEX) ||
      Width > kMaxWidth) {
    return EFI_INVALID_PARAMETER;
  }
  bool Hex = (Flags & VALUE_TEXT_HEX) != 0;
  bool Group = (Flags & VALUE_TEXT_GROUP_DIGITS) != 0;
  bool ZeroPad = (Flags & VALUE_TEXT_ZERO_PAD) != 0 && !Group;
  if (Width == 0) {
    Width = kMaxWidth;
    ZeroPad = false;
  }

  bool Negative = !Hex && Value < 0;
  UINT64 Magnitude = Negative ? 0 - UINT64(Value) : UINT64(Value);
  CHAR16 Digits[kMaxWidth];
  UINTN DigitCount = 0;
  UINT64 Base = Hex ? 16 : 10;
  do {
    Digits[DigitCount++] = CHAR16(u"0123456789ABCDEF"[Magnitude % Base]);
    Magnitude /= Base;
  } while (Magnitude != 0);
  UINTN TextLength = DigitCount + (Negative ? 1 : 0) + (Group ? (DigitCount - 1) / 3 : 0);

  // The number is never cut: a width shorter than its text is refused, padded or not, since
  // the buffer check below is made against the width.
  if (Width < TextLength) {
    return EFI_INVALID_PARAMETER;
  }
  if (!ZeroPad) {
    Width = TextLength;
  }
  if (BufferSizeBytes < (Width + 1) * sizeof(CHAR16)) {
    return EFI_BUFFER_TOO_SMALL;
  }

  CHAR16 *To = Buffer;
  if (Negative) {
    *To++ = u'-';
  }
  for (UINTN Fill = TextLength; Fill < Width; ++Fill) {
    *To++ = u'0';
  }
  UINTN GroupLeft = DigitCount % 3 == 0 ? 3 : DigitCount % 3;
  for (UINTN I = DigitCount; I > 0; --I) {
    if (Group && GroupLeft == 0) {
      *To++ = u',';
      GroupLeft = 3;
    }
    *To++ = Digits[I - 1];
    --GroupLeft;
  }
  *To = 0;
  return EFI_SUCCESS;
}
