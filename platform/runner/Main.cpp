// fwrun: starts a UEFI application (PE32+ file or host shared object) in the hosted platform,
// after the drivers it is given, and exits with the application's status.
#include "platform/blockio/DiskImage.h"
#include "platform/bootmanager/BootManager.h"
#include "platform/console/Console.h"
#include "platform/core/HobList.h"
#include "platform/core/Utf.h"
#include "platform/fs/HostFileSystem.h"
#include "platform/graphics/GraphicsOutput.h"
#include "platform/identify/IdentifyDoubles.h"
#include "platform/images/ImageServices.h"
#include "platform/network/Network.h"
#include "platform/pci/PciServices.h"
#include "platform/ports/Hardware.h"
#include "platform/ramdisk/RamDiskStandIn.h"
#include "platform/runner/Options.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs one UEFI image, or the platform's boot manager when no image is named, and turns the
// outcome into the exit code. main works in a fixed order: parse and check the command line, hand
// the settings to the Configure functions, create the platform, attach folders, disks and devices,
// start the drivers, connect controllers, then start the image. The list of mounted folders lets
// FindOnVolume map a host path to a volume, for drivers and the application alike. Errors of the
// runner itself give exit code 2, while a started image's status is translated by
// ExitCodeFromStatus.
constexpr int kUsageExit = 2;

// Returns the exit code so that main can report and leave in one statement.
int Fail(const std::string &Message) {
  std::fprintf(stderr, "fwrun: %s\n", Message.c_str());
  return kUsageExit;
}

// The load options of the application: its path (on its volume, when it lies on one) and
// arguments as one UCS-2 command line, an argument with blanks in double quotes (a quote inside
// escaped with '^').
std::u16string CommandLine(const std::string &Image, const std::vector<std::string> &Args) {
  std::string Line = Image;
  for (const std::string &A : Args) {
    std::string Quoted;
    for (char C : A) {
      Quoted += C == '"' ? std::string("^\"") : std::string(1, C);
    }
    // An empty argument is quoted too, or it would vanish between two blanks. The arguments 'a b',
    // 'x"y' and '' become "a b" x^"y "" on the line.
    bool Blank = A.empty() || A.find_first_of(" \t") != std::string::npos;
    Line += " " + (Blank ? "\"" + Quoted + "\"" : Quoted);
  }
  return platform::Ucs2FromUtf8(Line);
}

// A host folder mounted as a volume.
struct MountedFolder {
  std::string RealPath;
  EFI_HANDLE Handle = nullptr;
};

// Where an image file lies on a mounted folder: the volume's handle and the path on it
// ("\EFI\BOOT\BOOTX64.EFI"); Volume stays null when no folder holds the file.
void FindOnVolume(const std::string &Path, const std::vector<MountedFolder> &Folders,
                  EFI_HANDLE &Volume, std::u16string &VolumePath) {
  Volume = nullptr;
  char Real[PATH_MAX];
  // Symbolic links are resolved here and for the folders, so both sides compare as real paths. A
  // path that cannot be resolved counts as lying on no volume.
  if (realpath(Path.c_str(), Real) == nullptr) {
    return;
  }
  std::string File = Real;
  for (const MountedFolder &F : Folders) {
    // The closing slash keeps /srv/esp from claiming /srv/esp2/a.efi. The root already ends in
    // one, and a doubled slash would match nothing.
    std::string Prefix = F.RealPath == "/" ? "/" : F.RealPath + "/";
    if (File.size() > Prefix.size() && File.compare(0, Prefix.size(), Prefix) == 0) {
      // With /srv/esp mounted, /srv/esp/EFI/a.efi becomes \EFI\a.efi. The first folder that
      // matches wins, in command line order, even if a later one lies deeper.
      std::string Rest = "\\" + File.substr(Prefix.size());
      for (char &C : Rest) {
        C = C == '/' ? '\\' : C;
      }
      Volume = F.Handle;
      VolumePath = platform::Ucs2FromUtf8(Rest);
      return;
    }
  }
}

