// edit on the shell image in both image forms: typing with and without shift state, the
// Ctrl-letter and function-key commands, the bars, scrolling, the pointer, the questions on exit,
// and the files written, checked byte for byte on the disk.
#include "tests/edit/EditFixture.h"

#include <string>
#include <vector>

namespace {

using bcfgtest::ExpectContains;
using edittest::RunEdit;
using edittest::StatusRow;
using edittest::TitleRow;

// Items used as keys bring their own trailing blank, because the copies are joined without a
// separator. A count of 0 gives an empty string.
std::string Times(const std::string &Item, int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) {
    Out += Item;
  }
  return Out;
}

TEST(Edit, TypingWithShiftStateAndCtrlLettersFromEitherKindOfConsole) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "a.txt", "one\r\ntwo\r\n");
    // Shift only chooses the character; Ctrl+Alt+s is no command; Ctrl-S comes once with the Ctrl
    // state and once as the control character, and both ask for the name to save under.
    auto S = RunEdit(Shell, Volume, "edit a.txt\necho after\n",
                     "screen\n"
                     "\"ab\" Shift+C Shift+: Ctrl+Alt+s screen\n"
                     "Ctrl+s Esc U+0013 Enter screen\n"
                     "U+0011\n");
    // The keys ask for three dumps; one more is taken when the run ends. The same extra dump shows
    // in the counts of the other tests.
    ASSERT_EQ(S.Dumps.size(), 4u) << S.Result.Out;
    const auto &First = S.Dumps[0];
    EXPECT_EQ(First.Row(0), TitleRow("a.txt", "ASCII", false, false));
    EXPECT_EQ(First.Row(1), "one" + std::string(77, ' '));
    EXPECT_EQ(First.Row(2), "two" + std::string(77, ' '));
    // The status bar is 79 columns wide: 59 for position and message, 5 for the mode and 15 for
    // the help hint. Three lines are read because the empty text after the last line ending counts
    // as a line.
    EXPECT_EQ(First.Row(24, 79), StatusRow(1, 1, "3 Lines Read"));
    // Attribute rows hold two digits per cell, so a title bar in one colour across the screen is
    // "70" eighty times.
    EXPECT_EQ(First.Attributes[0], [] {
      std::string Bar;
      for (int I = 0; I < 80; ++I) {
        Bar += "70";
      }
      return Bar;
    }());
    const auto &Typed = S.Dumps[1];
    EXPECT_EQ(Typed.Row(0), TitleRow("a.txt", "ASCII", false, true));
    EXPECT_EQ(Typed.Rows[1], "abC:one");
    // Column 5 follows the four typed characters. The message comes from Ctrl+Alt+s, which must
    // neither save nor type an "s".
    EXPECT_EQ(Typed.Row(24, 79), StatusRow(1, 5, "Unknown Command"));
    // Esc gave up the first save question, so this message belongs to the save asked for by the
    // control character U+0013.
    EXPECT_EQ(S.Dumps[2].Row(24, 79), StatusRow(1, 5, "3 Lines Written"));
    EXPECT_EQ(harness::ReadFile(Volume / "a.txt"), "abC:one\r\ntwo\r\n");
    // The script's next command ran, so the control character U+0011 did end the editor.
    ExpectContains(S.Transcript, "FS0:\\> echo after\nafter\n");
  }
}

