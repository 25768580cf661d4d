// The front page end to end in both image forms: setup with the form renderer on the scripted
// console. The banner from an SMBIOS dump that dmidecode reads back (and without SMBIOS), the
// language selector over "PlatformLangCodes" and "PlatformLang" (efivar reads what choosing a
// language wrote), the gotos of the fixture driver's formsets of the front-page class (hostile
// ones among them, under the sanitizers in that build), Continue, Reset, and the reset prompt
// after a reset-required submission (left through a hot key or through Continue), with the
// runner's reset report.
#include "tests/bcfg/BcfgFixture.h"
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The GUID of the UEFI global variables, in the text form that efivarfs file names carry after the
// variable's name.
const std::string kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// What a run leaves behind, copied into strings because RunSetup's scratch directory is gone when
// it returns.
struct SetupRun {
  harness::ProcessResult Result;
  std::vector<std::string> Screens; // the text rows of each dump (the last one at the end)
  std::string Reset;                // the reset report
  std::string Logo;                 // the logo placement log
  std::string Status;               // the status code log
};

struct Options {
  std::string Keys;
  std::vector<std::string> Drivers; // besides the renderer
  std::string SmbiosDump;
  std::vector<std::string> Pcds;
  std::vector<std::pair<std::string, std::string>> Variables; // global, attributes 7
};

// Runs setup once on the scripted console. The caller owns Vars, so variables last from one run to
// the next and can be inspected afterwards, while keys, screen dumps and logs go to a directory of
// this call only.
SetupRun RunSetup(const std::string &Setup, const Options &O, const harness::ScratchDir &Vars) {
  harness::ScratchDir Dir;
  harness::WriteFile(Dir / "keys", O.Keys + "\n");
  for (const auto &[Name, Value] : O.Variables) {
    // The efivarfs file layout: 4 bytes of attributes, low byte first, then the data. 7 is
    // non-volatile, boot service and runtime access. The explicit length 4 keeps the zero bytes,
    // which would otherwise end the literal.
    harness::WriteFile(Vars / (Name + "-" + kGlobal), std::string("\x07\0\0\0", 4) + Value);
  }
  // Running through env lets NAME=value arguments ahead of the runner's path set its environment
  // for this run alone.
  std::vector<std::string> Argv = {"/usr/bin/env"};
  if (!O.SmbiosDump.empty()) {
    Argv.push_back("FWRUN_SMBIOS_DUMP=" + O.SmbiosDump);
  }
  Argv.push_back("FWRUN_LOGO_LOG=" + Dir / "logo");
  // SameForm picks the driver that goes with Setup's image form, so one run does not mix the two.
  // The renderer stands before the drivers a test adds.
  Argv.insert(Argv.end(), {harness::RunnerPath(), "--console", "script", "--keys", Dir / "keys",
                           "--screen", Dir / "screen", "--clock", "virtual", "--vars", Vars.Path(),
                           "--reset-report", Dir / "reset", "--status-log", Dir / "status",
                           "--driver", harness::SameForm(Setup, "formrender")});
  for (const std::string &D : O.Drivers) {
    Argv.insert(Argv.end(), {"--driver", harness::SameForm(Setup, D)});
  }
  for (const std::string &P : O.Pcds) {
    Argv.insert(Argv.end(), {"--pcd", P});
  }
  Argv.push_back(Setup);
  SetupRun R;
  R.Result = harness::RunProcess(Argv, "", 90);
  // The reset report and the logo log may be absent and then read as "".
  // ContinueAndResetLeaveThePage uses this to tell that no reset happened.
  R.Reset = harness::FileExists(Dir / "reset") ? harness::ReadFile(Dir / "reset") : "";
  R.Logo = harness::FileExists(Dir / "logo") ? harness::ReadFile(Dir / "logo") : "";
  R.Status = harness::ReadFile(Dir / "status");
  const std::string Screens = harness::ReadFile(Dir / "screen");
  // Each dump is a "== screen" line, the text rows and an "== attributes" part; only the rows are
  // kept. If the last dump has no attributes part, End is npos, substr takes the rest and the loop
  // ends.
  for (size_t At = Screens.find("== screen"); At != std::string::npos;) {
    size_t Text = Screens.find('\n', At) + 1;
    size_t End = Screens.find("== attributes", Text);
    R.Screens.push_back(Screens.substr(Text, End - Text));
    At = Screens.find("== screen", End);
  }
  return R;
}

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Count(const std::string &Text, const std::string &Part) {
  size_t N = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
    ++N;
  }
  return N;
}

