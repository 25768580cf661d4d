// The runner's command line.
#include "platform/runner/Options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Turns the command line into a RunnerOptions and checks it before the platform exists.
// ParseRunnerOptions walks the arguments, looks up names in a table and lets Store check and file
// each value, while network and setup options go to their own functions. CheckRunnerFiles then
// tests the named paths, and relies on a completed parse. Both return false with a message in
// Error at the first problem, and leave the printing to the caller.
enum class Opt {
  Fs,
  Disk,
  Vars,
  Console,
  Keys,
  Screen,
  SerialLog,
  Clock,
  Driver,
  ResetReport,
  Screenshot,
  Pci,
  BootMode,
  MemoryType
};

struct OptionSpec {
  const char *Name;
  Opt Id;
};

// Holds only options that take a value and are kept by Store. A new one needs a row here, an Opt
// value and a case in Store, whose switch has no default branch.
constexpr OptionSpec kOptions[] = {
    {"--fs", Opt::Fs},
    {"--disk", Opt::Disk},
    {"--vars", Opt::Vars},
    {"--console", Opt::Console},
    {"--keys", Opt::Keys},
    {"--screen", Opt::Screen},
    {"--serial-log", Opt::SerialLog},
    {"--clock", Opt::Clock},
    {"--driver", Opt::Driver},
    {"--reset-report", Opt::ResetReport},
    {"--screenshot", Opt::Screenshot},
    {"--pci", Opt::Pci},
    {"--boot-mode", Opt::BootMode},
    {"--memory-type", Opt::MemoryType},
};

// --pci names an lspci -xxxx text file, or "host" for the host's own functions.
void StorePciSnapshot(const std::string &Value, RunnerOptions &O) {
  O.PciSnapshot = Value;
}

bool Store(Opt Id, const std::string &Name, const std::string &Value, RunnerOptions &O,
           std::string &Error) {
  // Catches --vars= as well as a separate empty argument, so the later tests can read an empty
  // string as an option that was not given.
  if (Value.empty()) {
    Error = Name + " needs a non-empty value";
    return false;
  }
  // Repeatable options collect their values in order. For the others the last one wins: --clock
  // host --clock virtual leaves virtual.
  switch (Id) {
  case Opt::Fs:
    O.FileSystems.push_back(Value);
    break;
  case Opt::Disk:
    O.Disks.push_back(Value);
    break;
  case Opt::Driver:
    O.Drivers.push_back(Value);
    break;
  case Opt::BootMode:
    O.BootMode = Value;
    break;
  case Opt::MemoryType:
    O.MemoryTypes.push_back(Value);
    break;
  case Opt::Vars:
    O.VariableDir = Value;
    break;
  case Opt::Console:
    if (Value != "terminal" && Value != "script") {
      Error = "--console must be 'terminal' or 'script', not '" + Value + "'";
      return false;
    }
    O.Console = Value;
    // Tells an explicit --console terminal from the default, which ParseRunnerOptions needs for
    // the conflict with --keys and --screen.
    O.ConsoleGiven = true;
    break;
  case Opt::Keys:
    O.KeysPath = Value;
    break;
  case Opt::Screen:
    O.ScreenPath = Value;
    break;
  case Opt::SerialLog:
    O.SerialLogPath = Value;
    break;
  case Opt::ResetReport:
    O.ResetReportPath = Value;
    break;
  case Opt::Screenshot:
    O.ScreenshotPath = Value;
    break;
  case Opt::Pci:
    StorePciSnapshot(Value, O);
    break;
  case Opt::Clock:
    if (Value != "host" && Value != "virtual") {
      Error = "--clock must be 'host' or 'virtual', not '" + Value + "'";
      return false;
    }
    O.Clock = Value;
    break;
  }
  return true;
}

bool IsDirectory(const std::string &Path) {
  // stat follows symbolic links, so a link to a folder counts as a folder.
  struct stat S {};
  return stat(Path.c_str(), &S) == 0 && S_ISDIR(S.st_mode);
}

