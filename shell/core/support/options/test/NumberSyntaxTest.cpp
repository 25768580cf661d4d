// The number syntax and conversions of command arguments.
#include "shell/core/support/options/NumberSyntax.h"

#include <gtest/gtest.h>

namespace {

// Pins down which texts count as numbers and what they convert to. A table of NumberCase rows runs
// through ParseNumber with and without a value pointer and through IsNumberArgument, so the three
// answers must agree. Separate tests cover the colon and "x" rules of IsNumberSyntax and the
// fallback from decimal to hexadecimal in TextToUintn.
struct NumberCase {
  const char16_t *Text;
  bool ForceHex;
  bool StopAtBlank;
  EFI_STATUS Status;
  UINT64 Value;
};

TEST(NumberSyntax, TextsConvertOrFailAsTheSyntaxSays) {
  const NumberCase Cases[] = {
      {u"0x1F", false, false, EFI_SUCCESS, 31},
      {u"1F", false, false, EFI_SUCCESS, 31}, // not decimal: retried as hexadecimal
      {u"10", false, false, EFI_SUCCESS, 10},
      {u"10", true, false, EFI_SUCCESS, 16},
      {u"007", false, false, EFI_SUCCESS, 7},
      {u"0x", false, false, EFI_SUCCESS, 0},
      {u"-5", false, false, EFI_SUCCESS, 0}, // a sign passes the syntax and stops the converter
      {u"18446744073709551615", false, false, EFI_SUCCESS, ~UINT64(0)},
      {u"18446744073709551616", false, false, EFI_DEVICE_ERROR, 0},
      {u"0xFFFFFFFFFFFFFFFF", false, false, EFI_SUCCESS, ~UINT64(0)},
      {u"0x10000000000000000", false, false, EFI_DEVICE_ERROR, 0},
      {u"0x ", false, true, EFI_INVALID_PARAMETER, 0},
      {u"0x ", false, false, EFI_INVALID_PARAMETER, 0},
      {u"12 34", false, true, EFI_SUCCESS, 12},
      {u"12 34", false, false, EFI_INVALID_PARAMETER, 0},
      {u"x5", false, false, EFI_INVALID_PARAMETER, 0},
      {u"G", false, false, EFI_INVALID_PARAMETER, 0},
      {u"0x1G", true, false, EFI_INVALID_PARAMETER, 0},
      {u"", false, false, EFI_INVALID_PARAMETER, 0},
  };
  for (const NumberCase &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&Case - Cases));
    // No row expects this value, so a call that reports success without storing a result is
    // caught.
    UINT64 Value = 0xAAAA;
    EFI_STATUS Status = ParseNumber(Case.Text, &Value, Case.ForceHex, Case.StopAtBlank);
    EXPECT_EQ(Status, Case.Status);
    // In rows that expect a failure the Value column is not checked.
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Value, Case.Value);
    }
    // Without a value pointer a convertible text reports EFI_NOT_FOUND.
    EXPECT_EQ(ParseNumber(Case.Text, nullptr, Case.ForceHex, Case.StopAtBlank),
              Case.Status == EFI_SUCCESS ? EFI_NOT_FOUND : Case.Status);
    EXPECT_EQ(IsNumberArgument(Case.Text, Case.ForceHex, Case.StopAtBlank),
              Case.Status == EFI_SUCCESS);
  }
  // A NULL text is refused before the NULL value pointer matters, so the result is not
  // EFI_NOT_FOUND.
  EXPECT_EQ(ParseNumber(nullptr, nullptr, FALSE, FALSE), EFI_INVALID_PARAMETER);
}

TEST(NumberSyntax, TimeNumbersSkipColonsAndXNeedsALeadingZero) {
  // The sign and the zero are skipped, then "5:00" passes because the colon is stepped over; the
  // next line refuses the same text at that colon.
  EXPECT_TRUE(IsNumberSyntax(u"-05:00", FALSE, FALSE, TRUE));
  EXPECT_FALSE(IsNumberSyntax(u"-05:00", FALSE, FALSE, FALSE));
  EXPECT_FALSE(IsNumberSyntax(u"x10", FALSE, FALSE, FALSE));
  EXPECT_TRUE(IsNumberSyntax(u"0X1a", FALSE, FALSE, FALSE));
  // Nothing is left after the sign, which counts as an empty text.
  EXPECT_FALSE(IsNumberSyntax(u"-", FALSE, FALSE, FALSE));
  EXPECT_FALSE(IsNumberSyntax(nullptr, FALSE, FALSE, FALSE));
}

TEST(NumberSyntax, TextToUintnReadsDecimalElseHexadecimal) {
  EXPECT_EQ(TextToUintn(u"10"), 10u);
  // Not decimal because of the "A", so it is read as 1 * 16 + 10.
  EXPECT_EQ(TextToUintn(u"1A"), 26u);
  // The prefix makes this hexadecimal even though the text passes the first, decimal test.
  EXPECT_EQ(TextToUintn(u"0x10"), 16u);
  // The blank ends the number, so "rest" is never examined.
  EXPECT_EQ(TextToUintn(u"12 rest"), 12u);
  EXPECT_EQ(TextToUintn(u"zz"), ~UINTN(0));
  // A one and sixteen zeros is 2 to the power 64, one past the largest value; the overflow comes
  // back as all ones, as for a text that is no number.
  EXPECT_EQ(TextToUintn(u"0x10000000000000000"), ~UINTN(0));
}

} // namespace
