// The level 3 commands on the shell image as a user meets them, in both image forms: a script run
// with "-exit" over a host folder as FS0:, checked by what the console showed (the runner echoes
// every console write on its standard output), the screen and attributes at the end, the files
// left behind and "lasterror". A test driver publishes the dynamic command "Hello" for help.
#include "tests/harness/Process.h"
#include "tests/harness/Scenario.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Transcript and Screen answer different questions: Transcript keeps lines that a later cls wipes,
// while Screen and Attributes show only what is left at the end. The cls test needs both.
struct Session {
  harness::ProcessResult Result;
  std::string Transcript; // console output from the script's first line on, CR LF made LF
  std::string Screen;     // text rows of the last screen dump
  std::string Attributes; // attribute rows of the last screen dump
};

// Callers fill this by position, as in {keys, "", vars}. All three fields are strings, so changing
// their order would still compile and would silently hand a path to the wrong option.
struct SessionOptions {
  std::string Keys;   // key script; without keys none is ever pressed
  std::string Driver; // image started before the shell, or ""
  std::string Vars;   // variable store folder, or "" for a fresh one
};

// Text with each CR LF made LF; a lone CR stays.
std::string WithLf(const std::string &Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    // A CR is dropped only when an LF follows directly, so "\r\r\n" becomes "\r\n". Tests rely on
    // this to see a CR that a command printed itself ahead of the console's CR LF. The length
    // check keeps a CR at the very end and guards the look ahead.
    if (Text[I] != '\r' || I + 1 >= Text.size() || Text[I + 1] != '\n') {
      Out += Text[I];
    }
  }
  return Out;
}

// Runs Script as fs0:\t.nsh; its first line must be "fs0:", where the transcript starts.
Session RunScript(const std::string &Shell, const harness::ScratchDir &Volume,
                  const std::string &Script, const SessionOptions &Options = {}) {
  harness::WriteFile(Volume / "t.nsh", Script);
  // The key file, the screen dump and a fresh variable store live outside Volume, so the script
  // never meets them on FS0: and patterns over the volume do not match them.
  harness::ScratchDir Scratch;
  // The key file is written even when Keys is empty, so the runner can be given the same option in
  // every session.
  harness::WriteFile(Scratch / "keys", Options.Keys);
  std::string Vars = Options.Vars.empty() ? Scratch / "vars" : Options.Vars;
  // For a fresh store this creates the folder. For a folder supplied by the caller mkdir fails
  // because it exists, and that result is ignored on purpose: the stored variables must stay.
  mkdir(Vars.c_str(), 0755);
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--clock",
                                   "virtual",
                                   "--keys",
                                   Scratch / "keys",
                                   "--screen",
                                   Scratch / "screen.txt",
                                   "--fs",
                                   Volume.Path(),
                                   "--vars",
                                   Vars};
  // The driver is a runner option and has to stand before Shell, because the arguments after the
  // image are the shell's own.
  if (!Options.Driver.empty()) {
    Argv.insert(Argv.end(), {"--driver", Options.Driver});
  }
  // The version banner and the mapping table are switched off, so little but the script's own echo
  // comes before the transcript.
  Argv.insert(Argv.end(), {Shell, "-nostartup", "-noversion", "-nomap", "-exit", "fs0:\\t.nsh"});
  Session S;
  S.Result = harness::RunProcess(Argv, "", 60);
  std::string Out = WithLf(S.Result.Out);
  // The search respects case, so it finds the echoed script line "fs0:" and not the prompt
  // "FS0:\>".
  size_t Start = Out.find("fs0:\n");
  // Skips the five characters of "fs0:" and its LF, so the transcript begins with the prompt of
  // the script's second line. If the marker is absent the whole output is kept, and a failed
  // comparison then shows what happened at startup.
  S.Transcript = Start == std::string::npos ? Out : Out.substr(Start + 5);
  // Fills Screen and Attributes from the dump file; it must run after the process has ended and
  // before Scratch goes out of scope.
  harness::LastScreenDump(Scratch / "screen.txt", S.Screen, S.Attributes);
  return S;
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  // getline treats LF as a terminator, so text ending in LF gives no extra empty element, while an
  // empty line in between is kept: "a\n\nb\n" gives "a", "" and "b".
  for (std::string Line; std::getline(In, Line);) {
    Out.push_back(Line);
  }
  return Out;
}

// Text converted by iconv from UTF-8 to the encoding named.
std::string Iconv(const std::string &Utf8, const std::string &To) {
  harness::ScratchDir Dir;
  harness::WriteFile(Dir / "in.txt", Utf8);
  // "UTF-16LE" names the byte order, so iconv adds no mark of its own. Callers that want one put
  // the UTF-8 mark EF BB BF in front of the text, and it comes out as FF FE.
  harness::ProcessResult R =
      harness::RunProcess({"/usr/bin/iconv", "-f", "UTF-8", "-t", To, Dir / "in.txt"}, "", 30);
  // A failed conversion is recorded without stopping the test, and whatever iconv wrote is still
  // returned.
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return R.Out;
}