TEST(Edit, EveryLineKeepsItsEndingAndTheEncodingRoundTrips) {
  // Before and After are compared as raw bytes. In the first case only the "!" may differ,
  // although the file mixes LF, CR LF, CR and LF CR. In the second, Enter after "a" copies that
  // line's LF; the empty file has no ending to copy and gets CR LF.
  struct Case {
    const char *What;
    std::string Before;
    std::string Keys;
    std::string After;
  } Cases[] = {
      {"mixed endings, one letter added to the second line",
       std::string("lf\ncrlf\r\ncr\rlfcr\n\rlast"), "Down End \"!\" Ctrl+s Enter Ctrl+q\n",
       std::string("lf\ncrlf!\r\ncr\rlfcr\n\rlast")},
      {"new lines take the ending before them", "a\nb", "End Enter \"c\" Ctrl+s Enter Ctrl+q\n",
       "a\nc\nb"},
      {"a file typed from scratch gets CR LF", "", "\"x\" Enter \"y\" Ctrl+s Enter Ctrl+q\n",
       "x\r\ny"},
      {"UCS-2 with its mark", harness::Ucs2("ab\r\ncd"), "End \"!\" Ctrl+s Enter Ctrl+q\n",
       harness::Ucs2("ab!\r\ncd")},
      {"ASCII made UCS-2 with File Type", "ab\r\n", "Ctrl+t Ctrl+s Enter Ctrl+q\n",
       harness::Ucs2("ab\r\n")},
      {"UCS-2 made ASCII with F10", harness::Ucs2("ab\n"), "F10 Ctrl+s Enter Ctrl+q\n", "ab\n"},
      {"only the mark loads as one empty UCS-2 line", harness::Ucs2(""),
       "\"z\" Ctrl+s Enter Ctrl+q\n", harness::Ucs2("z")},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.What);
      harness::ScratchDir Volume;
      // Each case writes its file anew in its own folder, since the editor overwrites it.
      harness::WriteFile(Volume / "f.txt", C.Before);
      RunEdit(Shell, Volume, "edit f.txt\n", C.Keys);
      EXPECT_EQ(harness::ReadFile(Volume / "f.txt"), C.After);
    }
  }
}

// Lets a decoder other than the test's own helper read the file. The "%H100%" in the typed text
// must come through literally and not as a formatting code.
TEST(Edit, UcsTwoOutputReadsBackWithIconv) {
  if (!bcfgtest::HaveTools({"iconv"})) {
    GTEST_SKIP() << "iconv missing";
  }
  harness::ScratchDir Volume;
  harness::WriteFile(Volume / "u.txt", "plain text\n");
  RunEdit(harness::ImageForms("shell").front(), Volume, "edit u.txt\n",
          "End \" and more\" Enter \"%H100%\" Ctrl+t Ctrl+s Enter Ctrl+q\n");
  // Decoding as UTF-16 takes the byte order from the mark at the start of the file and leaves the
  // mark out of the result.
  auto R = bcfgtest::Tool({"iconv", "-f", "UTF-16", "-t", "UTF-8", Volume / "u.txt"});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "plain text and more\n%H100%\n");
}

TEST(Edit, BadLoadsEndTheCommandWithTheirMessage) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // Three bytes: the UCS-2 mark and half a character. The literal is split because "\xFEa" would
    // be read as one hex escape, the "a" being a hex digit.
    harness::WriteFile(Volume / "odd.txt", std::string("\xFF\xFE"
                                                       "a",
                                                       3));
    // There are no keys at all, so each edit command has to end by itself; one that opened the
    // editor would wait until the run times out.
    auto S = RunEdit(Shell, Volume,
                     "mkdir sub\nedit sub\nedit odd.txt\nedit a b\nedit -x\necho end\n", "");
    ExpectContains(S.Transcript, "edit: Directory Can Not Be Edited\n");
    ExpectContains(S.Transcript, "edit: File Format Wrong\n");
    ExpectContains(S.Transcript, "edit: Too many arguments.\n");
    ExpectContains(S.Transcript, "edit: Unknown flag - '-x'\n");
  }
}

TEST(Edit, WithoutAFileANewNameIsShownAndNothingIsCreatedUntilSaved) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // Takes the first name the editor would choose, so that it must move on to NewFile1.txt.
    harness::WriteFile(Volume / "NewFile0.txt", "taken");
    auto S = RunEdit(Shell, Volume, "edit\n", "screen Ctrl+q\n");
    ASSERT_FALSE(S.Dumps.empty());
    EXPECT_EQ(S.Dumps[0].Row(0), TitleRow("NewFile1.txt", "UNICODE", false, false));
    EXPECT_EQ(S.Dumps[0].Row(24, 79), StatusRow(1, 1, "0 Lines Read"));
    // The first run quit without saving, so the name shown on the title bar must not have become a
    // file.
    EXPECT_FALSE(harness::FileExists(Volume / "NewFile1.txt"));
    // Saved, it is UCS-2 with CR LF endings.
    RunEdit(Shell, Volume, "edit\n", "\"hi\" Enter Ctrl+s Enter Ctrl+q\n");
    EXPECT_EQ(harness::ReadFile(Volume / "NewFile1.txt"), harness::Ucs2("hi\r\n"));
  }
}

