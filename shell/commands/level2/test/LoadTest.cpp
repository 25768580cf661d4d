// load at the prompt over a shell whose file list members are watched: what becomes of the list
// of a pattern whose matches could not be opened.
#include "shell/commands/level2/test/Level2Fixture.h"

namespace level2test {
namespace {

inline EFI_SHELL_OPEN_FILE_LIST ShellOpenFileList = nullptr;
inline EFI_SHELL_FREE_FILE_LIST ShellFreeFileList = nullptr;
inline int ListsFreed = 0;

struct LoadAtPrompt : Level2Test {
  void SetUp() override {
    Level2Test::SetUp();
    ListsFreed = 0;
    ShellOpenFileList = Shell.OpenFileList;
    ShellFreeFileList = Shell.FreeFileList;
    Shell.FreeFileList = [](EFI_SHELL_FILE_INFO **List) EFIAPI -> EFI_STATUS {
      ++ListsFreed;
      return ShellFreeFileList(List);
    };
  }
};

TEST_F(LoadAtPrompt, FreesTheListOfMatchesThatCouldNotBeOpened) {
  Write("a.efi");
  // When none of the matches opens, the shell gives EFI_NOT_FOUND with them still listed.
  Shell.OpenFileList = [](CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **List)
                           EFIAPI -> EFI_STATUS {
    EFI_STATUS Status = ShellOpenFileList(Path, OpenMode, List);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  };
  EXPECT_EQ(Run(u"load a.efi"), SHELL_NOT_FOUND);
  EXPECT_EQ(Screenful(), "load: File not found - 'a.efi'\r\n");
  EXPECT_EQ(ListsFreed, 1);
}

} // namespace
} // namespace level2test
