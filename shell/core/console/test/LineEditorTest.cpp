// The line editor on the scripted console's grid: editing over a wrapped row, the length limit in
// insert and overwrite mode, history recall and its limit, file name completion, F7 and ESC.
#include "shell/core/console/LineEditor.h"
#include "shell/core/console/ScrollbackConsole.h"
#include "shell/core/console/test/ConsoleTestPlatform.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using consoletest::ScriptedConsole;

// The files the fake shell's FindFiles offers, and the patterns it was asked for.
struct FakeFile {
  // FakeFindFiles hands out a pointer into this string, so gFiles must stay unchanged while a list
  // is in use.
  std::u16string Name;
  bool Directory;
};
std::vector<FakeFile> gFiles;
std::vector<std::u16string> gPatterns;
// These two own what FakeFindFiles returns. The raw pointers in a list stay good when the vectors
// grow, because only the owning pointers move.
std::vector<std::unique_ptr<EFI_SHELL_FILE_INFO>> gNodes;
std::vector<std::unique_ptr<EFI_FILE_INFO>> gInfos;
int gListsFreed = 0;

EFI_STATUS EFIAPI FakeFindFiles(const CHAR16 *Pattern, EFI_SHELL_FILE_INFO **List) {
  // The pattern is noted but not applied: the same files are offered whatever was asked for, and
  // the tests check the pattern separately.
  gPatterns.emplace_back(reinterpret_cast<const char16_t *>(Pattern));
  // The list starts with a head node that carries no file; the files are linked behind it in the
  // order of gFiles.
  auto Head = std::make_unique<EFI_SHELL_FILE_INFO>();
  MakeEmptyList(&Head->Link);
  for (const FakeFile &F : gFiles) {
    auto Node = std::make_unique<EFI_SHELL_FILE_INFO>();
    auto Info = std::make_unique<EFI_FILE_INFO>();
    Info->Attribute = F.Directory ? EFI_FILE_DIRECTORY : 0;
    Node->FileName = reinterpret_cast<const CHAR16 *>(F.Name.c_str());
    Node->Info = Info.get();
    LinkAtBack(&Head->Link, &Node->Link);
    gNodes.push_back(std::move(Node));
    gInfos.push_back(std::move(Info));
  }
  *List = Head.get();
  gNodes.push_back(std::move(Head));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeFreeFileList(EFI_SHELL_FILE_INFO **List) {
  // Only counts the call and clears the caller's pointer. The nodes live on until TearDown, so the
  // tests can check that a list was given back.
  ++gListsFreed;
  *List = nullptr;
  return EFI_SUCCESS;
}
const CHAR16 *EFIAPI FakeGetCurDir(const CHAR16 *) {
  return u"FS0:\\";
}

struct LineEditorTest : ScriptedConsole {
  void Begin(const std::string &Keys, UINTN Column = 0, UINTN Row = 0) {
    // Start must come first: it creates the platform that Out() uses and zeroes both Shell and
    // CurrentShellState, which would undo the settings below.
    Start(Keys);
    Shell.FindFiles = FakeFindFiles;
    Shell.FreeFileList = FakeFreeFileList;
    Shell.GetCurDir = FakeGetCurDir;
    CurrentShellState.InsertMode = TRUE;
    gPatterns.clear();
    gListsFreed = 0;
    Out()->SetCursorPosition(Out(), Column, Row);
  }
  void TearDown() override {
    // The history must be freed before the base TearDown zeroes CurrentShellState, or its entries
    // could no longer be reached.
    FreeHistory();
    gFiles.clear();
    gNodes.clear();
    gInfos.clear();
    ScriptedConsole::TearDown();
  }
  // Looked up at each call, so after InstallScrollbackConsole it gives the scroll-back console.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return P->SystemTable.ConOut; }
  // One edited line from a buffer of Chars characters.
  std::u16string Read(UINTN Chars = 200, EFI_STATUS Expected = EFI_SUCCESS) {
    std::vector<CHAR16> Buffer(Chars);
    // The size goes in as bytes and comes back as the line's bytes without a terminator, hence the
    // division by 2 below.
    UINTN Size = Chars * sizeof(CHAR16);
    EXPECT_EQ(ReadEditedLine(nullptr, &Size, Buffer.data()), Expected);
    return std::u16string(reinterpret_cast<const char16_t *>(Buffer.data()), Size / 2);
  }
  std::vector<std::u16string> HistoryLines() {
    std::vector<std::u16string> Lines;
    ListLink *Head = &CurrentShellState.History;
    for (ListLink *L = Head->Next; L != Head; L = L->Next) {
      // The cast holds because Link is the first member of HistoryEntry. The list head must be
      // linked already; a zeroed head would send the walk through a null pointer.
      auto *E = reinterpret_cast<HistoryEntry *>(L);
      Lines.emplace_back(reinterpret_cast<const char16_t *>(E->Line));
    }
    return Lines;
  }
};

TEST_F(LineEditorTest, EditingAcrossAWrappedRowKeepsCursorHomeAndEndInStep) {
  // The line starts five cells before the end of row 2, so it wraps after "abcde".
  Begin("\"abcdefghij\" Left Left Left Left Left Left Left \"Y\" Home \"<\" End \">\" Enter", 75,
        2);
  // Seven Lefts take the cursor from 10 to 3, so "Y" goes in before 'd'. Of the 13 final
  // characters five fit on row 2 from column 75, and the other eight stand on row 3.
  EXPECT_EQ(Read(), u"<abcYdefghij>");
  std::vector<std::string> Rows = ScreenRows();
  EXPECT_EQ(Rows[2], std::string(75, ' ') + "<abcY");
  EXPECT_EQ(Rows[3], "defghij>");
  EXPECT_EQ(Out()->Mode->CursorRow, 4); // the line feed after ENTER
  EXPECT_EQ(HistoryLines(), std::vector<std::u16string>{u"<abcYdefghij>"});
}

TEST_F(LineEditorTest, BackspaceAndDeleteCloseTheGapOnScreen) {
  Begin("\"abcdef\" Left Left Backspace Delete Enter");
  // Two Lefts put the cursor on 'e'; Backspace removes 'd' and Delete removes 'e'.
  EXPECT_EQ(Read(), u"abcf");
  EXPECT_EQ(ScreenRows()[0], "abcf");
}

TEST_F(LineEditorTest, AFullLineRefusesInsertionButAcceptsOverwriting) {
  // A buffer of 6 characters holds 5 and the terminator.
  Begin("\"abcdefg\" Home \"Q\" Insert \"XY\" End \"Z\" Enter");
  // "abcde" fills the line and 'f' and 'g' are refused, as is 'Q' at the start. After Insert, "XY"
  // replaces "ab" without making the line longer, but 'Z' at the end would add a sixth character
  // and is refused.
  EXPECT_EQ(Read(6), u"XYcde");
  EXPECT_FALSE(CurrentShellState.InsertMode); // kept for the next line
}

TEST_F(LineEditorTest, ATinyBufferAsksForFourBytes) {
  Begin("");
  CHAR16 Buffer[1];
  UINTN Size = 2;
  EXPECT_EQ(ReadEditedLine(nullptr, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
}

struct RecallCase {
  const char *Keys;
  const char16_t *Line;
};

TEST_F(LineEditorTest, HistoryRecallWrapsAtBothEnds) {
  const RecallCase Cases[] = {
      {"Up Enter", u"third"},
      {"Up Up Up Up Enter", u"third"}, // from the oldest back to the newest
      {"Down Enter", u"first"},        // from the newest on to the oldest
      {"Up Up Down Enter", u"third"},
      {"\"a much longer line\" Up Enter", u"third"}, // the rest of the old line blanked
  };
  for (const RecallCase &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    Begin(Case.Keys);
    // Start left the history head zeroed; it is linked here before the three lines go in.
    MakeEmptyList(&CurrentShellState.History);
    AddLineToHistory(u"first");
    AddLineToHistory(u"second");
    AddLineToHistory(u"third");
    EXPECT_EQ(Read(), Case.Line);
    // The expected lines are five letters long. ScreenRows drops trailing blanks, so this also
    // fails if letters of a longer old line stay on the screen.
    EXPECT_EQ(ScreenRows()[0], std::string(Case.Line, Case.Line + 5));
    // Each case starts a new platform, so the history and the old console have to be released
    // inside the loop.
    FreeHistory();
    ScriptedConsole::TearDown();
  }
}

TEST_F(LineEditorTest, HistoryKeepsTheNewest32LinesAndNoEmptyOnes) {
  Begin("Enter");
  for (int I = 0; I < 33; ++I) {
    std::string Line = "line " + std::to_string(I);
    // The temporary string ends with this statement; that is enough because the history stores its
    // own copy.
    AddLineToHistory(
        reinterpret_cast<const CHAR16 *>(std::u16string(Line.begin(), Line.end()).c_str()));
  }
  EXPECT_EQ(Read(), u""); // an empty line is not remembered
  std::vector<std::u16string> Lines = HistoryLines();
  ASSERT_EQ(Lines.size(), 32u);
  EXPECT_EQ(Lines.front(), u"line 1");
  EXPECT_EQ(Lines.back(), u"line 32");
}

TEST_F(LineEditorTest, F7ListsTheHistoryAndGivesAnEmptyLine) {
  Begin("\"typed\" F7");
  MakeEmptyList(&CurrentShellState.History);
  AddLineToHistory(u"first");
  AddLineToHistory(u"second");
  // The script has no Enter: F7 itself ends the call. The typed text is dropped and not
  // remembered, so the history still holds two lines.
  EXPECT_EQ(Read(), u"");
  std::vector<std::string> Rows = ScreenRows();
  EXPECT_EQ(Rows[1], " 1. first");
  EXPECT_EQ(Rows[2], " 2. second");
  EXPECT_EQ(HistoryLines().size(), 2u);
}

TEST_F(LineEditorTest, EscOnATwoRowLineBlanksBothRowsAndStartsAgain) {
  Begin("\"abcdefghijklmnopqrst\" Esc \"ok\" Enter", 70, 5);
  // From column 70 of an 80-column screen, ten of the twenty letters stand on row 5 and ten on row
  // 6. Esc has to blank both parts and return to column 70.
  EXPECT_EQ(Read(), u"ok");
  std::vector<std::string> Rows = ScreenRows();
  EXPECT_EQ(Rows[5], std::string(70, ' ') + "ok");
  EXPECT_EQ(Rows[6], "");
}

struct CompletionCase {
  const char *Keys;
  const char16_t *Line;
  const char16_t *Pattern;
};

TEST_F(LineEditorTest, TabCompletesFileNamesAndAfterCdOnlyDirectories) {
  // The pattern is the last word with "*" added. The current directory goes in front unless the
  // word names a mapping such as "fs1:", and a leading backslash is not doubled. The completion
  // replaces what follows the last backslash or colon, and a name with a space is quoted.
  const CompletionCase Cases[] = {
      {"\"ls \" Tab Enter", u"ls \"dir one\"", u"FS0:\\*"},
      {"\"ls \" Tab Tab Enter", u"ls file.txt", u"FS0:\\*"},
      {"\"ls \" Tab Tab Tab Enter", u"ls \"dir one\"", u"FS0:\\*"}, // wraps round
      {"\"cd \" Tab Tab Enter", u"cd \"dir one\"", u"FS0:\\*"},     // only the directory
      {"\"CD fs1:\" Tab Enter", u"CD fs1:\"dir one\"", u"fs1:*"},
      {"\"type sub\\\\fi\" Tab Enter", u"type sub\\\"dir one\"", u"FS0:\\sub\\fi*"},
      {"\"type \\\\x\" Tab Enter", u"type \\\"dir one\"", u"FS0:\\x*"},
      {"\"ls \" Tab \"/a\" Enter", u"ls \"dir one\"/a", u"FS0:\\*"},
  };
  for (const CompletionCase &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    Begin(Case.Keys);
    gFiles = {{u".", true}, {u"..", true}, {u"dir one", true}, {u"file.txt", false}};
    EXPECT_EQ(Read(), Case.Line);
    // Repeated Tabs walk the list from the first search, so there is one pattern and one freed
    // list however often Tab was pressed.
    ASSERT_EQ(gPatterns.size(), 1u);
    EXPECT_EQ(gPatterns[0], Case.Pattern);
    EXPECT_EQ(gListsFreed, 1);
    FreeHistory();
    ScriptedConsole::TearDown();
  }
}

TEST_F(LineEditorTest, TabWithNothingToOfferLeavesTheLine) {
  Begin("\"cd x\" Tab Enter");
  // After "cd", "." is left out by name and "x.txt" because it is no directory. The list must be
  // freed even though nothing was taken from it.
  gFiles = {{u".", true}, {u"x.txt", false}};
  EXPECT_EQ(Read(), u"cd x");
  EXPECT_EQ(gListsFreed, 1);
}

TEST_F(LineEditorTest, PageUpShowsEarlierOutputUntilTheNextKey) {
  Begin("PageUp PageUp \"k\" Enter");
  ScrollbackConsole *Console = nullptr;
  // Three screens of 25 rows hold 75 rows, so none of the 60 lines is lost. They leave the cursor
  // on buffer row 60 with LiveTopRow at 36, which gives PageUp rows to go back to.
  ASSERT_EQ(InstallScrollbackConsole(3, &Console), EFI_SUCCESS);
  CurrentShellState.Scrollback = Console;
  for (int I = 0; I < 60; ++I) {
    std::string Line = "out " + std::to_string(I) + "\r\n";
    std::u16string Wide(Line.begin(), Line.end());
    Out()->OutputString(Out(), reinterpret_cast<const CHAR16 *>(Wide.c_str()));
  }
  std::vector<CHAR16> Buffer(100);
  UINTN Size = 200;
  // The first two keys page back a screen; "k" returns to the live rows and is typed.
  EXPECT_EQ(ReadEditedLine(nullptr, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Buffer.data()), Size / 2), u"k");
  EXPECT_EQ(Console->ViewTopRow, Console->LiveTopRow);
  // "k" is typed on the bottom row, 24; the line feed after ENTER scrolls it up to row 23.
  EXPECT_EQ(ScreenRows()[23], "k");
  UninstallScrollbackConsole(Console);
  // Uninstalling frees the buffers but leaves the record to its caller.
  ReleasePool(Console);
}

TEST_F(LineEditorTest, CursorStepsWrapBetweenRowsAndStopAtTheEdges) {
  UINTN Column = 0;
  UINTN Row = 1;
  // Back from column 0 of row 1 gives column 79 of row 0, and the step forward undoes it. The last
  // two steps start in the top left and bottom right corners, where the row must not change.
  StepCursorBack(80, &Column, &Row);
  EXPECT_EQ(Column, 79u);
  EXPECT_EQ(Row, 0u);
  StepCursorForward(80, 25, &Column, &Row);
  EXPECT_EQ(Column, 0u);
  EXPECT_EQ(Row, 1u);
  Column = 0;
  Row = 0;
  StepCursorBack(80, &Column, &Row);
  EXPECT_EQ(Row, 0u);
  Column = 79;
  Row = 24;
  StepCursorForward(80, 25, &Column, &Row);
  EXPECT_EQ(Row, 24u);
}

} // namespace
