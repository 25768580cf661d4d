// Command-line text steps: comments, pipe characters, unset variables, escaped percents, and the
// preparation of a line (alias, variables, help) over stubbed shell services.
#include "shell/core/cmdline/CommandLineText.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/startup/Startup.h"
#include "shell/core/cmdline/CommandLinePrep.h"
#include "shell/core/cmdline/test/ProcessorFixture.h"
#include "shell/core/parameters/ArgumentSplit.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the text steps one at a time and then the whole preparation of a line, by giving short
// lines and comparing the exact text that comes back. The step tests change a local string in
// place, while the preparation tests receive a string that may be from the pool and must then be
// released. Stub services read the shared maps Variables and Aliases and the lists Locals and
// Commands, so a test fills these before it calls the preparation. Two service tables that differ
// in one entry, the variable lookup, run the same lines and must agree.
struct PoolFixture : ::testing::Test {
  void SetUp() override {
    platform::Platform &P = platform::CreatePlatform();
    CaptureServiceTables(nullptr, &P.SystemTable);
  }
};

// Widens byte by byte, so test text has to be ASCII; the result is a writable string whose data()
// the in-place steps can edit.
std::u16string W(const char *Text) {
  std::string N(Text);
  return std::u16string(N.begin(), N.end());
}

// Keeps the low byte of each character up to the terminator. A null pointer gives an empty string,
// which lets Prepare pass its result on before it tests for null.
std::string N(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; ++Text) {
    Out += char(*Text);
  }
  return Out;
}

struct TextRow {
  const char *In;
  const char *Out;
};

using CommandLineTextTest = PoolFixture;

// A caret directly before '#' escapes it even when that caret follows another one, so "^^#x" is
// kept whole. Cutting leaves the blank before the comment, as in "echo a ", and leaves the
// escaping carets in the text.
TEST_F(CommandLineTextTest, CommentEndsTheLineEvenInQuotesUnlessEscaped) {
  const TextRow Rows[] = {
      {"echo a # b", "echo a "},       {"echo \"a # b\"", "echo \"a "},
      {"echo a^#b # c", "echo a^#b "}, {"#all", ""},
      {"echo ^#", "echo ^#"},          {"echo ^^#x", "echo ^^#x"},
  };
  for (const TextRow &Row : Rows) {
    std::u16string Text = W(Row.In);
    CutLineComment(Text.data());
    EXPECT_EQ(N(Text.c_str()), Row.Out) << Row.In;
  }
  std::u16string Escaped = W("echo a^#b ^x");
  // Carets are dropped just where a '#' follows: "^#" becomes "#", while "^x" keeps its caret.
  DropCaretsBeforeHash(Escaped.data());
  EXPECT_EQ(N(Escaped.c_str()), "echo a#b ^x");
}

// Carets pair up here, unlike before '#': in "a ^^| b" the first caret escapes the second and the
// pipe at index 4 counts. An escaped quote opens no quoted part, so the pipe in "a ^\"|\" b" is
// found at 4, and a quote that is never closed hides nothing, so "a \"open | b" gives 8.
TEST_F(CommandLineTextTest, PipeCharacterIsNotEscapedAndNotQuoted) {
  struct Row {
    const char *Line;
    int At; // -1: none
  } Rows[] = {
      {"a | b", 2},        {"a ^| b", -1}, {"a \"|\" b", -1}, {"a \"|\" | b", 6}, {"a ^\"|\" b", 4},
      {"a \"open | b", 8}, {"|a", 0},      {"a |", 2},        {"a ^^| b", 4},
  };
  for (const Row &R : Rows) {
    std::u16string Text = W(R.Line);
    CHAR16 *Pipe = FindPipeCharacter(Text.data());
    EXPECT_EQ(Pipe == nullptr ? -1 : int(Pipe - Text.data()), R.At) << R.Line;
  }
}

// Text between two percents goes when it reads as a name: "_ok9" does, "1x" does not because it
// starts with a digit, and "%%" has no name at all. The neighbouring blanks stay, so "echo %gone%
// x" ends up with two of them.
TEST_F(CommandLineTextTest, UnsetVariablesAreRemovedButPercentTextStays) {
  const TextRow Rows[] = {
      {"echo %gone% x", "echo  x"},
      {"echo 50% off", "echo 50% off"},
      {"echo %%", "echo %%"},
      {"echo %1x% y", "echo %1x% y"},
      {"echo \"%in%\" %out%", "echo \"\" %out%"},
      {"echo ^%esc% %a%", "echo ^%esc% %a%"},
      {"echo %a \"q\" b%", "echo %a \"q\" b%"},
      {"echo %_ok9%", "echo "},
      {"echo \"open %x%", "echo \"open %x%"},
  };
  for (const TextRow &Row : Rows) {
    std::u16string Text = W(Row.In);
    RemoveUnsetVariables(Text.data());
    EXPECT_EQ(N(Text.c_str()), Row.Out) << Row.In;
  }
  std::u16string Escaped = W("a ^%b^% ^^%c");
  // The caret goes from "^%", but "^^%" stays as it is, because the first caret is paired with the
  // second and the percent is then not escaped.
  ResolveEscapedPercents(Escaped.data());
  EXPECT_EQ(N(Escaped.c_str()), "a %b% ^^%c");
}

