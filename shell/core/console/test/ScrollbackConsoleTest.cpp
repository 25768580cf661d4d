// The scroll-back console on the scripted console's grid: the system table swap and its CRC, the
// rows kept for paging back, the page-break prompt and the Ctrl-S pause.
#include "shell/core/console/ScrollbackConsole.h"
#include "shell/core/console/test/ConsoleTestPlatform.h"

#include <string>

namespace {

using consoletest::ScriptedConsole;
using consoletest::SystemTableCrcHolds;

// Drives an installed scroll-back console through the system table's ConOut, as a shell program
// would, and compares the scripted screen and the console's own counters with worked-out rows.
// Install starts the scripted platform with a queue of keys and then installs a console that keeps
// three screens. Print and PrintLines write through it, while ScrollView and ReturnToLiveView are
// called directly. The console has to be uninstalled and its pool block released before the
// scripted platform is torn down, which TearDown does for whatever Console still points to; a test
// that removes it earlier sets Console to nullptr.
struct ScrollbackTest : ScriptedConsole {
  ScrollbackConsole *Console = nullptr;

  // A failed ASSERT in this helper returns from the helper only; the calling test goes on with its
  // next line.
  void Install(const std::string &Keys = "") {
    Start(Keys);
    ASSERT_EQ(InstallScrollbackConsole(3, &Console), EFI_SUCCESS);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return P->SystemTable.ConOut; }
  // Widens byte by byte, so Text has to be plain ASCII. Wide lives until the call returns, which
  // keeps the pointer valid while OutputString reads it.
  EFI_STATUS Print(const std::string &Text) {
    std::u16string Wide(Text.begin(), Text.end());
    return Out()->OutputString(Out(), reinterpret_cast<const CHAR16 *>(Wide.c_str()));
  }
  void PrintLines(int First, int Count) {
    for (int I = First; I < First + Count; ++I) {
      ASSERT_EQ(Print("line " + std::to_string(I) + "\r\n"), EFI_SUCCESS);
    }
  }
  void TearDown() override {
    if (Console != nullptr) {
      UninstallScrollbackConsole(Console);
      ReleasePool(Console);
    }
    ScriptedConsole::TearDown();
  }
};

TEST_F(ScrollbackTest, InstallationSwapsTheConsoleAndKeepsTheTableCrcAndRemovalPutsItBack) {
  Start("");
  // Both originals are read after Start and before the installation, so that the end of the test
  // can compare against them.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Firmware = P->SystemTable.ConOut;
  EFI_HANDLE FirmwareHandle = P->SystemTable.ConsoleOutHandle;
  ASSERT_EQ(InstallScrollbackConsole(3, &Console), EFI_SUCCESS);
  EXPECT_EQ(P->SystemTable.ConOut, &Console->Protocol);
  EXPECT_EQ(P->SystemTable.ConsoleOutHandle, ImageHandle);
  // The Mode pointer itself is shared, so a program reading the cursor or the attribute through
  // the new protocol sees the firmware's current values.
  EXPECT_EQ(Console->Protocol.Mode, Firmware->Mode);
  EXPECT_TRUE(SystemTableCrcHolds(&P->SystemTable));
  VOID *Installed = nullptr;
  EXPECT_EQ(P->BootServices.HandleProtocol(ImageHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                           &Installed),
            EFI_SUCCESS);
  EXPECT_EQ(Installed, &Console->Protocol);
  // Text rows are two characters wider than the screen: 82 characters by 25 rows by 3 screens at 2
  // bytes is 12300 bytes. Attributes take 4 bytes for each of the 80 visible cells, which makes
  // 24000.
  EXPECT_EQ(Console->TextBufferSize, uint64_t(82 * 25 * 3 * 2));
  EXPECT_EQ(Console->AttributeBufferSize, uint64_t(80 * 25 * 3 * 4));

  UninstallScrollbackConsole(Console);
  ReleasePool(Console);
  Console = nullptr;
  EXPECT_EQ(P->SystemTable.ConOut, Firmware);
  EXPECT_EQ(P->SystemTable.ConsoleOutHandle, FirmwareHandle);
  EXPECT_TRUE(SystemTableCrcHolds(&P->SystemTable));
  // EFI_UNSUPPORTED is what HandleProtocol answers for a handle that lacks the protocol, so this
  // proves that it was taken off the image handle.
  EXPECT_EQ(P->BootServices.HandleProtocol(ImageHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                           &Installed),
            EFI_UNSUPPORTED);
}

TEST_F(ScrollbackTest, PagingBackStopsAtTheOldestOfThreeScreensAndComesBackLive) {
  Install();
  PrintLines(0, 100); // the cursor ends on an empty row below line 99
  std::vector<std::string> Live = ScreenRows();
  EXPECT_EQ(Live[0], "line 76");
  EXPECT_EQ(Live[23], "line 99");

  // A count of 0 moves by half a screen, 25 / 2 = 12 rows. Ten calls ask for 120 rows where only
  // 50 lie above the live window, so the view must stop at the oldest row.
  for (int I = 0; I < 10; ++I) {
    ScrollView(FALSE, 0, Console);
  }
  // 75 rows are kept: lines 26 to 99 and the cursor's row.
  EXPECT_EQ(Console->ViewTopRow, 0u);
  std::vector<std::string> Oldest = ScreenRows();
  EXPECT_EQ(Oldest[0], "line 26");
  EXPECT_EQ(Oldest[24], "line 50");

  ScrollView(TRUE, 0, Console);
  EXPECT_EQ(ScreenRows()[0], "line 38");
  ReturnToLiveView(Console);
  EXPECT_EQ(ScreenRows(), Live);
  ScrollView(TRUE, ScrollFullScreen, Console); // already live: nothing below
  EXPECT_EQ(ScreenRows(), Live);
}

// Five lines and the cursor's row fill 6 of 25 rows, so there is no older row to show and the view
// has to stay put.
TEST_F(ScrollbackTest, PagingBackWithLessThanAScreenDoesNothing) {
  Install();
  PrintLines(0, 5);
  std::vector<std::string> Before = ScreenRows();
  ScrollView(FALSE, ScrollFullScreen, Console);
  EXPECT_EQ(Console->ViewTopRow, 0u);
  EXPECT_EQ(ScreenRows(), Before);
}

TEST_F(ScrollbackTest, RedrawKeepsEachCellsAttribute) {
  Install();
  PrintLines(0, 30);
  Out()->SetAttribute(Out(), EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Print("yellow");
  Out()->SetAttribute(Out(), EFI_LIGHTGRAY);
  Print(" grey\r\n");
  PrintLines(30, 10);
  // Scrolling forces a redraw from the stored cells; without it the check would only see what the
  // first output left on the screen.
  ScrollView(FALSE, 5, Console);
  std::vector<std::string> Rows = ScreenRows();
  int Found = -1;
  for (int R = 0; R < 25; ++R) {
    if (Rows[size_t(R)] == "yellow grey") {
      Found = R;
    }
  }
  ASSERT_GE(Found, 0) << platform::ConsoleScreenText();
  std::string Dump = platform::ConsoleScreenDump();
  // Takes the last attribute section of the dump. The first getline below drops its heading, and
  // the loop then reads Found + 1 lines to end on row Found.
  std::string Attributes = Dump.substr(Dump.rfind("== attributes"));
  std::istringstream In(Attributes);
  std::string Line;
  std::getline(In, Line);
  for (int R = 0; R <= Found; ++R) {
    std::getline(In, Line);
  }
  // Yellow (E) on blue (1) gives the attribute byte 1E, two hex digits a cell, so the six letters
  // of "yellow" cover 12 digits.
  EXPECT_EQ(Line.substr(0, 12), "1E1E1E1E1E1E");
}

TEST_F(ScrollbackTest, OutputAfterClearScreenIsRecordedAtTheTopOfTheLiveWindow) {
  Install();
  PrintLines(0, 40);
  Out()->ClearScreen(Out());
  Print("after cls\r\n");
  PrintLines(100, 3);
  // Going back and returning makes the console redraw the live window from its buffer, which shows
  // where the output after the clear was recorded.
  ScrollView(FALSE, 5, Console); // back into the rows before the clear
  ReturnToLiveView(Console);
  std::vector<std::string> Rows = ScreenRows();
  EXPECT_EQ(Rows[0], "after cls");
  EXPECT_EQ(Rows[3], "line 102");
  EXPECT_EQ(Rows[4], "");
}

// Page break on a 25-row screen: the prompt comes after 24 counted lines.
struct PageBreakCase {
  const char *Keys;
  EFI_STATUS Status;
  bool Break;
  // Text that must be on the screen once Print has returned.
  const char *LastShown;
};

TEST_F(ScrollbackTest, PageBreakPromptsAfterAScreenfulAndQuitStopsTheOutput) {
  const PageBreakCase Cases[] = {
      {"q", EFI_DEVICE_ERROR, true, "line 23"},
      {"Q", EFI_DEVICE_ERROR, true, "line 23"},
      {"Enter", EFI_SUCCESS, false, "line 29"},
  };
  for (const PageBreakCase &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    Install(Case.Keys);
    CurrentShellState.PageBreak = TRUE;
    std::string Text;
    for (int I = 0; I < 30; ++I) {
      Text += "line " + std::to_string(I) + "\r\n";
    }
    EXPECT_EQ(Print(Text), Case.Status);
    EXPECT_EQ(BreakSignalled(), Case.Break);
    EXPECT_FALSE(KeyWaiting());
    EXPECT_TRUE(CurrentShellState.PageBreak);
    std::string Screen = platform::ConsoleScreenText();
    EXPECT_NE(Screen.find(Case.LastShown), std::string::npos) << Screen;
    EXPECT_EQ(Screen.find("line 24") == std::string::npos, Case.Break) << Screen;
    if (Case.Break) {
      EXPECT_EQ(Print("more"), EFI_DEVICE_ERROR); // refused until the command line ends
      ResetScrollbackPaging(Console);
      EXPECT_EQ(Print("more"), EFI_SUCCESS);
    }
    // Each case installs a console of its own, so this one is removed and the scripted platform
    // torn down before the next pass starts both again.
    UninstallScrollbackConsole(Console);
    ReleasePool(Console);
    Console = nullptr;
    ScriptedConsole::TearDown();
  }
}

// On 80 columns, 78 characters leave the counter at 0 and 79 raise it to 1. The carriage return
// starts the row over without counting, and the line end after the 79 characters counts once more.
TEST_F(ScrollbackTest, ALineOfOneLessThanTheWidthCountsAsALine) {
  Install();
  CurrentShellState.PageBreak = TRUE;
  ASSERT_EQ(Print(std::string(78, 'x')), EFI_SUCCESS);
  EXPECT_EQ(Console->LineCounter, 0u);
  ASSERT_EQ(Print("\r" + std::string(79, 'x')), EFI_SUCCESS);
  EXPECT_EQ(Console->LineCounter, 1u);
  ASSERT_EQ(Print("\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Console->LineCounter, 2u);
}

TEST_F(ScrollbackTest, CtrlSHoldsOutputUntilAnotherKey) {
  // The pause starts with the Ctrl-S key itself in the queue; a second Ctrl-S keeps it.
  Install("RCtrl+s Ctrl+s x y");
  // The flag is set by hand, so Print finds the pause already on and has to work through the
  // queued keys before it writes.
  CurrentShellState.Paused = TRUE;
  EXPECT_EQ(Print("held"), EFI_SUCCESS);
  EXPECT_FALSE(CurrentShellState.Paused);
  EFI_INPUT_KEY Key{};
  ASSERT_EQ(P->SystemTable.ConIn->ReadKeyStroke(P->SystemTable.ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y'); // x resumed the output, y is left
  EXPECT_NE(platform::ConsoleScreenText().find("held"), std::string::npos);
}

// Output, clearing and cursor moves are each refused with EFI_UNSUPPORTED under this flag, and the
// refused text must not reach the screen.
TEST_F(ScrollbackTest, NoConsoleOutRefusesOutputClearAndCursorMoves) {
  Install();
  CurrentShellState.Flags = STARTUP_FLAG_NO_CONSOLE_OUT;
  EXPECT_EQ(Print("hidden"), EFI_UNSUPPORTED);
  EXPECT_EQ(Out()->ClearScreen(Out()), EFI_UNSUPPORTED);
  EXPECT_EQ(Out()->SetCursorPosition(Out(), 1, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(platform::ConsoleScreenText().find("hidden"), std::string::npos);
}

TEST_F(ScrollbackTest, SetModeRebuildsForTheNewSizeAndClears) {
  Install();
  PrintLines(0, 40);
  UINTN Columns = 0;
  UINTN Rows = 0;
  // Modes are numbered from 0 to MaxMode - 1, so this is the last one. Its size is queried rather
  // than assumed, and the buffer size is worked out from it with the same two extra characters per
  // row.
  INT32 Last = Out()->Mode->MaxMode - 1;
  ASSERT_EQ(Out()->QueryMode(Out(), UINTN(Last), &Columns, &Rows), EFI_SUCCESS);
  ASSERT_EQ(Out()->SetMode(Out(), UINTN(Last)), EFI_SUCCESS);
  EXPECT_EQ(Console->Columns, Columns);
  EXPECT_EQ(Console->Rows, Rows);
  EXPECT_EQ(Console->LiveTopRow, 0u);
  EXPECT_EQ(Console->TextBufferSize, uint64_t((Columns + 2) * Rows * 3 * 2));
  EXPECT_EQ(platform::ConsoleScreenText(), "");
}

} // namespace
