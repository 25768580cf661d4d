// The runner's command line: what to start and how the platform around it is set up.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

struct Platform;

struct RunnerOptions {
  std::vector<std::string> FileSystems; // --fs DIR, in order: host folders as file systems
  std::vector<std::string> Disks;       // --disk FILE: disk images
  std::vector<std::string> Drivers;     // --driver IMAGE: started before the application
  std::vector<std::string> Devices;     // --device KIND[:ARGS]: device doubles
  std::string BootMode;                 // --boot-mode N: the hand-off table's boot mode
  std::vector<std::string> MemoryTypes; // --memory-type TYPE:PREVIOUS:USED
  bool RamDisk = false;                 // --ram-disk: the stand-in RAM disk protocol
  std::string VariableDir;              // --vars DIR; empty: the user's state directory
  std::string Console = "terminal";     // --console terminal|script
  bool ConsoleGiven = false;
  std::string KeysPath;                 // --keys FILE: key script of the scripted console
  std::string ScreenPath;               // --screen FILE: screen dumps of the scripted console
  std::string SerialLogPath;            // --serial-log FILE
  std::string ResetReportPath;          // --reset-report FILE: what a reset asked for
  std::string ScreenshotPath;           // --screenshot FILE: the frame buffer as PNG at the end
  std::string Clock = "host";           // --clock host|virtual
  std::vector<std::string> Nics;        // --nic KIND:ARGS[,...]: network interfaces
  std::string Rng = "raw";              // --rng raw|none
  std::string Dhcp4 = "now";            // --dhcp4 now|late: when the DHCPv4 driver comes
  bool NetworkGiven = false;            // any of the three: the network area is installed
  std::string PciSnapshot;              // --pci FILE|host: the PCI functions
  std::vector<std::string> PcdSettings; // --pcd TOKEN=VALUE: dynamic PCD tokens
  std::string PcdLogPath;               // --pcd-log FILE: every PCD write
  std::string StatusLogPath;            // --status-log FILE: status codes, watchdog, ready-to-boot
  std::string SetupImage; // --setup IMAGE: the firmware UI; without an image the boot manager runs
  std::vector<std::string> RefusedImages; // --refuse-image NAME: images security refuses
  std::string Image;                      // the application
  std::vector<std::string> ImageArgs;     // its load options, after the image
  bool Help = false;
};

// Parses argv. Returns false with a one-line reason in Error for an unknown option, a missing or
// malformed value, a missing image or options that contradict each other. Files are not opened
// here; see CheckRunnerFiles.
bool ParseRunnerOptions(int Argc, char **Argv, RunnerOptions &Options, std::string &Error);

// Checks that the folders and files named by the options exist and are of the right kind.
bool CheckRunnerFiles(const RunnerOptions &Options, std::string &Error);

// The default variable store: $XDG_STATE_HOME/fwrun/variables, else ~/.local/state/fwrun/variables.
std::string DefaultVariableDir();

void PrintRunnerUsage(bool ToStderr);

// The network options (NetworkOptions.cpp): true when Name is one, with Stored telling whether
// its value was taken (else Error says why).
bool StoreNetworkOption(const std::string &Name, const std::string &Value, RunnerOptions &Options,
                        bool &Stored, std::string &Error);
void PrintNetworkUsage(FILE *Out);

// The setup options (SetupOptions.cpp): PCD tokens, the PCD log and the status log; the same
// contract as StoreNetworkOption. ApplySetupOptions configures the platform areas from them.
bool StoreSetupOption(const std::string &Name, const std::string &Value, RunnerOptions &Options,
                      bool &Stored, std::string &Error);
bool ApplySetupOptions(const RunnerOptions &Options, std::string &Error);
// Adds the controller doubles of --device to the platform just created.
bool AddDeviceDoubles(const RunnerOptions &Options, Platform &P, std::string &Error);
void PrintSetupUsage(FILE *Out);

} // namespace platform
