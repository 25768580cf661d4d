// Redirection operators as text: which operators a line holds, where it is cut, the targets and
// the refusals that need only the text.
#include "shell/core/cmdline/RedirectionScan.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs tables of command lines through the redirection scanner and compares the outcome as plain
// text. A row's line is widened into a fresh buffer, ScanRedirections cuts that buffer in place
// and fills a RedirectionPlan, and Describe turns the plan's targets back into the spelling the
// table uses. The last test hands the scanned plan on to CheckRedirectionPlan, so its rows must
// hold lines that the scan accepts. A plan is released at the end of its row, after the last look
// at its names. The fixture creates a platform and captures its system table before each test body
// runs.
struct PoolFixture : ::testing::Test {
  void SetUp() override {
    platform::Platform &P = platform::CreatePlatform();
    CaptureServiceTables(nullptr, &P.SystemTable);
  }
};

// A null pointer gives an empty string, so a caller that must tell a missing text from an empty
// one has to test the pointer itself.
std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; ++Text) {
    Out += char(*Text);
  }
  return Out;
}

// Widens char by char without decoding, which is right for the ASCII texts in these tables.
std::u16string Wide(const std::string &Text) {
  return std::u16string(Text.begin(), Text.end());
}

// A target as a row spells it: name, then "a" for ASCII and "+" for append.
std::string Describe(const RedirectTarget &T) {
  if (T.Name == nullptr) {
    return "";
  }
  // The flags come in a fixed order: the target of ">>a o" reads "o a +", and a row must spell it
  // that way.
  return Narrow(T.Name) + (T.Ascii ? " a" : "") + (T.Append ? " +" : "");
}

// Expected outcome of one scan. Command is compared for refused lines too, while the six target
// columns count only when Status is EFI_SUCCESS.
struct ScanRow {
  const char *Shows;
  const char *Line;
  EFI_STATUS Status;
  const char *Command; // what is left of the line
  // Spelled as Describe does it. An empty text means no target, so a target that turns up under
  // the wrong stream or kind fails the row.
  const char *OutFile, *ErrFile, *InFile, *OutVar, *ErrVar, *InVar;
};

