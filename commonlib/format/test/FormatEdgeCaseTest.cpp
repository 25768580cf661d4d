// The engine's conversions, flags and line ends, each row run through the UCS-2 and the ASCII
// front end with 32-bit arguments whose upper halves are dirty.
#include "commonlib/format/Format.h"
#include "commonlib/format/test/FormatTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using printtest::Narrow;
using printtest::Ptr;

// Checks the format engine against fixed expected texts. A table pairs a format and two 64-bit
// arguments with the text they must give, and one test feeds each row to the UCS-2 and the ASCII
// front end, comparing both the text and the returned length. The remaining tests cover cutting at
// the buffer's end, mixed character widths, refused calls and count-only calls; where a case needs
// explicit flags or an argument table, they call FormatWorker directly. Sizes differ between the
// two levels: the front ends take bytes, FormatWorker takes characters.
struct Row {
  const char *Shows;
  const char16_t *Format;
  UINT64 First;
  UINT64 Second;
  std::string Expected;
};

// ORed with a 32-bit value to fill the half that a conversion without l or L must ignore. Dirty |
// 0xFFFFFFFB has to print as -5; read as 64 bits it would be a different, much longer number.
constexpr UINT64 Dirty = 0xA5A5A5A500000000ULL; // garbage in the upper half of a 32-bit slot

const char16_t kAb[] = u"ab";
const char16_t kFive[] = u"abcde";
const char kAsciiAb[] = "ab";
const EFI_GUID kGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
const EFI_TIME kTime = {2026, 12, 31, 23, 59, 58, 0, 0, 0, 0, 0};