// Speed and product number are both in the file name, so one directory can hold several dumps. The
// path is good only while Dir exists.
std::string BannerDump(const harness::ScratchDir &Dir, int Speed, int Product = 2) {
  const std::string Dump =
      Dir / ("banner-" + std::to_string(Speed) + "-" + std::to_string(Product) + ".bin");
  auto R = harness::RunProcess({"/usr/bin/python3",
                                FW_SOURCE_DIR "/tests/frontpage/bannerfixture.py", Dump, "--speed",
                                std::to_string(Speed), "--product", std::to_string(Product)});
  // EXPECT instead of ASSERT, because gtest's fatal assertions need a function that returns void.
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return Dump;
}

// Checks the generated dump with an independent reader first, so a failure in the banner test
// below can be told from a wrong fixture.
TEST(FrontPage, TheBannerFixtureIsWhatDmidecodeReads) {
  if (harness::RunProcess({"/usr/bin/env", "dmidecode", "--version"}).Exit != 0) {
    GTEST_SKIP() << "dmidecode missing";
  }
  harness::ScratchDir Dir;
  const std::string Dump = BannerDump(Dir, 2400);
  // Runs one dmidecode query on the good dump and demands success; the query on the dump with the
  // bad string number runs outside it and only has its output compared.
  auto Dmi = [&](std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"/usr/bin/env", "dmidecode", "--from-dump", Dump});
    auto R = harness::RunProcess(Args);
    EXPECT_EQ(R.Exit, 0) << R.Err;
    return R.Out;
  };
  EXPECT_EQ(Dmi({"-s", "system-product-name"}), "Frontier X200\n");
  const std::string Missing = BannerDump(Dir, 2400, 7);
  auto Bad = harness::RunProcess(
      {"/usr/bin/env", "dmidecode", "--from-dump", Missing, "-s", "system-product-name"});
  EXPECT_EQ(Bad.Out, "<BAD INDEX>\n") << "a string number past the record's strings";
  // Two processor records with the unpopulated one first, so a banner that simply took the first
  // record would show "Absent Processor".
  EXPECT_EQ(Dmi({"-s", "processor-version"}), "Absent Processor\nVirtual CPU Model 9\n");
  EXPECT_EQ(Dmi({"-s", "bios-version"}), "FW 2.18.1\n");
  const std::string Processors = Dmi({"-t", "4"});
  EXPECT_TRUE(Has(Processors, "Status: Unpopulated")) << Processors;
  EXPECT_TRUE(Has(Processors, "Status: Populated, Enabled")) << Processors;
  EXPECT_TRUE(Has(Processors, "Current Speed: 2400 MHz")) << Processors;
  // The two ranges add up to the banner's figure: 2 GB + 1 GB is 2048 + 1024 = 3072 MB.
  const std::string Ranges = Dmi({"-t", "19"});
  EXPECT_TRUE(Has(Ranges, "Range Size: 2 GB")) << Ranges;
  EXPECT_TRUE(Has(Ranges, "Range Size: 1 GB")) << Ranges;
}