// An operator needs a blank on both sides: "a>b" and "a >b" stay text, and so does "2>>a", which
// is no operator at all. The line ends before the first operator, so "cmd a < i > o 2> e" leaves
// "cmd a". The same operator twice gives EFI_NOT_FOUND, even in "cmd > > b" where one blank serves
// both; two different operators of one kind on one stream, or an empty target, give
// EFI_INVALID_PARAMETER.
const ScanRow ScanRows[] = {
    {"no operator", "echo a>b c", EFI_SUCCESS, "echo a>b c", "", "", "", "", "", ""},
    {"glued operator is text", "echo a >b", EFI_SUCCESS, "echo a >b", "", "", "", "", "", ""},
    {"replace", "echo hi > out.txt", EFI_SUCCESS, "echo hi", "out.txt", "", "", "", "", ""},
    {"explicit one", "echo hi 1> out.txt", EFI_SUCCESS, "echo hi", "out.txt", "", "", "", "", ""},
    {"append", "echo hi >> o", EFI_SUCCESS, "echo hi", "o +", "", "", "", "", ""},
    {"one append", "echo hi 1>> o", EFI_SUCCESS, "echo hi", "o +", "", "", "", "", ""},
    {"ascii", "echo hi >a o", EFI_SUCCESS, "echo hi", "o a", "", "", "", "", ""},
    {"one ascii", "echo hi 1>a o", EFI_SUCCESS, "echo hi", "o a", "", "", "", "", ""},
    {"ascii append", "echo hi >>a o", EFI_SUCCESS, "echo hi", "o a +", "", "", "", "", ""},
    {"one ascii append", "echo hi 1>>a o", EFI_SUCCESS, "echo hi", "o a +", "", "", "", "", ""},
    {"error", "cmd 2> e", EFI_SUCCESS, "cmd", "", "e", "", "", "", ""},
    {"error append", "cmd 2>> e", EFI_SUCCESS, "cmd", "", "e +", "", "", "", ""},
    {"error ascii", "cmd 2>a e", EFI_SUCCESS, "cmd", "", "e a", "", "", "", ""},
    {"no ascii error append", "cmd 2>>a e", EFI_SUCCESS, "cmd 2>>a e", "", "", "", "", "", ""},
    {"variable", "cmd >v x", EFI_SUCCESS, "cmd", "", "", "", "x", "", ""},
    {"one variable", "cmd 1>v x", EFI_SUCCESS, "cmd", "", "", "", "x", "", ""},
    {"variable append", "cmd >>v x", EFI_SUCCESS, "cmd", "", "", "", "x +", "", ""},
    {"one variable append", "cmd 1>>v x", EFI_SUCCESS, "cmd", "", "", "", "x +", "", ""},
    {"error variable", "cmd 2>v x", EFI_SUCCESS, "cmd", "", "", "", "", "x", ""},
    {"error variable append", "cmd 2>>v x", EFI_SUCCESS, "cmd", "", "", "", "", "x +", ""},
    {"input", "cmd < i", EFI_SUCCESS, "cmd", "", "", "i", "", "", ""},
    {"ascii input", "cmd <a i", EFI_SUCCESS, "cmd", "", "", "i a", "", "", ""},
    {"input variable", "cmd <v i", EFI_SUCCESS, "cmd", "", "", "", "", "", "i"},
    {"variable percent form", "cmd >v %x% 2>v y", EFI_SUCCESS, "cmd", "", "", "", "x", "y", ""},
    {"all three", "cmd a < i > o 2> e", EFI_SUCCESS, "cmd a", "o", "e", "i", "", "", ""},
    {"text after the target is dropped", "cmd > o b c", EFI_SUCCESS, "cmd", "o", "", "", "", "",
     ""},
    {"quoted target keeps blanks", "cmd > \"a b.txt\" x", EFI_SUCCESS, "cmd", "a b.txt", "", "", "",
     "", ""},
    {"quoted operator is text", "echo \"a > b\"", EFI_SUCCESS, "echo \"a > b\"", "", "", "", "", "",
     ""},
    {"escaped quote does not hide", "echo ^\" > o ^\"", EFI_SUCCESS, "echo ^\"", "o", "", "", "",
     "", ""},
    {"repeated operator", "cmd > a > b", EFI_NOT_FOUND, "cmd", "", "", "", "", "", ""},
    {"repeated with a shared blank", "cmd > > b", EFI_NOT_FOUND, "cmd", "", "", "", "", "", ""},
    {"two operators of one stream", "cmd > a >> b", EFI_INVALID_PARAMETER, "cmd", "", "", "", "",
     "", ""},
    {"two variable forms of one stream", "cmd >>v a >v b", EFI_INVALID_PARAMETER, "cmd", "", "", "",
     "", "", ""},
    {"empty quoted target", "cmd > \"\"", EFI_INVALID_PARAMETER, "cmd", "", "", "", "", "", ""},
    {"empty variable target", "cmd >v %%", EFI_INVALID_PARAMETER, "cmd", "", "", "", "", "", ""},
};

using RedirectionScanTest = PoolFixture;