TEST(Edit, TitleBarShowsTheNameAfterTheLastBackslashInTwentyThreeColumns) {
  const std::string Twenty = "abcdefghijklmnop.txt";     // 20 characters
  const std::string TwentyOne = "abcdefghijklmnopq.txt"; // 21 characters
  harness::ScratchDir Volume;
  harness::WriteFile(Volume / Twenty, "");
  harness::WriteFile(Volume / TwentyOne, "");
  std::string Shell = harness::ImageForms("shell").front();
  // No file exists under d, so the first name is new and shows as UNICODE; the second is an
  // existing empty file and shows as ASCII.
  auto S = RunEdit(Shell, Volume, "mkdir d\nedit d\\" + Twenty + "\nedit " + TwentyOne + "\n",
                   "screen Ctrl+q screen Ctrl+q\n");
  ASSERT_EQ(S.Dumps.size(), 3u);
  EXPECT_EQ(S.Dumps[0].Row(0), TitleRow(Twenty, "UNICODE", false, false));
  // A name of 21 characters is cut to 17, then "..." and three blanks fill the 23 columns. With
  // the 10 columns of "UEFI EDIT " before it that makes 33.
  EXPECT_EQ(S.Dumps[1].Row(0).substr(0, 33), "UEFI EDIT abcdefghijklmnopq...   ");
  EXPECT_EQ(S.Dumps[1].Row(0), TitleRow(TwentyOne, "ASCII", false, false));
  // A name opened with Open File shows its "%" as typed, on the prompt line and the title bar;
  // a new name keeps the file type.
  auto P = RunEdit(Shell, Volume, "edit " + TwentyOne + "\n",
                   "Ctrl+o \"100%H.txt\" screen Enter screen Ctrl+q\n");
  ASSERT_EQ(P.Dumps.size(), 3u);
  EXPECT_EQ(P.Dumps[0].Rows[24], "File Name to Open:  100%H.txt");
  EXPECT_EQ(P.Dumps[1].Row(0), TitleRow("100%H.txt", "ASCII", false, false));
  EXPECT_FALSE(harness::FileExists(Volume / "100%H.txt"));
}

// On 25 rows the title bar takes row 0 and the status bar row 24, which leaves rows 1 to 23 for
// text.
TEST(Edit, TheViewScrollsOnlyAsFarAsTheCursorNeeds) {
  std::string Text;
  for (int Line = 1; Line <= 40; ++Line) {
    Text += "line " + std::to_string(Line) + "\r\n";
  }
  Text += std::string(100, 'w'); // line 41, wider than the screen
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "s.txt", Text);
    std::string Downs = Times("Down ", 23);
    auto S = RunEdit(Shell, Volume, "edit s.txt\n",
                     Downs + "screen\n"                   // line 24: one line scrolled
                             "PageDown PageDown screen\n" // the last line, wide: End scrolls right
                             "End screen Home screen\n"
                             "PageUp PageUp screen\n" // back to line 1
                             "Ctrl+q\n");
    ASSERT_EQ(S.Dumps.size(), 6u);
    EXPECT_EQ(S.Dumps[0].Rows[1], "line 2");
    EXPECT_EQ(S.Dumps[0].Rows[23], "line 24");
    // The header gives column and row counted from 0, while the status bar counts from 1.
    EXPECT_EQ(S.Dumps[0].Header, "== screen 80x25 cursor 0,23 visible");
    EXPECT_EQ(S.Dumps[1].Rows[23], std::string(80, 'w'));
    EXPECT_EQ(S.Dumps[1].Row(24, 79), StatusRow(41, 1, ""));
    // End puts the cursor after the 100th character, at index 100. To show it in the last column,
    // 79, the view moves right by 21, which leaves the characters 21 to 99 visible: 79 of them.
    EXPECT_EQ(S.Dumps[2].Rows[23], std::string(79, 'w'));
    EXPECT_EQ(S.Dumps[2].Header, "== screen 80x25 cursor 79,23 visible");
    EXPECT_EQ(S.Dumps[2].Row(24, 79), StatusRow(41, 101, ""));
    // Home must scroll the view back to the left as well, so the row is full again.
    EXPECT_EQ(S.Dumps[3].Rows[23], std::string(80, 'w'));
    EXPECT_EQ(S.Dumps[3].Header, "== screen 80x25 cursor 0,23 visible");
    EXPECT_EQ(S.Dumps[4].Rows[1], "line 1");
    EXPECT_EQ(S.Dumps[4].Row(24, 79), StatusRow(1, 1, ""));
  }
}