TEST(FrontPage, TheBannerShowsTheSmbiosFactsAndTheTestKeyWarning) {
  harness::ScratchDir Dir;
  const std::string Dump = BannerDump(Dir, 2400);
  const std::string Slow = BannerDump(Dir, 933);
  const std::string Missing = BannerDump(Dir, 2400, 7);
  const std::vector<std::string> Facts = {"Virtual CPU Model 9", "FW 2.18.1", "3072 MB RAM"};
  const std::string Warning = "WARNING: Test key detected.";
  struct Case {
    const char *Name;
    std::string Dump;
    bool NoSmbios, TestKey;
    // Also steers the checks: an empty Speed means that the facts must be missing from the screen,
    // not merely that the speed is unchecked. 933 MHz is expected as "0.93 GHz".
    std::string Speed;   // empty: no banner facts at all
    std::string Product; // the first line
  } Cases[] = {
      {"fixture", Dump, false, false, "2.40 GHz", "Frontier X200"},
      {"a slow processor", Slow, false, false, "0.93 GHz", "Frontier X200"},
      {"a product string past the strings", Missing, false, false, "2.40 GHz", "Missing String"},
      {"test key", Dump, false, true, "2.40 GHz", "Frontier X200"},
      {"no SMBIOS", Dump, true, false, "", ""},
      {"no SMBIOS with the test key", Dump, true, true, "", ""},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(Setup + ": " + C.Name);
      // The screen is dumped before a key is pressed. Up from the first entry wraps round to Reset
      // and a second Up reaches Continue, so Enter there ends the run with exit code 0.
      Options O{.Keys = "screen Up Up Enter", .SmbiosDump = C.Dump};
      if (C.NoSmbios) {
        // The dump is still passed to the runner in these cases; the added driver alone makes the
        // difference.
        O.Drivers.push_back("nosmbios");
      }
      if (C.TestKey) {
        O.Pcds.push_back("35=1");
      }
      harness::ScratchDir Vars;
      SetupRun R = RunSetup(Setup, O, Vars);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
      ASSERT_FALSE(R.Screens.empty());
      const std::string &S = R.Screens[0];
      for (const std::string &Fact : Facts) {
        // Compares presence with expectation, so the same line demands the facts when SMBIOS is
        // there and their absence when it is not.
        EXPECT_EQ(Has(S, Fact), !C.Speed.empty()) << Fact << "\n" << S;
      }
      if (!C.Speed.empty()) {
        EXPECT_TRUE(Has(S, C.Speed)) << S;
        EXPECT_EQ(S.find(" " + C.Product + "\n"), S.find('\n') + 1) << "line 1\n" << S;
      }
      // The fixture's usual product name must not show up when another name, or none, is expected.
      EXPECT_FALSE(Has(S, "Frontier X200") && C.Product != "Frontier X200") << S;
      EXPECT_FALSE(Has(S, "Absent Processor")) << "only the populated socket\n" << S;
      EXPECT_FALSE(Has(S, "MB RAM") && C.Speed.empty()) << S;
      EXPECT_EQ(Has(S, Warning), C.TestKey) << S;
    }
  }
}

