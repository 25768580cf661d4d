// rm at the prompt over a host folder as fs0:: files and subtrees deleted or kept, its prompts,
// refused targets and the statuses.
#include "shell/commands/level2/test/Level2Fixture.h"

namespace level2test {
namespace {

using Rm = Level2Test;

TEST_F(Rm, DeletesAFileAndSaysSo) {
  Write("a.txt");
  Write("b.txt");
  EXPECT_EQ(Run(u"rm a.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "Deleting 'FS0:\\a.txt'\r\nDelete successful.\r\n");
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_EQ(Run(u"del -q b.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "");
  EXPECT_FALSE(Exists("b.txt"));
}

TEST_F(Rm, AsksOnceForEveryNonEmptyDirectory) {
  Write("d/sub/f.txt");
  Write("d/g.txt");
  EXPECT_EQ(Run(u"rm d", u"n"), SHELL_ABORTED);
  EXPECT_EQ(Screenful(), "Remove Subtree 'FS0:\\d' [y/n]?n\r\n");
  EXPECT_TRUE(Exists("d/sub/f.txt"));
  EXPECT_EQ(Run(u"rm d", u"yy"), SHELL_SUCCESS);
  std::string S = Screenful();
  EXPECT_EQ(S.rfind("Remove Subtree 'FS0:\\d' [y/n]?y\r\n", 0), 0u) << S;
  EXPECT_NE(S.find("Remove Subtree 'FS0:\\d\\sub' [y/n]?"), std::string::npos) << S;
  EXPECT_NE(S.find("Deleting 'FS0:\\d\\sub\\f.txt'\r\n"), std::string::npos) << S;
  const std::string Last = "Deleting 'FS0:\\d'\r\nDelete successful.\r\n";
  EXPECT_EQ(S.substr(S.size() - Last.size()), Last);
  EXPECT_FALSE(Exists("d"));
  Write("q/sub/f.txt");
  EXPECT_EQ(Run(u"rm -q q"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "");
  EXPECT_FALSE(Exists("q"));
}

TEST_F(Rm, ADirectoryOfDotNamesIsEmptyAndItsFailedDeleteIsAnError) {
  Write("dots/.hidden");
  EXPECT_EQ(Run(u"rm dots"), SHELL_ACCESS_DENIED);
  std::string S = Screenful();
  EXPECT_EQ(S.rfind("Deleting 'FS0:\\dots'\r\nDelete error: ", 0), 0u) << S;
  EXPECT_EQ(S.find("Delete successful."), std::string::npos) << S;
  EXPECT_TRUE(Exists("dots/.hidden"));
}

TEST_F(Rm, RefusesRootsAndDirectoriesHoldingTheCurrentOne) {
  Write("a/b/f.txt");
  Write("x[1]/sub/f.txt");
  Write("ab/f.txt");
  EXPECT_EQ(Run(u"rm fs0:\\"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "Delete error.  Invalid target 'fs0:\\'\r\n");
  ASSERT_EQ(Run(u"cd a\\b"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"rm -q fs0:\\a"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Run(u"rm -q fs0:\\A\\B"), SHELL_INVALID_PARAMETER);
  EXPECT_TRUE(Exists("a/b/f.txt"));
  // A name with '[' is compared as text, not as a pattern.
  ASSERT_EQ(ShellSetCurDir(nullptr, u"fs0:\\x[1]\\sub"), EFI_SUCCESS);
  EXPECT_EQ(Run(u"rm -q fs0:\\x*"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "Delete error.  Invalid target 'FS0:\\x[1]'\r\n");
  EXPECT_TRUE(Exists("x[1]/sub/f.txt"));
  // A directory that only shares the first characters of the current one may go.
  ASSERT_EQ(ShellSetCurDir(nullptr, u"fs0:\\ab"), EFI_SUCCESS);
  EXPECT_EQ(Run(u"rm -q fs0:\\a"), SHELL_SUCCESS);
  EXPECT_FALSE(Exists("a"));
}

TEST_F(Rm, StopsBeforeDeletingWhenANameIsMissing) {
  Write("b.txt");
  EXPECT_EQ(Run(u"rm nope.txt b.txt"), SHELL_NOT_FOUND);
  EXPECT_EQ(Screenful(), "rm: File not found - 'nope.txt'\r\n");
  EXPECT_TRUE(Exists("b.txt"));
  EXPECT_EQ(Run(u"rm"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "rm: Too few arguments.\r\n");
}

// A file that refuses to open for writing is still found: rm and mv refuse it by its
// attribute, cp copies from it.
TEST_F(Rm, ReadOnlyFilesAreFoundAndRefusedOrCopied) {
  Write("r.txt", "kept");
  ASSERT_EQ(Run(u"attrib +r r.txt"), SHELL_SUCCESS);
  EXPECT_EQ(Run(u"rm r.txt"), SHELL_ACCESS_DENIED);
  EXPECT_EQ(Screenful(), "rm: 'FS0:\\r.txt' is read-only\r\n");
  EXPECT_EQ(Run(u"rm -q r*.txt"), SHELL_ACCESS_DENIED);
  EXPECT_TRUE(Exists("r.txt"));
  EXPECT_EQ(Run(u"mv r.txt s.txt"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Screenful(), "Cannot move to or from a read-only file or directory 'FS0:\\r.txt'\r\n");
  EXPECT_FALSE(Exists("s.txt"));
  EXPECT_EQ(Run(u"cp -q r.txt c.txt"), SHELL_SUCCESS) << Screenful();
  std::ifstream In(Path("c.txt"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "kept");
  EXPECT_TRUE(Exists("r.txt"));
}

} // namespace
} // namespace level2test
