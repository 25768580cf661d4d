// fwrun: starts a UEFI application (PE32+ file or host shared object) in the hosted platform,
// after the drivers it is given, and exits with the application's status.
#include "platform/blockio/DiskImage.h"
#include "platform/console/Console.h"
#include "platform/core/Platform.h"
#include "platform/fs/HostFileSystem.h"
#include "platform/loader/ImageFile.h"
#include "platform/ports/Hardware.h"
#include "platform/runner/Options.h"
#include "platform/runtime/RuntimeServices.h"

#include <cstdio>
#include <string>

namespace {

constexpr int kUsageExit = 2;

int Fail(const std::string &Message) {
  std::fprintf(stderr, "fwrun: %s\n", Message.c_str());
  return kUsageExit;
}

// Options whose platform area has not landed yet are refused rather than silently ignored.
bool RefuseUnavailable(const platform::RunnerOptions &O, std::string &Error) {
  if (!O.ImageArgs.empty()) {
    Error = "load options for the image are not available yet";
  }
  return Error.empty();
}

// Starts one image by its entry point; false with the reason when it cannot be loaded.
bool StartImageFile(const std::string &Path, platform::Platform &P, EFI_STATUS &Status,
                    std::string &Error) {
  platform::ImageFile Image;
  if (!platform::LoadImageFromPath(Path, Image, Error)) {
    return false;
  }
  Status = Image.Entry(&Image, &P.SystemTable);
  if (Image.Subsystem == 10 || EFI_ERROR(Status)) {
    platform::UnloadImageFile(Image); // a driver that started stays resident
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  platform::RunnerOptions Options;
  std::string Error;
  if (!platform::ParseRunnerOptions(argc, argv, Options, Error)) {
    Fail(Error);
    platform::PrintRunnerUsage(true);
    return kUsageExit;
  }
  if (Options.Help) {
    platform::PrintRunnerUsage(false);
    return 0;
  }
  if (!platform::CheckRunnerFiles(Options, Error) || !RefuseUnavailable(Options, Error)) {
    return Fail(Error);
  }
  if (!platform::ConfigureHardware({Options.SerialLogPath}, Error)) {
    return Fail(Error);
  }
  platform::ConsoleConfig Console;
  Console.Kind =
      Options.Console == "script" ? platform::ConsoleKind::Script : platform::ConsoleKind::Terminal;
  Console.KeysPath = Options.KeysPath;
  Console.ScreenPath = Options.ScreenPath;
  if (!platform::ConfigureConsole(Console, Error)) {
    return Fail(Error);
  }

  platform::RuntimeConfig Runtime;
  Runtime.VariableDir =
      Options.VariableDir.empty() ? platform::DefaultVariableDir() : Options.VariableDir;
  Runtime.ResetReportPath = Options.ResetReportPath;
  if (!platform::ConfigureRuntime(Runtime, Error)) {
    return Fail("--vars " + Error);
  }

  platform::PlatformConfig Config;
  Config.VirtualClock = Options.Clock == "virtual";
  platform::Platform &P = platform::CreatePlatform(Config);

  for (const std::string &Dir : Options.FileSystems) {
    EFI_HANDLE Handle;
    if (EFI_ERROR(platform::AddHostFileSystem(&P.BootServices, Dir, false, &Handle, Error))) {
      return Fail("--fs " + Error);
    }
  }
  for (const std::string &Disk : Options.Disks) {
    EFI_HANDLE Handle;
    if (EFI_ERROR(platform::AddDiskImage(&P.BootServices, Disk, false, &Handle, Error))) {
      return Fail("--disk " + Error);
    }
  }

  for (const std::string &Driver : Options.Drivers) {
    EFI_STATUS Status;
    if (!StartImageFile(Driver, P, Status, Error)) {
      return Fail("--driver " + Error);
    }
    if (EFI_ERROR(Status)) {
      std::fprintf(stderr, "fwrun: driver '%s' failed to start (status 0x%llx)\n", Driver.c_str(),
                   Status);
      return platform::ExitCodeFromStatus(Status);
    }
  }
  EFI_STATUS Status;
  if (!StartImageFile(Options.Image, P, Status, Error)) {
    return Fail(Error);
  }
  return platform::ExitCodeFromStatus(Status);
}