// Loads and starts one image through the boot services; false with the reason when it cannot
// be loaded. Options, when given, become its load options. An image on a mounted folder is
// loaded from that volume.
bool StartImageFile(const std::string &Path, const std::u16string *Options,
                    const std::vector<MountedFolder> &Folders, platform::Platform &P,
                    EFI_STATUS &Status, std::string &Error) {
  EFI_HANDLE Handle = nullptr;
  EFI_HANDLE Volume = nullptr;
  std::u16string VolumePath;
  FindOnVolume(Path, Folders, Volume, VolumePath);
  if (EFI_ERROR(platform::LoadImageFromHostFile(Path, &Handle, Error, Volume, VolumePath))) {
    return false;
  }
  if (Options != nullptr) {
    // The size is in bytes and includes the terminating null: 10 characters make 22 bytes.
    platform::SetImageLoadOptions(Handle, Options->c_str(),
                                  uint32_t((Options->size() + 1) * sizeof(char16_t)));
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = P.BootServices.StartImage(Handle, &ExitDataSize, &ExitData);
  if (ExitData != nullptr) {
    // ExitDataSize counts bytes, hence the division. Binary data may follow the string in the exit
    // data, so the text is cut at its first null; without one, all of it is kept.
    std::string Text = platform::Utf8FromUcs2(ExitData, ExitDataSize / sizeof(CHAR16));
    Text = Text.substr(0, Text.find('\0'));
    if (!Text.empty()) {
      std::fprintf(stderr, "fwrun: %s: %s\n", Path.c_str(), Text.c_str());
    }
    // The exit data is a pool buffer that the caller of StartImage has to free.
    P.BootServices.FreePool(ExitData);
  }
  return true;
}

// Connects every controller to its drivers, as a boot manager does once drivers are loaded.
void ConnectAll(EFI_BOOT_SERVICES &Bs) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Bs.LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return;
  }
  // The buffer is a snapshot, so handles created on the way are not visited here; the recursive
  // flag covers the children. A controller that no driver takes is no error, so the status is
  // ignored.
  for (UINTN I = 0; I < Count; ++I) {
    Bs.ConnectController(Handles[I], nullptr, nullptr, TRUE);
  }
  Bs.FreePool(Handles);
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
  // Help is answered before the file checks, so it works without an image or with paths that do
  // not exist.
  if (Options.Help) {
    platform::PrintRunnerUsage(false);
    return 0;
  }
  if (!platform::CheckRunnerFiles(Options, Error)) {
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

  platform::ConfigureGraphics({Options.ScreenshotPath});
  if (!platform::ConfigurePci({Options.PciSnapshot}, Error)) {
    return Fail(Error);
  }

  platform::RuntimeConfig Runtime;
  Runtime.VariableDir =
      Options.VariableDir.empty() ? platform::DefaultVariableDir() : Options.VariableDir;
  Runtime.ResetReportPath = Options.ResetReportPath;
  if (!platform::ConfigureRuntime(Runtime, Error)) {
    return Fail("--vars " + Error);
  }

  if (!platform::ApplySetupOptions(Options, Error)) {
    return Fail(Error);
  }

  if (!platform::ConfigureIdentifyDoubles(Options.Devices, Error)) {
    return Fail(Error);
  }
  platform::HobListConfig Hobs;
  if (!Options.BootMode.empty()) {
    char *End = nullptr;
    // Base 0 accepts decimal, hexadecimal and octal: 0x12 gives 18 and 010 gives 8. A leftover
    // character, as in 12x, or a value above 32 bits is refused.
    unsigned long Mode = std::strtoul(Options.BootMode.c_str(), &End, 0);
    if (*End != 0 || Mode > 0xFFFFFFFFUL) {
      return Fail("--boot-mode '" + Options.BootMode + "' is not a number");
    }
    Hobs.BootMode = uint32_t(Mode);
  }
  for (const std::string &Setting : Options.MemoryTypes) {
    platform::MemoryTypeRow Row{};
    if (!platform::ParseMemoryTypeSetting(Setting, Row, Error)) {
      return Fail(Error);
    }
    Hobs.MemoryTypes.push_back(Row);
  }
  platform::ConfigureHobList(Hobs);
  platform::ConfigureRamDiskStandIn(Options.RamDisk);

  platform::PlatformConfig Config;
  Config.VirtualClock = Options.Clock == "virtual";
  platform::ConfigureNetwork({.Enabled = Options.NetworkGiven,
                              .Nics = Options.Nics,
                              .Rng = Options.Rng,
                              .LateDhcp4 = Options.Dhcp4 == "late"});
  // The settings above have to be in place by now; the RAM disk switch, for one, is read only when
  // its protocol is installed.
  platform::Platform &P = platform::CreatePlatform(Config);
  if (!platform::AddConfiguredNics(P, Error)) {
    return Fail(Error);
  }

  std::vector<MountedFolder> Folders;
  for (const std::string &Dir : Options.FileSystems) {
    EFI_HANDLE Handle;
    if (EFI_ERROR(platform::AddHostFileSystem(&P.BootServices, Dir, false, &Handle, Error))) {
      return Fail("--fs " + Error);
    }
    char Real[PATH_MAX];
    // A folder that cannot be resolved stays mounted, but images inside it are then loaded as
    // plain host files.
    if (realpath(Dir.c_str(), Real) != nullptr) {
      Folders.push_back({Real, Handle});
    }
  }
  for (const std::string &Disk : Options.Disks) {
    EFI_HANDLE Handle;
    if (EFI_ERROR(platform::AddDiskImage(&P.BootServices, Disk, false, &Handle, Error))) {
      return Fail("--disk " + Error);
    }
  }

  if (!platform::AddDeviceDoubles(Options, P, Error)) {
    return Fail("--device " + Error);
  }
  // Drivers start in command line order, after the disks and devices exist. Status is set only
  // when StartImageFile returns true, so its result is tested first.
  for (const std::string &Driver : Options.Drivers) {
    EFI_STATUS Status;
    if (!StartImageFile(Driver, nullptr, Folders, P, Status, Error)) {
      return Fail("--driver " + Error);
    }
    if (EFI_ERROR(Status)) {
      std::fprintf(stderr, "fwrun: driver '%s' failed to start (status 0x%llx)\n", Driver.c_str(),
                   Status);
      return platform::ExitCodeFromStatus(Status);
    }
  }
  // Connecting waits until all drivers are started, so that each controller can choose among the
  // full set.
  if (!Options.Drivers.empty()) {
    ConnectAll(P.BootServices);
  }
  if (Options.Image.empty()) {
    EFI_STATUS Booted = platform::RunBootManager(P, Error);
    // A boot manager error without text falls through and is reported by the exit code alone.
    if (EFI_ERROR(Booted) && !Error.empty()) {
      return Fail(Error);
    }
    return platform::ExitCodeFromStatus(Booted);
  }
  EFI_STATUS Status;
  EFI_HANDLE Volume = nullptr;
  std::u16string VolumePath;
  // StartImageFile repeats this lookup to load the image; here it only decides whether the command
  // line begins with the path on the volume or the host path.
  FindOnVolume(Options.Image, Folders, Volume, VolumePath);
  std::u16string LoadOptions =
      CommandLine(Volume != nullptr ? platform::Utf8FromUcs2(VolumePath.c_str()) : Options.Image,
                  Options.ImageArgs);
  if (!StartImageFile(Options.Image, &LoadOptions, Folders, P, Status, Error)) {
    return Fail(Error);
  }
  return platform::ExitCodeFromStatus(Status);
}
