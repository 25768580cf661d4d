// mv at the prompt over host folders as fs0: and fs1:: renames in place, moves into
// directories and onto other volumes, the overwrite question and refused moves.
#include "shell/commands/level2/test/Level2Fixture.h"

namespace level2test {
namespace {

// Runs move commands through the shell and compares the status, the screen text and the files left
// in the host folders, so a message without the matching change on disk fails. Each test writes
// its files first, then runs commands in an order where later ones build on what earlier ones
// moved. Read returns a file's bytes untranslated and gives an empty string when the file cannot
// be opened, so absence is checked with Exists.
struct Mv : Level2Test {
  std::string Read(const std::string &Name) const {
    std::ifstream In(Path(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
};

TEST_F(Mv, RenamesAndMovesWithinAVolume) {
  Write("a.txt", "a");
  MakeDir("dir");
  EXPECT_EQ(Run(u"mv a.txt b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Moving FS0:\\a.txt -> FS0:\\b.txt\r\n- [ok]\r\n");
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_EQ(Read("b.txt"), "a");
  // The target is an existing directory here, so the file keeps its own name below it: dir becomes
  // dir\b.txt.
  EXPECT_EQ(Run(u"ren b.txt dir"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Moving FS0:\\b.txt -> FS0:\\dir\\b.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Read("dir/b.txt"), "a");
}

TEST_F(Mv, AsksBeforeReplacingAnExistingFile) {
  Write("a.txt", "new");
  Write("b.txt", "old");
  // The second argument answers the overwrite question. Declining still counts as success and
  // leaves both files as they were.
  EXPECT_EQ(Run(u"move a.txt b.txt", u"n"), SHELL_SUCCESS);
  EXPECT_EQ(Read("b.txt"), "old");
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_EQ(Run(u"mv a.txt b.txt", u"y"), SHELL_SUCCESS);
  EXPECT_EQ(Read("b.txt"), "new");
  EXPECT_FALSE(Exists("a.txt"));
  Write("a.txt", "a");
  Write("c.txt", "c");
  // The last name is the destination, and an existing file cannot take two sources.
  EXPECT_EQ(Run(u"mv a.txt b.txt c.txt"), SHELL_INVALID_PARAMETER);
  // Each source argument is refused on its own.
  EXPECT_EQ(Screenful(), "mv: The destination is an existing file 'c.txt'.\r\n"
                         "mv: The destination is an existing file 'c.txt'.\r\n");
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_EQ(Read("c.txt"), "c");
}

TEST_F(Mv, MovesOntoAnotherVolumeByCopyingAndDeleting) {
  const std::string Other = AddVolume(u"PciRoot(0x0)/Pci(0x2,0x0)");
  // The added volume has no fs1: name until the mappings are rebuilt.
  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  ASSERT_EQ(ShellSetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
  Write("x.txt", "payload");
  EXPECT_EQ(Run(u"mv fs0:\\x.txt fs1:\\"), SHELL_SUCCESS) << Screenful();
  EXPECT_EQ(Screenful(), "Moving FS0:\\x.txt -> fs1:\\x.txt\r\n- [ok]\r\n");
  EXPECT_FALSE(Exists("x.txt"));
  std::ifstream In(Other + "/x.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "payload");
}

TEST_F(Mv, RefusesMovesThatLoseTheCurrentDirectoryOrNestADirectory) {
  Write("d/e/f.txt");
  ASSERT_EQ(Run(u"cd d\\e"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"mv fs0:\\d fs0:\\z"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "Cannot move current working directory or its subdirectory.\r\n");
  // Leaving d first keeps the current-directory refusal from answering in place of the nesting
  // check.
  ASSERT_EQ(Run(u"cd \\"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"mv d d\\e"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "Cannot move a directory into itself or its subdirectory.\r\n");
  // The file system ignores case, so neither does the check.
  EXPECT_EQ(Run(u"mv d D\\E"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "Cannot move a directory into itself or its subdirectory.\r\n");
  EXPECT_TRUE(Exists("d/e/f.txt"));
  EXPECT_EQ(Run(u"mv -x d"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "mv: Unknown flag - '-x'\r\n");
  EXPECT_EQ(Run(u"mv nope.txt d"), SHELL_NOT_FOUND);
  EXPECT_EQ(Screenful(), "mv: File not found - 'nope.txt'\r\n");
}

} // namespace
} // namespace level2test
