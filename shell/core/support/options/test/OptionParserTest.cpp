// The option parser: option tables against argument vectors, and the queries on the result.
#include "shell/core/support/options/OptionParser.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/test/ShellTestPlatform.h"
#include "uefi/protocol/Shell.h"

#include <stddef.h>

namespace {

using shelltest::Narrow;
using shelltest::Take;
using shelltest::Text;

// Runs argument vectors through the option parser and checks the resulting lists. This table has a
// row for each kind an option can have and ends with the NULL name. Render turns a list into one
// line of text, so the parse cases compare whole results, order included, instead of single
// fields. The later tests query a kept list and then parse the arguments of a bound shell, with a
// counter in place of the shell's page break call.
const OptionDefinition kTable[] = {
    {u"-r", OptionKind::Flag},      {u"-f", OptionKind::Flag},
    {u"-n", OptionKind::Value},     {u"-a", OptionKind::Glued},
    {u"-t", OptionKind::TwoValues}, {u"-many", OptionKind::AllValues},
    {u"-o", OptionKind::TimeValue}, {nullptr, OptionKind::Flag},
};

// The result in command-line order: "[index]value" for a positional, "name" or "name=value".
std::u16string Render(const ListLink *List) {
  std::u16string Out;
  // The parser links at the front, so the oldest item is the last one. Walking back from the head
  // restores command-line order and ends on reaching the head again.
  for (const ListLink *Link = List->Prev; Link != List; Link = Link->Prev) {
    auto *Option = ListRecord<ParsedOption, &ParsedOption::Link>(const_cast<ListLink *>(Link));
    if (!Out.empty()) {
      Out += u' ';
    }
    if (Option->Name == nullptr) {
      // The index is written as a single character, which suits positions 0 to 9.
      Out +=
          u"[" + std::u16string(1, char16_t(u'0' + Option->Position)) + u"]" + Text(Option->Value);
    } else {
      Out += Option->Name;
      // An option without a value shows its bare name, so "-n" and "-n=5" tell a missing value
      // from a given one.
      if (Option->Value != nullptr) {
        Out += u"=" + std::u16string(Option->Value);
      }
    }
  }
  return Out;
}

// One command line and the outcome it must give. Shows is printed when the case fails, so it
// states the rule being tested.
struct ParseCase {
  const char *Shows;
  std::vector<const char16_t *> Argv;
  bool AllowNumbers;
  std::u16string Expected; // the rendered list, or "problem:" and the argument refused
};

// Gives the tests a Parse helper that runs an argument vector against kTable with automatic page
// break off and reduces each outcome to one string, so refusals, missing lists and real lists
// compare alike.
struct OptionParserTest : shelltest::ShellPlatform {
  // Parses Argv and renders the outcome as ParseCase::Expected does.
  std::u16string Parse(const std::vector<const char16_t *> &Argv, bool AllowNumbers,
                       ListLink **Keep = nullptr) {
    ListLink *List = nullptr;
    CHAR16 *Problem = nullptr;
    EFI_STATUS Status =
        ParseArgvAgainstTable(kTable, &List, &Problem, FALSE, const_cast<CHAR16 **>(Argv.data()),
                              Argv.size(), AllowNumbers);
    if (Status == EFI_VOLUME_CORRUPTED) {
      // A refusal must not hand out a partial list.
      EXPECT_EQ(List, nullptr);
      return u"problem:" + Take(Problem);
    }
    EXPECT_EQ(Status, EFI_SUCCESS);
    // Success without a list is what an empty vector gives.
    if (List == nullptr) {
      return u"<no list>";
    }
    std::u16string Out = Render(List);
    // With Keep the caller takes over the list and must free it. Keep is not written when the
    // parse was refused or gave no list.
    if (Keep != nullptr) {
      *Keep = List;
    } else {
      FreeParsedOptions(List);
    }
    return Out;
  }
};

TEST_F(OptionParserTest, ArgumentVectorsGiveTheirOptionsOrTheArgumentRefused) {
  const ParseCase Cases[] = {
      {"a flag matches in any case", {u"cmd", u"-R"}, false, u"[0]cmd -R"},
      {"an unknown option is refused", {u"cmd", u"-x", u"file"}, false, u"problem:-x"},
      {"options may start with + or /", {u"cmd", u"/x"}, false, u"problem:/x"},
      {"a caret lets an option-like positional through", {u"cmd", u"^-x"}, false, u"[0]cmd [1]-x"},
      {"a caret before other text stays", {u"cmd", u"^a"}, false, u"[0]cmd [1]^a"},
      {"-? and -b belong to every table", {u"cmd", u"-?", u"-b"}, false, u"[0]cmd -? -b"},
      {"a repeated value option keeps both",
       {u"cmd", u"-n", u"5", u"-n", u"7"},
       false,
       u"[0]cmd -n=5 -n=7"},
      {"two values are joined by a blank",
       {u"cmd", u"-t", u"a", u"b", u"c"},
       false,
       u"[0]cmd -t=a b [1]c"},
      {"all values up to the next table option",
       {u"cmd", u"-many", u"1", u"2", u"3", u"-f"},
       false,
       u"[0]cmd -many=1 2 3 -f"},
      {"all values up to the end", {u"cmd", u"-many", u"x", u"y"}, false, u"[0]cmd -many=x y"},
      {"a glued value stays in the name", {u"cmd", u"-ar", u"x"}, false, u"[0]cmd -ar [1]x"},
      {"the first row that matches decides: -a takes -all",
       {u"cmd", u"-all", u"x"},
       false,
       u"[0]cmd -all [1]x"},
      {"a time offset is a value when numbers are allowed",
       {u"cmd", u"-o", u"-05:00"},
       true,
       u"[0]cmd -o=-05:00"},
      {"a time offset is refused otherwise", {u"cmd", u"-o", u"-05:00"}, false, u"problem:-05:00"},
      {"a signed number is positional when numbers are allowed",
       {u"cmd", u"-5"},
       true,
       u"[0]cmd [1]-5"},
      {"a signed number is an unknown option otherwise", {u"cmd", u"-5"}, false, u"problem:-5"},
      {"a value option at the end has no value", {u"cmd", u"-n"}, false, u"[0]cmd -n"},
      {"a value option before a table option has no value",
       {u"cmd", u"-n", u"-f", u"1"},
       false,
       u"[0]cmd -n -f [1]1"},
      {"an option-like text does not become a value", {u"cmd", u"-n", u"-z"}, false, u"problem:-z"},
      {"an empty vector gives no list", {}, false, u"<no list>"},
  };
  for (const ParseCase &Case : Cases) {
    // Narrow is applied to both sides, so a mismatch is compared and reported on the same kind of
    // text.
    EXPECT_EQ(Narrow(Parse(Case.Argv, Case.AllowNumbers)), Narrow(Case.Expected)) << Case.Shows;
  }
}

TEST_F(OptionParserTest, QueriesFindTheLastOccurrenceWithoutCase) {
  ListLink *List = nullptr;
  // Gives two spellings of one value option, a glued option and three positionals: "cmd" at 0,
  // "first" at 1 and "second" at 2.
  Parse({u"cmd", u"-R", u"-N", u"5", u"first", u"-n", u"7", u"-aXY", u"second"}, false, &List);
  ASSERT_NE(List, nullptr);
  EXPECT_TRUE(HasOption(List, u"-r"));
  EXPECT_FALSE(HasOption(List, u"-f"));
  // Both "-N" with 5 and "-n" with 7 are in the list and match without case; the later one sits
  // nearer the front and wins.
  EXPECT_EQ(Text(GetOptionValue(List, u"-n")), u"7");
  // The glued value is what follows the two characters of "-a" in "-aXY".
  EXPECT_EQ(Text(GetOptionValue(List, u"-a")), u"XY");
  // The prefix comparison ignores case as well, so "-A" finds "-aXY".
  EXPECT_TRUE(HasOption(List, u"-A"));
  EXPECT_EQ(Text(GetPositionalArgument(List, 0)), u"cmd");
  EXPECT_EQ(Text(GetPositionalArgument(List, 2)), u"second");
  // The options between the positionals take no index, so 2 is the last one.
  EXPECT_EQ(GetPositionalArgument(List, 3), nullptr);
  EXPECT_EQ(CountPositionalArguments(List), 3u);
  EXPECT_FALSE(HasOption(List, nullptr));

  // -N and -n differ in case, so they are no duplicate; a second -R is.
  EXPECT_EQ(FindDuplicateOption(List, nullptr), EFI_SUCCESS);
  // Must be freed before List is reused, since the next Parse overwrites the pointer.
  FreeParsedOptions(List);
  Parse({u"cmd", u"-R", u"x", u"-R"}, false, &List);
  CHAR16 *Duplicate = nullptr;
  EXPECT_EQ(FindDuplicateOption(List, &Duplicate), EFI_DEVICE_ERROR);
  // The reported name is a copy separate from the list.
  EXPECT_EQ(Take(Duplicate), u"-R");
  FreeParsedOptions(List);

  // The queries and the release accept a NULL list, which is what an empty vector produces.
  EXPECT_EQ(GetPositionalArgument(nullptr, 0), nullptr);
  EXPECT_EQ(CountPositionalArguments(nullptr), 0u);
  FreeParsedOptions(nullptr);
}

// Counts the page break calls made through the shell protocol. It is global because the plain
// function below has no other place to keep the count.
int gPageBreaks;
// Has the signature of the protocol's EnablePageBreak member, so it can stand in for the real
// call.
VOID EFIAPI CountPageBreak() {
  ++gPageBreaks;
}

TEST_F(OptionParserTest, TheRunningCommandsArgumentsComeFromTheBoundShell) {
  ListLink *List = nullptr;
  // Clears both bindings, so neither source of arguments is available for the first check.
  BoundShellParameters = nullptr;
  BoundShellInterface = nullptr;
  EXPECT_EQ(ParseArgumentsAgainstTable(kTable, &List, nullptr, TRUE, FALSE), EFI_UNSUPPORTED);

  const CHAR16 *Older[] = {u"old", u"x"};
  SHELL_INTERFACE_PROTOCOL Interface{};
  Interface.Argv = const_cast<CHAR16 **>(Older);
  Interface.Argc = 2;
  BoundShellInterface = &Interface;
  // Automatic page break is requested here, yet no "-b" is given, so the shell protocol is not
  // needed.
  ASSERT_EQ(ParseArgumentsAgainstTable(kTable, &List, nullptr, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Render(List)), "[0]old [1]x");
  FreeParsedOptions(List);

  // The parameters protocol comes first, and "-b" turns the page break on.
  const CHAR16 *Argv[] = {u"cmd", u"-b", u"x"};
  // The 3 is the argument count; the three file handles are not used by the parser and stay NULL.
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{const_cast<CHAR16 **>(Argv), 3, nullptr, nullptr,
                                           nullptr};
  EFI_SHELL_PROTOCOL Shell{};
  Shell.EnablePageBreak = CountPageBreak;
  // The older interface stays bound to "old x", so a result starting with "cmd" proves which
  // source has priority.
  BoundShellParameters = &Parameters;
  BoundShellProtocol = &Shell;
  gPageBreaks = 0;
  ASSERT_EQ(ParseArgumentsAgainstTable(kTable, &List, nullptr, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Render(List)), "[0]cmd -b [1]x");
  // One "-b" leads to exactly one page break call.
  EXPECT_EQ(gPageBreaks, 1);
  FreeParsedOptions(List);
  // The same arguments without automatic page break: "-b" is still parsed, but the counter must
  // not move.
  ASSERT_EQ(ParseArgumentsAgainstTable(kTable, &List, nullptr, FALSE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gPageBreaks, 1) << "only with auto page break";
  FreeParsedOptions(List);
  // The bound pointers refer to locals of this test and would dangle after it returns.
  BoundShellParameters = nullptr;
  BoundShellInterface = nullptr;
  BoundShellProtocol = nullptr;
}

} // namespace
