// Images started with a command line: the child's shell parameters and load options, its status,
// its streams, and the refusal of a driver image; in both image forms.
#include "shell/core/execution/ImageExecution.h"

#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/fs/HostFileSystem.h"
#include "platform/images/ImageServices.h"
#include "platform/startup/Startup.h"
#include "shell/core/ShellCoreStrings.h"
#include "shell/core/ShellState.h"
#include "shell/core/files/MemoryFile.h"
#include "uefi/protocol/LoadedImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Starts real image files from a host directory and checks what comes back to the caller. The
// fixture builds a virtual machine, exposes the directory as Volume, and puts a memory file in the
// shell's parameters as standard output. Start turns a file name into a device path and runs it,
// Written then reads what the image printed, and LoadedImages shows whether an image stayed
// loaded. SetUp must run before any of these helpers, since they work on its handles and on the
// global CurrentShellState.
bool Exists(const std::string &Path) {
  struct stat S;
  return stat(Path.c_str(), &S) == 0;
}

struct ImageExecutionTest : ::testing::Test {
  platform::Platform *P = nullptr;
  EFI_HANDLE Volume = nullptr;
  EFI_HANDLE Shell = nullptr;
  EFI_FILE_PROTOCOL *Out = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};

  void SetUp() override {
    platform::PlatformConfig Machine;
    Machine.RamSize = uint64_t(64) << 20;
    Machine.VirtualClock = true;
    P = &platform::CreatePlatform(Machine);
    Shell = platform::PlatformImageHandle();
    CaptureServiceTables(Shell, &P->SystemTable);
    CaptureRuntimeServices(Shell, &P->SystemTable);
    FindDevicePathUtilities(Shell, &P->SystemTable);
    std::string Error;
    ASSERT_EQ(platform::AddHostFileSystem(&P->BootServices, FW_IMG_DIR, true, &Volume, Error),
              EFI_SUCCESS)
        << Error;
    // The state is global and outlives a fixture, so it is cleared before the fields below are
    // filled in; clearing it later would lose HiiHandle.
    std::memset(static_cast<void *>(&CurrentShellState), 0, sizeof CurrentShellState);
    ASSERT_EQ(FindHiiProtocols(Shell, &P->SystemTable), EFI_SUCCESS);
    CurrentShellState.HiiHandle =
        PublishHiiPackageList(&ShellCorePackageListGuid, Shell,
                              reinterpret_cast<const HiiPackageBlock *>(ShellCoreStringPackages),
                              static_cast<const HiiPackageBlock *>(nullptr));
    ASSERT_NE(CurrentShellState.HiiHandle, nullptr);
    Out = CreateMemoryFile(TRUE);
    ASSERT_NE(Out, nullptr);
    // Only standard output is given a file; the other streams in Parameters stay null.
    Parameters.StdOut = Out;
    CurrentShellState.ShellParameters = &Parameters;
  }
  void TearDown() override {
    // The first test calls TearDown itself and the framework calls it again, so a second call must
    // find Out null and not close the file twice.
    if (Out != nullptr) {
      Out->Close(Out);
      Out = nullptr;
    }
    std::memset(static_cast<void *>(&CurrentShellState), 0, sizeof CurrentShellState);
  }

  EFI_STATUS Start(const std::string &File, const CHAR16 *Line, EFI_STATUS *StartStatus) {
    // Each byte becomes one UCS-2 character, which is right only for ASCII file names.
    std::u16string Name(File.begin(), File.end());
    EFI_DEVICE_PATH_PROTOCOL *Path =
        BuildFilePathForHandle(Volume, reinterpret_cast<const CHAR16 *>(Name.c_str()));
    EXPECT_NE(Path, nullptr);
    EFI_STATUS Status = StartImageWithArguments(&Shell, Path, Line, nullptr, StartStatus);
    // The path stays the caller's through the start and is released here whatever the status was.
    ReleasePool(Path);
    return Status;
  }

  std::u16string Written() {
    // Writing left the position after the last character, so the file is rewound before it is
    // read.
    Out->SetPosition(Out, 0);
    std::vector<CHAR16> Buffer(4096);
    // Size goes in as the buffer's 8192 bytes and comes back as the bytes read, hence the division
    // by 2 below. Output beyond 4096 characters would be cut off.
    UINTN Size = Buffer.size() * sizeof(CHAR16);
    EXPECT_EQ(Out->Read(Out, &Size, Buffer.data()), EFI_SUCCESS);
    std::u16string Text(reinterpret_cast<const char16_t *>(Buffer.data()), Size / 2);
    // A byte-order mark at the front is dropped, so expected texts are written without it.
    if (!Text.empty() && Text[0] == 0xFEFF) {
      Text.erase(0, 1);
    }
    return Text;
  }

  UINTN LoadedImages() {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    P->BootServices.LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count,
                                       &Handles);
    if (Handles != nullptr) {
      P->BootServices.FreePool(Handles);
    }
    return Count;
  }
};