int ModificationYear(const std::string &Path) {
  struct stat S {};
  if (stat(Path.c_str(), &S) != 0) {
    // A missing file gives year 0, which fails both the "later than 2001" and the "equals 2001"
    // checks, so callers need no separate test that the file exists.
    return 0;
  }
  struct tm T {};
  // Converting in UTC keeps the year independent of the host's time zone; tm_year counts from
  // 1900.
  gmtime_r(&S.st_mtime, &T);
  return T.tm_year + 1900;
}

// Dates Path back to 2001.
void MakeOld(const std::string &Path) {
  // The first pair is the access time, the second the modification time. 978350400 is noon UTC on
  // 1 January 2001, which ModificationYear reads as 2001.
  struct timeval Times[2] = {{978350400, 0}, {978350400, 0}};
  // A fatal assertion inside a helper leaves only the helper; the calling test goes on with the
  // failure recorded.
  ASSERT_EQ(utimes(Path.c_str(), Times), 0) << Path;
}

TEST(Level3Image, TypeShowsUcs2FilesByTheirMarkAndEightBitFilesWithDots) {
  // "é" is a UCS-2 character but no 8-bit one; the tab is a control character in both.
  const std::string Text = "Wide line\r\nnext\n\tend \xc3\xa9";
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // The mark turns into FF FE and identifies the file as UCS-2 without any flag. "unmarked.txt"
    // lacks it, so plain type must treat that one as 8-bit text.
    harness::WriteFile(Volume / "marked.txt", Iconv("\xef\xbb\xbf" + Text, "UTF-16LE"));
    harness::WriteFile(Volume / "unmarked.txt", Iconv("Hi\n", "UTF-16LE"));
    // There is no LF at the end, so the line break after "three" in the transcript comes from type
    // itself. Files that do end in LF show an empty line there instead.
    harness::WriteFile(Volume / "lf.txt", "one\ntwo\n\nthree");
    // 0x7F is a control character too, and shows up as the dot in "b.".
    harness::WriteFile(Volume / "crlf.txt", "a\r\nb\x7f\r\n");
    // The mark, 2046 letters and the CR fill the first 4096-byte read; the LF and the rest come
    // in a second read, which has no mark and is still read as UCS-2.
    harness::WriteFile(Volume / "long.txt",
                       Iconv("\xef\xbb\xbf" + std::string(2046, 'a') + "\r\nnext", "UTF-16LE"));
    // Unmarked UCS-2 read as 8-bit shows each zero byte as a dot: 48 00 69 00 0A 00 prints "H.i.",
    // a line break and ".". With -u the same bytes print "Hi". The long file depends on exact
    // sizes: 2 bytes of mark, 2046 * 2 = 4092 of letters and 2 of CR make 4096. One letter more or
    // less would move the CR LF away from the read boundary.
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "type marked.txt\n"
                          "type -a marked.txt\n"
                          "type unmarked.txt\n"
                          "type -u unmarked.txt\n"
                          "cat lf.txt crlf.txt\n"
                          "type long.txt\n"
                          "echo %lasterror%\n");
    // In the -a output the two leading dots are the mark's bytes FF FE. Its last row begins with
    // three dots, for the zero byte left over from the LF, the tab and the tab's zero byte; it
    // ends with three, for the zero byte of the space and the two bytes E9 00 of the accented
    // letter.
    ASSERT_FALSE(S.Result.TimedOut);
    // With -a the CR of CR LF is printed as it is, but the zero byte after it parts it from the
    // LF, which then prints CR LF.
    EXPECT_EQ(S.Transcript, "FS0:\\> type marked.txt\n"
                            "Wide line\n"
                            "next\n"
                            ".end \xc3\xa9\n"
                            "FS0:\\> type -a marked.txt\n"
                            "..W.i.d.e. .l.i.n.e.\r.\n"
                            ".n.e.x.t.\n"
                            "...e.n.d. ...\n"
                            "FS0:\\> type unmarked.txt\n"
                            "H.i.\n"
                            ".\n"
                            "FS0:\\> type -u unmarked.txt\n"
                            "Hi\n"
                            "\n"
                            "FS0:\\> cat lf.txt crlf.txt\n"
                            "one\n"
                            "two\n"
                            "\n"
                            "three\n"
                            "a\n"
                            "b.\n"
                            "\n"
                            "FS0:\\> type long.txt\n" +
                                std::string(2046, 'a') +
                                // The CR is printed as it is; an LF that starts a read is CR LF.
                                "\r\n"
                                "next\n"
                                "FS0:\\> echo %lasterror%\n"
                                "0x0\n");
  }
}

