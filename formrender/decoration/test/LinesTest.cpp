// Line breaking of the form renderer: where lines end, what the glyph markers and the CR/LF pairs
// do, and the display width of text with wide characters.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "formrender/decoration/Decoration.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the line breaker by running whole texts through it and comparing the resulting lines with
// a table, then checks its refusals and the width and line counts. The fixture installs a fresh
// platform's system table before each test, because the lines come from pool memory. Break carries
// the glyph width and index from one call to the next, as a real caller must, and frees each line.
struct Lines : ::testing::Test {
  void SetUp() override {
    platform::Platform &P = platform::CreatePlatform();
    CaptureServiceTables(nullptr, &P.SystemTable);
  }
  // The lines of Text at Width, each shown without its leading marker ('W' before a line that
  // starts wide).
  std::vector<std::u16string> Break(const std::u16string &Text, UINT16 Width) {
    std::vector<std::u16string> Out;
    UINT16 Glyph = 1;
    UINTN Index = 0;
    CHAR16 *Line = nullptr;
    // The bound turns an index that stops moving into a failed comparison instead of an endless
    // loop.
    for (int Guard = 0; Guard < 50; ++Guard) {
      UINT16 Size = GetLineByWidth(Text.c_str(), Width, &Glyph, &Index, &Line);
      if (Size == 0) {
        break;
      }
      std::u16string L(Line + 1);
      // The two extra characters are the leading marker and the terminator.
      EXPECT_EQ(Size, L.size() + 2);
      Out.push_back((Line[0] == kWideMarker ? u"W" : u"") + L);
      ReleasePool(Line);
    }
    return Out;
  }
};

// In the first case the 'h' of "three" would be column 10 of 9, so the line ends at the space at
// index 7 and the next starts at index 8. In the wide case the first line still starts narrow and
// keeps its marker as text; only the second, begun in wide mode, shows the 'W'.
TEST_F(Lines, BreakWhereTheRulesSay) {
  const std::u16string Wide = u"\xFFF1";
  const std::u16string Narrow = u"\xFFF0";
  struct Case {
    const char *Name;
    std::u16string Text;
    UINT16 Width;
    std::vector<std::u16string> Lines;
  } Cases[] = {
      {"wrap at the last space, which is dropped", u"one two three", 9, {u"one two", u"three"}},
      {"a word longer than the width is cut", u"abcdefghij", 4, {u"abcd", u"efgh", u"ij"}},
      {"a space at the start does not count", u" abcdef", 4, {u" abc", u"def"}},
      {"CR LF ends a line and is consumed", u"ab\r\ncd", 10, {u"ab", u"cd"}},
      {"LF CR ends a line and is consumed", u"ab\n\rcd", 10, {u"ab", u"cd"}},
      {"a lone LF ends a line", u"ab\ncd", 10, {u"ab", u"cd"}},
      {"an empty line between two breaks stays", u"ab\r\n\r\ncd", 10, {u"ab", u"", u"cd"}},
      {"text that fits is one line", u"fits", 4, {u"fits"}},
      {"wide characters take two columns", Wide + u"abcd", 4, {Wide + u"ab", u"Wcd"}},
      {"markers take no column",
       u"ab" + Wide + u"c" + Narrow + u"d",
       5,
       {u"ab" + Wide + u"c" + Narrow + u"d"}},
      {"a narrow marker and CR at a line's start are skipped", Narrow + u"\rab", 4, {u"ab"}},
      {"nothing for an empty text", u"", 4, {}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Break(C.Text, C.Width), C.Lines) << C.Name;
  }
}

TEST_F(Lines, NothingForNullTextOrZeroWidths) {
  UINT16 Glyph = 1;
  UINTN Index = 0;
  CHAR16 *Line = nullptr;
  EXPECT_EQ(GetLineByWidth(nullptr, 4, &Glyph, &Index, &Line), 0);
  EXPECT_EQ(GetLineByWidth(u"abc", 0, &Glyph, &Index, &Line), 0);
  // The glyph width is still 1 here because the refused calls return before touching it.
  Glyph = 0;
  EXPECT_EQ(GetLineByWidth(u"abc", 4, &Glyph, &Index, &Line), 0);
  EXPECT_EQ(Line, nullptr);
}

TEST_F(Lines, DisplayWidthCountsWideCharactersTwice) {
  EXPECT_EQ(GetStringDisplayWidth(nullptr), 0u);
  EXPECT_EQ(GetStringDisplayWidth(u""), 2u);
  EXPECT_EQ(GetStringDisplayWidth(u"abc"), 8u);
  // The literal is split because a hex escape takes in every hex digit that follows: "\xFFF1bc"
  // would read b and c as part of the number. The sum is 1 for a, 4 for bc, 1 for d and 1 more,
  // doubled to 14.
  EXPECT_EQ(GetStringDisplayWidth(u"a\xFFF1"
                                  u"bc\xFFF0"
                                  u"d"),
            (1 + 4 + 1 + 1) * 2u);
  EXPECT_EQ(CountDisplayLines(u"one two three", 9), 2u);
  EXPECT_EQ(CountDisplayLines(u"", 9), 1u);
}

} // namespace