TEST_F(CommandLineTextTest, ScriptFlowCommandsCompareWithoutCase) {
  for (const char *Name : {"for", "ENDFOR", "If", "else", "endif", "GoTo"}) {
    EXPECT_TRUE(IsScriptFlowCommand(W(Name).c_str())) << Name;
  }
  // "fo" and "gotox" are a shortened and a lengthened command name, so a match on a mere prefix in
  // either direction would fail here.
  for (const char *Name : {"echo", "exit", "fo", "gotox"}) {
    EXPECT_FALSE(IsScriptFlowCommand(W(Name).c_str())) << Name;
  }
}

// Shell services as a test gives them.
std::map<std::u16string, std::u16string> Variables;
std::map<std::u16string, std::u16string> Aliases;
std::vector<std::pair<std::u16string, std::u16string>> Locals;
std::vector<std::u16string> Commands;
std::u16string NameList;

// Compares with case, as the alias and variable maps do; this is why "LL" and "%PATH%" in the
// preparation rows do not find "ll" and "path".
BOOLEAN StubCommandKnown(const CHAR16 *Name) {
  for (const auto &C : Commands) {
    if (C == Name) {
      return TRUE;
    }
  }
  return FALSE;
}
const CHAR16 *StubAlias(const CHAR16 *Name) {
  auto It = Aliases.find(Name);
  return It == Aliases.end() ? nullptr : It->second.c_str();
}
const CHAR16 *StubEnv(const CHAR16 *Name) {
  // A null name asks for the list of names: each is followed by a zero, and one more zero ends the
  // list. The text lives in NameList, so the pointer holds until the next such request.
  if (Name == nullptr) {
    NameList.clear();
    for (const auto &[K, V] : Variables) {
      NameList += K;
      NameList += u'\0';
    }
    NameList += u'\0';
    return NameList.c_str();
  }
  auto It = Variables.find(Name);
  return It == Variables.end() ? nullptr : It->second.c_str();
}
// Locals are walked by index from 0 until FALSE marks the end; the two outputs are left alone in
// that case.
BOOLEAN StubLocal(UINTN Index, const CHAR16 **Name, const CHAR16 **Value) {
  if (Index >= Locals.size()) {
    return FALSE;
  }
  *Name = Locals[Index].first.c_str();
  *Value = Locals[Index].second.c_str();
  return TRUE;
}
const CommandLineServices Stubs = {StubCommandKnown,     StubAlias, StubEnv, StubLocal,
                                   proctest::SplitWords, nullptr};
// The variables' place in the order StubEnv lists them: the map's.
const CHAR16 *StubFindVariable(const CHAR16 *Name, UINTN Chars, UINT64 *Order) {
  // The name points into the line and has no terminator of its own, so Chars limits the copy used
  // as the key.
  auto It = Variables.find(std::u16string(Name, Chars));
  if (It == Variables.end()) {
    return nullptr;
  }
  *Order = UINT64(std::distance(Variables.begin(), It)) + 1;
  return It->second.c_str();
}
const CommandLineServices Indexed = {StubCommandKnown,     StubAlias,       StubEnv, StubLocal,
                                     proctest::SplitWords, StubFindVariable};

// Length characters of names, '%' signs, carets and blanks, as the random lines are made of.
std::u16string RandomPiece(std::mt19937 &Random, size_t Length) {
  const char16_t Pieces[] = u"ab%%^ x";
  std::u16string Out;
  for (size_t I = 0; I < Length; ++I) {
    // The size of the array includes the terminator, which the "- 1" keeps out of the draw. Of the
    // seven characters left two are '%', so percents come up twice as often as the others.
    Out += Pieces[Random() % (sizeof(Pieces) / sizeof(Pieces[0]) - 1)];
  }
  return Out;
}