TEST(FrontPage, TheLanguageSelectorFollowsTheLanguageVariables) {
  struct Case {
    const char *Name;
    // Values are built with explicit lengths so that the terminating NUL is part of the variable:
    // "en-US" is 5 characters and 6 bytes.
    std::vector<std::pair<std::string, std::string>> Variables;
    std::string Shown;                // the selector's value
    // An empty list leaves the pop-up's contents unchecked for that case.
    std::vector<std::string> Options; // in the pop-up, in order
    std::string Continue;             // the page's language
  } Cases[] = {
      {"built-in codes, a matching language",
       {{"PlatformLang", std::string("en-US\0", 6)}},
       "<English>",
       {"Standard English", "Standard Français", "English", "Français"},
       "Continue"},
      {"built-in codes, no language", {}, "<Standard English>", {}, "Continue"},
      {"a language not in the list",
       {{"PlatformLang", std::string("de-DE\0", 6)}},
       "<Standard English>",
       {},
       "Continue"},
      {"codes from the variable",
       {{"PlatformLangCodes", std::string("en-US;fr-FR;de-DE\0", 18)},
        {"PlatformLang", std::string("fr-FR\0", 6)}},
       "<Français>",
       {"English", "Français", "de-DE"},
       "Continuer"},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(Setup + ": " + C.Name);
      harness::ScratchDir Vars;
      // The first dump is the page, Enter opens the selector for the second, and Esc closes it
      // without a choice before Up Up Enter leaves through Continue.
      SetupRun R = RunSetup(
          Setup, {.Keys = "screen Enter screen Esc Up Up Enter", .Variables = C.Variables}, Vars);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
      ASSERT_GE(R.Screens.size(), 2U);
      EXPECT_TRUE(Has(R.Screens[0], C.Shown)) << R.Screens[0];
      EXPECT_TRUE(Has(R.Screens[0], C.Continue)) << R.Screens[0];
      // Each search starts at the previous match, which checks the order. The border in front and
      // the space behind pin the entry, so "English" does not match inside "Standard English".
      // After a miss the position stays and the later options are still checked.
      size_t At = 0;
      for (const std::string &Option : C.Options) {
        size_t Next = R.Screens[1].find("│ " + Option + " ", At);
        EXPECT_NE(Next, std::string::npos) << Option << "\n" << R.Screens[1];
        At = Next == std::string::npos ? At : Next;
      }
    }
  }
}

TEST(FrontPage, ChoosingFrancaisWritesPlatformLangAndThePageComesBackInFrench) {
  if (harness::RunProcess({"/usr/bin/env", "efivar", "--version"}).Exit != 0) {
    GTEST_SKIP() << "efivar missing";
  }
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    harness::ScratchDir Vars;
    // Standard English, Standard Français, English, Français.
    SetupRun R = RunSetup(Setup, {.Keys = "Enter Down Down Down Enter screen Up Up Enter"}, Vars);
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    ASSERT_GE(R.Screens.size(), 1U);
    EXPECT_TRUE(Has(R.Screens[0], "Choisir la Langue")) << R.Screens[0];
    EXPECT_TRUE(Has(R.Screens[0], "<Français>")) << R.Screens[0];
    EXPECT_TRUE(Has(R.Screens[0], "Continuer")) << R.Screens[0];
    // efivar reads the run's variable directory in place of the system's efivarfs; the path is
    // given with its trailing slash.
    auto Peer = harness::RunProcess({"/usr/bin/env", "EFIVARFS_PATH=" + Vars.Path() + "/", "efivar",
                                     "-p", "-n", kGlobal + "-PlatformLang"});
    ASSERT_EQ(Peer.Exit, 0) << Peer.Err;
    EXPECT_TRUE(Has(Peer.Out, "Non-Volatile")) << Peer.Out;
    EXPECT_TRUE(Has(Peer.Out, "Runtime Service Access")) << Peer.Out;
    // The bytes of "fr-FR" with its NUL, so the terminator must have been written too.
    EXPECT_TRUE(Has(Peer.Out, "66 72 2d 46 52 00 ")) << Peer.Out;
  }
}

TEST(FrontPage, ClassGotosComeFromTheFormsetsOfTheFrontPageClass) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    harness::ScratchDir Vars;
    SetupRun R =
        RunSetup(Setup, {.Keys = "screen Up Up Enter", .Drivers = {"frontpagefixture"}}, Vars);
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    ASSERT_FALSE(R.Screens.empty());
    const std::string &S = R.Screens[0];
    // Exactly one goto is wanted; a second line with the same title fails as well as none.
    EXPECT_EQ(Count(S, "► Twice Listed"), 1U) << S;
    // Two formsets of the class in one package list: the later one.
    EXPECT_EQ(Count(S, "► Second Of Two"), 1U) << S;
    EXPECT_FALSE(Has(S, "First Of Two")) << S;
    EXPECT_FALSE(Has(S, "Hostile")) << S;
    // A title that is not in its package list.
    EXPECT_EQ(Count(S, "► Missing String"), 1U) << S;
    // The counts above show that both titles are present, so this compares real positions and not
    // npos.
    EXPECT_LT(S.find("Twice Listed"), S.find("Second Of Two")) << S;
  }
}

