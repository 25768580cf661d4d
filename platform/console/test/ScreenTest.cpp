// The screen grid writes like a UEFI text console (wrapping, scrolling, CR/LF/backspace) and
// dumps text and attributes in the documented format.
#include "platform/console/Screen.h"

#include <gtest/gtest.h>

namespace {

// Drives a platform::Screen with fixed strings and checks the resulting text, cursor, stored
// attributes and dump. Write feeds a string to Put one UTF-16 unit at a time and ignores the
// result, so control characters can be mixed with text. Each test first resizes a small screen of
// its own, so a few characters are enough to wrap or scroll it.
void Write(platform::Screen &S, const std::u16string &Text) {
  for (char16_t C : Text) {
    S.Put(C);
  }
}

TEST(Screen, WritesLikeATextConsole) {
  struct Case {
    const char *Name;
    std::u16string Text;
    std::string Expected;
    int Column, Row;
  } Cases[] = {
      {"CR returns, LF keeps the column", u"abc\ndef\rX", "abc\nX  def\n", 1, 1},
      {"backspace moves left and stops at column 0", u"ab\b\bc\b\b\bd", "db\n", 1, 0},
      {"the last column wraps at once", std::u16string(10, u'x') + u"y", "xxxxxxxxxx\ny\n", 1, 1},
      {"exactly a full row leaves the cursor on the next", std::u16string(10, u'z'), "zzzzzzzzzz\n",
       0, 1},
      {"the last row scrolls", u"1\r\n2\r\n3\r\n4", "2\n3\n4\n", 1, 2},
  };
  for (const Case &C : Cases) {
    // Each case starts on a fresh 10x3 screen. The scrolling case needs a fourth row, so its "1"
    // is lost and the cursor ends on row 2.
    platform::Screen S;
    S.Resize(10, 3);
    Write(S, C.Text);
    EXPECT_EQ(S.Text(), C.Expected) << C.Name;
    EXPECT_EQ(S.CursorColumn(), C.Column) << C.Name;
    EXPECT_EQ(S.CursorRow(), C.Row) << C.Name;
  }
}

TEST(Screen, ControlCharactersAreNotStored) {
  platform::Screen S;
  S.Resize(10, 3);
  EXPECT_FALSE(S.Put(u'\t'));
  EXPECT_FALSE(S.Put(0x1B));
  EXPECT_FALSE(S.Put(0xD800)); // half a surrogate pair
  EXPECT_TRUE(S.Put(u'\u2500'));
  EXPECT_EQ(S.Text(), "\u2500\n");
}

TEST(Screen, WideAttributeDrawsACharacterOverTwoCells) {
  platform::Screen S;
  S.Resize(5, 3);
  S.SetAttribute(0x07 | platform::Screen::kWideAttribute);
  Write(S, u"ab");
  // a takes cells 0 and 1, b takes 2 and 3, which leaves one of the five columns.
  EXPECT_EQ(S.CursorColumn(), 4);
  Write(S, u"c"); // one cell left: it goes to the next line
  S.SetAttribute(0x1F);
  Write(S, u"d");
  EXPECT_EQ(S.Text(), "a b\nc d\n");
  EXPECT_EQ(S.At(1, 1).Attribute, 0x07); // the colours alone are stored
  EXPECT_EQ(S.At(1, 2).Attribute, 0x1F);
}

TEST(Screen, DumpShowsTextAttributesAndCursor) {
  platform::Screen S;
  S.Resize(6, 3);
  S.SetAttribute(0x1F);
  Write(S, u"hi");
  S.SetAttribute(0x07);
  // These blanks carry 0x07 and are missing from the expected attribute rows, while the 0x70
  // blanks below show as 7070.
  Write(S, u"  \r\n");
  S.SetAttribute(0x70);
  Write(S, u"  ");
  S.ShowCursor(false);
  EXPECT_EQ(S.Dump(), "== screen 6x3 cursor 2,1 hidden\n"
                      "hi\n"
                      "\n"
                      "\n"
                      "== attributes\n"
                      "1F1F\n"
                      "7070\n"
                      "\n");
}

TEST(Screen, ScrolledInRowTakesTheCurrentAttribute) {
  platform::Screen S;
  S.Resize(4, 2);
  S.SetAttribute(0x4E);
  Write(S, u"a\r\nb\r\n");
  EXPECT_EQ(S.At(1, 3).Attribute, 0x4E);
  EXPECT_EQ(S.At(1, 0).Char, u' ');
  EXPECT_EQ(S.At(0, 0).Char, u'b');
}

} // namespace