struct CommandLinePrepTest : PoolFixture {
  // The values are chosen to clash: "v" holds the name of another variable, "pct" holds a lone
  // percent, and "echo" is both an alias and a known command.
  void SetUp() override {
    PoolFixture::SetUp();
    Variables = {{u"path", u"fs0:\\bin"}, {u"v", u"%path%"}, {u"pct", u"5%"}};
    Aliases = {{u"ll", u"ls -l"}, {u"echo", u"type"}, {u"d", u"dir \"x y\""}};
    Locals = {{u"%a", u"fs1:\\x.txt"}};
    Commands = {u"echo", u"ls", u"help"};
  }
  // Checks the status, copies the text and releases the pool string, so callers can compare plain
  // strings without owning anything.
  std::string Prepare(const char *Line, EFI_STATUS Expected = EFI_SUCCESS,
                      const CommandLineServices *Services = &Stubs) {
    CHAR16 *Out = nullptr;
    EXPECT_EQ(PrepareCommandLine(Services, W(Line).c_str(), &Out), Expected) << Line;
    std::string Result = N(Out);
    if (Out != nullptr) {
      ReleasePool(Out);
    }
    return Result;
  }
};

// A known command wins over an alias, so "echo hi" is not turned into "type hi". The alias is put
// in before help is looked for, which makes "ll -? x" into "help ls -l -? x". The value of "v" is
// not expanded again: its "%path%" is removed as unset and the blank left behind is trimmed,
// giving "echo".
TEST_F(CommandLinePrepTest, PreparesLinesInTheProcessorsOrder) {
  const TextRow Rows[] = {
      {"   ", ""},
      {"  # only a comment", ""},
      {"echo %path% # note", "echo fs0:\\bin"},
      {"echo %PATH%", "echo"},
      {"echo ^%path^%", "echo %path%"},
      {"echo ^%path%", "echo %path%"},
      {"echo 100% done %%", "echo 100% done %%"},
      {"echo %v%", "echo"},
      {"echo %pct%%pct%", "echo 5%5%"},
      {"ll fs0:\\", "ls -l fs0:\\"},
      {"LL", "LL"},
      {"echo hi", "echo hi"},
      {"d  %path%", "dir \"x y\"  fs0:\\bin"},
      {"ll -? x", "help ls -l -? x"},
      {"ls \"-?\"", "help ls \"-?\""},
      {"ls a?b", "ls a?b"},
      {"ls -x?", "ls -x?"},
      {"type %a", "type fs1:\\x.txt"},
      {"type ^%a", "type %a"},
      {"type ^# %gone%x", "type ^# x"},
  };
  for (const TextRow &Row : Rows) {
    EXPECT_EQ(Prepare(Row.In), Row.Out) << Row.In;
    EXPECT_EQ(Prepare(Row.In, EFI_SUCCESS, &Indexed), Row.Out) << Row.In;
  }
}

// Variables looked up from the names between the line's '%' signs give what trying every
// variable in list order gives, with values that name other variables (before or after them in
// the list), escapes, overlapping patterns and more '%' than the lookup takes.
TEST_F(CommandLinePrepTest, VariablesFoundFromTheLineExpandAsTryingEveryVariable) {
  // The fixed seed repeats the same lines on each run, so a failing round can be found again.
  std::mt19937 Random(7);
  auto Piece = [&](size_t Length) { return RandomPiece(Random, Length); };
  Locals.clear();
  for (int Round = 0; Round < 3000; ++Round) {
    Variables.clear();
    for (int I = 0, Count = int(Random() % 6); I < Count; ++I) {
      // Names may hold percents, carets or blanks and may repeat, in which case the later value
      // replaces the earlier one.
      std::u16string Name = Piece(1 + Random() % 3);
      Variables[Name] =
          Random() % 3 == 0 ? u"%" + Piece(1 + Random() % 2) + u"%" : Piece(Random() % 4);
    }
    std::u16string Line = Piece(Random() % 24);
    // One round in a hundred gets 40 more percents, to go past the number the lookup handles.
    if (Round % 100 == 0) {
      Line += std::u16string(40, u'%');
    }
    CHAR16 *Walked = ExpandVariables(&Stubs, Line.c_str());
    CHAR16 *Looked = ExpandVariables(&Indexed, Line.c_str());
    ASSERT_NE(Walked, nullptr);
    ASSERT_NE(Looked, nullptr);
    EXPECT_EQ(std::u16string(Looked), std::u16string(Walked)) << N(Line.c_str());
    ReleasePool(Walked);
    ReleasePool(Looked);
  }
}

