// Path text: cutting the last element and normalising separators, "." and "..".
#include "commonlib/strings/PathText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Checks two functions that rewrite a path in the caller's buffer, first with tables and then, for
// NormalizePath, against a slow reference on random paths. Each test works on a std::u16string
// copy and reads the result through c_str(), because a cut writes a NUL without changing size().
// ReferenceNormalize calls TrimLastPathElement, so the random test relies on that function being
// right.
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
  // Each ".." removes one element: "fs0:\a\b\..\..\c" loses b, then a. At the root there is
  // nothing left to remove and the ".." just disappears.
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

// The clean-up written as the literal rewriting rules on a host string, one occurrence at a
// time.
std::u16string ReferenceNormalize(std::u16string P) {
  for (auto &C : P) {
    if (C == u'/') {
      C = u'\\';
    }
  }
  // One backslash goes per round, so a run of three takes two rounds.
  for (size_t At; (At = P.find(u"\\\\")) != std::u16string::npos;) {
    P.erase(At, 1);
  }
  // This must come before the ".." step: in "\a\.\.." that step would otherwise remove the "." as
  // the last element and keep a.
  for (size_t At; (At = P.find(u"\\.\\")) != std::u16string::npos;) {
    P.erase(At + 1, 2);
  }
  if (P.size() > 1 && P.compare(P.size() - 2, 2, u"\\.") == 0) {
    P.pop_back();
  }
  for (size_t At; (At = P.find(u"\\..")) != std::u16string::npos;) {
    // Ends the whole loop, so a later ".." stays as well.
    if (At + 3 < P.size() && P[At + 3] != u'\\') {
      break;
    }
    std::u16string Rest = At + 4 <= P.size() ? P.substr(At + 4) : u"";
    // For "\a\b\..\c", At is 4: Head is "\a\b\", trimmed to "\a\", and Rest is "c", giving "\a\c".
    std::u16string Head = P.substr(0, At + 1);
    Head.push_back(0);
    TrimLastPathElement(Head.data());
    P = std::u16string(Head.c_str()) + Rest;
  }
  return P;
}

TEST(NormalizePath, AgreesWithTheRewritingRulesOnRandomPaths) {
  // The fixed seed repeats the same paths on every run.
  std::mt19937 Random(7);
  // Separators and dots appear twice so that they are drawn more often.
  const char16_t Alphabet[] = u"\\\\//..a:";
  for (int Round = 0; Round < 20000; ++Round) {
    std::u16string Path;
    for (int I = Random() % 14; I > 0; --I) {
      // std::size counts the literal's NUL, which must not be drawn.
      Path.push_back(Alphabet[Random() % (std::size(Alphabet) - 1)]);
    }
    std::u16string Ours = Path;
    NormalizePath(Ours.data());
    ASSERT_EQ(Narrow(Ours.c_str()), Narrow(ReferenceNormalize(Path))) << Narrow(Path);
  }
}

} // namespace