TEST(Edit, TheQuestionsOnExitKeepOrDropTheChanges) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "q.txt", "keep");
    // Cancel stays (and a letter not offered asks again), No leaves without saving.
    auto S = RunEdit(Shell, Volume, "edit q.txt\n",
                     "\"x\" Ctrl+q screen \"z\" \"c\" screen Ctrl+q \"n\"\n");
    ASSERT_GE(S.Dumps.size(), 2u);
    // Only the first 39 columns are compared, the length of the question with its two trailing
    // blanks.
    EXPECT_EQ(S.Dumps[0].Row(24, 79).substr(0, 39), "File modified. Save (Yes/No/Cancel) ?  ");
    // Neither the "z" nor the "c" may reach the text or leave the editor; the file still shows as
    // modified.
    EXPECT_EQ(S.Dumps[1].Row(0), TitleRow("q.txt", "ASCII", false, true));
    EXPECT_EQ(harness::ReadFile(Volume / "q.txt"), "keep");
    // Yes saves and leaves.
    RunEdit(Shell, Volume, "edit q.txt\n", "\"y\" F3 \"Y\"\n");
    EXPECT_EQ(harness::ReadFile(Volume / "q.txt"), "ykeep");
  }
}

TEST(Edit, AReadOnlyFileIsNeitherChangedNorLeftWithItsChangesUnsaved) {
  harness::ScratchDir Volume;
  harness::WriteFile(Volume / "r.txt", "fixed");
  // The read-only mode of the host file is what the editor sees as the read-only attribute on
  // FS0:.
  chmod((Volume / "r.txt").c_str(), 0444);
  // Typing, Delete and the change of file type must all be refused. Had one taken effect, Ctrl+q
  // would ask about saving, and the script has no answer for that.
  auto S = RunEdit(harness::ImageForms("shell").front(), Volume, "edit r.txt\n",
                   "screen \"x\" screen Delete Ctrl+t Ctrl+q\n");
  ASSERT_GE(S.Dumps.size(), 2u);
  EXPECT_EQ(S.Dumps[0].Row(0), TitleRow("r.txt", "ASCII", true, false));
  EXPECT_EQ(S.Dumps[1].Row(24, 79), StatusRow(1, 1, "Read Only File Can Not Be Modified"));
  EXPECT_EQ(harness::ReadFile(Volume / "r.txt"), "fixed");
}

TEST(Edit, SearchAndReplaceGoForwardAndAnEmptyReplacementMissesNoMatch) {
  struct Case {
    const char *What;
    std::string Before;
    // Each match in a replacement takes two answers, one for replacing it and one for going on.
    // The five matches in "aaa\naa\n" thus need ten "y", and the three in "ab ab ab" need six
    // answers.
    std::string Keys;
    std::string After;
    std::string Status; // of the last dump
  } Cases[] = {
      {"search moves to the next match only", "abc abc\nxabc\n",
       "Ctrl+f \"abc\" Enter \"y\" \"y\" \"n\" \"x\" screen", "abc abc\nxxabc\n", ""},
      {"no wrap before the cursor", "foo bar\n", "End Ctrl+f \"foo\" Enter screen", "foo bar\n",
       "Search String Not Found"},
      {"each match replaced by an empty text", "aaa\naa\n",
       "Ctrl+r \"a\" Enter Enter " + Times("\"y\" ", 10) + "screen", "\n\n",
       "Search String Not Found"},
      {"No skips a match", "ab ab ab\n",
       "Ctrl+r \"ab\" Enter \"X\" Enter \"n\" \"y\" \"y\" \"y\" \"y\" \"y\" screen", "ab X X\n",
       "Search String Not Found"},
      {"All replaces the rest once, even when the text comes back", "ab ab\nab\n",
       "Right Ctrl+r \"ab\" Enter \"abab\" Enter \"a\" screen", "ab abab\nabab\n", ""},
      {"go to line, cut and paste twice", "1\n2\n3\n",
       "Ctrl+g \"3\" Enter Up Ctrl+k Up Ctrl+u Ctrl+u screen", "2\n2\n1\n3\n", ""},
      {"go to a line that is not there", "1\n", "Ctrl+g \"9\" Enter screen", "1\n", "No Such Line"},
      {"nothing to cut on an empty last line", "1\n", "Down Ctrl+k screen", "1\n",
       "Nothing to Cut"},
      {"no line to paste", "1\n", "Ctrl+u screen", "1\n", "No Line to Paste"},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.What);
      harness::ScratchDir Volume;
      harness::WriteFile(Volume / "f.txt", C.Before);
      // The save comes after the dump, so the dumped status bar still shows the message of the
      // command under test.
      auto S = RunEdit(Shell, Volume, "edit f.txt\n", C.Keys + " Ctrl+s Enter Ctrl+q\n");
      EXPECT_EQ(harness::ReadFile(Volume / "f.txt"), C.After);
      ASSERT_FALSE(S.Dumps.empty());
      // The last dump is the one taken at the end of the run; the one before it is the one the
      // case asked for.
      std::string Bar = S.Dumps[S.Dumps.size() - 2].Row(24, 79);
      // An empty Status leaves the bar unchecked, for the cases that end without a message.
      if (!C.Status.empty()) {
        EXPECT_NE(Bar.find(C.Status), std::string::npos) << Bar;
      }
    }
  }
}

