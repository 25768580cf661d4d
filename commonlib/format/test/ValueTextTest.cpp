// Fixed-width number text: one signed decimal or hexadecimal value, never cut.
#include "commonlib/format/Format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs ConvertValueToWideText over a table of values, flags, widths and buffer sizes. Each row
// gives the status to expect and either the exact text or, for a refusal, nullptr. Width is in
// characters while the buffer size is in bytes, so rows at the limits have to account for two
// bytes a character and the NUL.
struct ValueRow {
  const char *Shows;
  UINTN Flags;
  INT64 Value;
  UINTN Width;
  UINTN BufferSizeBytes;
  EFI_STATUS Status;
  const char16_t *Text; // nullptr: the buffer must be untouched
};

TEST(ConvertValueToWideText, WritesOneNumberOrRefusesWithoutTouchingTheBuffer) {
  // In bytes: 40 units, more than the 38 that a number of the greatest width, 37, needs with its
  // NUL.
  const UINTN Big = 80;
  // Width 4 needs five units, so 10 bytes are enough and 9 are too small. A bad argument wins over
  // a small buffer: -10 with width 2 in 2 bytes gives EFI_INVALID_PARAMETER. Grouping switches
  // zero padding off, so 1234 with width 8 stays 1,234.
  const ValueRow Rows[] = {
      {"zero", 0, 0, 0, Big, EFI_SUCCESS, u"0"},
      {"negative decimal", 0, -123, 0, Big, EFI_SUCCESS, u"-123"},
      {"grouped negative", VALUE_TEXT_GROUP_DIGITS, -1234567, 0, Big, EFI_SUCCESS, u"-1,234,567"},
      {"minimum", 0, INT64(0x8000000000000000ULL), 0, Big, EFI_SUCCESS, u"-9223372036854775808"},
      {"hex", VALUE_TEXT_HEX, 255, 0, Big, EFI_SUCCESS, u"FF"},
      {"hex of a negative value", VALUE_TEXT_HEX, -1, 0, Big, EFI_SUCCESS, u"FFFFFFFFFFFFFFFF"},
      {"zero-padded hex", VALUE_TEXT_HEX | VALUE_TEXT_ZERO_PAD, 0xA, 2, Big, EFI_SUCCESS, u"0A"},
      {"zero padding after the sign", VALUE_TEXT_ZERO_PAD, -5, 4, Big, EFI_SUCCESS, u"-005"},
      {"width 0 cancels zero padding", VALUE_TEXT_ZERO_PAD, 5, 0, Big, EFI_SUCCESS, u"5"},
      {"never padded with blanks", 0, 5, 10, Big, EFI_SUCCESS, u"5"},
      {"grouping cancels zero padding", VALUE_TEXT_ZERO_PAD | VALUE_TEXT_GROUP_DIGITS, 1234, 8, Big,
       EFI_SUCCESS, u"1,234"},
      {"left-justify changes nothing", VALUE_TEXT_LEFT_JUSTIFY | VALUE_TEXT_ZERO_PAD, 42, 4, Big,
       EFI_SUCCESS, u"0042"},
      {"exact room", VALUE_TEXT_ZERO_PAD, 7, 4, 10, EFI_SUCCESS, u"0007"},
      {"widest", VALUE_TEXT_ZERO_PAD, 1, 37, 76, EFI_SUCCESS,
       u"0000000000000000000000000000000000001"},
      {"largest buffer size", 0, 1, 0, 2000001, EFI_SUCCESS, u"1"},
      {"no room for the nul", VALUE_TEXT_ZERO_PAD, 7, 4, 9, EFI_BUFFER_TOO_SMALL, nullptr},
      {"no room for the number", 0, 12345, 0, 10, EFI_BUFFER_TOO_SMALL, nullptr},
      {"buffer size above the limit", 0, 1, 0, 2000002, EFI_INVALID_PARAMETER, nullptr},
      {"unknown flag", 0x02, 1, 0, Big, EFI_INVALID_PARAMETER, nullptr},
      {"grouped hex", VALUE_TEXT_HEX | VALUE_TEXT_GROUP_DIGITS, 1, 0, Big, EFI_INVALID_PARAMETER,
       nullptr},
      {"width above 37", 0, 1, 38, Big, EFI_INVALID_PARAMETER, nullptr},
      {"zero-padded width shorter than the number", VALUE_TEXT_ZERO_PAD, 123456, 3, 8,
       EFI_INVALID_PARAMETER, nullptr},
      {"width shorter than the number", 0, 123456, 3, 8, EFI_INVALID_PARAMETER, nullptr},
      {"width check before the size check", VALUE_TEXT_ZERO_PAD, -10, 2, 2, EFI_INVALID_PARAMETER,
       nullptr},
  };
  for (const ValueRow &R : Rows) {
    // Halving turns bytes into units and drops an odd byte; the four spare units keep the buffer
    // larger than the size given to the call.
    std::vector<char16_t> Buffer(R.BufferSizeBytes / 2 + 4, u'#');
    EXPECT_EQ(ConvertValueToWideText(Buffer.data(), R.BufferSizeBytes, R.Flags, R.Value, R.Width),
              R.Status)
        << R.Shows;
    if (R.Text != nullptr) {
      EXPECT_EQ(std::u16string(Buffer.data()), R.Text) << R.Shows;
    } else {
      // A refusal has to be decided before the first character is stored, or the marker here would
      // be gone.
      EXPECT_EQ(Buffer[0], u'#') << R.Shows;
    }
  }
  EXPECT_EQ(ConvertValueToWideText(nullptr, Big, 0, 1, 0), EFI_INVALID_PARAMETER);
}

} // namespace