TEST(FrontPage, ContinueAndResetLeaveThePage) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    harness::ScratchDir Vars;
    // Both runs share Vars, so the second starts with whatever variables the first one left.
    SetupRun Continue = RunSetup(Setup, {.Keys = "Up Up Enter"}, Vars);
    EXPECT_EQ(Continue.Result.Exit, 0) << Continue.Result.Err;
    EXPECT_EQ(Continue.Reset, "");
    // No logo stays on the screen under the front page.
    EXPECT_EQ(Continue.Logo, "logo image=0 x=0 y=0 width=0 height=0\n");
    // Setup's progress code, then the front page's wait for input.
    const size_t SetupCode = Continue.Status.find(" value=0x3050007 ");
    const size_t Wait = Continue.Status.find(" value=0x3050006 ");
    // A missing wait code is caught here, since npos is the largest value and would pass the
    // comparison below. A missing setup code fails that comparison itself.
    EXPECT_NE(Wait, std::string::npos) << Continue.Status;
    EXPECT_LT(SetupCode, Wait) << Continue.Status;
    SetupRun Reset = RunSetup(Setup, {.Keys = "Up Enter"}, Vars);
    // The runner ends with 120 when the image reset the machine, as opposed to 0 for an ordinary
    // return.
    EXPECT_EQ(Reset.Result.Exit, 120) << Reset.Result.Err;
    // rfind from position 0 tests for a prefix, so the report may go on after the status line.
    EXPECT_EQ(Reset.Reset.rfind("type cold\nstatus 0x0\n", 0), 0U) << Reset.Reset;
  }
}

TEST(FrontPage, AResetRequiredSubmissionBringsTheResetPrompt) {
  // Into "Twice Listed" and the checkbox set; Escape shows the prompt again, Enter resets.
  struct Case {
    const char *Name;
    // Down from the language selector reaches "Twice Listed" and Space sets the checkbox. In the
    // second case Esc returns to that goto, and three Ups pass the selector and Reset to arrive at
    // Continue.
    std::string Keys;
  } Cases[] = {
      {"saved and out of the browser with the fixture's F4", "Down Enter Space F4 \"Y\""},
      // The exit Continue asks for does not hide the reset the submission made necessary.
      {"saved with F10, back to the front page and out through Continue",
       "Down Enter Space F10 \"Y\" Esc Up Up Up Enter"},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      harness::ScratchDir Vars;
      // The added keys dump the prompt, press Escape, dump it again and then confirm with Enter,
      // so the first two dumps must both show it.
      SetupRun R = RunSetup(
          Setup, {.Keys = C.Keys + " screen Esc screen Enter", .Drivers = {"frontpagefixture"}},
          Vars);
      EXPECT_EQ(R.Result.Exit, 120) << R.Result.Err;
      EXPECT_EQ(R.Reset.rfind("type cold\nstatus 0x0\n", 0), 0U) << R.Reset;
      ASSERT_GE(R.Screens.size(), 2U);
      for (const std::string &S : {R.Screens[0], R.Screens[1]}) {
        // The borders directly around the text show that the box is exactly as wide as its
        // message.
        EXPECT_TRUE(Has(S, "│Configuration changed. Reset to apply it Now.│")) << S;
        EXPECT_TRUE(Has(S, "Press ENTER to reset")) << S;
      }
    }
  }
}

