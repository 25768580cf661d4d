// UEFI programs packaged by Debian, started in the hosted platform as a user would start them:
// a network boot program that halts in its idle loop, a boot manager started straight from an
// ESP folder, and a boot loader built with grub-mkstandalone.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

const char kNetworkBoot[] = "/usr/lib/ipxe/ipxe.efi";
const char kBootManager[] = "/usr/lib/systemd/boot/efi/systemd-bootx64.efi";
const char kGrubMakeStandalone[] = "/usr/bin/grub-mkstandalone";

void MakeDirs(const std::string &Root, const std::string &Rest) {
  std::string Path = Root;
  size_t At = 0;
  while (At != std::string::npos) {
    size_t Next = Rest.find('/', At);
    Path = Root + "/" + Rest.substr(0, Next);
    ::mkdir(Path.c_str(), 0755);
    At = Next == std::string::npos ? Next : Next + 1;
  }
}

// The last screen dump of a run: its text rows, up to the attributes.
std::string LastScreen(const std::string &ScreenFile) {
  std::string All = harness::ReadFile(ScreenFile);
  size_t At = All.rfind("== screen");
  if (At == std::string::npos) {
    return "";
  }
  std::string Last = All.substr(At);
  return Last.substr(0, Last.find("== attributes"));
}

TEST(RealPrograms, NetworkBootProgramReachesItsPromptAndExits) {
  ASSERT_TRUE(harness::FileExists(kNetworkBoot)) << "Debian package ipxe";
  harness::ScratchDir Dir;
  // Ctrl-B at the banner's question, then the prompt's own command to leave.
  harness::WriteFile(Dir / "keys", "Ctrl+b\nscreen\n\"exit\\r\"\n");
  harness::ProcessResult R =
      harness::RunProcess({harness::RunnerPath(), "--clock", "virtual", "--vars", Dir / "vars",
                           "--keys", Dir / "keys", "--screen", Dir / "screen.txt", kNetworkBoot},
                          "", 60);
  ASSERT_FALSE(R.TimedOut);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  std::string Screens = harness::ReadFile(Dir / "screen.txt");
  size_t First = Screens.find("== screen");
  ASSERT_NE(First, std::string::npos);
  std::string AtPrompt = Screens.substr(First, Screens.find("== attributes") - First);
  EXPECT_NE(AtPrompt.find("\niPXE>"), std::string::npos) << AtPrompt;
  EXPECT_NE(LastScreen(Dir / "screen.txt").find("iPXE> exit"), std::string::npos) << Screens;
}

TEST(RealPrograms, BootManagerStartedFromAnEspFolderShowsItsMenuAndBootsAnEntry) {
  ASSERT_TRUE(harness::FileExists(kBootManager)) << "Debian package systemd-boot-efi";
  harness::ScratchDir Dir;
  std::string Esp = Dir / "esp";
  MakeDirs(Dir.Path(), "esp/EFI/systemd");
  MakeDirs(Dir.Path(), "esp/EFI/probe");
  MakeDirs(Dir.Path(), "esp/loader/entries");
  std::string Probe = harness::ImageForms("identityprobe").front();
  std::string ProbeName = Probe.substr(Probe.rfind('/') + 1);
  harness::WriteFile(Esp + "/EFI/systemd/systemd-bootx64.efi", harness::ReadFile(kBootManager));
  harness::WriteFile(Esp + "/EFI/probe/" + ProbeName, harness::ReadFile(Probe));
  harness::WriteFile(Esp + "/loader/loader.conf", "timeout 30\n");
  harness::WriteFile(Esp + "/loader/entries/probe.conf",
                     "title Probe entry\nefi /EFI/probe/" + ProbeName + "\noptions shutdown\n");
  harness::WriteFile(Dir / "keys", "screen\nEnter\n");
  harness::ProcessResult R = harness::RunProcess(
      {harness::RunnerPath(), "--clock", "virtual", "--vars", Dir / "vars", "--keys", Dir / "keys",
       "--screen", Dir / "screen.txt", "--fs", Esp, Esp + "/EFI/systemd/systemd-bootx64.efi"},
      "", 60);
  ASSERT_FALSE(R.TimedOut);
  // The entry's image shuts the machine down: 120 + the shutdown reset's type.
  EXPECT_EQ(R.Exit, 122) << R.Err;
  std::string Menu = harness::ReadFile(Dir / "screen.txt");
  EXPECT_NE(Menu.find("Probe entry"), std::string::npos) << Menu;
  EXPECT_NE(Menu.find("Boot in 30 s"), std::string::npos) << Menu;
  // Started by the boot manager from the same volume, with the entry's options.
  EXPECT_NE(R.Out.find("device: volume"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("path: \\EFI\\probe\\" + ProbeName), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("options: shutdown"), std::string::npos) << R.Out;
}

TEST(RealPrograms, StandaloneGrubListsVideoModesAndTheFirmwaresTables) {
  ASSERT_TRUE(harness::FileExists(kGrubMakeStandalone)) << "Debian package grub-common";
  harness::ScratchDir Dir;
  // The script GRUB runs: the system table's configuration tables, the display's modes, then
  // halt (its ACPI shutdown first, then the firmware's reset).
  harness::WriteFile(Dir / "grub.cfg", "set pager=0\nlsefisystab\nvideoinfo\nhalt\n");
  std::string Grub = Dir / "grubx64.efi";
  harness::ProcessResult Made = harness::RunProcess(
      {kGrubMakeStandalone, "-O", "x86_64-efi", "-o", Grub,
       "--modules=efi_gop lsefisystab videoinfo halt", "boot/grub/grub.cfg=" + Dir / "grub.cfg"},
      "", 120);
  ASSERT_EQ(Made.Exit, 0) << Made.Err;
  harness::ProcessResult R =
      harness::RunProcess({harness::RunnerPath(), "--clock", "virtual", "--vars", Dir / "vars",
                           "--keys", "/dev/null", "--screen", Dir / "screen.txt", Grub},
                          "", 60);
  ASSERT_FALSE(R.TimedOut);
  EXPECT_EQ(R.Exit, 122) << "halt ends in a shutdown\n" << R.Err;
  std::string Screen = harness::ReadFile(Dir / "screen.txt");
  for (const char *Line : {"ACPI-2.0", "SMBIOS3", "SMBIOS", "Adapter `EFI GOP driver':",
                           " 640 x  480 x 32", " 800 x  600 x 32", "1024 x  768 x 32"}) {
    EXPECT_NE(Screen.find(Line), std::string::npos) << Line << "\n" << Screen;
  }
}

} // namespace