TEST(Level3Image, TypeReportsDirectoriesMissingFilesAndBadArguments) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    mkdir((Volume / "d").c_str(), 0755);
    harness::WriteFile(Volume / "x.txt", "x");
    mkdir((Volume / "logs").c_str(), 0755);
    // The directory's name falls between the two log files, so the pattern meets a file, a failure
    // and another file, in that order.
    mkdir((Volume / "logs/b.dir").c_str(), 0755);
    harness::WriteFile(Volume / "logs/a.log", "log a");
    harness::WriteFile(Volume / "logs/c.log", "log c");
    // The scenarios differ in what lasterror keeps. A missing file is reported but leaves 0x0 when
    // a later file is shown; a directory leaves 0xE whether it is named directly or found by a
    // pattern. The conflicting flags and the missing argument end in 0x2, read once after both.
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "type missing.txt x.txt\n"
                          "echo %lasterror%\n"
                          "type d x.txt\n"
                          "echo %lasterror%\n"
                          "type logs\\*\n"
                          "echo %lasterror%\n"
                          "type -a -u x.txt\n"
                          "type\n"
                          "echo %lasterror%\n");
    ASSERT_FALSE(S.Result.TimedOut);
    // After the directory's failure x.txt is opened but no longer shown; within the files of one
    // pattern the failure of one does not stop the next.
    EXPECT_EQ(S.Transcript, "FS0:\\> type missing.txt x.txt\n"
                            "type: File not found - 'missing.txt'\n"
                            "x\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x0\n"
                            "FS0:\\> type d x.txt\n"
                            "type: 'FS0:\\d' is a directory\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0xE\n"
                            "FS0:\\> type logs\\*\n"
                            "log a\n"
                            "type: 'FS0:\\logs\\b.dir' is a directory\n"
                            "log c\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0xE\n"
                            "FS0:\\> type -a -u x.txt\n"
                            "type: Invalid argument - '-a & -u'\n"
                            "FS0:\\> type\n"
                            "type: Too few arguments\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x2\n");
  }
}

TEST(Level3Image, TouchDatesFilesAndWithRTheTreeBelowADirectory) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // Parents stand before their children because mkdir creates one level at a time.
    const std::vector<std::string> Dirs = {"outer", "outer/tree", "outer/tree/sub", "flat"};
    for (const std::string &Dir : Dirs) {
      mkdir((Volume / Dir).c_str(), 0755);
    }
    const std::vector<std::string> Files = {"one.txt", "ro.txt", "outer/tree/a", "outer/tree/sub/b",
                                            "flat/c"};
    for (const std::string &File : Files) {
      // Each file holds its own path as text, so the test can later tell that the content of
      // ro.txt was left alone.
      harness::WriteFile(Volume / File, File);
    }
    chmod((Volume / "ro.txt").c_str(), 0444);
    // Dating comes after all creation, because adding an entry to a folder renews that folder's
    // modification time. The read-only file can still be dated: setting explicit times needs
    // ownership, not write permission.
    for (const std::vector<std::string> *Items : {&Files, &Dirs}) {
      for (const std::string &Item : *Items) {
        MakeOld(Volume / Item);
      }
    }
    // RunScript writes t.nsh into the root of the volume, which is not among the dated folders, so
    // starting the script does not disturb the times checked below.
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "touch one.txt\n"
                          "touch -r outer\\tree\n"
                          "touch flat\n"
                          "echo %lasterror%\n"
                          "touch new.txt\n"
                          "echo %lasterror%\n"
                          "touch ro.txt\n"
                          "echo %lasterror%\n"
                          "touch\n"
                          "echo %lasterror%\n");
    // Neither a missing nor a read-only file counts as a failure here: both are reported and
    // lasterror reads 0x0. Only the call without arguments gives 0x2.
    ASSERT_FALSE(S.Result.TimedOut);
    // A read-only file is reported once, is left as it was and fails nothing.
    EXPECT_EQ(S.Transcript, "FS0:\\> touch one.txt\n"
                            "FS0:\\> touch -r outer\\tree\n"
                            "FS0:\\> touch flat\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x0\n"
                            "FS0:\\> touch new.txt\n"
                            "touch: File not found - 'new.txt'\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x0\n"
                            "FS0:\\> touch ro.txt\n"
                            "touch: Cannot open file - 'FS0:\\ro.txt'\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x0\n"
                            "FS0:\\> touch\n"
                            "touch: Too few arguments\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x2\n");
    // Directories are listed beside files because touch -r must date the starting directory and
    // the subfolders as well as the files in them.
    for (const std::string &Touched :
         {"one.txt", "outer/tree", "outer/tree/a", "outer/tree/sub", "outer/tree/sub/b", "flat"}) {
      EXPECT_GT(ModificationYear(Volume / Touched), 2001) << Touched;
    }
    // Neither ".." of the tree nor what lies below a directory touched without -r.
    EXPECT_EQ(ModificationYear(Volume / "outer"), 2001);
    // "flat" itself is renewed above while its content keeps 2001, which separates plain touch
    // from touch -r.
    EXPECT_EQ(ModificationYear(Volume / "flat/c"), 2001);
    EXPECT_EQ(ModificationYear(Volume / "ro.txt"), 2001);
    EXPECT_EQ(harness::ReadFile(Volume / "ro.txt"), "ro.txt");
    // Unlike the POSIX command of the same name, touch does not create a file that is missing.
    EXPECT_FALSE(harness::FileExists(Volume / "new.txt"));
  }
}