// A prepared line puts its variables in where it stands while they fit its room, and into a
// new line once they do not: either way it is the expansion of the trimmed line, trimmed.
TEST_F(CommandLinePrepTest, VariablesPutInWhereTheLineStandsGiveTheExpansionOfTheLine) {
  std::mt19937 Random(11);
  auto Piece = [&](size_t Length) { return RandomPiece(Random, Length); };
  auto Trimmed = [](std::u16string Text) {
    // A text of nothing but blanks has no first character to keep, and substr would throw for
    // npos, so that case returns an empty string.
    size_t First = Text.find_first_not_of(u" \t");
    size_t Last = Text.find_last_not_of(u" \t");
    return First == std::u16string::npos ? std::u16string() : Text.substr(First, Last - First + 1);
  };
  for (int Round = 0; Round < 3000; ++Round) {
    Variables.clear();
    for (int I = 0, Count = int(Random() % 4); I < Count; ++I) {
      Variables[Piece(1 + Random() % 2)] = Piece(Random() % 50);
    }
    Locals = {{u"%a", Piece(Random() % 50)}, {u"%b", Piece(Random() % 8)}};
    // Both endings use the locals, and the second puts in "%a" twice: with a value of 49
    // characters that alone adds 98, more than the largest buffer below holds.
    std::u16string Line = Piece(Random() % 24) + (Round % 2 == 0 ? u" %a %b" : u" %b%a%a");
    for (const CommandLineServices *Services : {&Stubs, &Indexed}) {
      CHAR16 *Expanded = ExpandVariables(Services, Trimmed(Line).c_str());
      ASSERT_NE(Expanded, nullptr);
      CHAR16 *Prepared = nullptr;
      ASSERT_EQ(PrepareCommandLine(Services, Line.c_str(), &Prepared), EFI_SUCCESS);
      EXPECT_EQ(std::u16string(Prepared), Trimmed(Expanded)) << N(Line.c_str());
      ReleasePool(Prepared);
      // In a caller's buffer too small for the line, as large as it and its room, or larger:
      // the buffer is kept (never freed) when the values outgrow it.
      for (UINTN Chars : {UINTN(8), UINTN(Line.size() + 33), UINTN(96)}) {
        std::vector<CHAR16> Buffer(Chars);
        ASSERT_EQ(PrepareCommandLineInto(Services, Line.c_str(), Buffer.data(), Chars, &Prepared),
                  EFI_SUCCESS);
        EXPECT_EQ(std::u16string(Prepared), Trimmed(Expanded)) << N(Line.c_str()) << Chars;
        // A result elsewhere than in the buffer is a pool string of the caller's; releasing the
        // buffer itself would hand vector memory to the pool.
        if (Prepared != Buffer.data()) {
          ReleasePool(Prepared);
        }
      }
      ReleasePool(Expanded);
    }
  }
}

// An open quote costs the word it belongs to and not the words before it: "\"open" gives an empty
// string, "ls \"open" still gives "ls".
TEST_F(CommandLinePrepTest, FirstWordLosesQuotesAndIsEmptyForAnUnclosedQuote) {
  for (const TextRow &Row : std::vector<TextRow>{
           {"\"my cmd\" a", "my cmd"}, {"ls -l", "ls"}, {"\"open", ""}, {"ls \"open", "ls"}}) {
    CHAR16 *Word = TakeFirstWord(&Stubs, W(Row.In).c_str());
    ASSERT_NE(Word, nullptr);
    EXPECT_EQ(N(Word), Row.Out) << Row.In;
    ReleasePool(Word);
  }
}

TEST_F(CommandLinePrepTest, AFirstWordTakenIntoABufferIsTheWordTakenIntoThePool) {
  // Runs the same lines with the shell's own splitter as well, since the stub one does not treat a
  // tab as a blank.
  CommandLineServices Real = Stubs;
  Real.SplitIntoArguments = SplitIntoArguments;
  for (const CommandLineServices *Services :
       {&Stubs, static_cast<const CommandLineServices *>(&Real)}) {
    for (const char *Line : {"\"my cmd\" a", "ls -l", "\"open", "", "\tls^ x \t", "abcdefg h",
                             "abcdefgh h", "ab^cd\"ef gh\"ij k"}) {
      SCOPED_TRACE(Line);
      CHAR16 *Pooled = TakeFirstWord(Services, W(Line).c_str());
      ASSERT_NE(Pooled, nullptr);
      // Eight characters hold a word of seven and its terminator, so "abcdefg" fits and "abcdefgh"
      // does not; the two lines sit on either side of that limit.
      CHAR16 Buffer[8];
      CHAR16 *Long = nullptr;
      const CHAR16 *Word = TakeFirstWordInto(Services, W(Line).c_str(), Buffer, 8, &Long);
      ASSERT_NE(Word, nullptr);
      EXPECT_EQ(N(Word), N(Pooled));
      // Only a word that does not fit the buffer is a pool string of its own.
      EXPECT_EQ(Long == nullptr, Word == Buffer);
      // Where the word ends up is checked by its length for the real splitter alone; with the stub
      // one just the text and the ownership are compared.
      if (Services == &Real) {
        EXPECT_EQ(Word == Buffer, std::u16string(Pooled).size() < 8);
      }
      ReleasePool(Pooled);
      if (Long != nullptr) {
        ReleasePool(Long);
      }
    }
  }
}

} // namespace
