// set at the prompt: listing, showing, setting and deleting shell variables, volatile or not,
// and its refusals.
#include "shell/commands/level2/test/SystemFixture.h"

namespace level2test {
namespace {

using SetCommand = SystemTest;

// Types set lines at the shell prompt and compares the command's status, the screen text and the
// variables left behind. RunStatus empties the printed text before a line runs, so the screen read
// afterwards belongs to that line. The helper here gives 0 both for a missing variable and for one
// without attribute bits, so a test that expects a cleared bit has to show first that the variable
// exists.
UINT32 AttributesOf(const CHAR16 *Name) {
  UINT32 Attributes = 0;
  return ShellGetEnvEx(Name, &Attributes) == nullptr ? 0 : Attributes;
}

TEST_F(SetCommand, SetsShowsAndDeletesAVariable) {
  EXPECT_EQ(RunStatus(u"set tools fs0:\\tools"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "");
  EXPECT_EQ(shelltest::Text(ShellGetEnv(u"tools")), u"fs0:\\tools");
  EXPECT_NE(AttributesOf(u"tools") & EFI_VARIABLE_NON_VOLATILE, 0u);

  EXPECT_EQ(RunStatus(u"set tools"), SHELL_SUCCESS);
  // The name is right-aligned in eight columns: three spaces and the five letters of tools.
  EXPECT_EQ(Screenful(), "   tools = fs0:\\tools\r\n");
  // Names longer than the column are not cut.
  EXPECT_EQ(RunStatus(u"set averylongname 1"), SHELL_SUCCESS);
  EXPECT_EQ(RunStatus(u"set averylongname"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "averylongname = 1\r\n");

  EXPECT_EQ(RunStatus(u"set -d tools"), SHELL_SUCCESS);
  EXPECT_EQ(ShellGetEnv(u"tools"), nullptr);
  // Showing a missing variable prints a message but still counts as success, while deleting a
  // missing one is a failure.
  EXPECT_EQ(RunStatus(u"set tools"), SHELL_SUCCESS);
  EXPECT_EQ(Screenful(), "set: Environment Variable 'tools' not defined.\r\n");
}

TEST_F(SetCommand, VolatileFlagKeepsTheVariableOutOfTheStore) {
  EXPECT_EQ(RunStatus(u"set -v scratch 42"), SHELL_SUCCESS);
  EXPECT_EQ(shelltest::Text(ShellGetEnv(u"scratch")), u"42");
  EXPECT_EQ(AttributesOf(u"scratch") & EFI_VARIABLE_NON_VOLATILE, 0u);
  EXPECT_EQ(RunStatus(u"set -v -d scratch"), SHELL_SUCCESS);
  EXPECT_EQ(ShellGetEnv(u"scratch"), nullptr);
}

TEST_F(SetCommand, ListsEveryVariableAsNameEqualsValue) {
  ASSERT_EQ(RunStatus(u"set first one"), SHELL_SUCCESS);
  ASSERT_EQ(RunStatus(u"set -v second two"), SHELL_SUCCESS);
  EXPECT_EQ(RunStatus(u"set"), SHELL_SUCCESS);
  std::string Listing = Screenful();
  EXPECT_NE(Listing.find("   first = one\r\n"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("  second = two\r\n"), std::string::npos) << Listing;
  // One line per variable the shell knows.
  const CHAR16 *Names = ShellGetEnv(nullptr);
  size_t Count = 0;
  // The names stand one after another, each closed by a zero, and an empty name ends the list. The
  // step is the length plus one: from "first" it is 5 + 1 = 6 characters to the next name.
  for (const CHAR16 *Name = Names; *Name != 0; Name += std::u16string(Name).size() + 1) {
    ++Count;
  }
  // Equality catches a variable left out as well as a stray or doubled line.
  EXPECT_EQ(size_t(std::count(Listing.begin(), Listing.end(), '\n')), Count);
}

TEST_F(SetCommand, RefusesWrongArgumentsWithoutTouchingLasterror) {
  ASSERT_EQ(RunStatus(u"set keep me"), SHELL_SUCCESS);
  // A known value to compare with after each row; a refusal that stored its own status would
  // replace it.
  ASSERT_EQ(StoreLastError(0x1234), EFI_SUCCESS);
  ExpectRows(
      {
          {"a third positional", u"set a b c", SHELL_INVALID_PARAMETER,
           "set: Too many arguments.\r\n"},
          {"a name beside -d", u"set -d keep extra", SHELL_INVALID_PARAMETER,
           "set: Too many arguments.\r\n"},
          {"-d without its name", u"set -d", SHELL_INVALID_PARAMETER,
           "set: Missing argument for flag - '-d'\r\n"},
          {"an unknown flag", u"set -x keep", SHELL_INVALID_PARAMETER,
           "set: Unknown flag - '-x'\r\n"},
          // The shell's refusal comes back as the command's status.
          {"a read-only variable", u"set lasterror 5", SHELL_INVALID_PARAMETER,
           "set: Unable to set lasterror\r\n"},
          {"deleting what does not exist", u"set -d never", SHELL_DEVICE_ERROR,
           "set: Environment Variable 'never' could not be deleted.\r\n"},
      },
      [] { EXPECT_EQ(shelltest::Text(ShellGetEnv(u"lasterror")), u"0x1234"); });
  // Two of the refused lines name this variable, one with -d, so its value shows that they stopped
  // before acting.
  EXPECT_EQ(shelltest::Text(ShellGetEnv(u"keep")), u"me");
}

} // namespace
} // namespace level2test