TEST(Level3Image, VerPrintsTheShellAndFirmwareVersionsAndRefusesConflicts) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "ver\n"
                          "ver -s\n"
                          "ver -terse -_pa\n"
                          "ver -s -t -_pa\n"
                          "echo %lasterror%\n"
                          "ver extra\n");
    ASSERT_FALSE(S.Result.TimedOut);
    // "-t" is accepted as a short form of "-terse", as the conflict message shows. The width asked
    // for by -_pa, 64, is printed even when the other two flags are refused, while lasterror still
    // becomes 0x2. Without -s or -terse, ver adds the lines about the firmware.
    EXPECT_EQ(S.Transcript, "FS0:\\> ver\n"
                            "UEFI Interactive Shell v2.2\n"
                            "ZUN II\n"
                            "UEFI v2.70 (Hosted platform, 0x00010000)\n"
                            "FS0:\\> ver -s\n"
                            "2.2\n"
                            "FS0:\\> ver -terse -_pa\n"
                            "UEFI Interactive Shell v2.2\n"
                            "64\n"
                            "FS0:\\> ver -s -t -_pa\n"
                            "ver: Flags conflict with - '-t or -terse' and '-s'\n"
                            "64\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x2\n"
                            "FS0:\\> ver extra\n"
                            "ver: Too many arguments\n");
  }
}

TEST(Level3Image, AliasesAreSetShownRunKeptInTheStoreAndDeleted) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    // Vars is created here and passed to both sessions, instead of leaving RunScript to make a new
    // store each time; persistence could not be seen otherwise.
    harness::ScratchDir Volume, Vars;
    Session First = RunScript(Shell, Volume,
                              "fs0:\n"
                              "alias say \"echo said\"\n"
                              "alias -v tmp echo\n"
                              "alias say\n"
                              "alias tmp\n"
                              "say it\n"
                              "alias cat\n"
                              "alias nosuch\n"
                              "echo %lasterror%\n"
                              "alias -d nosuch\n"
                              "echo %lasterror%\n"
                              "alias -d cat\n"
                              "echo %lasterror%\n"
                              "alias -v tmp\n"
                              "alias -d tmp x\n",
                              {"", "", Vars.Path()});
    ASSERT_FALSE(First.Result.TimedOut);
    // An asterisk in the first column marks a volatile alias, and the name is right-aligned to end
    // at column 12: nine spaces and "say", or the asterisk, eight spaces and "tmp". "say it"
    // expands to "echo said it", so arguments follow the alias text. Failures differ by cause:
    // showing an unknown alias gives 0x2, deleting one 0xE, and deleting a built-in one 0xF.
    EXPECT_EQ(First.Transcript, "FS0:\\> alias say \"echo said\"\n"
                                "FS0:\\> alias -v tmp echo\n"
                                "FS0:\\> alias say\n"
                                "         say:echo said\n"
                                "FS0:\\> alias tmp\n"
                                "*        tmp:echo\n"
                                "FS0:\\> say it\n"
                                "said it\n"
                                "FS0:\\> alias cat\n"
                                "         cat:type\n"
                                "FS0:\\> alias nosuch\n"
                                "alias: Invalid argument - 'nosuch'\n"
                                "FS0:\\> echo %lasterror%\n"
                                "0x2\n"
                                "FS0:\\> alias -d nosuch\n"
                                "alias: 'nosuch' does not exist.\n"
                                "FS0:\\> echo %lasterror%\n"
                                "0xE\n"
                                "FS0:\\> alias -d cat\n"
                                "alias: Access denied.\n"
                                "FS0:\\> echo %lasterror%\n"
                                "0xF\n"
                                "FS0:\\> alias -v tmp\n"
                                "alias: Too few arguments\n"
                                "FS0:\\> alias -d tmp x\n"
                                "alias: Too many arguments\n");

    // The next start finds the non-volatile alias in the store and lists it with the built-in
    // aliases, none of them marked; the volatile one is gone.
    Session Second = RunScript(Shell, Volume,
                               "fs0:\n"
                               "alias\n"
                               "alias -d say\n"
                               "alias say\n",
                               {"", "", Vars.Path()});
    ASSERT_FALSE(Second.Result.TimedOut);
    std::vector<std::string> Listing = Lines(Second.Transcript);
    // Guards the call to front() below, which is undefined on an empty vector.
    ASSERT_GE(Listing.size(), 5u) << Second.Transcript;
    EXPECT_EQ(Listing.front(), "FS0:\\> alias");
    std::vector<std::string> Shown;
    // The listing lies between the echoed "alias" and the echo of the next command. The size check
    // ends the loop if that echo never comes.
    for (size_t I = 1; I < Listing.size() && Listing[I] != "FS0:\\> alias -d say"; ++I) {
      EXPECT_EQ(Listing[I].find('*'), std::string::npos) << Listing[I];
      Shown.push_back(Listing[I]);
    }
    for (const char *Expected :
         {"         cat:type", "         dir:ls", "         say:echo said"}) {
      // Whole lines are compared, so the alignment and the absence of a mark are checked along
      // with the alias text.
      EXPECT_NE(std::find(Shown.begin(), Shown.end(), Expected), Shown.end()) << Expected;
    }
    // The entire transcript is searched, so the volatile alias may not appear in any form or line.
    EXPECT_EQ(Second.Transcript.find("tmp"), std::string::npos);
    // A successful deletion prints nothing, so the two prompts follow each other directly. The
    // error after them shows that the alias is already gone in the same session.
    EXPECT_NE(Second.Transcript.find("FS0:\\> alias -d say\nFS0:\\> alias say\n"
                                     "alias: Invalid argument - 'say'\n"),
              std::string::npos)
        << Second.Transcript;
  }
}