// Lists the forms of an image that exist in the directory. An empty result makes the calling test
// skip instead of fail.
std::vector<std::string> Forms(const std::string &Name) {
  std::vector<std::string> Files;
  for (const char *Ending : {".efi", ".so"}) {
    if (Exists(std::string(FW_IMG_DIR "/") + Name + Ending)) {
      Files.push_back(Name + Ending);
    }
  }
  return Files;
}

TEST_F(ImageExecutionTest, TheImageGetsItsArgumentsAndStreamsAndItsStatusComesBack) {
  std::vector<std::string> Files = Forms("argumentprobe");
  if (Files.empty()) {
    GTEST_SKIP() << "no argumentprobe image";
  }
  for (const std::string &File : Files) {
    SCOPED_TRACE(File);
    // Each form gets a fresh platform and an empty output file, so text from the first form cannot
    // satisfy the check on the second.
    SetUp();
    EFI_STATUS StartStatus = EFI_ABORTED;
    CHAR16 Line[] = u"probe \"two words\" a^#b ^#c";
    ASSERT_EQ(Start(File, Line, &StartStatus), EFI_SUCCESS);
    // The status equals the number of arguments the line splits into: probe, two words, a#b and #c
    // make 4.
    EXPECT_EQ(StartStatus, EFI_STATUS(4));
    // Without a shell protocol argument 0 stays the word given; "^#" loses its caret.
    EXPECT_EQ(Written(), u"probe\ntwo words\na#b\n#c\n");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Line)),
              u"probe \"two words\" a^#b ^#c"); // the caller's line is left alone
    TearDown();
  }
}

TEST_F(ImageExecutionTest, ADriverImageIsRefusedAndUnloaded) {
  std::vector<std::string> Files = Forms("testbus");
  if (Files.empty()) {
    GTEST_SKIP() << "no driver image";
  }
  for (const std::string &File : Files) {
    SCOPED_TRACE(File);
    // Counted before the start, so that an equal count afterwards shows the refused image was
    // unloaded.
    UINTN Before = LoadedImages();
    EFI_STATUS StartStatus = EFI_ABORTED;
    EXPECT_EQ(Start(File, u"testbus", &StartStatus), EFI_SUCCESS);
    EXPECT_EQ(StartStatus, EFI_ABORTED); // never started
    EXPECT_EQ(LoadedImages(), Before);
  }
}

TEST_F(ImageExecutionTest, LoadFailuresAndAMissingParentAreReturned) {
  EFI_STATUS StartStatus = EFI_ABORTED;
  // The device path can be built for a file that does not exist; it is the load that answers
  // EFI_NOT_FOUND.
  EXPECT_EQ(Start("none.efi", u"none", &StartStatus), EFI_NOT_FOUND);
  EXPECT_EQ(StartImageWithArguments(nullptr, nullptr, u"x", nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // Still the preset value, so a failed load leaves the caller's start status alone.
  EXPECT_EQ(StartStatus, EFI_ABORTED);
}

} // namespace
