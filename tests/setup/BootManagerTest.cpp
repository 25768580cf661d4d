// The platform boot manager with the setup application as its firmware UI, in both image forms:
// `reset -fwui` in the shell and then a boot manager run on the same variable folder enters setup
// and clears the request (efivar reads it back), then goes on booting; boot options from BootNext
// and BootOrder that efivar wrote boot after the ready-to-boot signals, and setup comes when none
// boots.
#include "tests/bcfg/BcfgFixture.h"
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kProgress =
    "report type=0x1 value=0x3050007 instance=0 caller=462caa21-7614-4503-836e-8ab6f4662331\n";
const std::string kReadyToBoot = "signal ready-to-boot\nsignal after-ready-to-boot\n";

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// The first host folder's device path node, as the platform names its volumes.
std::string VolumeNode() {
  const unsigned char Guid[] = {0x7a, 0x2e, 0x0b, 0x5f, 0x41, 0x3c, 0x8e, 0x4d,
                                0x9a, 0x6b, 0x1e, 0x2d, 0x7c, 0x40, 0x8b, 0x13};
  return std::string("\x01\x04\x18\x00", 4) +
         std::string(reinterpret_cast<const char *>(Guid), 16) + std::string(4, '\0');
}

// A firmware-file path in the platform's firmware volume: Fv(volume)/FvFile(File).
std::string FirmwareFileNode(const unsigned char (&File)[16]) {
  const unsigned char Volume[] = {0x26, 0xf2, 0x7f, 0x02, 0x34, 0x93, 0x59, 0x47,
                                  0x9e, 0x32, 0xfa, 0xe2, 0x77, 0xda, 0x1f, 0x29};
  return std::string("\x04\x07\x14\x00", 4) +
         std::string(reinterpret_cast<const char *>(Volume), 16) +
         std::string("\x04\x06\x14\x00", 4) +
         std::string(reinterpret_cast<const char *>(File), 16) + bcfgtest::kEndNode;
}
const unsigned char kSetupFile[] = {0x21, 0xaa, 0x2c, 0x46, 0x14, 0x76, 0x03, 0x45,
                                    0x83, 0x6e, 0x8a, 0xb6, 0xf4, 0x66, 0x23, 0x31};
const unsigned char kNoSuchFile[] = {0x22, 0xaa, 0x2c, 0x46, 0x14, 0x76, 0x03, 0x45,
                                     0x83, 0x6e, 0x8a, 0xb6, 0xf4, 0x66, 0x23, 0x31};

struct BootRun {
  harness::ProcessResult Result;
  std::string Status, LastScreen;
};

// fwrun with setup as the firmware UI over Vars and a volume holding mode.efi (a driver that
// sets the 80 x 50 text mode) at its root and as the removable-media default file, and Files;
// Image (with its arguments, or runner options) when given, else the boot manager.
BootRun StartPlatform(const std::string &Setup, const bcfgtest::VariableStore &Vars,
                      const std::vector<std::string> &Image = {},
                      const std::vector<std::pair<std::string, std::string>> &Files = {}) {
  harness::ScratchDir Dir, Volume;
  for (const auto &[Name, Data] : Files) {
    harness::WriteFile(Volume / Name, Data);
  }
  const std::string Mode = harness::ReadFile(harness::SameForm(Setup, "textmode80x50"));
  harness::WriteFile(Volume / "mode.efi", Mode);
  EXPECT_EQ(bcfgtest::Tool({"mkdir", "-p", Volume / "EFI/BOOT"}).Exit, 0);
  harness::WriteFile(Volume / "EFI/BOOT/BOOTX64.EFI", Mode);
  harness::WriteFile(Volume / "t.nsh", "reset -fwui\r\n");
  // Setup's front page waits for the operator: Continue (up from the first line, past Reset)
  // leaves it, however many gotos it lists.
  harness::WriteFile(Dir / "keys", "Up Up Enter\n");
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--console",
                                   "script",
                                   "--screen",
                                   Dir / "screen",
                                   "--clock",
                                   "virtual",
                                   "--vars",
                                   Vars.Path(),
                                   "--status-log",
                                   Dir / "status",
                                   "--setup",
                                   Setup,
                                   "--fs",
                                   Volume.Path()};
  Argv.insert(Argv.end(), {"--keys", Dir / "keys"});
  Argv.insert(Argv.end(), Image.begin(), Image.end());
  BootRun R;
  R.Result = harness::RunProcess(Argv, "", 90);
  R.Status = harness::ReadFile(Dir / "status");
  std::string Screens = harness::ReadFile(Dir / "screen");
  size_t Last = Screens.rfind("== screen ");
  R.LastScreen = Last == std::string::npos ? "" : Screens.substr(Last, 15);
  return R;
}

