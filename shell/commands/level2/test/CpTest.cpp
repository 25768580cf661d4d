// cp at the prompt over a host folder as fs0:: files and trees copied byte for byte, the
// overwrite question and its kept answer, refused copies and the statuses.
#include "shell/commands/level2/test/Level2Fixture.h"

namespace level2test {
namespace {

// Runs cp and its alias copy at the prompt and checks three things per case: the status, the exact
// screen text and the bytes left in the host folder. Write and MakeDir from the base fixture
// prepare the folder, Run types the line together with any answer keys, and Read fetches a result
// in binary mode so that no byte is translated. Read gives an empty string for a missing file as
// well, so an empty result proves nothing without Exists.
struct Cp : Level2Test {
  std::string Read(const std::string &Name) const {
    std::ifstream In(Path(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
};

TEST_F(Cp, CopiesFilesOfEverySizeByteForByte) {
  std::string Big;
  // The 26-letter cycle does not divide 8192: 8192 % 26 is 2, so the byte at that offset is 'c'
  // and not 'a'. A block of that size repeated or left out would change the content.
  for (int I = 0; I < 10000; ++I) {
    Big.push_back(char('a' + I % 26));
  }
  Write("a.txt", "hello");
  Write("even.bin", Big.substr(0, 8192));
  Write("big.bin", Big);
  Write("empty.bin", "");
  EXPECT_EQ(Run(u"cp a.txt b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Copying FS0:\\a.txt -> FS0:\\b.txt\r\n- [ok]\r\n");
  EXPECT_EQ(Read("b.txt"), "hello");
  MakeDir("out");
  EXPECT_EQ(Run(u"copy -q even.bin big.bin empty.bin out"), SHELL_SUCCESS);
  // With -q the "Copying" lines vanish, and three files share one closing "[ok]".
  EXPECT_EQ(Screenful(), "- [ok]\r\n");
  // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes.
  EXPECT_TRUE(Read("out/even.bin") == Big.substr(0, 8192));
  EXPECT_TRUE(Read("out/big.bin") == Big);
  EXPECT_TRUE(Exists("out/empty.bin"));
  EXPECT_EQ(Read("out/empty.bin"), "");
}

TEST_F(Cp, CopiesIntoTheCurrentDirectoryAndIntoADeepDirectory) {
  Write("bootx64.efi", "image");
  MakeDir("EFI/BOOT");
  MakeDir("sub");
  // A destination path longer than both source and destination names alone.
  EXPECT_EQ(Run(u"cp bootx64.efi fs0:\\EFI\\BOOT"), SHELL_SUCCESS);
  EXPECT_EQ(Read("EFI/BOOT/bootx64.efi"), "image");
  ASSERT_EQ(Run(u"cd sub"), SHELL_SUCCESS);
  // With no destination given, the file goes into the current directory, here the "sub" entered
  // above.
  EXPECT_EQ(Run(u"cp fs0:\\bootx64.efi"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Copying FS0:\\bootx64.efi -> FS0:\\sub\\bootx64.efi\r\n- [ok]\r\n");
  EXPECT_EQ(Read("sub/bootx64.efi"), "image");
}

TEST_F(Cp, CopiesTreesWithR) {
  Write("d/x.txt", "x");
  Write("d/e/y.txt", "y");
  MakeDir("to");
  EXPECT_EQ(Run(u"cp d to"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "cp: Copying a directory requires -r.\r\n");
  EXPECT_EQ(Run(u"cp -r -q d to"), SHELL_SUCCESS);
  EXPECT_EQ(Read("to/d/x.txt"), "x");
  EXPECT_EQ(Read("to/d/e/y.txt"), "y");
  // A missing destination is not created for a tree copy; the check on "nodir" below confirms it.
  EXPECT_EQ(Run(u"cp -r d nodir"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "cp: 'nodir' is not a directory.\r\n");
  EXPECT_FALSE(Exists("nodir"));
}

TEST_F(Cp, RefusesCopiesOntoThemselves) {
  Write("a.txt", "a");
  Write("d/x.txt", "x");
  MakeDir("d/sub");
  Write("b.txt", "b");
  EXPECT_EQ(Run(u"cp a.txt a.txt"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "cp: The source and destination are the same.\r\n");
  // Copying a directory into its own subdirectory would feed the copy back into its source, so it
  // gets the same refusal as a file copied onto itself.
  EXPECT_EQ(Run(u"cp -r d d\\sub"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "cp: The source and destination are the same.\r\n");
  EXPECT_FALSE(Exists("d/sub/d"));
  EXPECT_EQ(Run(u"cp a.txt b.txt c.txt"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "cp: 'c.txt' is not a directory.\r\n");
  EXPECT_EQ(Run(u"cp nope.txt b.txt"), SHELL_NOT_FOUND);
  EXPECT_EQ(Screenful(), "cp: File not found - 'nope.txt'\r\n");
  EXPECT_EQ(Run(u"cp"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "cp: Too few arguments.\r\n");
}

// The target "fs0:\ab" is a textual prefix of the source "fs0:\abX\ab" but not its parent. A
// parent test that ignored where a path element ends would refuse this copy.
TEST_F(Cp, ANameThatOnlySharesTheFirstCharactersIsNoParent) {
  Write("abX/ab/f.txt", "f");
  MakeDir("ab");
  EXPECT_EQ(Run(u"cp -r -q fs0:\\abX\\ab fs0:\\"), SHELL_SUCCESS) << Screenful();
  EXPECT_EQ(Read("ab/f.txt"), "f");
}

TEST_F(Cp, AsksBeforeOverwritingAndKeepsAnAllAnswer) {
  Write("a.txt", "new a");
  Write("b.txt", "new b");
  Write("out/a.txt", "old a");
  Write("out/b.txt", "old b");
  // The second argument queues the key that answers the question. Declining keeps the old file and
  // still counts as success.
  EXPECT_EQ(Run(u"cp a.txt out", u"n"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Copying FS0:\\a.txt -> FS0:\\out\\a.txt\r\n"
                         "Destination file already exists.  Overwrite? Yes, No, All, Cancel n\r\n"
                         "- [ok]\r\n");
  EXPECT_EQ(Read("out/a.txt"), "old a");
  EXPECT_EQ(Run(u"cp a.txt b.txt out", u"a"), SHELL_SUCCESS);
  EXPECT_EQ(Read("out/a.txt"), "new a");
  EXPECT_EQ(Read("out/b.txt"), "new b");
  std::string S = Screenful();
  // Equal first and last positions mean that the question did not appear a second time for b.txt.
  EXPECT_EQ(S.find("Overwrite?"), S.rfind("Overwrite?")) << S;
  // The previous run replaced this file, so the old content is put back before the cancel case.
  Write("out/a.txt", "old a");
  EXPECT_EQ(Run(u"cp a.txt out", u"c"), SHELL_ABORTED);
  EXPECT_EQ(Read("out/a.txt"), "old a");
}

} // namespace
} // namespace level2test