TEST(Level3Image, ClsSetsColoursClearsAndReportsTheAttribute) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // Background values end at 7 and foreground values at 15: 8, 12 and 16 lie outside. "cls 3"
    // names only a background and keeps the foreground 14 of the call before it, so -sfo reports 3
    // * 16 + 14 = 62.
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "cls 8\n"
                          "cls 12\n"
                          "cls 1 16\n"
                          "cls 1 2 3\n"
                          "echo %lasterror%\n"
                          "cls 1 14\n"
                          "cls 3\n"
                          "cls -sfo\n"
                          "cls 0 15\n"
                          "echo white on black\n");
    ASSERT_FALSE(S.Result.TimedOut);
    // The transcript records console writes as they happen, so lines from before a cls are still
    // in it.
    EXPECT_EQ(S.Transcript, "FS0:\\> cls 8\n"
                            "cls: Invalid argument - '8'\n"
                            "FS0:\\> cls 12\n"
                            "cls: Invalid argument - '12'\n"
                            "FS0:\\> cls 1 16\n"
                            "cls: Invalid argument - '16'\n"
                            "FS0:\\> cls 1 2 3\n"
                            "cls: Too many arguments\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x2\n"
                            "FS0:\\> cls 1 14\n"
                            "FS0:\\> cls 3\n"
                            "FS0:\\> cls -sfo\n"
                            "ShellCommand,\"cls\"\n"
                            "ConOutAttribInfo,\"62\",\"14\",\"3\"\n"
                            "FS0:\\> cls 0 15\n"
                            "FS0:\\> echo white on black\n"
                            "white on black\n");
    // The last clear left only the lines after it, on attribute 0x0F to the last row.
    EXPECT_EQ(S.Screen, "FS0:\\> echo white on black\nwhite on black\n");
    std::vector<std::string> Rows = Lines(S.Attributes);
    // The comparison needs the full 25-row screen; with fewer rows the loop below would pass
    // without having looked at the missing ones.
    ASSERT_EQ(Rows.size(), 25u);
    std::string WhiteOnBlack;
    for (int Column = 0; Column < 80; ++Column) {
      // Each cell takes two hex digits: 0 for the black background and F for the white foreground,
      // 80 cells to a row.
      WhiteOnBlack += "0F";
    }
    // Row 0 is left out because it holds the prompt and the echoed command; the printed text on
    // row 1 and the empty rows down to the last are compared.
    for (size_t Row = 1; Row < Rows.size(); ++Row) {
      EXPECT_EQ(Rows[Row], WhiteOnBlack) << "row " << Row;
    }
  }
}

TEST(Level3Image, EchoPrintsItsWordsSwitchesEchoingAndLeavesLasterror) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // "-5" is printed as a word while "-x" is refused as a flag, so a dash alone does not make a
    // flag. The echoed script line keeps its runs of spaces, but the words are printed with single
    // spaces.
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "type missing-dir\\x\n"
                          "echo   two    words  -5\n"
                          "echo -x\n"
                          "echo %lasterror%\n"
                          "echo -off\n"
                          "echo\n"
                          "echo hidden line\n"
                          "echo -on -off\n"
                          "echo\n");
    // "echo -on -off" turns echoing on, as the visible prompt after it shows. That line itself
    // stays unseen, because echoing was still off when it was read.
    ASSERT_FALSE(S.Result.TimedOut);
    // echo never changes lasterror, not even when it refuses a flag; with echo off the script's
    // lines are no longer shown, only what they print.
    EXPECT_EQ(S.Transcript, "FS0:\\> type missing-dir\\x\n"
                            "type: File not found - 'missing-dir\\x'\n"
                            "FS0:\\> echo   two    words  -5\n"
                            "two words -5\n"
                            "FS0:\\> echo -x\n"
                            "echo: Unknown flag - '-x'\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x0\n"
                            "FS0:\\> echo -off\n"
                            "Echo is off.\n"
                            "hidden line\n"
                            "FS0:\\> echo\n"
                            "Echo is on.\n");
  }
}