TEST(BootManager, ResetToFirmwareUiEntersSetupOnceClearsTheRequestAndBootsOn) {
  if (!bcfgtest::HaveTools({"efivar"})) {
    GTEST_SKIP() << "efivar missing";
  }
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    bcfgtest::VariableStore Vars;
    BootRun Shell = StartPlatform(
        Setup, Vars,
        {harness::SameForm(Setup, "shell"), "-nostartup", "-noversion", "-exit", "fs0:\\t.nsh"});
    ASSERT_EQ(Shell.Result.Exit, 120) << Shell.Result.Out << Shell.Result.Err;
    auto Before = Vars.Peer({"efivar", "-p", "-n", bcfgtest::kGlobal + "-OsIndications"});
    ASSERT_EQ(Before.Exit, 0) << Before.Err;
    EXPECT_TRUE(Has(Before.Out, "00000000  01 00 00 00 00 00 00 00")) << Before.Out;

    BootRun Boot = StartPlatform(Setup, Vars);
    ASSERT_EQ(Boot.Result.Exit, 0) << Boot.Result.Out << Boot.Result.Err;
    // Setup ran first; after it the boot goes on, to the option setup's front page enumerated
    // for the volume (its removable-media file sets the 80 x 50 mode), and setup does not come
    // a second time.
    EXPECT_EQ(Boot.Status.find(kProgress), Boot.Status.rfind(kProgress)) << Boot.Status;
    EXPECT_LT(Boot.Status.find(kProgress), Boot.Status.find(kReadyToBoot)) << Boot.Status;
    EXPECT_NE(Boot.Status.find(kReadyToBoot), std::string::npos) << Boot.Status;
    EXPECT_EQ(Boot.LastScreen, "== screen 80x50");
    auto After = Vars.Peer({"efivar", "-p", "-n", bcfgtest::kGlobal + "-OsIndications"});
    ASSERT_EQ(After.Exit, 0) << After.Err;
    EXPECT_TRUE(Has(After.Out, "00000000  00 00 00 00 00 00 00 00")) << After.Out;

    // The request is gone: the next run boots without setup.
    BootRun Again = StartPlatform(Setup, Vars);
    ASSERT_EQ(Again.Result.Exit, 0) << Again.Result.Err;
    EXPECT_EQ(Again.Status.find(kReadyToBoot), 0U) << Again.Status;
    EXPECT_FALSE(Has(Again.Status, kProgress)) << Again.Status;
    EXPECT_EQ(Again.LastScreen, "== screen 80x50");
  }
}

