// cd, mkdir, attrib and vol run at the prompt over a host folder as fs0:: screen text, what is
// left in the folder, and the status in lasterror.
#include "shell/commands/level2/test/Level2Fixture.h"

#include "shell/core/registry/CommandRegistry.h"

#include <sys/stat.h>

namespace level2test {
namespace {

using FileCommands = Level2Test;

// Drives cd, mkdir, attrib and vol through the real command line, after first checking that the
// level 2 commands and their aliases are registered. Each test prepares the host folder, runs
// lines with Run and compares the status, the screen and the folder. The current directory lasts
// from one Run to the next inside a test, so the order of the lines matters. Here command names
// and aliases are looked up by separate functions, since an alias is not a command name of its
// own.
TEST_F(FileCommands, RegistersTheBuiltCommandsWithTheirAliases) {
  for (const CHAR16 *Name :
       {u"attrib", u"cd", u"cp", u"mkdir", u"mv", u"parse", u"ls", u"rm", u"vol"}) {
    EXPECT_TRUE(IsRegisteredCommandName(Name)) << shelltest::Narrow(Name);
    EXPECT_EQ(shelltest::Text(GetCommandManFileName(Name)), u"ShellCommands");
  }
  for (const CHAR16 *Alias : {u"del", u"dir", u"copy", u"md", u"cd..", u"cd\\", u"ren", u"move"}) {
    EXPECT_TRUE(IsBuiltInAliasName(Alias)) << shelltest::Narrow(Alias);
  }
  EXPECT_NE(Level2HiiHandle, nullptr);
  CHAR16 *Help = GetCommandHelpText(u"vol");
  ASSERT_NE(Help, nullptr);
  // A backward search limited to position 0 can match only at the start, so this tests a prefix
  // and leaves the rest of the help text free.
  EXPECT_EQ(shelltest::Take(Help).rfind(
                u".TH vol 0 \"Displays or modifies information about a disk volume.\"", 0),
            0u);
}

TEST_F(FileCommands, CdShowsAndChangesTheCurrentDirectory) {
  MakeDir("tools/efi");
  Write("file.txt");
  // Without an argument cd prints the current directory; at the root that is "FS0:" with no
  // backslash.
  EXPECT_EQ(Run(u"cd"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "FS0:\r\n");
  EXPECT_EQ(Run(u"cd tools"), SHELL_SUCCESS);
  EXPECT_EQ(shelltest::Text(ShellGetCurDir(nullptr)), u"FS0:\\tools");
  // A leading '\' starts at the root, "fs0:" without a separator continues the current one.
  EXPECT_EQ(Run(u"cd fs0:efi"), SHELL_SUCCESS);
  EXPECT_EQ(shelltest::Text(ShellGetCurDir(nullptr)), u"FS0:\\tools\\efi");
  EXPECT_EQ(Run(u"cd.."), SHELL_SUCCESS);
  EXPECT_EQ(shelltest::Text(ShellGetCurDir(nullptr)), u"FS0:\\tools");
  EXPECT_EQ(Run(u"cd \\tools\\efi"), SHELL_SUCCESS);
  EXPECT_EQ(shelltest::Text(ShellGetCurDir(nullptr)), u"FS0:\\tools\\efi");
  EXPECT_EQ(Run(u"cd\\"), SHELL_SUCCESS);
  EXPECT_EQ(shelltest::Text(ShellGetCurDir(nullptr)), u"FS0:");
  EXPECT_EQ(Run(u"cd \"tools\""), SHELL_SUCCESS);
  EXPECT_EQ(shelltest::Text(ShellGetCurDir(nullptr)), u"FS0:\\tools");
}

// One refused line: a label for the failure trace, the line typed, the status expected and the
// exact screen text.
struct CdRow {
  const char *Shows;
  const char16_t *Line;
  UINTN Status;
  const char *Screen;
};

TEST_F(FileCommands, CdRefusesWhatIsNotADirectoryOfThisMapping) {
  Write("file.txt");
  const CdRow Rows[] = {
      {"another mapping", u"cd fs1:\\x", SHELL_SUCCESS, "cd: No mapping found.\r\n"},
      {"a file", u"cd file.txt", SHELL_NOT_FOUND, "cd: 'FS0:\\file.txt' is not a directory.\r\n"},
      {"nothing there", u"cd nope", SHELL_NOT_FOUND, "cd: 'FS0:\\nope' is not a directory.\r\n"},
      {"two paths", u"cd a b", SHELL_INVALID_PARAMETER, "cd: Too many arguments.\r\n"},
      {"unknown flag, then the directory", u"cd -x", SHELL_INVALID_PARAMETER,
       "cd: Unknown flag - '-x'\r\nFS0:\r\n"},
  };
  for (const CdRow &R : Rows) {
    SCOPED_TRACE(R.Shows);
    EXPECT_EQ(Run(R.Line), R.Status);
    EXPECT_EQ(Screenful(), R.Screen);
    // A refused cd must leave the current directory alone. The rows rely on this too, as each
    // starts from the root.
    EXPECT_EQ(shelltest::Text(ShellGetCurDir(nullptr)), u"FS0:");
  }
}

// Brackets in a directory's name are plain text once it is the current directory.
TEST_F(FileCommands, ACurrentDirectoryWithBracketsOutlivesTheCommandLine) {
  // Brackets form character sets in file name patterns, and the second name has them in the wrong
  // order, so neither name would match itself if read as a pattern.
  MakeDir("a[1]/]b[");
  EXPECT_EQ(Run(u"cd a[1]"), SHELL_SUCCESS);
  EXPECT_EQ(shelltest::Text(ShellGetCurDir(nullptr)), u"FS0:\\a[1]");
  EXPECT_EQ(Run(u"cd ]b["), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"cd"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "FS0:\\a[1]\\]b[\r\n");
  // A current directory that is really gone is still dropped.
  std::filesystem::remove_all(Path("a[1]"));
  // The status is of no interest here; what counts is that the shell no longer reports a current
  // directory.
  Run(u"cd");
  EXPECT_EQ(ShellGetCurDir(nullptr), nullptr);
}

// Every ".." of a relative name climbs one level: the name is joined to the current directory
// before its elements are resolved.
TEST_F(FileCommands, RelativeNamesClimbOneLevelPerDotDot) {
  // The two y.txt files expose a wrong climb. From a\b\c, "..\..\y.txt" is a\y.txt; climbing a
  // single level would reach a\b\y.txt, which must survive untouched.
  Write("a/y.txt", "top");
  Write("a/b/y.txt", "middle");
  MakeDir("a/b/c");
  ASSERT_EQ(Run(u"cd a\\b\\c"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"cp -q ..\\..\\y.txt ..\\..\\copy.txt"), SHELL_SUCCESS) << Screenful();
  // Three levels up is the root, so this puts a y.txt there, which the mv below then takes into
  // a\new.
  EXPECT_EQ(Run(u"cp -q ..\\..\\y.txt ..\\..\\.."), SHELL_SUCCESS) << Screenful();
  EXPECT_EQ(Run(u"mkdir ..\\..\\new"), SHELL_SUCCESS) << Screenful();
  EXPECT_EQ(Run(u"attrib +r ..\\..\\copy.txt"), SHELL_SUCCESS) << Screenful();
  EXPECT_EQ(Run(u"mv ..\\..\\..\\y.txt ..\\..\\new"), SHELL_SUCCESS) << Screenful();
  // Removes a\y.txt last, because both copies above read from it or its level.
  EXPECT_EQ(Run(u"rm -q ..\\..\\y.txt"), SHELL_SUCCESS) << Screenful();
  EXPECT_FALSE(Exists("a/y.txt"));
  EXPECT_TRUE(Exists("a/b/y.txt"));
  EXPECT_TRUE(Exists("a/copy.txt"));
  EXPECT_FALSE(Exists("a/b/copy.txt"));
  EXPECT_TRUE(Exists("a/new/y.txt"));
  EXPECT_FALSE(Exists("y.txt"));
  EXPECT_FALSE(Exists("a/b/new"));
  struct stat S {};
  ASSERT_EQ(stat(Path("a/copy.txt").c_str(), &S), 0);
  // 0222 covers the write bits of owner, group and others; "attrib +r" has to clear all three.
  EXPECT_EQ(S.st_mode & 0222, 0u);
}

TEST_F(FileCommands, MkdirCreatesParentsAndGoesOnPastExistingNames) {
  Write("old/x");
  EXPECT_EQ(Run(u"mkdir a\\b\\c"), SHELL_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(Path("a/b/c")));
  // The existing "old" is reported and sets the final status, yet "new" after it is still created.
  EXPECT_EQ(Run(u"md old fs0:\\new"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "Directory 'old' already exists.\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(Path("new")));
  EXPECT_EQ(Run(u"mkdir"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "mkdir: Too few arguments.\r\n");
}

TEST_F(FileCommands, MkdirStopsAtADirectoryItCannotCreate) {
  Write("f");
  // "f" is a file and cannot hold a subdirectory. Unlike an existing name, this failure ends the
  // command, so "later" is not reached.
  EXPECT_EQ(Run(u"mkdir f\\sub later"), SHELL_ACCESS_DENIED);
  EXPECT_EQ(Screenful(), "Directory 'f\\sub' unable to create.\r\n");
  EXPECT_FALSE(Exists("later"));
}

// Host folders keep the archive and read-only attributes; the others need a FAT volume.
TEST_F(FileCommands, AttribShowsEveryEntryOfTheCurrentDirectory) {
  MakeDir("dir");
  Write("a.txt");
  EXPECT_EQ(Run(u"attrib"), SHELL_SUCCESS);
  std::string S = Screenful();
  // Five letter columns and a space precede the name: D stands in the first column, A in the
  // second and, in the next test, R in the fifth. Separate searches leave the order of the entries
  // open.
  EXPECT_NE(S.find("Attrib: D     dir\r\n"), std::string::npos) << S;
  EXPECT_NE(S.find("Attrib:  A    a.txt\r\n"), std::string::npos) << S;
}

TEST_F(FileCommands, AttribChangesAndRefusesConflicts) {
  Write("a.txt");
  EXPECT_EQ(Run(u"attrib +r a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"attrib a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Attrib:  A  R a.txt\r\n");
  // The host file itself must have lost its owner's write permission, not just show an R on the
  // screen.
  EXPECT_EQ(
      (std::filesystem::status(Path("a.txt")).permissions() & std::filesystem::perms::owner_write),
      std::filesystem::perms::none);
  // Read-only is cleared first, so the other change is possible.
  EXPECT_EQ(Run(u"attrib -r +a a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"attrib a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Attrib:  A    a.txt\r\n");
  EXPECT_EQ(Run(u"attrib +r -r a.txt"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "attrib: Parameters conflict.\r\n");
  // A change needs a file name, whereas a bare "attrib" lists the current directory.
  EXPECT_EQ(Run(u"attrib +a"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "attrib: Too few arguments.\r\n");
  EXPECT_EQ(Run(u"attrib +a nope.txt"), SHELL_NOT_FOUND);
  EXPECT_EQ(Screenful(), "attrib: Cannot open file - 'nope.txt'\r\n");
  // A minus sign is also the prefix for clearing an attribute; a letter that names none falls back
  // to the unknown flag message.
  EXPECT_EQ(Run(u"attrib -x"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "attrib: Unknown flag - '-x'\r\n");
}

TEST_F(FileCommands, VolShowsTheVolumeAndChecksItsLabel) {
  EXPECT_EQ(Run(u"vol"), SHELL_SUCCESS);
  std::string S = Screenful();
  // The leading mark is the fixture's record of a move to column 0 of the current row, made before
  // the text is printed.
  EXPECT_EQ(S.rfind("|Volume ", 0), 0u) << S;
  EXPECT_NE(S.find(" (rw)\r\n"), std::string::npos) << S;
  EXPECT_NE(S.find(" bytes in each allocation unit\r\n"), std::string::npos) << S;
  // Each line breaks a different rule. "TWELVECHARSX" has 12 characters, one above the limit,
  // while "my:label" has 8, passes the length check and fails on its colon, hence the different
  // message. None of the lines gets as far as writing a label.
  struct {
    const char16_t *Line;
    const char *Screen;
  } Refusals[] = {
      {u"vol -n TWELVECHARSX", "vol: Bad value - 'TWELVECHARSX' for flag - '-n'\r\n"},
      {u"vol -n my:label", "vol: Invalid argument - 'my:label'\r\n"},
      {u"vol -d -n x", "vol: Flags conflict with - '-d' and '-n'\r\n"},
      {u"vol -n", "vol: Missing argument for flag - '-n'\r\n"},
      {u"vol fs0: fs1:", "vol: Too many arguments.\r\n"},
  };
  for (const auto &R : Refusals) {
    SCOPED_TRACE(shelltest::Narrow(R.Line));
    EXPECT_EQ(Run(R.Line), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(Screenful(), R.Screen);
  }
  // A name without a mapping passes the argument checks and fails at the open, so the status
  // differs and the message shows the root path built from it.
  EXPECT_EQ(Run(u"vol fs7:"), SHELL_ACCESS_DENIED);
  EXPECT_EQ(Screenful(), "vol: Cannot open file - 'fs7:\\'\r\n");
}

} // namespace
} // namespace level2test