// A refused line is still expected to be cut: "cmd > a > b" gives EFI_NOT_FOUND and leaves "cmd".
TEST_F(RedirectionScanTest, FindsEachOperatorWithItsBlanksCutsTheLineAndNamesTheTargets) {
  for (const ScanRow &Row : ScanRows) {
    SCOPED_TRACE(Row.Shows);
    // The scan writes into its argument, so each row works on its own copy and the table's literal
    // stays intact.
    std::u16string Line = Wide(Row.Line);
    RedirectionPlan Plan;
    EFI_STATUS Status = ScanRedirections(Line.data(), &Plan);
    EXPECT_EQ(Status, Row.Status);
    // Read through c_str() because the string object keeps its old size after the cut: "echo hi >
    // out.txt" still counts 17 units, but the text now ends after 7.
    EXPECT_EQ(Narrow(Line.c_str()), Row.Command);
    if (Status == EFI_SUCCESS) {
      using K = RedirectKind;
      using S = RedirectStream;
      // File and variable targets are looked up separately for each stream, so ">v x" must fill
      // OutVar and leave OutFile empty.
      EXPECT_EQ(Describe(PlanTarget(Plan, K::File, S::Output)), Row.OutFile);
      EXPECT_EQ(Describe(PlanTarget(Plan, K::File, S::Error)), Row.ErrFile);
      EXPECT_EQ(Describe(PlanTarget(Plan, K::File, S::Input)), Row.InFile);
      EXPECT_EQ(Describe(PlanTarget(Plan, K::Variable, S::Output)), Row.OutVar);
      EXPECT_EQ(Describe(PlanTarget(Plan, K::Variable, S::Error)), Row.ErrVar);
      EXPECT_EQ(Describe(PlanTarget(Plan, K::Variable, S::Input)), Row.InVar);
      // AsciiInput must agree with the input file's own flag, also when the line has no input
      // file.
      EXPECT_EQ(Plan.AsciiInput, PlanTarget(Plan, K::File, S::Input).Ascii);
    }
    // Runs for refused lines as well, so the scan has to leave a plan that can be released
    // whatever status it returns.
    FreeRedirectionPlan(&Plan);
  }
}

// Covers the two extractors directly. A file name ends at a blank unless quoted, and an unclosed
// quote runs to the end of the text; a variable name loses its percent signs. Where no name is
// left, as in "\"\"" or "%", the result is nullptr and not an empty string.
TEST_F(RedirectionScanTest, TargetExtractionHandlesQuotesBlanksAndPercents) {
  struct Row {
    const char *Text;
    bool Variable;
    const char *Name; // nullptr: no target
  } Rows[] = {
      {"  name rest", false, "name"}, {"\"a b\" rest", false, "a b"}, {"\"open", false, "open"},
      {"", false, nullptr},           {"   ", false, nullptr},        {"\"\"", false, nullptr},
      {"%v% rest", true, "v"},        {"v rest", true, "v"},          {"%", true, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Text);
    std::u16string Text = Wide(R.Text);
    CHAR16 *Name = R.Variable ? ExtractVariableTarget(Text.data()) : ExtractTargetName(Text.data());
    if (R.Name == nullptr) {
      // The pointer is compared, since Narrow would make a null result look like an empty name.
      EXPECT_EQ(Name, nullptr);
    } else {
      EXPECT_EQ(Narrow(Name), R.Name);
    }
  }
}

TEST_F(RedirectionScanTest, BlankingQuotedTextSparesQuotesAndEscapedQuotes) {
  // "b > c" becomes five blanks between its quotes, and the unclosed quote blanks the "f" up to
  // the end. The quotes after "^" open nothing, so "d > e" stays. The length does not change, so
  // positions in the blanked text still fit the original.
  std::u16string Text = u"a \"b > c\" ^\"d > e^\" \"f";
  BlankQuotedText(Text.data());
  EXPECT_EQ(Narrow(Text.c_str()), "a \"     \" ^\"d > e^\" \" ");
}

// The paths are given by hand because the check compares resolved names, which the line's text
// alone cannot supply.
struct CheckRow {
  const char *Shows;
  const char *Line;
  const char *Full[3]; // full paths of output, error and input files as the caller resolved them
  // PipeIn and PipeOut say that the command's input or output is already taken by a pipe; NoNest
  // stands for the -nonest option.
  bool PipeIn, PipeOut, NoNest;
  EFI_STATUS Status;
};