TEST(BootManager, BootNextThenBootOrderAfterReadyToBootAndSetupWhenNothingBoots) {
  if (!bcfgtest::HaveTools({"efivar"})) {
    GTEST_SKIP() << "efivar missing";
  }
  using bcfgtest::FilePathBytes;
  using bcfgtest::Le16;
  using bcfgtest::LoadOptionBytes;
  const std::string Mode = LoadOptionBytes(1, "mode", VolumeNode() + FilePathBytes("\\mode.efi"));
  const std::string Missing =
      LoadOptionBytes(1, "missing", VolumeNode() + FilePathBytes("\\missing.efi"));
  const std::string Removable = LoadOptionBytes(1, "removable", VolumeNode() + bcfgtest::kEndNode);
  const std::string FvSetup = LoadOptionBytes(1, "setup", FirmwareFileNode(kSetupFile));
  const std::string FvMissing = LoadOptionBytes(1, "none", FirmwareFileNode(kNoSuchFile));
  const std::string Inactive =
      LoadOptionBytes(0, "inactive", VolumeNode() + FilePathBytes("\\mode.efi"));
  struct Case {
    const char *Name;
    std::vector<std::pair<std::string, std::string>> Variables;
    bool Booted; // mode.efi ran: the screen is 80 x 50 and setup did not
  } Cases[] = {
      {"the first option of BootOrder", {{"Boot0001", Mode}, {"BootOrder", Le16(1)}}, true},
      {"past an option that does not load",
       {{"Boot0001", Missing}, {"Boot0002", Mode}, {"BootOrder", Le16(1) + Le16(2)}},
       true},
      {"BootNext before BootOrder",
       {{"Boot0001", Missing}, {"Boot0002", Mode}, {"BootOrder", Le16(1)}, {"BootNext", Le16(2)}},
       true},
      {"a removable medium's default file",
       {{"Boot0003", Removable}, {"BootOrder", Le16(3)}},
       true},
      // Setup from the firmware volume is an option like any other: it ran, so mode.efi does not.
      {"setup as a firmware-file option",
       {{"Boot0005", FvSetup}, {"Boot0002", Mode}, {"BootOrder", Le16(5) + Le16(2)}},
       false},
      {"past a firmware file the volume does not hold",
       {{"Boot0006", FvMissing}, {"Boot0002", Mode}, {"BootOrder", Le16(6) + Le16(2)}},
       true},
      {"an inactive option is skipped", {{"Boot0004", Inactive}, {"BootOrder", Le16(4)}}, false},
      {"nothing to boot", {{"Boot0001", Missing}, {"BootOrder", Le16(1)}}, false},
      {"no boot variables", {}, false},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      bcfgtest::VariableStore Vars;
      for (const auto &[Name, Data] : C.Variables) {
        Vars.Write(Name, Data);
      }
      BootRun R = StartPlatform(Setup, Vars);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
      EXPECT_EQ(R.Status.find(kReadyToBoot), 0U) << R.Status;
      EXPECT_EQ(Has(R.Status, kProgress), !C.Booted) << R.Status;
      EXPECT_EQ(R.LastScreen, C.Booted ? "== screen 80x50" : "== screen 80x25");
      // BootNext is taken once.
      EXPECT_FALSE(Vars.Has("BootNext"));
    }
  }
}

// The image an option boots gets the option's optional data as its load options, and an image
// security refuses is unloaded and passed over for the next option.
TEST(BootManager, OptionalDataBecomesLoadOptionsAndARefusedImageIsPassedOver) {
  if (!bcfgtest::HaveTools({"efivar"})) {
    GTEST_SKIP() << "efivar missing";
  }
  using bcfgtest::FilePathBytes;
  using bcfgtest::Le16;
  using bcfgtest::LoadOptionBytes;
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    const std::string Probe = harness::ReadFile(harness::SameForm(Setup, "loadprobe"));
    bcfgtest::VariableStore Vars;
    Vars.Write("Boot0001",
               LoadOptionBytes(1, "refused", VolumeNode() + FilePathBytes("\\refused.efi"),
                               bcfgtest::Wide("child refused")));
    Vars.Write("Boot0002", LoadOptionBytes(1, "probe", VolumeNode() + FilePathBytes("\\probe.efi"),
                                           bcfgtest::Wide("child boot option")));
    Vars.Write("BootOrder", Le16(1) + Le16(2));
    BootRun R = StartPlatform(Setup, Vars, {"--refuse-image", "refused.efi"},
                              {{"refused.efi", Probe}, {"probe.efi", Probe}});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    EXPECT_TRUE(Has(R.Result.Out, "child ran: child boot option\r\n")) << R.Result.Out;
    EXPECT_FALSE(Has(R.Result.Out, "child refused")) << R.Result.Out;
    EXPECT_FALSE(Has(R.Status, kProgress)) << R.Status;
  }
}

} // namespace