TEST(Level3Image, PauseWaitsForAKeyAndQEndsOnlyTheScriptThatPaused) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // The inner script must stop at its own pause, so its last line may not appear in any form.
    harness::WriteFile(Volume / "inner.nsh", "echo inner\npause -q\necho inner never\n");
    // The three keys are used up in order: Enter for the first pause, "q" for the inner script and
    // "Q" for the last one. "pause now" is refused without taking a key; if it took one, the inner
    // script would not receive its "q".
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "pause\n"
                          "echo %lasterror%\n"
                          "pause now\n"
                          "inner.nsh\n"
                          "echo outer goes on\n"
                          "pause\n"
                          "echo never\n",
                          {"Enter\n\"q\"\n\"Q\"\n", "", ""});
    ASSERT_FALSE(S.Result.TimedOut);
    // Leaving a script through pause is no failure: the run still exits with 0. The -q form drops
    // the prompt text but echoes the key, and the capital "Q" quits just as "q" does. Enter shows
    // as "\r\n" because its own CR stands before the console's CR LF, of which WithLf leaves the
    // LF.
    EXPECT_EQ(S.Result.Exit, 0);
    // The key pressed is echoed: Enter as a carriage return.
    EXPECT_EQ(S.Transcript, "FS0:\\> pause\n"
                            "Enter 'q' to quit, any other key to continue:\n"
                            "\r\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x0\n"
                            "FS0:\\> pause now\n"
                            "pause: Too many arguments\n"
                            "FS0:\\> inner.nsh\n"
                            "FS0:\\> echo inner\n"
                            "inner\n"
                            "FS0:\\> pause -q\n"
                            "q\n"
                            "FS0:\\> echo outer goes on\n"
                            "outer goes on\n"
                            "FS0:\\> pause\n"
                            "Enter 'q' to quit, any other key to continue:\n"
                            "Q\n");
  }
}

TEST(Level3Image, PauseOutsideAScriptIsRefused) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Dir;
    // The run is built by hand because RunScript always wraps its commands in a script. Here
    // "pause" is itself the shell's command line, and /dev/null supplies no keys, so a pause that
    // wrongly waited would not be answered.
    harness::ProcessResult R = harness::RunProcess(
        {harness::RunnerPath(), "--clock", "virtual", "--keys", "/dev/null", "--screen",
         Dir / "screen.txt", "--vars", Dir.Path(), Shell, "-nostartup", "-exit", "pause"},
        "", 60);
    ASSERT_FALSE(R.TimedOut);
    // The shell's status reaches the exit code with 128 added, so 3 becomes 131.
    EXPECT_EQ(R.Exit, 128 + 3); // SHELL_UNSUPPORTED
    // The raw output is searched without WithLf, hence the CR LF in the expected text.
    EXPECT_NE(R.Out.find("The command 'pause' is not allowed outside of a script\r\n"),
              std::string::npos)
        << R.Out;
  }
}

TEST(Level3Image, GetmtcCountsUpInSixteenHexDigits) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "getmtc\n"
                          "getmtc\n"
                          "getmtc now\n"
                          "echo %lasterror%\n");
    ASSERT_FALSE(S.Result.TimedOut);
    std::vector<std::string> L = Lines(S.Transcript);
    // Four commands, each echoed on one line and followed by one line of output, make eight lines.
    // The indexes below depend on this: counts at 1 and 3, the error at 5 and lasterror at 7.
    ASSERT_EQ(L.size(), 8u) << S.Transcript;
    EXPECT_EQ(L[0], "FS0:\\> getmtc");
    EXPECT_EQ(L[2], "FS0:\\> getmtc");
    for (const std::string &Count : {L[1], L[3]}) {
      EXPECT_EQ(Count.size(), 16u) << Count;
      EXPECT_EQ(Count.find_first_not_of("0123456789ABCDEF"), std::string::npos) << Count;
    }
    // The counter goes up by one on each call, so two calls in a row differ by exactly 1. The
    // digits carry no "0x", so the base is given as 16.
    EXPECT_EQ(std::stoull(L[3], nullptr, 16), std::stoull(L[1], nullptr, 16) + 1);
    EXPECT_EQ(L[5], "getmtc: Too many arguments");
    EXPECT_EQ(L[7], "0x2");
  }
}

