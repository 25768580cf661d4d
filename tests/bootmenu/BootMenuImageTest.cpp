// The boot manager menu in both image forms: setup with the form renderer on the scripted
// console, the menu opened from the front page's goto. The lines in "BootOrder" order with hidden
// options left out (and still counted in the question ids, so the line after one boots its own
// option), legacy options grouped in "BootOrder" (efibootmgr reads it back) under their device
// type's subtitle, a shell booted from a FAT image whose startup script prints a line, a failing
// option's "Press any key to continue..." and the way back, and the reset box that comes before
// a boot once a reset-required change was submitted.
#include "tests/bcfg/BcfgFixture.h"
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using bcfgtest::Le16;

constexpr uint32_t kActive = 0x1;
constexpr uint32_t kHidden = 0x8;

struct SetupRun {
  harness::ProcessResult Result;
  std::vector<std::string> Screens; // the text rows of each dump
  std::string Reset;                // the reset report
};

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

SetupRun RunSetup(const std::string &Setup, const bcfgtest::VariableStore &Vars,
                  const std::string &Keys, const std::vector<std::string> &Extra = {}) {
  harness::ScratchDir Dir;
  harness::WriteFile(Dir / "keys", Keys + "\n");
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--console",
                                   "script",
                                   "--keys",
                                   Dir / "keys",
                                   "--screen",
                                   Dir / "screen",
                                   "--clock",
                                   "virtual",
                                   "--vars",
                                   Vars.Path(),
                                   "--reset-report",
                                   Dir / "reset",
                                   "--driver",
                                   harness::SameForm(Setup, "formrender")};
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.push_back(Setup);
  SetupRun R;
  R.Result = harness::RunProcess(Argv, "", 90);
  R.Reset = harness::FileExists(Dir / "reset") ? harness::ReadFile(Dir / "reset") : "";
  const std::string Screens =
      harness::FileExists(Dir / "screen") ? harness::ReadFile(Dir / "screen") : "";
  for (size_t At = Screens.find("== screen"); At != std::string::npos;) {
    size_t Text = Screens.find('\n', At) + 1;
    size_t End = Screens.find("== attributes", Text);
    R.Screens.push_back(Screens.substr(Text, End - Text));
    At = Screens.find("== screen", End);
  }
  return R;
}

// The front page's gotos in order, read once per image form and drivers from a dump (the other
// pieces of setup add theirs as they are built), and the keys that move between its lines.
struct FrontPage {
  std::vector<std::string> Gotos;

  size_t IndexOf(const std::string &Title) const {
    for (size_t I = 0; I < Gotos.size(); ++I) {
      if (Gotos[I] == Title) {
        return I;
      }
    }
    ADD_FAILURE() << "no goto " << Title;
    return 0;
  }
  static std::string Downs(size_t Count) {
    std::string Keys;
    for (size_t I = 0; I < Count; ++I) {
      Keys += "Down ";
    }
    return Keys;
  }
  // From the language selector, where the page starts, into the goto Title.
  std::string Open(const std::string &Title) const { return Downs(IndexOf(Title) + 1) + "Enter"; }
  // From the goto From (where leaving its form puts the highlight) into the goto To.
  std::string Move(const std::string &From, const std::string &To) const {
    return Downs(IndexOf(To) - IndexOf(From)) + "Enter";
  }
  // From the goto From to "Continue", which ends setup.
  std::string Leave(const std::string &From) const {
    return Downs(Gotos.size() - IndexOf(From)) + "Enter";
  }
};

const FrontPage &ReadFrontPage(const std::string &Setup, const std::vector<std::string> &Extra) {
  static std::map<std::string, FrontPage> Known;
  std::string Key = Setup;
  for (const std::string &E : Extra) {
    Key += " " + E;
  }
  if (auto It = Known.find(Key); It != Known.end()) {
    return It->second;
  }
  bcfgtest::VariableStore Vars;
  // Up from the selector wraps to "Reset", then "Continue".
  SetupRun R = RunSetup(Setup, Vars, "screen Up Up Enter", Extra);
  EXPECT_EQ(R.Result.Exit, 0) << R.Result.Err;
  FrontPage &Page = Known[Key];
  const std::string Screen = R.Screens.empty() ? "" : R.Screens[0];
  for (size_t At = Screen.find("► "); At != std::string::npos; At = Screen.find("► ", At + 1)) {
    const size_t Begin = At + 4;
    // The title ends before the help column or at the end of the row.
    const size_t End = std::min(Screen.find("  ", Begin), Screen.find('\n', Begin));
    Page.Gotos.push_back(Screen.substr(Begin, End - Begin));
  }
  return Page;
}

// Into the boot manager menu, Keys there, then back to the front page and out by "Continue".
std::string ThroughMenu(const std::string &Setup, const std::string &Keys) {
  const FrontPage &Page = ReadFrontPage(Setup, {});
  return Page.Open("Boot Manager") + " " + Keys + " Esc " + Page.Leave("Boot Manager");
}