// A GPT disk image whose first partition (LBA 0x800, kPartitionBlocks blocks) holds a FAT file
// system made by mkfs.fat, large enough for the shell of either build.
constexpr uint64_t kPartitionBlocks = 0x18000; // 48 MiB

// The image's path, and its partition's GUID as text, which the boot option has to repeat so that
// its hard-drive node matches the disk.
struct FatDisk {
  std::string Image;
  std::string PartitionGuid;
};

FatDisk MakeFatDisk(const harness::ScratchDir &Dir) {
  FatDisk D{Dir / "disk.img", ""};
  // truncate only resizes a file that exists, so an empty one is created first and then extended
  // to 64 MiB.
  harness::WriteFile(D.Image, "");
  EXPECT_EQ(truncate(D.Image.c_str(), 64 << 20), 0);
  // Sector 2048 is LBA 0x800 and 48 MiB is 0x18000 blocks of 512 bytes. DiskPartitionPath repeats
  // both numbers, so they have to change together.
  EXPECT_EQ(bcfgtest::Tool({"sgdisk", "-n", "1:2048:+48M", "-t", "1:ef00", D.Image}).Exit, 0);
  // The offset is in sectors but the size is in 1 KiB blocks, hence the halving: 98304 / 2 = 49152
  // KiB, which is 48 MiB.
  EXPECT_EQ(bcfgtest::Tool({"mkfs.fat", "--offset", "2048", "-n", "ESP", D.Image,
                            std::to_string(kPartitionBlocks / 2)})
                .Exit,
            0);
  const std::string Info = bcfgtest::Tool({"sgdisk", "-i", "1", D.Image}).Out;
  const std::string Key = "Partition unique GUID: ";
  // A GUID in text form has 36 characters. If the key is not found the GUID stays empty and the
  // length check below reports sgdisk's output.
  if (size_t At = Info.find(Key); At != std::string::npos) {
    D.PartitionGuid = Info.substr(At + Key.size(), 36);
  }
  EXPECT_EQ(D.PartitionGuid.size(), 36U) << Info;
  return D;
}

// The boot option path of the first disk's first partition: the platform's disk node, the
// partition's hard-drive node.
std::string DiskPartitionPath(const std::string &PartitionGuid) {
  // Turns a GUID's text into the 16 bytes of its binary form. "8c3e41d2" first becomes 8c 3e 41 d2
  // and is then stored as d2 41 3e 8c, while the last 8 bytes keep their order.
  auto GuidBytes = [](const std::string &Text) {
    std::string Hex;
    for (char C : Text) {
      if (C != '-') {
        Hex += C;
      }
    }
    std::string B;
    for (size_t I = 0; I + 1 < Hex.size() && I < 32; I += 2) {
      B += char(std::stoi(Hex.substr(I, 2), nullptr, 16));
    }
    // Pads a short or empty text with zeros, so the fixed indexes below stay inside the string
    // even after MakeFatDisk failed to find the GUID.
    B.resize(16);
    // The first three fields are stored little-endian.
    return std::string{B[3], B[2], B[1], B[0], B[5], B[4], B[7], B[6]} + B.substr(8);
  };
  using bcfgtest::Le16;
  using bcfgtest::Le32;
  // A vendor hardware node: 24 bytes are the 4-byte header, the 16-byte GUID and 4 bytes of data.
  const std::string Disk = std::string("\x01\x04", 2) + Le16(24) +
                           GuidBytes("8c3e41d2-6a0f-4b57-b219-4e7d05a3c628") + Le32(0);
  // A hard-drive node of 42 bytes: header 4, partition number 4, start 8, size 8, signature 16,
  // and two single bytes that say GPT and GUID signature. Start and size are 64-bit values written
  // as low and high halves.
  const std::string Partition = std::string("\x04\x01", 2) + Le16(42) + Le32(1) + Le32(0x800) +
                                Le32(0) + Le32(uint32_t(kPartitionBlocks)) + Le32(0) +
                                GuidBytes(PartitionGuid) + "\x02\x02";
  return Disk + Partition + bcfgtest::kEndNode;
}

