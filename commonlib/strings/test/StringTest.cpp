// String lengths, comparison, search, character classes and the range-overlap rule.
#include "commonlib/memory/Sort.h"
#include "commonlib/strings/CharClass.h"
#include "commonlib/strings/NarrowString.h"
#include "commonlib/strings/RangeOverlap.h"
#include "commonlib/strings/WideString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the string helpers one group at a time, with no state shared between tests. Lengths,
// comparison and search use small examples at their limits, the character classes are tried on all
// 65536 code units, and the overlap rule gets made-up addresses. The last test runs the string
// comparison through the sort that takes it as a callback.
TEST(StringLength, BoundedCountsStopAtTheBound) {
  const CHAR16 NoNul[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(CountWideCharsBounded(u"abc", 10), 3u);
  EXPECT_EQ(CountWideCharsBounded(NoNul, 3), 3u);
  EXPECT_EQ(CountWideCharsBounded(NoNul, 2), 2u);
  EXPECT_EQ(CountWideCharsBounded(NoNul, 0), 0u);
  EXPECT_EQ(CountWideCharsBounded(nullptr, 5), 0u);
  EXPECT_EQ(MeasureWideStringBounded(u"abc", 10), 8u);
  EXPECT_EQ(MeasureWideStringBounded(NoNul, 3), 8u);
  EXPECT_EQ(MeasureWideStringBounded(nullptr, 3), 0u);
  EXPECT_EQ(MeasureWideStringBounded(u"", 0), 2u);
  const CHAR8 NoNul8[2] = {'a', 'b'};
  EXPECT_EQ(CountNarrowCharsBounded("abc", 10), 3u);
  EXPECT_EQ(CountNarrowCharsBounded(NoNul8, 2), 2u);
  EXPECT_EQ(CountNarrowCharsBounded(nullptr, 2), 0u);
  EXPECT_EQ(CountNarrowCharsBounded("abc", 0), 0u);
}

TEST(StringLength, UnboundedCountsAndSizes) {
  EXPECT_EQ(CountWideChars(u""), 0u);
  EXPECT_EQ(CountWideChars(u"fs0:\\a"), 6u);
  // Sizes are in bytes and include the terminator: (2 + 1) * 2 = 6.
  EXPECT_EQ(MeasureWideString(u"ab"), 6u);
  EXPECT_EQ(CountNarrowChars("hello"), 5u);
  EXPECT_EQ(MeasureNarrowString("hello"), 6u);
}

TEST(StringCompare, WideUnitsAreUnsignedNarrowCharactersSigned) {
  EXPECT_EQ(CompareWide(u"abc", u"abc"), 0);
  // The result is the difference of the first units that differ, here the NUL of "ab" against 'c'.
  EXPECT_EQ(CompareWide(u"ab", u"abc"), -INTN(u'c'));
  EXPECT_EQ(CompareWide(u"\xFFFF", u"\x0001"), 0xFFFE);
  EXPECT_GT(CompareWide(u"b", u"B"), 0);
  EXPECT_EQ(CompareWideCount(u"abcX", u"abcY", 3), 0);
  EXPECT_LT(CompareWideCount(u"abcX", u"abcY", 4), 0);
  EXPECT_EQ(CompareWideCount(u"a", u"b", 0), 0);
  EXPECT_EQ(CompareWideCount(u"ab", u"ab", 10), 0);
  // As a signed character 0x80 is -128, and -128 - 1 = -129; unsigned it would be positive.
  EXPECT_EQ(CompareNarrowCount("a\x80", "a\x01", 2), -0x80 - 1);
  EXPECT_EQ(CompareNarrowCount("abc", "abd", 2), 0);
  EXPECT_EQ(CompareNarrowCount("abc", "abd", 3), -1);
  EXPECT_EQ(CompareNarrowCount("x", "y", 0), 0);
}

TEST(StringSearch, FindsTheFirstOccurrence) {
  const CHAR16 *Text = u"aaab aab";
  // "aab" fails at offset 0 on the third character, and the search must retry from offset 1, not
  // from where it failed.
  EXPECT_EQ(FindWideSubstring(Text, u"aab"), Text + 1);
  EXPECT_EQ(FindWideSubstring(Text, u"b"), Text + 3);
  EXPECT_EQ(FindWideSubstring(Text, u""), Text);
  EXPECT_EQ(FindWideSubstring(Text, u"aab "), Text + 1);
  EXPECT_EQ(FindWideSubstring(Text, u"abb"), nullptr);
  EXPECT_EQ(FindWideSubstring(Text, u"aab aabx"), nullptr);
  // Kept in a variable because two equal literals need not share an address.
  const CHAR16 *Empty = u"";
  EXPECT_EQ(FindWideSubstring(Empty, u""), Empty);
  EXPECT_EQ(FindWideSubstring(u"", u"a"), nullptr);
}

TEST(CharClass, DigitsHexDigitsAndUpcase) {
  // The counter is wider than CHAR16, which would wrap to 0 and never end the loop.
  for (UINT32 C = 0; C < 0x10000; ++C) {
    auto Char = CHAR16(C);
    bool Digit = C >= '0' && C <= '9';
    bool Hex = Digit || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
    ASSERT_EQ(IsDigitChar(Char), Digit) << C;
    ASSERT_EQ(IsHexDigitChar(Char), Hex) << C;
    ASSERT_EQ(UpcaseAsciiLetter(Char), (C >= 'a' && C <= 'z') ? C - 32 : C) << C;
    if (Hex) {
      // Checked for hex digits only; the value for other characters is left open.
      ASSERT_EQ(GetHexDigitValue(Char), std::stoul(std::string(1, char(C)), nullptr, 16));
    }
  }
}

TEST(RangeOverlap, TheRangeThatStartsFirstMustReachTheOther) {
  struct Case {
    UINTN A, SizeA, B, SizeB;
    bool Overlap;
  };
  // The distance between the starts must be less than the size of the range that starts first,
  // with A first on a tie. From 100 to 110 is 10, so size 10 misses and 11 overlaps. On a tie the
  // distance is 0, so only an empty A fails, and an empty B still overlaps.
  const Case Cases[] = {
      {100, 10, 110, 5, false},        {100, 11, 110, 5, true}, {110, 5, 100, 10, false},
      {110, 5, 100, 11, true},         {100, 1, 100, 1, true},  {100, 1, 100, 0, true},
      {100, 0, 100, 5, false},         {100, 0, 101, 5, false}, {0, ~UINTN(0), ~UINTN(0), 1, false},
      {~UINTN(0) - 1, 2, 0, 5, false}, // would wrap if computed on end addresses
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(bool(DoRangesOverlap(reinterpret_cast<const VOID *>(C.A), C.SizeA,
                                   reinterpret_cast<const VOID *>(C.B), C.SizeB)),
              C.Overlap)
        << C.A << "+" << C.SizeA << " vs " << C.B << "+" << C.SizeB;
  }
}

TEST(CompareWideEntries, SortsStringPointersByCodeUnit) {
  // By code unit 'B' (0x42) sorts before 'a' (0x61), and 0xE9 comes last; "ab" precedes "abc"
  // because its NUL is lower than 'c'.
  const CHAR16 *Names[] = {u"b", u"B", u"abc", u"ab", u"\x00E9"};
  // Room for one array element, which here is a pointer and not the text.
  const CHAR16 *Scratch;
  SortArrayWithScratch(Names, 5, sizeof(Names[0]), CompareWideEntries, &Scratch);
  std::u16string Joined;
  for (auto *Name : Names) {
    Joined += std::u16string(Name) + u",";
  }
  EXPECT_EQ(Joined, u"B,ab,abc,b,\x00E9,");
}

} // namespace