TEST(Edit, HelpScreenFunctionKeysAndUnknownKeys) {
  harness::ScratchDir Volume;
  harness::WriteFile(Volume / "h.txt", "text");
  auto S = RunEdit(harness::ImageForms("shell").front(), Volume, "edit h.txt\n",
                   "Ctrl+e screen \"q\" Ctrl+w screen F11 screen Esc screen F12 Ctrl+q\n");
  ASSERT_GE(S.Dumps.size(), 4u);
  const auto &Help = S.Dumps[0];
  EXPECT_EQ(Help.Rows[1], "Help");
  EXPECT_EQ(Help.Rows[3], "Control Key   Function Key   Command");
  EXPECT_EQ(Help.Rows[5], "Ctrl-G        F1             Go To Line");
  EXPECT_EQ(Help.Rows[13], "Ctrl-T        F9             File Type");
  EXPECT_EQ(Help.Rows[15], "Use Ctrl-W to exit this help");
  // Row 23 is the last one above the status bar, so the help page fills the whole text area.
  EXPECT_EQ(Help.Rows[23], "-----------   ------------   -----------------");
  EXPECT_EQ(Help.Attributes[1].substr(0, 2), "0E");
  // The "q" pressed in the help screen was not typed into the text, and the row below it shows
  // that the help was wiped completely.
  EXPECT_EQ(S.Dumps[1].Rows[1], "text");
  EXPECT_EQ(S.Dumps[1].Rows[2], "");
  EXPECT_EQ(S.Dumps[2].Row(24, 79), StatusRow(1, 1, "Unknown Command"));
  // Esc outside a question is an unknown key like F11 and does not leave the editor.
  EXPECT_EQ(S.Dumps[3].Row(24, 79), StatusRow(1, 1, "Unknown Command"));
}

TEST(Edit, ThePointerMovesInCellsAndAClickPlacesTheCursor) {
  harness::ScratchDir Volume;
  harness::WriteFile(Volume / "m.txt", "first line\nsecond");
  // At one count per millimetre, 5 counts make 8 of 80 columns and 2 counts one of 25 rows.
  auto S = RunEdit(harness::ImageForms("shell").front(), Volume, "edit m.txt\n",
                   "pointer:5,2 screen\n"
                   "pointer:0,0,left screen\n"
                   "pointer:-5,-4000,left screen\n"
                   "pointer:2000000000,2000000000,left screen\n"
                   "Ctrl+q\n");
  // In the second dump the pointer stands in column 8 of the row showing "second", which has six
  // characters, so the click puts the cursor in column 6.
  ASSERT_EQ(S.Dumps.size(), 5u);
  // The pointer's cell is drawn inverse: screen row 2, column 8.
  EXPECT_EQ(S.Dumps[0].Attributes[2], "070707070707070770");
  // Moving the pointer without a button leaves the text cursor where it was.
  EXPECT_EQ(S.Dumps[0].Header, "== screen 80x25 cursor 0,1 visible");
  // A click beyond the end of a line puts the cursor after its last character.
  EXPECT_EQ(S.Dumps[1].Header, "== screen 80x25 cursor 6,2 visible");
  // The pointer stops at the text area's top-left cell.
  EXPECT_EQ(S.Dumps[2].Header, "== screen 80x25 cursor 0,1 visible");
  // Huge movements reach the bottom-right cell: the last line, after its end.
  EXPECT_EQ(S.Dumps[3].Header, "== screen 80x25 cursor 6,2 visible");
}