// Refuses only directories, not other special files, so a named pipe passes and can serve as the
// key script. access asks for permission without opening the file, which leaves a pipe's reader
// and writer undisturbed.
bool CheckReadableFile(const std::string &What, const std::string &Path, std::string &Error) {
  struct stat S {};
  if (stat(Path.c_str(), &S) != 0) {
    Error = What + " '" + Path + "': " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(S.st_mode)) {
    Error = What + " '" + Path + "' is a directory";
    return false;
  }
  if (access(Path.c_str(), R_OK) != 0) {
    Error = What + " '" + Path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

// The target itself may be missing, since it can be created later; only its folder has to exist.
bool CheckWritableTarget(const std::string &What, const std::string &Path, std::string &Error) {
  if (IsDirectory(Path)) {
    Error = What + " '" + Path + "' is a directory";
    return false;
  }
  // For out.png the folder is ".", for logs/out.png it is "logs". For /out.png the text before the
  // last slash is empty, which the next step turns into the root.
  std::string Dir = Path.find('/') == std::string::npos ? "." : Path.substr(0, Path.rfind('/'));
  if (Dir.empty()) {
    Dir = "/";
  }
  if (!IsDirectory(Dir)) {
    Error = What + " '" + Path + "': the folder '" + Dir + "' does not exist";
    return false;
  }
  return true;
}

} // namespace

// Options come first, then the image, then the image's arguments. For --disk d.img app.efi -v the
// loop stops at app.efi, and -v goes to the image instead of being read as an option.
bool ParseRunnerOptions(int Argc, char **Argv, RunnerOptions &O, std::string &Error) {
  int Arg = 1;
  for (; Arg < Argc; ++Arg) {
    std::string A = Argv[Arg];
    // Ends the options explicitly, so that an image whose name begins with a dash can be given.
    if (A == "--") {
      ++Arg;
      break;
    }
    if (A.empty() || A[0] != '-') {
      break;
    }
    // Returns at once, so whatever follows is not examined and no image is required.
    if (A == "-h" || A == "--help") {
      O.Help = true;
      return true;
    }
    // A switch without a value is matched on the whole argument. --ram-disk=1 therefore misses
    // this test and ends as an unknown option.
    if (A == "--ram-disk") {
      O.RamDisk = true;
      continue;
    }
    std::string Name = A, Value;
    bool Inline = false;
    // Splits at the first equals sign, so --disk=a=b.img keeps a=b.img as its value. Arguments
    // with a single dash are not split.
    if (size_t Eq = A.find('='); Eq != std::string::npos && A.rfind("--", 0) == 0) {
      Name = A.substr(0, Eq);
      Value = A.substr(Eq + 1);
      Inline = true;
    }
    const bool Network = Name == "--nic" || Name == "--rng" || Name == "--dhcp4";
    if (bool Stored = false; Network || Name == "--pcd" || Name == "--pcd-log" ||
                             Name == "--status-log" || Name == "--setup" || Name == "--device" ||
                             Name == "--refuse-image") {
      if (!Inline) {
        if (Arg + 1 >= Argc) {
          Error = Name + " needs a value";
          return false;
        }
        // The next argument is taken whatever it looks like: in --device --disk the word --disk
        // becomes the value. The increment also keeps the outer loop from reading it again.
        Value = Argv[++Arg];
      }
      if (Network) {
        StoreNetworkOption(Name, Value, O, Stored, Error);
      } else {
        StoreSetupOption(Name, Value, O, Stored, Error);
      }
      // Both functions report through Stored, so their return values are not needed here; Error
      // already holds the reason.
      if (!Stored) {
        return false;
      }
      continue;
    }
    const OptionSpec *Spec = nullptr;
    for (const OptionSpec &S : kOptions) {
      if (Name == S.Name) {
        Spec = &S;
      }
    }
    // The message quotes the whole argument, including a value given after an equals sign.
    if (Spec == nullptr) {
      Error = "unknown option '" + A + "'";
      return false;
    }
    if (!Inline) {
      if (Arg + 1 >= Argc) {
        Error = Name + " needs a value";
        return false;
      }
      Value = Argv[++Arg];
    }
    if (!Store(Spec->Id, Name, Value, O, Error)) {
      return false;
    }
  }
  // With a firmware UI and no image, the platform's boot manager decides what starts.
  if (Arg >= Argc && O.SetupImage.empty()) {
    Error = "no image given";
    return false;
  }
  if (Arg < Argc) {
    O.Image = Argv[Arg];
  }
  // The increment steps over the image. When there is none, Arg is already at the end and the loop
  // does not run.
  for (++Arg; Arg < Argc; ++Arg) {
    O.ImageArgs.push_back(Argv[Arg]);
  }
  // A key script or screen capture only makes sense with the scripted console, so they choose
  // it; naming the terminal as well is a contradiction.
  if (!O.KeysPath.empty() || !O.ScreenPath.empty()) {
    if (O.ConsoleGiven && O.Console != "script") {
      Error = "--keys and --screen need --console script";
      return false;
    }
    O.Console = "script";
  }
  return true;
}

// Runs before anything is configured, so a mistyped path ends the run without side effects. Paths
// that were not given are skipped.
bool CheckRunnerFiles(const RunnerOptions &O, std::string &Error) {
  for (const std::string &Dir : O.FileSystems) {
    if (!IsDirectory(Dir)) {
      Error = "--fs '" + Dir + "' is not a directory";
      return false;
    }
  }
  for (const std::string &Disk : O.Disks) {
    if (!CheckReadableFile("--disk", Disk, Error)) {
      return false;
    }
  }
  for (const std::string &Driver : O.Drivers) {
    if (!CheckReadableFile("--driver", Driver, Error)) {
      return false;
    }
  }
  // A missing variable folder is created when the store opens; something else in its place is
  // an error.
  struct stat Vars {};
  // A failing stat is accepted here, because it is how a folder that does not exist yet shows up.
  if (!O.VariableDir.empty() && stat(O.VariableDir.c_str(), &Vars) == 0 && !S_ISDIR(Vars.st_mode)) {
    Error = "--vars '" + O.VariableDir + "' is not a directory";
    return false;
  }
  // The word host is a keyword and not a path. A snapshot file of that name can still be given as
  // ./host.
  if (!O.PciSnapshot.empty() && O.PciSnapshot != "host" &&
      !CheckReadableFile("--pci", O.PciSnapshot, Error)) {
    return false;
  }
  if (!O.KeysPath.empty() && !CheckReadableFile("--keys", O.KeysPath, Error)) {
    return false;
  }
  if (!O.ScreenPath.empty() && !CheckWritableTarget("--screen", O.ScreenPath, Error)) {
    return false;
  }
  if (!O.SerialLogPath.empty() && !CheckWritableTarget("--serial-log", O.SerialLogPath, Error)) {
    return false;
  }
  if (!O.ResetReportPath.empty() &&
      !CheckWritableTarget("--reset-report", O.ResetReportPath, Error)) {
    return false;
  }
  if (!O.ScreenshotPath.empty() && !CheckWritableTarget("--screenshot", O.ScreenshotPath, Error)) {
    return false;
  }
  if (!O.SetupImage.empty() && !CheckReadableFile("--setup", O.SetupImage, Error)) {
    return false;
  }
  // An empty image is valid here, since the parser accepts a missing one when a setup image is
  // given.
  return O.Image.empty() || CheckReadableFile("image", O.Image, Error);
}

std::string DefaultVariableDir() {
  const char *State = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as it would make the store depend on the current folder.
  if (State != nullptr && State[0] == '/') {
    return std::string(State) + "/fwrun/variables";
  }
  const char *Home = std::getenv("HOME");
  // Without HOME the store lands in /tmp/.local/state/fwrun/variables.
  return std::string(Home != nullptr ? Home : "/tmp") + "/.local/state/fwrun/variables";
}

void PrintRunnerUsage(bool ToStderr) {
  // Help that was asked for goes to standard output, where it can be piped; after an error it goes
  // to standard error. The text is a format string whose one %s takes the default folder, so a
  // literal percent sign added to it has to be doubled.
  std::fprintf(ToStderr ? stderr : stdout,
               "usage: fwrun [options] [--] IMAGE [ARGUMENT...]\n"
               "Starts IMAGE (a PE32+ .efi file or a host .so image) in the hosted platform,\n"
               "with the arguments as its load options.\n"
               "  --fs DIR             expose a host folder as a file system (repeatable)\n"
               "  --disk FILE          attach a disk image (repeatable)\n"
               "  --vars DIR           variable store folder, created when missing (default:\n"
               "                       %s)\n"
               "  --console KIND       'terminal' (default) or 'script'\n"
               "  --keys FILE          key script (file or pipe) of the scripted console; implies\n"
               "                       --console script\n"
               "  --screen FILE        where the scripted console dumps its screen; implies\n"
               "                       --console script\n"
               "  --serial-log FILE    append the UART's output to FILE\n"
               "  --clock KIND         'host' (default) or 'virtual' time for timers\n"
               "  --driver IMAGE       start a driver before the application (repeatable)\n"
               "  --reset-report FILE  where a reset writes its type, status and data\n"
               "  --screenshot FILE    write the frame buffer as PNG when the run ends\n"
               "  --pci FILE|host      PCI functions from an lspci -xxxx text file, or the\n"
               "                       host's own readable ones\n"
               "  --device KIND:ARGS   an identification double: usb:vid=V,pid=P[,class=C]\n"
               "                       [,interface=N][,manufacturer=T][,product=T][,serial=T]\n"
               "                       [,disk=FILE], ata:FILE,\n"
               "                       scsi:FILE, sd:CID, emmc:CID[,partition=N] or\n"
               "                       nvme:FILE[,nsid=N] (repeatable)\n"
               "  --boot-mode N        the boot mode of the hand-off table (default 0)\n"
               "  --memory-type T:P:U  memory type T was set up with P pages and used U\n"
               "                       (repeatable; in the hand-off block and configuration\n"
               "                       table of the memory type information)\n"
               "  --ram-disk           the stand-in RAM disk protocol\n"
               "An IMAGE inside a --fs folder is loaded from that volume: its device is the\n"
               "volume, its file path and first load option the path on it.\n"
               "Exit status:\n"
               "  0        the image returned EFI_SUCCESS\n"
               "  1-7      the image returned a warning: its number\n"
               "  128+N    the image returned error N (EFI_INVALID_PARAMETER 130,\n"
               "           EFI_UNSUPPORTED 131, EFI_NOT_FOUND 142, ...)\n"
               "  146      the watchdog timer expired (EFI_TIMEOUT)\n"
               "  2        a bad command line, a missing file or an unusable folder\n"
               "  120-123  a reset: 120 + its type (cold 120, warm 121, shutdown 122,\n"
               "           platform-specific 123)\n"
               "  125      a fault in an image (SIGSEGV, SIGILL, SIGBUS, SIGFPE, or a\n"
               "           privileged instruction the platform does not emulate), after one\n"
               "           line on standard error naming the image, the offset in it, the\n"
               "           instruction's bytes and the faulting address\n",
               DefaultVariableDir().c_str());
  PrintNetworkUsage(ToStderr ? stderr : stdout);
  PrintSetupUsage(ToStderr ? stderr : stdout);
}

} // namespace platform