// The names of a help listing, checked to be in collation order, each line with its description;
// the usage line ends it.
std::vector<std::string> ListedCommands(const std::string &Transcript) {
  std::vector<std::string> Names;
  std::vector<std::string> L = Lines(Transcript);
  EXPECT_GE(L.size(), 4u);
  // A fatal assertion cannot be used in a function that returns a value, so the early return is
  // written out. Without it the index L.size() - 2 could wrap around on a short transcript.
  if (L.size() < 4) {
    return Names;
  }
  EXPECT_EQ(L[0], "FS0:\\> help");
  EXPECT_EQ(L[L.size() - 2], "");
  EXPECT_EQ(L.back(), "Help usage:help [cmd|pattern|special] [-usage] [-verbose] "
                      "[-section name][-b]");
  auto Lower = [](std::string Text) {
    for (char &C : Text) {
      // tolower is undefined for negative values other than EOF, which a plain char can hold, so
      // the character is made unsigned first.
      C = char(std::tolower(static_cast<unsigned char>(C)));
    }
    return Text;
  };
  for (size_t I = 1; I + 2 < L.size(); ++I) {
    const std::string &Line = L[I];
    // The name column is 14 wide and "- " takes two more, so a length over 16 means that some
    // description follows.
    EXPECT_GT(Line.size(), 16u) << Line;
    EXPECT_EQ(Line.substr(14, 2), "- ") << Line;
    std::string Name = Line.substr(0, Line.find(' '));
    if (!Names.empty()) {
      // The comparison is strict, so two names that differ only in case, or not at all, fail as
      // well as names out of order.
      EXPECT_LT(Lower(Names.back()), Lower(Name));
    }
    Names.push_back(Name);
  }
  return Names;
}

TEST(Level3Image, HelpListsPagesPatternsAliasesAndTheSpecialCharacters) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // The listing gets a session of its own because ListedCommands expects the transcript to hold
    // nothing but "help" and its output.
    Session List = RunScript(Shell, Volume, "fs0:\nhelp\n");
    ASSERT_FALSE(List.Result.TimedOut);
    std::vector<std::string> Names = ListedCommands(List.Transcript);
    // These names are a sample; other commands may be listed without failing the test.
    for (const char *Name :
         {"alias", "cls", "echo", "getmtc", "help", "ls", "pause", "touch", "type", "ver"}) {
      EXPECT_NE(std::find(Names.begin(), Names.end(), Name), Names.end()) << Name;
    }
    // The leading line break ties the match to the start of a line, and the spaces fix the column
    // at which the description begins.
    EXPECT_NE(List.Transcript.find("\ntype          - Sends the contents of a file to the "
                                   "standard output device.\n"),
              std::string::npos);

    // A name that is no command finds a manual file of that name on the path.
    harness::WriteFile(Volume / "notes.man", ".TH notes 0 \"notes page\"\r\n.SH NAME\r\n"
                                             "Notes kept in a manual file.\r\n.SH SYNOPSIS\r\n"
                                             "NOTES\r\n");
    // "dir" and "cat" are aliases, and help follows them to the pages of ls and type. "-section
    // NAME" together with -usage still prints the one section, but adding -verbose makes the
    // request a conflict. The failed "help nosuch" leaves 0xE, and the last command shows that a
    // later success sets lasterror back to 0x0.
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "help ver\n"
                          "help dir -section NAME\n"
                          "help cat -section NAME -usage\n"
                          "help -usage -section NAME -verbose\n"
                          "help nosuch\n"
                          "echo %lasterror%\n"
                          "help notes\n"
                          "help ver cls\n"
                          "help special -verbose\n"
                          "echo %lasterror%\n");
    ASSERT_FALSE(S.Result.TimedOut);
    // For the manual file only the text of its NAME and SYNOPSIS sections is shown; the lines with
    // the markers ".TH" and ".SH" are not. The pages of the built-in commands likewise appear
    // without headings.
    EXPECT_EQ(S.Transcript,
              "FS0:\\> help ver\n"
              "Displays UEFI Firmware version information.\n"
              "VER [-s|-terse]\n"
              "  -s     - Shows only the shell's version number.\n"
              "  -terse - Shows only the shell's version line.\n"
              "  1. Shows the shell's support level and version, the firmware's UEFI\n"
              "     revision, vendor and revision.\n"
              "  * To show the version information:\n"
              "    fs0:\\> ver\n"
              "FS0:\\> help dir -section NAME\n"
              "Lists the contents of a directory or file information.\n"
              "FS0:\\> help cat -section NAME -usage\n"
              "Sends the contents of a file to the standard output device.\n"
              "FS0:\\> help -usage -section NAME -verbose\n"
              "help: Parameters conflict\n"
              "FS0:\\> help nosuch\n"
              "No help could be found for command 'nosuch'.\n"
              "FS0:\\> echo %lasterror%\n"
              "0xE\n"
              "FS0:\\> help notes\n"
              "Notes kept in a manual file.\n"
              "NOTES\n"
              "FS0:\\> help ver cls\n"
              "help: Too many arguments\n"
              "FS0:\\> help special -verbose\n"
              "Character    Description\n"
              "---------    ---------------------------------------------- \n"
              "<newline>    Ends a command line.\n"
              "<space>      Ends an argument, if it is not in a quotation.\n"
              "#            Starts a comment.\n"
              ">            Used for output redirection.\n"
              "<            Used for input redirection.\n"
              "|            Used for pipe command support.\n"
              "%            Used to delimit a variable or an argument.\n"
              "\"            Used to delimit a quotation.\n"
              "^            Prevents the next character from being\n"
              "             interpreted as having special meaning.\n"
              "             Can be used inside quoted strings.\n"
              "*, ?, [, ]   Wildcards to specify multiple similar file names.\n"
              "FS0:\\> echo %lasterror%\n"
              "0x0\n");
  }
}

