// Splitting command lines into argument vectors: blanks, quotes and carets, in both quote modes.
#include "shell/core/parameters/ArgumentSplit.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/test/ShellTestPlatform.h"

namespace {

using shelltest::Narrow;
using shelltest::Text;

struct SplitCase {
  const char *Shows;
  const char16_t *Line;
  EFI_STATUS Status;
  std::vector<std::u16string> Stripped; // quotes removed (commands)
  std::vector<std::u16string> Kept;     // quotes kept (scripts)
};

using ArgumentSplitTest = shelltest::ShellPlatform;

std::vector<std::u16string> Split(const char16_t *Line, bool Strip, EFI_STATUS *Status) {
  CHAR16 **Argv = nullptr;
  UINTN Argc = 99;
  *Status = SplitIntoArguments(Line, Strip, &Argv, &Argc);
  std::vector<std::u16string> Out;
  for (UINTN Index = 0; Index < Argc; ++Index) {
    Out.push_back(Argv[Index]);
  }
  if (Argc == 0 && *Status == EFI_SUCCESS) {
    EXPECT_EQ(Argv, nullptr);
  }
  FreeArgumentVector(Argv, Argc);
  return Out;
}

std::string Show(const std::vector<std::u16string> &Args) {
  std::string Out;
  for (const auto &Arg : Args) {
    Out += "<" + Narrow(Arg) + ">";
  }
  return Out;
}

TEST_F(ArgumentSplitTest, LinesSplitIntoTheirArgumentsInBothQuoteModes) {
  const SplitCase Cases[] = {
      {"quotes hold blanks and a caret escapes a blank",
       u"copy \"a b\" c^ d",
       EFI_SUCCESS,
       {u"copy", u"a b", u"c d"},
       {u"copy", u"\"a b\"", u"c d"}},
      {"an escaped quote is an ordinary character",
       u"echo ^\"x",
       EFI_SUCCESS,
       {u"echo", u"\"x"},
       {u"echo", u"\"x"}},
      {"two carets give one", u"echo a^^b", EFI_SUCCESS, {u"echo", u"a^b"}, {u"echo", u"a^b"}},
      {"a tab does not separate", u"a\tb c", EFI_SUCCESS, {u"a\tb", u"c"}, {u"a\tb", u"c"}},
      {"blanks and tabs around the line are trimmed",
       u" \t cmd  x \t",
       EFI_SUCCESS,
       {u"cmd", u"x"},
       {u"cmd", u"x"}},
      {"a quoted stretch inside a word", u"a\"b c\"d", EFI_SUCCESS, {u"ab cd"}, {u"a\"b c\"d"}},
      {"an empty quoted argument",
       u"x \"\" y",
       EFI_SUCCESS,
       {u"x", u"", u"y"},
       {u"x", u"\"\"", u"y"}},
      {"a caret at the end is dropped", u"x^", EFI_SUCCESS, {u"x"}, {u"x"}},
      {"an unclosed quote fails after the arguments before it",
       u"a b \"c d",
       EFI_INVALID_PARAMETER,
       {u"a", u"b"},
       {u"a", u"b"}},
      {"an unclosed quote first leaves no argument", u"\"a b", EFI_INVALID_PARAMETER, {}, {}},
      {"an empty line has no arguments", u"", EFI_SUCCESS, {}, {}},
      {"a line of blanks has no arguments", u"   ", EFI_SUCCESS, {}, {}},
  };
  for (const SplitCase &Case : Cases) {
    SCOPED_TRACE(Case.Shows);
    EFI_STATUS Status;
    EXPECT_EQ(Show(Split(Case.Line, true, &Status)), Show(Case.Stripped));
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(Show(Split(Case.Line, false, &Status)), Show(Case.Kept));
    EXPECT_EQ(Status, Case.Status);
    // The first argument alone, as the processor takes the command's name.
    CHAR16 *First = CopyFirstArgument(Case.Line);
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(Narrow(First), Case.Stripped.empty() ? "" : Narrow(Case.Stripped[0]));
    ReleasePool(First);
    // Into a buffer, as long as the argument fits it.
    CHAR16 Buffer[4];
    EFI_STATUS Into = CopyFirstArgumentInto(Case.Line, Buffer, 4);
    size_t FirstChars = Case.Stripped.empty() ? 0 : Case.Stripped[0].size();
    EXPECT_EQ(Into, FirstChars < 4 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL);
    if (Into == EFI_SUCCESS) {
      EXPECT_EQ(Narrow(Buffer), Case.Stripped.empty() ? "" : Narrow(Case.Stripped[0]));
    }
    // A line too long for the splitter's room on the stack splits as a short one does (a tab
    // at the start would become an argument of its own there).
    if (Case.Line[0] == u'\t' || Case.Line[0] == u' ') {
      continue;
    }
    std::u16string Lead(300, u'w');
    std::u16string Long = Lead + u" " + Case.Line;
    std::vector<std::u16string> Stripped = {Lead}, Kept = {Lead};
    Stripped.insert(Stripped.end(), Case.Stripped.begin(), Case.Stripped.end());
    Kept.insert(Kept.end(), Case.Kept.begin(), Case.Kept.end());
    EXPECT_EQ(Show(Split(Long.c_str(), true, &Status)), Show(Stripped));
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(Show(Split(Long.c_str(), false, &Status)), Show(Kept));
    EXPECT_EQ(Status, Case.Status);
  }
  EFI_STATUS Status;
  EXPECT_TRUE(Split(nullptr, true, &Status).empty());
  EXPECT_EQ(Status, EFI_SUCCESS);
}

TEST_F(ArgumentSplitTest, TakingArgumentsMovesTheWalkerAndCutsToTheBuffer) {
  CHAR16 Line[] = u"  first \"un closed";
  CHAR16 *Walker = Line;
  CHAR16 Buffer[4];
  EXPECT_EQ(TakeNextArgument(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), u"fir");
  EXPECT_EQ(Walker, Line + 7);
  EXPECT_EQ(TakeNextArgument(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Walker, nullptr);
  EXPECT_EQ(TakeNextArgument(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_INVALID_PARAMETER);

  CHAR16 Tail[] = u"last   ";
  Walker = Tail;
  EXPECT_EQ(TakeNextArgument(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_SUCCESS);
  EXPECT_EQ(TakeNextArgument(&Walker, Buffer, sizeof(Buffer), TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Walker, nullptr);

  const CHAR16 *Text = u"a\"b c\" d";
  EXPECT_EQ(FindArgumentEnd(Text), Text + 6);
  EXPECT_EQ(FindArgumentEnd(u"\"open"), nullptr);
  const CHAR16 *Escaped = u"a^ b c";
  EXPECT_EQ(FindArgumentEnd(Escaped), Escaped + 4);
}

// A vector is freed whole however it was made and changed: entries a caller put in place of the
// split ones are freed with it, vectors live at the same time are freed in any order, and one
// built entry by entry (as a stand-in splitter builds it) is freed as before. The pool reports
// a damaged block on stderr; it stays silent.
TEST_F(ArgumentSplitTest, VectorsAreFreedWholeWithTheEntriesPutInThem) {
  CHAR16 **First = nullptr;
  UINTN FirstCount = 0;
  ASSERT_EQ(SplitIntoArguments(u"cmd alpha be c", TRUE, &First, &FirstCount), EFI_SUCCESS);
  ASSERT_EQ(FirstCount, 4u);
  CHAR16 **Second = nullptr;
  UINTN SecondCount = 0;
  ASSERT_EQ(SplitIntoArguments(u"x \"y z\"", TRUE, &Second, &SecondCount), EFI_SUCCESS);
  ASSERT_EQ(SecondCount, 2u);
  EXPECT_EQ(First[FirstCount], nullptr);

  // Each argument is writable up to its NUL without touching its neighbours.
  for (UINTN Index = 0; First[1][Index] != 0; ++Index) {
    First[1][Index] = u'Z';
  }
  EXPECT_EQ(Text(First[1]), u"ZZZZZ");
  EXPECT_EQ(Text(First[2]), u"be");

  auto Copy = [](const char16_t *Value) {
    return static_cast<CHAR16 *>(
        DuplicateIntoPool(sizeof(CHAR16) * (std::u16string(Value).size() + 1), Value));
  };
  CHAR16 *Other = Copy(u"other");
  CHAR16 *Put = Copy(u"put");
  ReplaceArgument(First, 0, Other);
  ReplaceArgument(First, 0, Copy(u"again"));
  First[3] = Put;
  EXPECT_EQ(Text(First[0]), u"again");
  EXPECT_EQ(Text(Second[1]), u"y z");

  auto **Built = static_cast<CHAR16 **>(ObtainZeroedPool(3 * sizeof(CHAR16 *)));
  ASSERT_NE(Built, nullptr);
  Built[0] = Copy(u"one");
  Built[1] = Copy(u"two");
  CHAR16 *Three = Copy(u"three");
  ReplaceArgument(Built, 1, Three);
  CHAR16 *Again = First[0];
  CHAR16 *One = Built[0];

  testing::internal::CaptureStderr();
  FreeArgumentVector(First, FirstCount);
  FreeArgumentVector(Built, 2);
  FreeArgumentVector(Second, SecondCount);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Every string a caller put in was freed (a second free is refused).
  for (CHAR16 *Freed : {Other, Again, Put, One, Three}) {
    EXPECT_EQ(ModuleBootServices->FreePool(Freed), EFI_INVALID_PARAMETER);
  }
}

} // namespace