TEST(FrontPage, ContinueGoesBackToTheBootManagerWhichBootsAShellFromAFatImage) {
  if (!bcfgtest::HaveTools({"sgdisk", "mkfs.fat", "mmd", "mcopy", "efivar"})) {
    GTEST_SKIP() << "sgdisk, mkfs.fat, mtools or efivar missing";
  }
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    harness::ScratchDir Scratch;
    FatDisk Disk = MakeFatDisk(Scratch);
    // The mtools suffix for a file system inside an image: 2048 sectors of 512 bytes are 1 MiB.
    const std::string Fat = Disk.Image + "@@1M";
    harness::WriteFile(Scratch / "startup.nsh", "echo booted from FAT\r\nexit\r\n");
    ASSERT_EQ(bcfgtest::Tool({"mmd", "-i", Fat, "::/EFI", "::/EFI/BOOT"}).Exit, 0);
    // The boot option ends at the partition and names no file, so the shell is placed at the
    // default path for removable media on x64.
    ASSERT_EQ(bcfgtest::Tool({"mcopy", "-i", Fat, harness::SameForm(Setup, "shell"),
                              "::/EFI/BOOT/BOOTX64.EFI"})
                  .Exit,
              0);
    ASSERT_EQ(bcfgtest::Tool({"mcopy", "-i", Fat, Scratch / "startup.nsh", "::/startup.nsh"}).Exit,
              0);
    bcfgtest::VariableStore Vars;
    Vars.Write("Boot0001",
               bcfgtest::LoadOptionBytes(1, "FAT shell", DiskPartitionPath(Disk.PartitionGuid)));
    // One 16-bit number, 1, which stands for Boot0001.
    Vars.Write("BootOrder", bcfgtest::Le16(1));
    // A 64-bit variable made of two halves. Bit 0 asks for the firmware UI at the next start.
    Vars.Write("OsIndications", bcfgtest::Le32(1) + bcfgtest::Le32(0)); // to the firmware UI
    // Unlike RunSetup this passes the image with --setup and attaches the disk, so the runner's
    // boot flow starts setup and then goes on to the boot option.
    auto Start = [&](const std::string &Keys) {
      harness::WriteFile(Scratch / "keys", Keys + "\n");
      return harness::RunProcess({harness::RunnerPath(), "--console", "script", "--keys",
                                  Scratch / "keys", "--screen", Scratch / "screen", "--clock",
                                  "virtual", "--vars", Vars.Path(), "--status-log",
                                  Scratch / "status", "--setup", Setup, "--disk", Disk.Image},
                                 "", 90);
    };
    // The firmware UI first: the front page, left by Continue.
    harness::ProcessResult First = Start("screen Up Up Enter");
    ASSERT_EQ(First.Exit, 0) << First.Err;
    EXPECT_TRUE(Has(harness::ReadFile(Scratch / "screen"), "Continue"));
    // The request must be cleared once served; left set, it would bring up the firmware UI at
    // every start.
    EXPECT_EQ(Vars.Data("OsIndications"), std::string(8, '\0'));
    // Right after the firmware UI the boot manager boots the option: setup's progress code, then
    // ready-to-boot, then the shell's script.
    EXPECT_TRUE(Has(First.Out, "booted from FAT")) << First.Out;
    const std::string Status = harness::ReadFile(Scratch / "status");
    const size_t SetupCode = Status.find(" value=0x3050007 ");
    EXPECT_NE(SetupCode, std::string::npos) << Status;
    EXPECT_LT(SetupCode, Status.find("signal ready-to-boot\n")) << Status;
    // Setup comes once.
    EXPECT_EQ(SetupCode, Status.rfind(" value=0x3050007 ")) << Status;
  }
}

} // namespace
