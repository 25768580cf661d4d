// ls at the prompt over a host folder as fs0:: the text listing with its headers and
// summaries, patterns, attribute filters, recursion and standard-format records.
#include "shell/commands/level2/test/Level2Fixture.h"

#include <regex>

namespace level2test {
namespace {

// Compares what ls prints for small host folders, as plain listings and as standard-format
// records. Modification times differ from run to run, so Listing replaces each date and time with
// a fixed word before the comparison, while tests of messages and records use the raw screen. The
// pattern expects two spaces between date and time, as the listing prints them; other spacing
// would leave the times in place and fail the exact comparisons.
struct Ls : Level2Test {
  // The screen with every modification time replaced by "<time>".
  std::string Listing() const {
    static const std::regex Time(R"(\d\d/\d\d/\d{4}  \d\d:\d\d)");
    return std::regex_replace(Screenful(), Time, "<time>");
  }
};

TEST_F(Ls, ListsADirectorySortedWithItsSummary) {
  Write("b.EFI", "abc");
  Write("a.txt", "hello");
  Write("c.nsh", "");
  MakeDir("sub");
  EXPECT_EQ(Run(u"dir"), SHELL_SUCCESS);
  // The byte total adds up the files: 5 + 3 + 0 = 8. The subdirectory has its own count and adds
  // no bytes.
  EXPECT_EQ(Listing(), "|Directory of: FS0:\\\r\n"
                       "<time>                   5  a.txt\r\n"
                       "<time>                   3  b.EFI\r\n"
                       "<time>                   0  c.nsh\r\n"
                       "<time> <DIR>             0  sub\r\n"
                       "          3 File(s)           8 bytes\r\n"
                       "          1 Dir(s)\r\n")
      << Screenful();
}

TEST_F(Ls, DotDotAtTheRootListsTheRoot) {
  // ".." of the root is the root, as "\\" is: its entries, not one entry named after it.
  Write("a.txt", "hello");
  MakeDir("sub");
  ASSERT_EQ(Run(u"ls"), SHELL_SUCCESS);
  // The plain listing serves as the reference, so the loop compares whole screens and needs no
  // expected text of its own.
  std::string Root = Listing();
  for (const char16_t *Line : {u"ls ..", u"ls \\", u"ls ..\\.."}) {
    EXPECT_EQ(Run(Line), SHELL_SUCCESS) << shelltest::Narrow(Line);
    EXPECT_EQ(Listing(), Root) << shelltest::Narrow(Line);
  }
}

TEST_F(Ls, EmptyDirectoriesAndMissingMatches) {
  MakeDir("empty");
  EXPECT_EQ(Run(u"ls empty"), SHELL_SUCCESS);
  // An empty subdirectory still holds its "." and "..", as on FAT.
  EXPECT_EQ(Listing(), "|Directory of: FS0:\\empty\\\r\n"
                       "<time> <DIR>             0  .\r\n"
                       "<time> <DIR>             0  ..\r\n"
                       "          0 File(s)           0 bytes\r\n"
                       "          2 Dir(s)\r\n");
  // With no match even -sfo prints the ordinary error line, and the message names the directory
  // searched without the pattern.
  EXPECT_EQ(Run(u"ls -sfo empty\\*.txt"), SHELL_NOT_FOUND);
  EXPECT_EQ(Screenful(), "ls: File Not Found - 'FS0:\\empty\\'\r\n");
  EXPECT_EQ(Run(u"ls *.xyz"), SHELL_NOT_FOUND);
  EXPECT_EQ(Screenful(), "ls: File Not Found - 'FS0:\\'\r\n");
  // "-a" is a known option with the bad letter "x" attached, so the message differs from the one
  // for the unknown flag "-z" below.
  EXPECT_EQ(Run(u"ls -ax"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "ls: Invalid argument - '-ax'\r\n");
  EXPECT_EQ(Run(u"ls a b"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "ls: Too many arguments.\r\n");
  EXPECT_EQ(Run(u"ls -z"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "ls: Unknown flag - '-z'\r\n");
}

TEST_F(Ls, PatternsAndAttributeFilters) {
  Write("a.txt");
  Write("b.txt");
  Write("c.log");
  // Makes b.txt the one entry that the read-only filter can find.
  ASSERT_EQ(Run(u"attrib +r b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"ls *.txt"), SHELL_SUCCESS);
  std::string S = Listing();
  EXPECT_NE(S.find("a.txt"), std::string::npos) << S;
  EXPECT_EQ(S.find("c.log"), std::string::npos) << S;
  // "-a" is the option and "r" its filter letter. The single match also sets the summary: one file
  // of one byte, the fixture's default content.
  EXPECT_EQ(Run(u"ls -ar"), SHELL_SUCCESS);
  EXPECT_EQ(Listing(), "|Directory of: FS0:\\\r\n"
                       "<time>       r           1  b.txt\r\n"
                       "          1 File(s)           1 bytes\r\n"
                       "          0 Dir(s)\r\n");
  // The five letters once: only entries with every bit, here none; six letters show all.
  EXPECT_EQ(Run(u"ls -aadrsh"), SHELL_SUCCESS);
  EXPECT_EQ(Listing().find(".txt"), std::string::npos);
  // The first "a" belongs to the option. That leaves "aadrsh", six letters, where the line above
  // had the five of "adrsh".
  EXPECT_EQ(Run(u"ls -aaadrsh"), SHELL_SUCCESS);
  EXPECT_NE(Listing().find("c.log"), std::string::npos);
  EXPECT_NE(Listing().find("b.txt"), std::string::npos);
}

TEST_F(Ls, RecursesDepthFirstWithASummaryPerDirectory) {
  Write("top.txt");
  Write("d1/in1.txt");
  Write("d1/d2/in2.txt");
  // The pattern selects files only by name: "d1" and "d2" do not match it and are still entered.
  EXPECT_EQ(Run(u"ls -r *.txt"), SHELL_SUCCESS);
  std::string S = Listing();
  // The line end is part of the search text, so the root's heading is not confused with a deeper
  // one that starts with the same path.
  size_t Top = S.find("Directory of: FS0:\\\r\n");
  size_t One = S.find("Directory of: FS0:\\d1\\\r\n");
  size_t Two = S.find("Directory of: FS0:\\d1\\d2\\\r\n");
  ASSERT_NE(Top, std::string::npos) << S;
  ASSERT_NE(One, std::string::npos) << S;
  ASSERT_NE(Two, std::string::npos) << S;
  EXPECT_LT(Top, One);
  EXPECT_LT(One, Two);
  // The root's files come before the first subdirectory's heading, so a directory is finished
  // before its children begin.
  EXPECT_LT(S.find("top.txt"), One);
  EXPECT_GT(S.find("in2.txt"), Two);
}

TEST_F(Ls, StandardFormatRecordsForTheWholeTree) {
  Write("a.txt", "hello");
  Write("d/b.txt", "xy");
  EXPECT_EQ(Run(u"ls -r -sfo"), SHELL_SUCCESS);
  std::string S = Screenful();
  // The header opens the output without a cursor mark; the volume record after it has one.
  EXPECT_EQ(S.rfind("ShellCommand,\"ls\"\r\n|VolumeInfo,\"", 0), 0u) << S;
  // The label may be any text without quotes, even empty. "FALSE" is the read-only field, followed
  // by three plain numbers.
  static const std::regex Volume(R"(VolumeInfo,"[^"]*","\d+","FALSE","\d+","\d+"\r\n)");
  EXPECT_TRUE(std::regex_search(S, Volume)) << S;
  // Path, size and attributes are fixed for a.txt, with "5" as the length of "hello". The other
  // number and the three pairs of time and date are checked for their form alone.
  static const std::regex File(
      R"re(\|FileInfo,"FS0:\\a\.txt","5","\d+","a","\d\d:\d\d:\d\d","\d\d\.\d\d\.\d{4}",)re"
      R"re("\d\d:\d\d:\d\d","\d\d\.\d\d\.\d{4}","\d\d:\d\d:\d\d","\d\d\.\d\d\.\d{4}"\r\n)re");
  EXPECT_TRUE(std::regex_search(S, File)) << S;
  // The directory gets a record of its own with size 0, besides the record of the file inside it.
  EXPECT_NE(S.find("|FileInfo,\"FS0:\\d\",\"0\","), std::string::npos) << S;
  EXPECT_NE(S.find("|FileInfo,\"FS0:\\d\\b.txt\",\"2\","), std::string::npos) << S;
  EXPECT_EQ(S.find("Directory of"), std::string::npos) << S;
  size_t Headers = 0;
  // Each search resumes one character after the last hit. A recursive run prints its header once,
  // not once per directory.
  for (size_t At = S.find("ShellCommand"); At != std::string::npos;
       At = S.find("ShellCommand", At + 1)) {
    ++Headers;
  }
  EXPECT_EQ(Headers, 1u);
}

} // namespace
} // namespace level2test
