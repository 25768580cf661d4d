// load at the prompt: what stays in the handle database after a driver and after an
// application, and what becomes of the file list of a pattern whose matches could not be opened.
#include "shell/commands/level2/test/Level2Fixture.h"
#include "tests/testdriver/TestDriverProtocols.h"
#include "uefi/protocol/LoadedImage.h"

namespace level2test {
namespace {

// Checks load by its traces: the number of handles carrying a protocol before and after a line,
// and the number of file lists freed. The fixture keeps the shell's own list functions in these
// variables and puts wrappers in their place. The wrappers cannot capture anything, so the saved
// pointers and the counter live at namespace scope.
inline EFI_SHELL_OPEN_FILE_LIST ShellOpenFileList = nullptr;
inline EFI_SHELL_FREE_FILE_LIST ShellFreeFileList = nullptr;
inline int ListsFreed = 0;

// Counts calls of FreeFileList and passes each on to the shell's own function, so lists are still
// really freed.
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

// How many handles carry Protocol.
UINTN HandlesWith(const EFI_GUID &Protocol) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // The status is not checked: when no handle is found, Handles stays null and there is nothing to
  // free.
  ModuleBootServices->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles);
  if (Handles != nullptr) {
    ModuleBootServices->FreePool(Handles);
  }
  return Count;
}

TEST_F(LoadAtPrompt, KeepsADriverAndUnloadsAnApplication) {
  std::vector<std::string> Forms;
  for (const char *Ending : {".efi", ".so"}) {
    // The test images may exist with either ending, so the test runs for each form found and is
    // skipped when there is none.
    if (std::filesystem::exists(std::string(FW_IMG_DIR "/testdriver") + Ending)) {
      Forms.push_back(Ending);
    }
  }
  if (Forms.empty()) {
    GTEST_SKIP() << "no test driver image";
  }
  for (const std::string &Ending : Forms) {
    SCOPED_TRACE(Ending);
    std::filesystem::copy_file(FW_IMG_DIR "/testdriverprobe" + Ending, Path("app" + Ending),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(FW_IMG_DIR "/testdriver" + Ending, Path("drv" + Ending),
                               std::filesystem::copy_options::overwrite_existing);
    std::u16string Suffix(Ending.begin(), Ending.end());
    // Taken anew for each form, because the drivers loaded for the previous one stay in the handle
    // database.
    UINTN Images = HandlesWith(EFI_LOADED_IMAGE_PROTOCOL_GUID);
    EXPECT_EQ(Run(u"load app" + Suffix), SHELL_DEVICE_ERROR);
    EXPECT_EQ(Screenful(), "Image 'FS0:\\app" + Ending + "' is not a driver.\r\n");
    // The image was loaded far enough to see that it is no driver; an equal count shows that it
    // was unloaded again.
    EXPECT_EQ(HandlesWith(EFI_LOADED_IMAGE_PROTOCOL_GUID), Images);

    UINTN Started = HandlesWith(TEST_LOAD_STARTED_GUID);
    EXPECT_EQ(Run(u"load -nc drv" + Suffix), SHELL_SUCCESS);
    EXPECT_EQ(HandlesWith(EFI_LOADED_IMAGE_PROTOCOL_GUID), Images + 1);
    // With -nc the driver stays loaded but is not connected, so no further handle carries the
    // started mark.
    EXPECT_EQ(HandlesWith(TEST_LOAD_STARTED_GUID), Started);
    EXPECT_EQ(Run(u"load drv" + Suffix), SHELL_SUCCESS);
    // The second load adds an image of its own beside the first. Connecting then adds started
    // marks, and their number is left open.
    EXPECT_EQ(HandlesWith(EFI_LOADED_IMAGE_PROTOCOL_GUID), Images + 2);
    EXPECT_GT(HandlesWith(TEST_LOAD_STARTED_GUID), Started);
  }
}

TEST_F(LoadAtPrompt, FreesTheListOfMatchesThatCouldNotBeOpened) {
  Write("a.efi");
  // When none of the matches opens, the shell gives EFI_NOT_FOUND with them still listed.
  Shell.OpenFileList = [](CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **List)
                           EFIAPI -> EFI_STATUS {
    // The real function runs first and fills the list; its success is then turned into
    // EFI_NOT_FOUND, so load sees a failure with a list still attached.
    EFI_STATUS Status = ShellOpenFileList(Path, OpenMode, List);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  };
  EXPECT_EQ(Run(u"load a.efi"), SHELL_NOT_FOUND);
  EXPECT_EQ(Screenful(), "load: File not found - 'a.efi'\r\n");
  // Exactly one call: zero would leak the list, two would free it twice.
  EXPECT_EQ(ListsFreed, 1);
}

} // namespace
} // namespace level2test