// Files clash by full path without regard to case, so "fs0:\o" and "fs0:\O" are one file, and
// "a.txt" clashes with "fs0:\a.txt". Variables x and X clash too, yet read-only names are matched
// with case: "cwd" is refused and "CWD" passes. A read-only variable may still serve as input. A
// pipe blocks redirection of the stream it uses, but not of the error stream.
const CheckRow CheckRows[] = {
    {"plain output", "cmd > o", {"fs0:\\o", nullptr, nullptr}, false, false, false, EFI_SUCCESS},
    {"output and error on one file, other case",
     "cmd > o 2> O",
     {"fs0:\\o", "fs0:\\O", nullptr},
     false,
     false,
     false,
     EFI_INVALID_PARAMETER},
    {"input replaced by output: same full path from different texts",
     "cmd < a.txt > fs0:\\a.txt",
     {"fs0:\\a.txt", nullptr, "fs0:\\a.txt"},
     false,
     false,
     false,
     EFI_INVALID_PARAMETER},
    {"different files",
     "cmd < a > b",
     {"fs0:\\b", nullptr, "fs0:\\a"},
     false,
     false,
     false,
     EFI_SUCCESS},
    {"one variable for input and output",
     "cmd <v x >v X",
     {},
     false,
     false,
     false,
     EFI_INVALID_PARAMETER},
    {"output redirected inside a pipe",
     "cmd > o",
     {"fs0:\\o", nullptr, nullptr},
     false,
     true,
     false,
     EFI_INVALID_PARAMETER},
    {"input redirected inside a pipe", "cmd <v x", {}, true, false, false, EFI_INVALID_PARAMETER},
    {"error redirected inside a pipe",
     "cmd 2> e",
     {nullptr, "fs0:\\e", nullptr},
     true,
     true,
     false,
     EFI_SUCCESS},
    {"output to a file and a variable",
     "cmd > o >v x",
     {"fs0:\\o", nullptr, nullptr},
     false,
     false,
     false,
     EFI_INVALID_PARAMETER},
    {"read-only variable as output",
     "cmd >v lasterror",
     {},
     false,
     false,
     false,
     EFI_INVALID_PARAMETER},
    {"read-only variable as error", "cmd 2>>v cwd", {}, false, false, false, EFI_INVALID_PARAMETER},
    {"read-only names compare with case", "cmd >v CWD", {}, false, false, false, EFI_SUCCESS},
    {"read-only variable as input", "cmd <v uefiversion", {}, false, false, false, EFI_SUCCESS},
    {"nonesting is read-only without -nonest",
     "cmd >v nonesting",
     {},
     false,
     false,
     false,
     EFI_INVALID_PARAMETER},
    {"nonesting may change with -nonest", "cmd >v nonesting", {}, false, false, true, EFI_SUCCESS},
    {"connect -r with output",
     "connect -r > o",
     {"fs0:\\o", nullptr, nullptr},
     false,
     false,
     false,
     EFI_INVALID_PARAMETER},
    {"connect -r with input",
     "connect -r < i",
     {nullptr, nullptr, "fs0:\\i"},
     false,
     false,
     false,
     EFI_SUCCESS},
};

TEST_F(RedirectionScanTest, RefusesConflictingTargetsReadOnlyVariablesAndPipeStreams) {
  for (const CheckRow &Row : CheckRows) {
    SCOPED_TRACE(Row.Shows);
    std::u16string Line = Wide(Row.Line);
    RedirectionPlan Plan;
    // Fatal on failure, because the check below has no meaning without a complete plan.
    ASSERT_EQ(ScanRedirections(Line.data(), &Plan), EFI_SUCCESS);
    std::u16string Full[3];
    // Starts as all null, which tells the check that the stream has no file. The pointers refer
    // into Full, which must live until the call is done.
    const CHAR16 *FullNames[3] = {};
    for (int I = 0; I < 3; ++I) {
      if (Row.Full[I] != nullptr) {
        Full[I] = Wide(Row.Full[I]);
        FullNames[I] = Full[I].c_str();
      }
    }
    // Line has been cut by now, so "connect -r > o" arrives here as "connect -r" and the
    // redirection is known from the plan alone.
    EXPECT_EQ(
        CheckRedirectionPlan(&Plan, Line.c_str(), FullNames, Row.PipeIn, Row.PipeOut, Row.NoNest),
        Row.Status);
    FreeRedirectionPlan(&Plan);
  }
}

} // namespace