// A BIOS boot specification node of DeviceType with an empty description, then the end node.
std::string LegacyPath(uint16_t DeviceType) {
  return std::string("\x05\x01", 2) + Le16(9) + Le16(DeviceType) + Le16(0) + std::string(1, '\0') +
         bcfgtest::kEndNode;
}

// The rows of a screen that hold Text, in order; npos when absent.
size_t RowOf(const std::string &Screen, const std::string &Text) {
  size_t At = Screen.find(Text);
  if (At == std::string::npos) {
    return std::string::npos;
  }
  size_t Row = 0;
  for (size_t I = 0; I < At; ++I) {
    Row += Screen[I] == '\n';
  }
  return Row;
}

TEST(BootMenu, LegacyOptionsAreGroupedInBootOrderAndUnderTheirDeviceType) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    bcfgtest::VariableStore Vars;
    Vars.Write("Boot0001", bcfgtest::LoadOptionBytes(kActive, "Legacy Disk One", LegacyPath(2)));
    Vars.Write("Boot0002", bcfgtest::LoadOptionBytes(kActive, "UEFI Between",
                                                     bcfgtest::FilePathBytes("\\between.efi")));
    Vars.Write("Boot0003", bcfgtest::LoadOptionBytes(kActive, "Legacy Disk Two", LegacyPath(2)));
    Vars.Write("Boot0004", bcfgtest::LoadOptionBytes(kActive, "Network Card", LegacyPath(0x80)));
    Vars.Write("Boot0005", bcfgtest::LoadOptionBytes(kActive, "Odd Device", LegacyPath(0xFF)));
    Vars.Write("BootOrder", Le16(1) + Le16(2) + Le16(3) + Le16(4) + Le16(5));
    SetupRun R = RunSetup(Setup, Vars, ThroughMenu(Setup, "screen"));
    EXPECT_EQ(R.Result.Exit, 0) << R.Result.Err;
    bcfgtest::ExpectContains(Vars.Efibootmgr(), "BootOrder: 0001,0003,0002,0004,0005");
    bcfgtest::ExpectContains(Vars.Efibootmgr(), "Boot0003* Legacy Disk Two\tBBS(HD,,0x0)");
    ASSERT_FALSE(R.Screens.empty());
    const std::string &S = R.Screens[0];
    const std::vector<std::string> InOrder = {
        "Boot Manager Menu", "Legacy Hard Drive",     "Legacy Disk One",
        "Legacy Disk Two",   "UEFI Between",          "Legacy BEV",
        "Network Card",      "Legacy Unknown Device", "Odd Device"};
    size_t Last = 0;
    for (const std::string &Text : InOrder) {
      const size_t Row = RowOf(S, Text);
      ASSERT_NE(Row, std::string::npos) << Text << "\n" << S;
      EXPECT_GT(Row, Last) << Text << "\n" << S;
      Last = Row;
    }
    // The first line's help, which the help column wraps.
    EXPECT_LT(RowOf(S, "Device Path :"), RowOf(S, "BBS(HD,,0x0)")) << S;
  }
}

TEST(BootMenu, WithoutBootOrderTheMenuHasNoLinesAndNothingIsWritten) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    bcfgtest::VariableStore Vars;
    Vars.Write("Boot0001", bcfgtest::LoadOptionBytes(kActive, "Not In The Order", LegacyPath(2)));
    SetupRun R = RunSetup(Setup, Vars, ThroughMenu(Setup, "screen"));
    EXPECT_EQ(R.Result.Exit, 0) << R.Result.Err;
    EXPECT_FALSE(Vars.Has("BootOrder"));
    ASSERT_FALSE(R.Screens.empty());
    EXPECT_TRUE(Has(R.Screens[0], "Boot Manager Menu")) << R.Screens[0];
    EXPECT_FALSE(Has(R.Screens[0], "Not In The Order")) << R.Screens[0];
  }
}

// A GPT disk whose FAT partition holds the shell as its removable-media file (the PE32+ form,
// which the boot manager loads from either form of setup); the startup script prints a line and
// leaves. The option refresh gives the disk its boot option, "UEFI Misc Device".
struct ShellDisk {
  explicit ShellDisk(const harness::ScratchDir &Scratch) : Disk(Scratch) {
    const std::string Fat = Disk.Image + "@@1M";
    harness::WriteFile(Scratch / "startup.nsh", "echo booted from FAT\r\nexit\r\n");
    EXPECT_EQ(bcfgtest::Tool({"mmd", "-i", Fat, "::/EFI/BOOT"}).Exit, 0);
    EXPECT_EQ(
        bcfgtest::Tool({"mcopy", "-i", Fat, FW_IMG_DIR "/shell.efi", "::/EFI/BOOT/BOOTX64.EFI"})
            .Exit,
        0);
    EXPECT_EQ(bcfgtest::Tool({"mcopy", "-i", Fat, Scratch / "startup.nsh", "::/startup.nsh"}).Exit,
              0);
  }
  bcfgtest::GptDisk Disk;
};

