// Path text: cutting the last element and normalising separators, "." and "..".
#include "commonlib/strings/PathText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const std::u16string &Text) {
  return std::string(Text.begin(), Text.end());
}

TEST(TrimLastPathElement, CutsAfterTheLastSeparator) {
  struct Case {
    const char16_t *Path;
    bool Cut;
    const char16_t *Result;
  };
  const Case Cases[] = {
      {u"fs0:\\a\\b", true, u"fs0:\\a\\"},
      {u"fs0:\\a\\", true, u"fs0:\\"}, // a final '\' is no separator
      {u"fs0:\\", false, u"fs0:\\"},   // nor is a ':' before '\'
      {u"fs0:a", true, u"fs0:"},
      {u"fs0:", false, u"fs0:"},
      {u"a\\b:c", true, u"a\\b:"},
      {u"name", false, u"name"},
      {u"\\", false, u"\\"},
      {u"", false, u""},
  };
  for (const auto &C : Cases) {
    std::u16string Path(C.Path);
    EXPECT_EQ(bool(TrimLastPathElement(Path.data())), C.Cut) << Narrow(C.Path);
    EXPECT_EQ(Narrow(Path.c_str()), Narrow(C.Result)) << Narrow(C.Path);
  }
  EXPECT_FALSE(TrimLastPathElement(nullptr));
}

TEST(NormalizePath, RewritesSeparatorsDotsAndDotDots) {
  struct Case {
    const char16_t *Path;
    const char16_t *Result;
  };
  const Case Cases[] = {
      {u"fs0:/a/b/../c", u"fs0:\\a\\c"},
      {u"fs0:\\a\\.\\b\\.", u"fs0:\\a\\b\\"}, // the final backslash stays
      {u"\\a\\..x", u"\\a\\..x"},             // ".." before another character stops
      {u"\\a\\..x\\b\\..", u"\\a\\..x\\b\\.."},
      {u"fs0:\\\\a//b\\\\\\c", u"fs0:\\a\\b\\c"},
      {u"\\.\\.\\.\\a", u"\\a"},
      {u"fs0:\\a\\b\\..", u"fs0:\\a\\"},
      {u"fs0:\\a\\b\\..\\..\\c", u"fs0:\\c"},
      {u"fs0:\\..", u"fs0:\\"},
      {u"fs0:\\a\\..\\..\\b", u"fs0:\\b"},
      {u"\\..", u"\\"},
      {u"a\\.", u"a\\"},
      {u".", u"."},
      {u"\\.", u"\\"},
      {u"", u""},
      {u"fs0:.\\a", u"fs0:.\\a"},
  };
  for (const auto &C : Cases) {
    std::u16string Path(C.Path);
    EXPECT_EQ(NormalizePath(Path.data()), Path.data());
    EXPECT_EQ(Narrow(Path.c_str()), Narrow(C.Result)) << Narrow(C.Path);
  }
  EXPECT_EQ(NormalizePath(nullptr), nullptr);
}

} // namespace