TEST(Level3Image, HelpListsADynamicCommandOfADriverStartedBeforeTheShell) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // The driver is given to the runner and not loaded by the script, so the command already
    // exists when the shell starts.
    Session List =
        RunScript(Shell, Volume, "fs0:\nhelp\n", {"", harness::SameForm(Shell, "dyncmd"), ""});
    ASSERT_FALSE(List.Result.TimedOut);
    // A failed start of the driver or the shell stops the test here, before the listing checks
    // could add misleading failures.
    ASSERT_EQ(List.Result.Exit, 0) << List.Result.Err;
    // Merged with the registered commands in collation order, which ignores case.
    std::vector<std::string> Names = ListedCommands(List.Transcript);
    // The name keeps the capital the driver gave it; its place in the order has already been
    // checked inside ListedCommands.
    EXPECT_NE(std::find(Names.begin(), Names.end(), "Hello"), Names.end()) << List.Transcript;
    EXPECT_NE(List.Transcript.find("\nHello         - Greets the operator from a dynamic "
                                   "command.\n"),
              std::string::npos);
  }
}

TEST(Level3Image, ADynamicCommandLoadedByTheScriptShowsItsHelpAndRunsByItsName) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // The driver is put on the volume as a file, because here the script loads it itself, between
    // two requests for the same help.
    harness::WriteFile(Volume / "dyncmd.efi",
                       harness::ReadFile(harness::SameForm(Shell, "dyncmd")));
    // The first two commands run before the load and must fail, which proves that the later
    // successes come from the driver. The output of load is redirected because it names a load
    // address, which no fixed transcript could match.
    Session S = RunScript(Shell, Volume,
                          "fs0:\n"
                          "help Hello\n"
                          "hello\n"
                          "load dyncmd.efi > load.txt\n"
                          "help Hello\n"
                          "help he* -usage\n"
                          "hello one two\n"
                          "echo %lasterror%\n"
                          "HELLO > out.txt\n"
                          "echo %lasterror%\n");
    // Lookup ignores case, so "hello" and "HELLO" both reach the handler, which receives the name
    // as it was typed. The name itself is not counted: "hello one two" gives 0x2, "HELLO" alone
    // 0x0. The redirection is not passed on as an argument either. The pattern "he*" finds Hello,
    // help and hexedit, and prints them in that order.
    ASSERT_FALSE(S.Result.TimedOut);
    // The handler's status, the number of its arguments, reaches lasterror.
    EXPECT_EQ(S.Transcript, "FS0:\\> help Hello\n"
                            "No help could be found for command 'Hello'.\n"
                            "FS0:\\> hello\n"
                            "'hello' is not recognized as an internal or external command, "
                            "operable program, or script file.\n"
                            "FS0:\\> load dyncmd.efi > load.txt\n"
                            "FS0:\\> help Hello\n"
                            "Greets the operator from a dynamic command.\n"
                            "HELLO [word...]\n"
                            "  Writes its words back.\n"
                            "FS0:\\> help he* -usage\n"
                            "Greets the operator from a dynamic command.\n"
                            "HELLO [word...]\n"
                            "Displays the UEFI Shell command list or verbose command help.\n"
                            "HELP [cmd | pattern | special] [-usage] [-verbose] [-section "
                            "sectionname] [-b]\n"
                            "Provides a full screen hex editor for files, block devices, or "
                            "memory.\n"
                            "HEXEDIT [[-f] filename | [-d diskname offset size] | [-m address "
                            "size]]\n"
                            "FS0:\\> hello one two\n"
                            "Hello handler: [hello] [one] [two]\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x2\n"
                            "FS0:\\> HELLO > out.txt\n"
                            "FS0:\\> echo %lasterror%\n"
                            "0x0\n");
    // Redirected output is stored as UCS-2, so the text searched for has to be converted first.
    // Only the success text is looked for, since the rest of the line varies with the address.
    EXPECT_NE(harness::ReadFile(Volume / "load.txt").find(harness::Ucs2(" - Success", false)),
              std::string::npos);
    // This output is the same on each run, so the whole file is compared. It also shows that what
    // the driver's handler prints goes through the shell's redirection instead of straight to the
    // screen.
    EXPECT_EQ(harness::ReadFile(Volume / "out.txt"), harness::Ucs2("Hello handler: [HELLO]\r\n"));
  }
}

} // namespace
