// Script files as text: lines read in each encoding and line-end form with their numbers, read
// errors, comments and escapes of a line, and the script's arguments put in.
#include "shell/core/script/ScriptText.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/core/Platform.h"
#include "platform/startup/Startup.h"
#include "shell/core/test/ByteFile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using shelltest::ByteFile;
using shelltest::Ucs2Bytes;
using Lines = std::vector<std::pair<UINT64, std::u16string>>;

struct PoolFixture : ::testing::Test {
  void SetUp() override {
    // ReadScriptLines and ReplaceScriptArguments take their memory from pool, so the service
    // tables are captured before each test.
    platform::Platform &P = platform::CreatePlatform();
    CaptureServiceTables(nullptr, &P.SystemTable);
  }
};

EFI_STATUS Collect(VOID *Context, UINT64 Number, CHAR16 *Text) {
  // The pair holds its own copy of the text, so the pool string, which the sink owns, can be
  // released at once.
  static_cast<Lines *>(Context)->emplace_back(Number, Text);
  ReleasePool(Text);
  return EFI_SUCCESS;
}

std::vector<unsigned char> Encode(const std::u16string &Text, bool Mark, bool Crlf) {
  std::u16string WithEnds;
  for (char16_t C : Text) {
    if (C == u'\n' && Crlf) {
      WithEnds += u'\r';
    }
    WithEnds += C;
  }
  if (!Mark) {
    // Each character becomes one byte here, so a text given without the mark must fit in single
    // bytes.
    return std::vector<unsigned char>(WithEnds.begin(), WithEnds.end());
  }
  std::vector<unsigned char> Bytes = {0xFF, 0xFE};
  std::vector<unsigned char> Body = Ucs2Bytes(WithEnds);
  Bytes.insert(Bytes.end(), Body.begin(), Body.end());
  return Bytes;
}

using ScriptTextTest = PoolFixture;

TEST_F(ScriptTextTest, ReadsEveryEncodingAndLineEndWithFileLineNumbers) {
  // The CR written before the sixth line end becomes two CRs in the CR LF passes, which checks
  // that a whole run of them is trimmed. The last line has no line end and must still arrive.
  const std::u16string Script = u"echo one\n\n# comment\n  # kept\n:label\necho \"two\"\r\nlast";
  const Lines Expected = {
      {1, u"echo one"}, {4, u"  # kept"}, {5, u":label"}, {6, u"echo \"two\""}, {7, u"last"}};
  for (bool Mark : {false, true}) {
    for (bool Crlf : {false, true}) {
      SCOPED_TRACE(std::string(Mark ? "mark" : "ascii") + (Crlf ? " crlf" : " lf"));
      ByteFile File(Encode(Script, Mark, Crlf));
      Lines Got;
      EXPECT_EQ(ReadScriptLines(&File.Protocol, Collect, &Got), EFI_SUCCESS);
      EXPECT_EQ(Got, Expected);
    }
  }
}

TEST_F(ScriptTextTest, EmptyFilesAndAMarkAloneGiveNoLines) {
  for (const std::vector<unsigned char> &Bytes :
       {std::vector<unsigned char>{}, std::vector<unsigned char>{0xFF, 0xFE},
        std::vector<unsigned char>{'\r', '\n', '\n'}}) {
    ByteFile File(Bytes);
    // A read that succeeds with 0 bytes is what ends the reading, so this case stands for a file
    // with nothing in it.
    if (Bytes.empty()) {
      File.Protocol.Read = [](EFI_FILE_PROTOCOL *, UINTN *Size, VOID *) EFIAPI -> EFI_STATUS {
        *Size = 0;
        return EFI_SUCCESS;
      };
    }
    Lines Got;
    EXPECT_EQ(ReadScriptLines(&File.Protocol, Collect, &Got), EFI_SUCCESS);
    EXPECT_TRUE(Got.empty());
  }
}

TEST_F(ScriptTextTest, ReadErrorStopsTheReadingAndIsReported) {
  ByteFile File(Encode(std::u16string(10000, u'x'), false, false));
  // The lambda must turn into a plain function pointer and so cannot capture. A static counter can
  // be reached without capturing, but it keeps its value between runs and is set to 0 first.
  static int Reads;
  Reads = 0;
  File.Protocol.Read = [](EFI_FILE_PROTOCOL *, UINTN *Size, VOID *) EFIAPI -> EFI_STATUS {
    ++Reads;
    *Size = 0;
    return EFI_DEVICE_ERROR;
  };
  Lines Got;
  EXPECT_EQ(ReadScriptLines(&File.Protocol, Collect, &Got), EFI_DEVICE_ERROR);
  // One call shows that a failed read is not tried again.
  EXPECT_EQ(Reads, 1);
  EXPECT_TRUE(Got.empty());
}