TEST(BootMenu, TheLineAfterAHiddenOptionBootsItsOwnOptionAShellFromAFatImage) {
  if (!bcfgtest::HaveTools({"sgdisk", "mkfs.fat", "mmd", "mcopy", "efivar"})) {
    GTEST_SKIP() << "sgdisk, mkfs.fat, mtools or efivar missing";
  }
  if (!harness::FileExists(FW_IMG_DIR "/shell.efi")) {
    GTEST_SKIP() << "no PE32+ images in this build";
  }
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    harness::ScratchDir Scratch;
    ShellDisk Shell(Scratch);
    bcfgtest::VariableStore Vars;
    Vars.Write("Boot0003", bcfgtest::LoadOptionBytes(kActive, "Missing Loader",
                                                     bcfgtest::FilePathBytes("\\missing.efi")));
    Vars.Write("Boot0002", bcfgtest::LoadOptionBytes(kActive | kHidden, "Hidden Loader",
                                                     bcfgtest::FilePathBytes("\\hidden.efi")));
    // The option refresh appends the disk's option to the order.
    Vars.Write("BootOrder", Le16(3) + Le16(2));
    // The second line is the third option: with ids by line it would boot the hidden one. The
    // shell waits five seconds before its startup script.
    SetupRun R = RunSetup(Setup, Vars, ThroughMenu(Setup, "screen Down Enter wait 10 screen"),
                          {"--disk", Shell.Disk.Image});
    EXPECT_EQ(R.Result.Exit, 0) << R.Result.Err;
    ASSERT_GE(R.Screens.size(), 2U);
    const std::string &Menu = R.Screens[0];
    EXPECT_LT(RowOf(Menu, "Missing Loader"), RowOf(Menu, "UEFI Misc Device")) << Menu;
    EXPECT_FALSE(Has(Menu, "Hidden Loader")) << Menu;
    EXPECT_TRUE(Has(R.Result.Out, "booted from FAT")) << R.Result.Out;
    // Back in the menu after the shell ended, without the failure line.
    EXPECT_TRUE(Has(R.Screens[1], "Boot Manager Menu")) << R.Screens[1];
    EXPECT_FALSE(Has(R.Screens[1], "Press any key to continue...")) << R.Screens[1];
    EXPECT_FALSE(Vars.Has("BootCurrent"));
  }
}

TEST(BootMenu, AFailingOptionShowsPressAnyKeyAndReturnsToTheMenu) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    bcfgtest::VariableStore Vars;
    Vars.Write("Boot0007", bcfgtest::LoadOptionBytes(kActive, "Missing Loader",
                                                     bcfgtest::FilePathBytes("\\missing.efi")));
    Vars.Write("BootOrder", Le16(7));
    SetupRun R = RunSetup(Setup, Vars, ThroughMenu(Setup, "Enter screen Space screen"));
    EXPECT_EQ(R.Result.Exit, 0) << R.Result.Err;
    ASSERT_GE(R.Screens.size(), 2U);
    EXPECT_TRUE(Has(R.Screens[0], "Press any key to continue...")) << R.Screens[0];
    EXPECT_FALSE(Has(R.Screens[0], "Boot Manager Menu")) << R.Screens[0];
    EXPECT_TRUE(Has(R.Screens[1], "Boot Manager Menu")) << R.Screens[1];
    EXPECT_TRUE(Has(R.Screens[1], "Missing Loader")) << R.Screens[1];
  }
}

TEST(BootMenu, AfterAResetRequiredSubmissionTheResetBoxComesFirstAndEnterResets) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    bcfgtest::VariableStore Vars;
    Vars.Write("Boot0001", bcfgtest::LoadOptionBytes(kActive, "Missing Loader",
                                                     bcfgtest::FilePathBytes("\\missing.efi")));
    Vars.Write("BootOrder", Le16(1));
    const std::vector<std::string> Extra = {"--driver",
                                            harness::SameForm(Setup, "frontpagefixture")};
    // Into the fixture's "Twice Listed", its reset-required checkbox set and saved with F10 ("Y"
    // confirms), back to the front page, then the option's line: Escape shows the box again,
    // Enter resets, and the option is never tried.
    const FrontPage &Page = ReadFrontPage(Setup, Extra);
    const std::string Keys = Page.Open("Twice Listed") + " Space F10 \"Y\" Esc " +
                             Page.Move("Twice Listed", "Boot Manager") +
                             " Enter screen Esc screen Enter";
    SetupRun R = RunSetup(Setup, Vars, Keys, Extra);
    EXPECT_EQ(R.Result.Exit, 120) << R.Result.Err;
    EXPECT_EQ(R.Reset.rfind("type cold\nstatus 0x0\n", 0), 0U) << R.Reset;
    ASSERT_GE(R.Screens.size(), 2U);
    for (const std::string &S : {R.Screens[0], R.Screens[1]}) {
      EXPECT_TRUE(Has(S, "│Configuration changed. Reset to apply it Now.│")) << S;
      EXPECT_TRUE(Has(S, "Press ENTER to reset")) << S;
      EXPECT_FALSE(Has(S, "Press any key to continue...")) << S;
    }
  }
}

} // namespace