// Both arguments are passed for each row, and a format that takes fewer leaves the rest unread. A
// star takes its number from First and the value from Second: "%*d" with 6 and 42 gives four
// blanks and 42. Unknown status codes come out as eight hex digits, so EFIERR(36) gives 00000024,
// while the reserved code 29 is shown in decimal.
std::vector<Row> Rows() {
  return {
      {"negative decimal", u"%d", Dirty | 0xFFFFFFFBu, 0, "-5"},
      {"width right-justifies", u"%5d", Dirty | 0xFFFFFFFBu, 0, "   -5"},
      {"minus left-justifies", u"%-5d|", Dirty | 0xFFFFFFFBu, 0, "-5   |"},
      {"zero padding keeps the sign first", u"%05d", Dirty | 0xFFFFFFFBu, 0, "-0005"},
      {"plus shows the sign", u"%+d", Dirty | 5, 0, "+5"},
      {"blank flag", u"% d", Dirty | 5, 0, " 5"},
      {"grouping", u"%,d", 1234567, 0, "1,234,567"},
      {"grouping a negative value", u"%,d", Dirty | UINT32(-1234567), 0, "-1,234,567"},
      {"grouping of three digits or fewer", u"%,d", 123, 0, "123"},
      {"grouping cancels zero padding", u"%,08d", 1234, 0, "   1,234"},
      {"hex is upper case", u"%x", Dirty | 255, 0, "FF"},
      {"zero-padded hex", u"%08x", 255, 0, "000000FF"},
      {"X pads with zeros", u"%8X", 255, 0, "000000FF"},
      {"x pads with blanks", u"%8x", 255, 0, "      FF"},
      {"64-bit hex", u"%lx", ~0ULL, 0, "FFFFFFFFFFFFFFFF"},
      {"32-bit hex of -1", u"%x", 0x12345678FFFFFFFFULL, 0, "FFFFFFFF"},
      {"precision pads with zeros", u"%.3d", 7, 0, "007"},
      {"zero with precision 0 prints nothing", u"[%.0d]", Dirty, 0, "[]"},
      {"unsigned ignores the upper half", u"%u", 0xFFFFFFFF00000007ULL, 0, "7"},
      {"unsigned ignores plus", u"%+u", 7, 0, "7"},
      {"64-bit unsigned", u"%lu", ~0ULL, 0, "18446744073709551615"},
      {"64-bit minimum", u"%ld", 0x8000000000000000ULL, 0, "-9223372036854775808"},
      {"L is 64-bit too", u"%Ld", 0x100000000ULL, 0, "4294967296"},
      {"star width", u"%*d", 6, Dirty | 42, "    42"},
      {"star precision", u"%.*s", 1, Ptr(kAb), "a"},
      {"pointer without width", u"%p", 0x1234, 0, "1234"},
      {"pointer with width", u"%+ 8p", 0x1234, 0, "00001234"},
      {"character", u"%c", Dirty | 0x41, 0, "A"},
      {"character left-justified", u"%-3c|", 0x78, 0, "x  |"},
      {"character zero is a blank", u"[%c]", Dirty, 0, "[ ]"},
      {"string width", u"%5s", Ptr(kAb), 0, "   ab"},
      {"string precision cuts", u"%.1s", Ptr(kAb), 0, "a"},
      {"ascii precision fills with blanks", u"%.5a", Ptr(kAsciiAb), 0, "   ab"},
      {"width shorter than the string", u"%2s", Ptr(kFive), 0, "abcde"},
      {"S is a UCS-2 string", u"%S", Ptr(kAb), 0, "ab"},
      {"empty string prints nothing", u"[%s]", Ptr(u""), 0, "[]"},
      {"null string", u"%s", 0, 0, "<null string>"},
      {"null ascii string", u"%a", 0, 0, "<null string>"},
      {"guid", u"%g", Ptr(&kGuid), 0, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {"null guid", u"%g", 0, 0, "<null guid>"},
      {"time", u"%t", Ptr(&kTime), 0, "12/31/2026  23:59"},
      {"null time", u"%t", 0, 0, "<null time>"},
      {"success", u"%r", 0, 0, "Success"},
      {"warning", u"%r", EFI_WARN_BUFFER_TOO_SMALL, 0, "Warning Buffer Too Small"},
      {"error", u"%r", EFI_NOT_FOUND, 0, "Not Found"},
      {"last error", u"%r", EFI_HTTP_ERROR, 0, "HTTP Error"},
      {"reserved error", u"%r", EFIERR(29), 0, "Reserved (29)"},
      {"unknown error", u"%r", EFIERR(36), 0, "00000024"},
      {"unknown warning", u"%r", 8, 0, "00000008"},
      {"error code 0", u"%r", EFIERR(0), 0, "00000000"},
      {"status width", u"%-10r|", EFI_ABORTED, 0, "Aborted   |"},
      {"unknown conversion", u"%k", 0, 0, "k"},
      {"percent", u"%%", 0, 0, "%"},
      {"percent with width", u"%3%", 0, 0, "  %"},
      {"lone percent at the end", u"ab%", 0, 0, "ab"},
      {"unfinished directive pads", u"ab%4", 0, 0, "ab    "},
      {"line feed", u"a\nb", 0, 0, "a\r\nb"},
      {"line feed and carriage return", u"a\n\rb", 0, 0, "a\r\nb"},
      {"carriage return and line feed", u"a\r\nb", 0, 0, "a\r\nb"},
      {"lone carriage return", u"a\rb", 0, 0, "a\rb"},
      {"two line feeds", u"\n\n", 0, 0, "\r\n\r\n"},
      {"line feed as conversion", u"%\n\rx", 0, 0, "\r\nx"},
      {"highlight escape prints its letter", u"%Hx%N", 0, 0,
       "Hx"
       "N"},
      {"arguments in order", u"%d-%a", Dirty | 3, Ptr(kAsciiAb), "3-ab"},
  };
}

TEST(FormatEngine, EdgeCasesGiveTheSameTextInBothFormatWidths) {
  for (const Row &R : Rows()) {
    char16_t Wide[128];
    // The size argument is in bytes, 256 here, but the result counts characters without the NUL,
    // which is why it can be compared with Expected.size().
    UINTN WideCount = FormatToBuffer(Wide, sizeof Wide, R.Format, R.First, R.Second);
    EXPECT_EQ(Narrow(Wide), R.Expected) << R.Shows;
    EXPECT_EQ(WideCount, R.Expected.size()) << R.Shows;

    // The row formats are plain ASCII, so dropping the upper byte loses nothing and both front
    // ends get the same directives. String arguments are not converted: %s still points at UCS-2
    // text here.
    std::string NarrowFormat = Narrow(R.Format);
    char Ascii[128];
    UINTN AsciiCount =
        FormatNarrowToBuffer(Ascii, sizeof Ascii, NarrowFormat.c_str(), R.First, R.Second);
    EXPECT_EQ(std::string(Ascii), R.Expected) << R.Shows << " (ASCII)";
    EXPECT_EQ(AsciiCount, R.Expected.size()) << R.Shows << " (ASCII)";
  }
}

// Turns variadic arguments into the VA_LIST that CountFormattedChars takes, so a test can ask for
// a length without a buffer. The result is stored first because the list has to be closed before
// returning.
UINTN EFIAPI Count(const CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  UINTN N = CountFormattedChars(Format, Args);
  VA_END(Args);
  return N;
}

TEST(FormatEngine, OutputIsCutAtTheBufferAndCountingIsNot) {
  const char16_t *Twenty = u"abcdefghijklmnopqrst";
  char16_t Buffer[16];
  std::fill(std::begin(Buffer), std::end(Buffer), u'#');
  // Ten units hold nine characters and the NUL, so 9 of the 20 letters arrive. The result is the
  // number written, not the number wanted.
  EXPECT_EQ(FormatToBuffer(Buffer, 10 * sizeof(CHAR16), u"%s", Twenty), 9u);
  EXPECT_EQ(std::u16string(Buffer), u"abcdefghi");
  // Index 10 is the first unit beyond the ten that the call was given.
  EXPECT_EQ(Buffer[10], u'#');
  EXPECT_EQ(Count(u"%s", Twenty), 20u);

  EXPECT_EQ(Count(u"%2s", u"abcde"), 5u);
  // Ten columns for the number, one for the bar and four for the character make 15.
  EXPECT_EQ(Count(u"%10d|%-4c", 7, u'x'), 15u);
  // A cut line end keeps its first half.
  EXPECT_EQ(FormatToBuffer(Buffer, 3 * sizeof(CHAR16), u"a\nb"), 2u);
  // The full text would be a, CR, LF, b. Three units leave room for two characters, so the cut
  // falls between CR and LF.
  EXPECT_EQ(std::u16string(Buffer), u"a\r");
  // Plain text is cut mid-run, also past a directive and a line end.
  EXPECT_EQ(FormatToBuffer(Buffer, 8 * sizeof(CHAR16), u"ab%dcd\nefgh", 5), 7u);
  // The full text has 2 + 1 + 2 + 2 + 4 = 11 characters. Eight units hold the first seven, which
  // end right after the line end.
  EXPECT_EQ(std::u16string(Buffer), u"ab5cd\r\n");
  // Earlier calls have overwritten index 6, so the marker has to be set again before that unit can
  // prove anything.
  std::fill(std::begin(Buffer), std::end(Buffer), u'#');
  EXPECT_EQ(FormatToBuffer(Buffer, 6 * sizeof(CHAR16), u"abcdefghij"), 5u);
  EXPECT_EQ(std::u16string(Buffer), u"abcde");
  EXPECT_EQ(Buffer[6], u'#');
  EXPECT_EQ(Count(u"ab%dcd\nefgh", 5), 11u);
  // Numbers and padding are cut like any other text.
  EXPECT_EQ(FormatToBuffer(Buffer, 4 * sizeof(CHAR16), u"%,d", 1234567), 3u);
  EXPECT_EQ(std::u16string(Buffer), u"1,2");
}

TEST(FormatEngine, WidthsOfFormatOutputAndArgumentsCombine) {
  // An ASCII argument is zero-extended into UCS-2 output; a UCS-2 one keeps its low byte in
  // ASCII output.
  const char High[] = "\xE9";
  char16_t Wide[8];
  ASSERT_EQ(FormatToBuffer(Wide, sizeof Wide, u"%a", High), 1u);
  // A sign-extended char would give 0xFFE9 here.
  EXPECT_EQ(Wide[0], char16_t(0x00E9));
  char Ascii[8];
  // 0x4142 keeps 0x42, which is B, and 0x4344 keeps 0x44, which is D.
  ASSERT_EQ(FormatNarrowToBuffer(Ascii, sizeof Ascii, "%s%c", u"\x4142", 0x4344), 2u);
  EXPECT_EQ(std::string(Ascii), "BD");

  // A UCS-2 format character written to ASCII output keeps its low byte too.
  UINT64 Table[] = {Ptr("x")};
  // With no VA_LIST the arguments come from the table of 64-bit slots. 0x4141 keeps 0x41, so the
  // literal prints as A and the argument adds x.
  ASSERT_EQ(FormatWorker(Ascii, sizeof Ascii, FORMAT_WIDE, u"\x4141%a", nullptr, Table), 2u);
  EXPECT_EQ(std::string(Ascii), "Ax");
  // An ASCII format with UCS-2 output, arguments from a table.
  UINT64 Args[] = {Dirty | 12, Ptr(u"w")};
  // The 8 counts characters, the whole of Wide, not bytes. Three columns for 012 and one for w
  // make 4.
  ASSERT_EQ(FormatWorker(Wide, 8, FORMAT_OUTPUT_WIDE, "%03d%s", nullptr, Args), 4u);
  EXPECT_EQ(std::u16string(Wide), u"012w");
}

TEST(FormatEngine, RefusedCallsReturnZeroAndWriteNothing) {
  // One character over the limit, while Longest sits exactly on it, so the pair pins down the
  // boundary.
  std::u16string Long(MaxWideStringLength + 1, u'a');
  std::u16string Longest(MaxWideStringLength, u'a');
  struct Refusal {
    const char *Shows;
    bool HasBuffer;
    // The size claimed to the engine, in characters. In the rows above the limit it exceeds the
    // real buffer, so those rows rely on the refusal coming before any write.
    UINTN Chars;
    UINTN Flags;
    const VOID *Format;
  };
  const Refusal Refusals[] = {
      {"no buffer", false, 8, FORMAT_WIDE | FORMAT_OUTPUT_WIDE, u"x"},
      {"no room", true, 0, FORMAT_WIDE | FORMAT_OUTPUT_WIDE, u"x"},
      {"no format", true, 8, FORMAT_WIDE | FORMAT_OUTPUT_WIDE, nullptr},
      {"buffer above the limit", true, MaxWideStringLength + 1, FORMAT_WIDE | FORMAT_OUTPUT_WIDE,
       u"x"},
      {"ascii buffer above the limit", true, MaxNarrowStringLength + 1, 0, "x"},
      {"format above the limit", true, 8, FORMAT_WIDE | FORMAT_OUTPUT_WIDE, Long.c_str()},
      {"count of a format above the limit", true, 0,
       FORMAT_WIDE | FORMAT_OUTPUT_WIDE | FORMAT_COUNT_ONLY, Long.c_str()},
  };
  for (const Refusal &R : Refusals) {
    // The buffer is never larger than 8 units: a refused call must not touch any of it.
    char16_t Buffer[8];
    std::fill(std::begin(Buffer), std::end(Buffer), u'#');
    EXPECT_EQ(
        FormatWorker(R.HasBuffer ? Buffer : nullptr, R.Chars, R.Flags, R.Format, nullptr, nullptr),
        0u)
        << R.Shows;
    // The length is given explicitly because an untouched buffer has no NUL to stop at.
    EXPECT_EQ(std::u16string(Buffer, 8), u"########") << R.Shows;
  }
  // The limits themselves are accepted.
  EXPECT_EQ(
      FormatWorker(nullptr, 0, FORMAT_WIDE | FORMAT_COUNT_ONLY, Longest.c_str(), nullptr, nullptr),
      MaxWideStringLength);
  std::string LongestAscii(MaxNarrowStringLength, 'a');
  std::string Out(MaxNarrowStringLength, '\0');
  // Counting returns the full length of a format at the limit, but a real buffer of that size
  // gives one unit to the NUL, hence one character less.
  EXPECT_EQ(
      FormatWorker(Out.data(), MaxNarrowStringLength, 0, LongestAscii.c_str(), nullptr, nullptr),
      MaxNarrowStringLength - 1);
}

TEST(FormatEngine, CountOnlyWritesNothingAndTakesNoBuffer) {
  char16_t Buffer[4] = {u'#', u'#', u'#', u'#'};
  UINT64 Args[] = {123456};
  // "n=" is 2 characters, the number 6 and the expanded line end 2, which makes 10, more than the
  // four units of Buffer.
  EXPECT_EQ(FormatWorker(Buffer, 4, FORMAT_WIDE | FORMAT_OUTPUT_WIDE | FORMAT_COUNT_ONLY, u"n=%d\n",
                         nullptr, Args),
            10u);
  EXPECT_EQ(std::u16string(Buffer, 4), u"####");
  // Huge padding is counted, not walked.
  UINT64 Wide[] = {UINT64(1) << 40, 1};
  EXPECT_EQ(FormatWorker(nullptr, 0, FORMAT_COUNT_ONLY, "%*d", nullptr, Wide), UINT64(1) << 40);
}

} // namespace