TEST_F(ScriptTextTest, SinkErrorStopsTheReading) {
  ByteFile File(Encode(u"a\nb\n", false, false));
  auto Refuse = [](VOID *, UINT64, CHAR16 *Text) -> EFI_STATUS {
    // The sink owns Text even when it refuses the line, and ReadScriptLines does not release it
    // after an error.
    ReleasePool(Text);
    return EFI_OUT_OF_RESOURCES;
  };
  EXPECT_EQ(ReadScriptLines(&File.Protocol, Refuse, nullptr), EFI_OUT_OF_RESOURCES);
}

std::string N(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; ++Text) {
    Out += char(*Text);
  }
  return Out;
}

TEST_F(ScriptTextTest, CommentsEndTheLineAndCaretColonGivesAPlainColon) {
  struct Row {
    const char16_t *In;
    const char *Out;
  } Rows[] = {
      {u"echo a # b", "echo a "},  {u"  # only", "  "},        {u"^:label", ":label"},
      {u"echo ^# x", "echo ^# x"}, {u"echo \"#\"", "echo \""}, {u"a^:b^:", "a:b:"},
  };
  // The cut edits the text in place, so each row works on its own copy. Quotes do not shelter a
  // "#", and a "^#" keeps its caret for the processor, while the caret of each "^:" goes.
  for (const Row &R : Rows) {
    std::u16string Text = R.In;
    CutScriptComment(Text.data());
    EXPECT_EQ(N(Text.c_str()), R.Out);
  }
  // 16000 bytes make 8000 characters, less one for the terminator: 9000 characters are cut to
  // 7999.
  std::u16string Long(9000, u'x');
  CutScriptComment(Long.data());
  EXPECT_EQ(std::u16string(Long.c_str()).size(), ScriptLineMaxChars);
}

// The cut tells whether what it leaves names an argument, whatever carets, colons and comments
// stand around the "%" signs.
TEST_F(ScriptTextTest, TheCutSaysWhetherTheLineLeftNamesAnArgument) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 Random(5);
  const char16_t Pieces[] = u"%1^:#a ";
  for (int Round = 0; Round < 3000; ++Round) {
    std::u16string Text;
    for (size_t I = 0, Length = Random() % 12; I < Length; ++I) {
      // The array has 8 elements with its terminator. The 1 taken off keeps that zero from being
      // picked, which would end the text early.
      Text += Pieces[Random() % (sizeof(Pieces) / sizeof(Pieces[0]) - 1)];
    }
    std::u16string Cut = Text;
    BOOLEAN Names = CutScriptComment(Cut.data());
    // For "^#%1" the walk steps over the escaped "#" and still finds the pair; for "#%1" the cut
    // leaves nothing and the answer is FALSE.
    EXPECT_EQ(Names, NamesScriptArgument(Cut.c_str())) << N(Text.c_str());
  }
}

TEST_F(ScriptTextTest, ArgumentsReplaceTheirReferencesAndMissingOnesBecomeEmptyQuotes) {
  std::u16string Name = u"fs0:\\s.nsh";
  std::vector<std::u16string> Words = {Name, u"a", u"b c"};
  for (int I = 3; I < 12; ++I) {
    Words.push_back(u"w" + std::u16string(1, char16_t(u'0' + I % 10)));
  }
  std::vector<CHAR16 *> Argv;
  for (auto &W : Words) {
    // The pointers lead into the strings of Words, so Words must not grow after this point:
    // growing could move them.
    Argv.push_back(W.data());
  }
  struct Row {
    const char16_t *In;
    UINT64 Count;
    const char *Out;
  } Rows[] = {
      {u"echo %0 %1 %2 %3", 3, "echo fs0:\\s.nsh a b c \"\""},
      {u"echo %9 %1%2", 3, "echo \"\" ab c"},
      {u"echo %9", 12, "echo w9"},
      {u"echo %10", 12, "echo a0"},
      {u"echo 100% %%1", 2, "echo 100% %a"},
      {u"echo %0 %1", 0, "echo %0 \"\""},
  };
  for (const Row &R : Rows) {
    // With a count of 0 a NULL vector must do. "%0" then stays as it is, because just "%1" to "%9"
    // fall back to empty quotes. In "%%1" the first "%" is no reference and stays, giving "%a".
    CHAR16 *Out = ReplaceScriptArguments(R.In, R.Count == 0 ? nullptr : Argv.data(), R.Count);
    ASSERT_NE(Out, nullptr);
    EXPECT_EQ(N(Out), R.Out);
    ReleasePool(Out);
  }
}

} // namespace