TEST(Edit, AFailedSaveOnAFullVolumeKeepsTheOldFile) {
  if (!bcfgtest::HaveTools({"mkfs.fat", "mcopy", "mtype"})) {
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  harness::ScratchDir Volume, Scratch;
  std::string Image = Scratch / "small.img";
  harness::WriteFile(Image, "");
  // Sets the image to exactly 1 MiB, the size the filler is worked out from below.
  ASSERT_EQ(truncate(Image.c_str(), 1 << 20), 0);
  ASSERT_EQ(bcfgtest::Tool({"mkfs.fat", "-n", "SMALL", Image}).Exit, 0);
  std::string Old;
  for (int Line = 0; Line < 4000; ++Line) {
    // The 4000 lines add up to 178,890 bytes, which is more than the 150 KiB the filler leaves
    // over.
    Old += "line " + std::to_string(Line) + " of the file that fills the volume\r\n";
  }
  harness::WriteFile(Scratch / "big.txt", Old);
  ASSERT_EQ(bcfgtest::Tool({"mcopy", "-i", Image, Scratch / "big.txt", "::/big.txt"}).Exit, 0);
  // A filler leaves less room than a second copy needs.
  auto Free = bcfgtest::Tool(
      {"sh", "-c", "minfo -i " + Image + " :: >/dev/null; mdir -i " + Image + " :: | tail -1"});
  // 1,048,576 - 178,890 - 153,600 = 716,086 bytes. At most 153,600 bytes stay free, less what the
  // file system itself takes, so a second copy of big.txt does not fit.
  harness::WriteFile(Scratch / "filler", std::string(1024 * 1024 - Old.size() - 150 * 1024, 'f'));
  bcfgtest::Tool({"mcopy", "-i", Image, Scratch / "filler", "::/filler"});
  // Both image forms run on the same disk image; the second finds big.txt as it was only if the
  // first kept it.
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    // F2 asks for the name like Ctrl-S. After the failure the text still counts as modified, so
    // leaving needs the "n".
    auto S = RunEdit(Shell, Volume, "fs1:\nedit big.txt\n", "\"x\" F2 Enter screen Ctrl+q \"n\"\n",
                     Image);
    ASSERT_FALSE(S.Dumps.empty()) << S.Result.Out;
    EXPECT_NE(S.Dumps[0].Row(24, 79).find("Disk Error. Try Again"), std::string::npos)
        << S.Dumps[0].Row(24, 79);
    auto Back = bcfgtest::Tool({"mtype", "-i", Image, "::/big.txt"});
    // Compared as a truth value so that a failure does not print both texts in full.
    EXPECT_EQ(Back.Out == Old, true) << "the old file changed";
    auto Dir = bcfgtest::Tool({"mdir", "-b", "-i", Image, "::/"});
    // A save that fails must not leave a file with ".~" in its name behind on the volume.
    EXPECT_EQ(Dir.Out.find(".~"), std::string::npos) << Dir.Out;
  }
}

TEST(Edit, AThreeMebibyteLineLoadsEditsAndSaves) {
  // 3,145,728 characters without a line ending, so the whole file is a single line.
  std::string Line(3 << 20, 'q');
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "long.txt", Line);
    auto S = RunEdit(Shell, Volume, "edit long.txt\n", "End \"!\" screen Ctrl+s Enter Ctrl+q\n");
    ASSERT_FALSE(S.Dumps.empty());
    // The cursor after the "!" takes the last of the 80 columns, which leaves 79 for text: 78 "q"
    // and the "!".
    EXPECT_EQ(S.Dumps[0].Rows[1], std::string(78, 'q') + "!");
    EXPECT_EQ(harness::ReadFile(Volume / "long.txt"), Line + "!");
  }
}

} // namespace
