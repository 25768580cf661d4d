// The boot maintenance manager's configuration access in the setup image, in both image forms,
// reached by a probe driver once the setup constructors have run: extraction of the whole form
// data, submissions that change one field, a malformed submission that applies nothing, and
// the store refusing each variable in turn (--refuse-variable), read back with efivar.
#include "tests/bcfg/BcfgFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include <string>
#include <vector>

namespace {

using namespace bcfgtest;

const std::string kProbeGuid = "1b5c2d3e-4f60-4a71-8293-a4b5c6d7e8f9";
const std::string kRendererGuid = "7a2b5e4c-9f63-4da0-88e5-3b4a5f6e7d8c";

struct ProbeRun {
  harness::ProcessResult Result;
  std::string Out; // CR LF made LF
};

// Starts Setup with the probe and Script, over Store; Extra runner options go first.
ProbeRun RunProbe(const std::string &Setup, const VariableStore &Store, const std::string &Script,
                  const std::vector<std::string> &Extra = {}) {
  harness::WriteFile(Store.Path() + "/BmmProbeScript-" + kProbeGuid,
                     std::string("\x07\0\0\0", 4) + Script);
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--console", "script", "--clock", "virtual", "--vars", Store.Path()};
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.insert(Argv.end(), {"--driver", harness::SameForm(Setup, "bmmprobe"), Setup});
  ProbeRun R;
  R.Result = harness::RunProcess(Argv, "", 60);
  R.Out = WithLf(R.Result.Out);
  EXPECT_NE(R.Out.find("probe: done\n"), std::string::npos) << R.Out << R.Result.Err;
  return R;
}

// The probe shows the formset with SendForm; the forms tests' scripted renderer answers each
// form with the next line of RendererScript.
ProbeRun RunForms(const std::string &Setup, const VariableStore &Store, const std::string &Form,
                  const std::string &RendererScript, const std::string &Disk = "") {
  harness::WriteFile(Store.Path() + "/RendererScript-" + kRendererGuid,
                     std::string("\x07\0\0\0", 4) + RendererScript);
  std::vector<std::string> Extra = {"--driver", harness::SameForm(Setup, "formsrenderer")};
  if (!Disk.empty()) {
    Extra.insert(Extra.end(), {"--disk", Disk});
  }
  return RunProbe(Setup, Store, "sendform " + Form + "\n", Extra);
}

// An 8 MiB GPT disk whose first partition holds a FAT file system with \EFI\BOOT\BOOTX64.EFI
// (an application of the tree, so that booting it returns), made by sgdisk, mkfs.fat and mtools.
struct BootDisk {
  explicit BootDisk(const harness::ScratchDir &Dir, const std::string &Loader)
      : Image(Dir / "disk.img") {
    harness::WriteFile(Image, "");
    EXPECT_EQ(truncate(Image.c_str(), 8 << 20), 0);
    EXPECT_EQ(Tool({"sgdisk", "-n", "1:2048:+4M", "-t", "1:ef00", Image}).Exit, 0);
    EXPECT_EQ(Tool({"mkfs.fat", "--offset", "2048", "-n", "ESP", Image, "4096"}).Exit, 0);
    const std::string Fat = Image + "@@1M";
    EXPECT_EQ(Tool({"mmd", "-i", Fat, "::/EFI", "::/EFI/BOOT"}).Exit, 0);
    EXPECT_EQ(Tool({"mcopy", "-i", Fat, Loader, "::/EFI/BOOT/BOOTX64.EFI"}).Exit, 0);
    const std::string Info = Tool({"sgdisk", "-i", "1", Image}).Out;
    const std::string Key = "Partition unique GUID: ";
    const size_t At = Info.find(Key);
    EXPECT_NE(At, std::string::npos) << Info;
    for (char C : Info.substr(At == std::string::npos ? 0 : At + Key.size(), 36)) {
      PartitionGuid += char(std::tolower(static_cast<unsigned char>(C)));
    }
  }
  std::string Image;
  std::string PartitionGuid;
};

std::string DriverOption(const std::string &Description, const std::string &File) {
  return LoadOptionBytes(1, Description, FilePathBytes(File));
}

std::string Order(const std::vector<uint16_t> &Numbers) {
  std::string Bytes;
  for (uint16_t N : Numbers) {
    Bytes += Le16(N);
  }
  return Bytes;
}

// Two driver options, Driver0001 and Driver0002, in that order.
void SeedDrivers(const VariableStore &Store) {
  Store.Write("Driver0001", DriverOption("First driver", "\\one.efi"));
  Store.Write("Driver0002", DriverOption("Second driver", "\\two.efi"));
  Store.Write("DriverOrder", Order({1, 2}));
}

// Timeout (offset 0) to 5 and DriverOrderList (offset 0x4CC) to options 2, 1, with the offset
// of the order list in the letter case given.
std::string TimeoutAndOrder(const std::string &OrderOffset) {
  return "&OFFSET=0000&WIDTH=0002&VALUE=0005&OFFSET=" + OrderOffset +
         "&WIDTH=0008&VALUE=0000000200000003";
}

// Boot0001, Boot0002 and Boot0003 in that order; Attributes2 for the second.
void SeedBoots(const VariableStore &Store, uint32_t Attributes2 = 1) {
  Store.Write("Boot0001", LoadOptionBytes(1, "One", FilePathBytes("\\one.efi")));
  Store.Write("Boot0002", LoadOptionBytes(Attributes2, "Two", FilePathBytes("\\two.efi")));
  Store.Write("Boot0003", LoadOptionBytes(1, "Three", FilePathBytes("\\three.efi")));
  Store.Write("BootOrder", Order({1, 2, 3}));
}

TEST(BmmImage, ExtractionGivesTheWholeFormDataAndRefusesAForeignHeader) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    ProbeRun R = RunProbe(Setup, Store, "extract\nextract-foreign\nread 0 2\n", {"--pcd", "38=3"});
    ExpectContains(R.Out, "extract: Success progress=null width=3576 value-chars=7152\n");
    ExpectContains(R.Out, "extract-foreign: Not Found progress=request\n");
    // The time-out comes from PCD token 38.
    ExpectContains(R.Out, "read 0: Success 0003\n");
  }
}

TEST(BmmImage, ChangingOnlyTheTimeOutWritesTimeoutAndNothingElse) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Before, After;
    RunProbe(Setup, Before, "route &OFFSET=0000&WIDTH=0002&VALUE=0003\n", {"--pcd", "38=3"});
    ProbeRun R =
        RunProbe(Setup, After, "route &OFFSET=0000&WIDTH=0002&VALUE=0005\n", {"--pcd", "38=3"});
    ExpectContains(R.Out, "route: Success progress=end\n");
    // Data equal to what was applied writes no variable.
    EXPECT_FALSE(Before.Has("Timeout"));
    EXPECT_EQ(harness::ReadFile(After.FileOf("Timeout")), std::string("\x07\0\0\0\x05\0", 6));
    auto Dump = After.Peer({"efivar", "-p", "-n", kGlobal + "-Timeout"});
    ExpectContains(Dump.Out, "Attributes:");
    ExpectContains(Dump.Out, "00000000  05 00");
    auto List = [](const VariableStore &S) {
      return Tool({"sh", "-c",
                   "cd '" + S.Path() + "' && ls | grep -v -e BmmProbeScript -e '^Timeout-' | sort"})
          .Out;
    };
    EXPECT_EQ(List(Before), List(After));
  }
}

TEST(BmmImage, AMalformedConfigurationAppliesNothing) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    SeedDrivers(Store);
    // The time-out and the order come before the malformed element.
    ProbeRun R = RunProbe(Setup, Store,
                          "route " + TimeoutAndOrder("04CC") +
                              "&OFFSET=zz&WIDTH=0002&VALUE=0001\n"
                              "read 0 2\nread 4cc 8\n",
                          {"--pcd", "38=3"});
    ExpectContains(R.Out, "route: Invalid Parameter progress=&OFFSET=zz&W\n");
    ExpectContains(R.Out, "read 0: Success 0003\n");
    ExpectContains(R.Out, "read 4CC: Success 0000000300000002\n");
    EXPECT_FALSE(Store.Has("Timeout"));
    EXPECT_EQ(Store.Data("DriverOrder"), Order({1, 2}));
  }
}

TEST(BmmImage, ADriverOrderNamingAMissingOptionIsRewrittenWithTheListedOnes) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    SeedDrivers(Store);
    Store.Write("DriverOrder", Order({1, 5, 2}));
    ProbeRun R = RunProbe(Setup, Store,
                          "read 4cc 8\nroute &OFFSET=04cc&WIDTH=0008&VALUE=0000000200000003\n");
    ExpectContains(R.Out, "read 4CC: Success 0000000300000002\n");
    ExpectContains(R.Out, "route: Success progress=end\n");
    EXPECT_EQ(Store.Data("DriverOrder"), Order({2, 1}));
  }
}

// The store refuses one variable: the walk ends there with Progress at that field's offset key
// (found in either letter case), the steps before stay written, and the same submission again
// applies the rest once the store takes writes.
TEST(BmmImage, RouteConfigFailureTable) {
  struct Row {
    const char *Name;
    std::string Refuse;
    std::string OrderOffset;
    std::string Progress; // of the first submission
    std::string Between;  // the two variables after the first submission
  };
  const std::vector<Row> Rows = {
      // The walk ends before the driver order.
      {"timeout refused", "Timeout:1", "04CC", "progress=&OFFSET=0000",
       "var Timeout: none\nvar DriverOrder: 01 00 02 00\n"},
      // The time-out is applied; the refused order is still the old one.
      {"driver order refused, upper case key", "DriverOrder:1", "04CC", "progress=&OFFSET=04CC",
       "var Timeout: 05 00\nvar DriverOrder: 01 00 02 00\n"},
      {"driver order refused, lower case key", "DriverOrder:1", "04cc", "progress=&OFFSET=04cc",
       "var Timeout: 05 00\nvar DriverOrder: 01 00 02 00\n"},
      {"driver order refused, key in no case", "DriverOrder:1", "4cc", "progress=null",
       "var Timeout: 05 00\nvar DriverOrder: 01 00 02 00\n"},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    for (const Row &Row : Rows) {
      SCOPED_TRACE(Setup + ": " + Row.Name);
      VariableStore Store;
      SeedDrivers(Store);
      const std::string Submission = "route " + TimeoutAndOrder(Row.OrderOffset) + "\n";
      ProbeRun R =
          RunProbe(Setup, Store, Submission + "var Timeout\nvar DriverOrder\n" + Submission,
                   {"--pcd", "38=3", "--refuse-variable", Row.Refuse});
      const size_t First = R.Out.find("route: ");
      ASSERT_NE(First, std::string::npos) << R.Out;
      const std::string FirstLine = R.Out.substr(First, R.Out.find('\n', First) - First);
      EXPECT_EQ(FirstLine, "route: Not Found " + Row.Progress);
      ExpectContains(R.Out, FirstLine + "\n" + Row.Between);
      // The second submission succeeds and leaves both applied.
      ExpectContains(R.Out.substr(First + FirstLine.size()), "route: Success progress=end\n");
      EXPECT_EQ(Store.Data("Timeout"), Le16(5));
      EXPECT_EQ(Store.Data("DriverOrder"), Order({2, 1}));
    }
  }
}

TEST(BmmImage, TheDriverOrderPageCommitsTheNewOrder) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    SeedDrivers(Store);
    ProbeRun R = RunForms(Setup, Store, "1001",
                          "pick 0x1015\npick 0x1007\nlist 0x16cc 3,0,0,0,2,0,0,0\npick 0x110b\n");
    // The main page: the three gotos, Boot From File, the time-out (no boot option, so no
    // "Boot Next Value").
    ExpectContains(R.Out, "form 4097: goto:1014 goto:1015 goto:1008 goto:110D sub:2{ } 1012=5\n");
    ExpectContains(R.Out, "form 4117: goto:2 goto:1005 goto:1006 goto:1007\n");
    // The order page lists both options in their order, with commit and discard.
    ExpectContains(R.Out, "form 4103: 16CC=2,0,0,0,3,0,0,0,0,");
    ExpectContains(R.Out, "sub:2{ } action:110B action:110C\n");
    ExpectContains(R.Out, "sendform 1001: Success\n");
    EXPECT_EQ(Store.Data("DriverOrder"), Order({2, 1}));
  }
}

TEST(BmmImage, TheTimeOutOfTheMainPageIsWrittenOnSubmission) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    ProbeRun R = RunForms(Setup, Store, "1001", "set 0x1012 7\nkey 4\nesc\n");
    ExpectContains(R.Out, "sendform 1001: Success\n");
    EXPECT_EQ(harness::ReadFile(Store.FileOf("Timeout")), std::string("\x07\0\0\0\x07\0", 6));
    EXPECT_FALSE(Store.Has("BootNext"));
    EXPECT_FALSE(Store.Has("DriverOrder"));
  }
}

TEST(BmmImage, DiscardingTheDriverOrderPageWritesNothing) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    SeedDrivers(Store);
    ProbeRun R = RunForms(Setup, Store, "1001",
                          "pick 0x1015\npick 0x1007\nlist 0x16cc 3,0,0,0,2,0,0,0\npick 0x110c\n");
    ExpectContains(R.Out, "sendform 1001: Success\n");
    EXPECT_EQ(Store.Data("DriverOrder"), Order({1, 2}));
  }
}

TEST(BmmImage, ChangingTheBootOrderMovesTheNamedOptionsFirst) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    SeedBoots(Store);
    ProbeRun R = RunForms(Setup, Store, "1001",
                          "pick 0x1014\npick 0x1004\nlist 0x153c 4,0,0,0,2,0,0,0,3,0,0,0\n"
                          "pick 0x110b\n");
    ExpectContains(R.Out, "form 4100: 153C=2,0,0,0,3,0,0,0,4,0,0,0,0,");
    ExpectContains(Store.Efibootmgr(), "BootOrder: 0003,0001,0002\n");
  }
}

TEST(BmmImage, AHiddenOptionIsNotListedAndKeepsItsPlace) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    SeedBoots(Store, 0x9);
    ProbeRun R = RunForms(Setup, Store, "1001",
                          "pick 0x1014\npick 0x1004\nlist 0x153c 4,0,0,0,2,0,0,0\npick 0x110b\n");
    // Two options on the order page; the hidden one stays behind the named ones.
    ExpectContains(R.Out, "form 4100: 153C=2,0,0,0,4,0,0,0,0,");
    ExpectContains(Store.Efibootmgr(), "BootOrder: 0003,0001,0002\n");
  }
}

TEST(BmmImage, BootNextIsSetAndClearedFromTheMainPage) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    SeedBoots(Store);
    RunForms(Setup, Store, "1001", "set 0x1204 2\nkey 4\nesc\n");
    EXPECT_EQ(harness::ReadFile(Store.FileOf("BootNext")), std::string("\x07\0\0\0\x03\0", 6));
    ExpectContains(Store.Efibootmgr(), "BootNext: 0003\n");
    // The option marked as next boot is the default; "NONE" deletes the variable.
    ProbeRun R = RunForms(Setup, Store, "1001", "set 0x1204 65536\nkey 4\nesc\n");
    ExpectContains(R.Out, "1204=2 1012=5\n");
    EXPECT_FALSE(Store.Has("BootNext"));
  }
}

TEST(BmmImage, DeletingTheBootNextOptionAlsoDeletesBootNext) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    SeedBoots(Store);
    Store.Write("BootNext", Le16(2));
    ProbeRun R =
        RunForms(Setup, Store, "1001", "pick 0x1014\npick 0x1003\nset 0x185d 1\npick 0x110b\n");
    ExpectContains(R.Out, "form 4099: 185C=0 185D=0 185E=0 sub:2{ } action:110B action:110C\n");
    const std::string Listing = Store.Efibootmgr();
    ExpectContains(Listing, "BootOrder: 0001,0003\n");
    EXPECT_EQ(Listing.find("BootNext"), std::string::npos) << Listing;
    EXPECT_FALSE(Store.Has("Boot0002"));
    EXPECT_TRUE(Store.Has("Boot0001"));
    EXPECT_TRUE(Store.Has("Boot0003"));
  }
}

// The renderer's way to \EFI\BOOT\BOOTX64.EFI of the only volume, from the boot options page.
const std::string kChooseBootFile =
    "pick 0x1014\npick 0x1002\npick 0x80C8\npick 0x8190\npick 0x825A\npick 0x8322\n";

TEST(BmmImage, AddBootOptionStoresTheChosenFileWithDescriptionAndOptionalData) {
  if (!HaveTools({"efibootmgr", "efivar", "sgdisk", "mkfs.fat", "mcopy"})) {
    GTEST_SKIP() << "efibootmgr, efivar, sgdisk, mkfs.fat or mtools missing";
  }
  struct Case {
    const char *Name;
    std::string Edits;  // on the description page, before its commit or discard
    std::string Finish; // the action that ends the page
    std::string Description;
  };
  const std::vector<Case> Cases = {
      {"description and optional data", "str 0x110f DiskLoader\nstr 0x1110 ab\n", "pick 0x1113\n",
       "DiskLoader"},
      {"no description", "str 0x1110 ab\n", "pick 0x1113\n", ""},
      {"discarded", "str 0x110f DiskLoader\nstr 0x1110 ab\n", "pick 0x1114\n", ""},
  };
  for (const std::string &Setup : harness::ImageForms("setup")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(Setup + ": " + C.Name);
      harness::ScratchDir Dir;
      BootDisk Disk(Dir, harness::SameForm(Setup, "bootprobe"));
      VariableStore Store;
      ProbeRun R = RunForms(Setup, Store, "1001",
                            kChooseBootFile + C.Edits + C.Finish + "esc\nesc\n", Disk.Image);
      // The description page carries the file's name as its subtitle.
      ExpectContains(R.Out, "form 4098: sub:");
      ExpectContains(R.Out, "sendform 1001: Success\n");
      // The enumerated option of the disk came first; the new one is last in the order.
      const std::string Listing = Store.Efibootmgr();
      const std::string Path =
          "HD(1,GPT," + Disk.PartitionGuid + ",0x800,0x2000)/File(\\EFI\\BOOT\\BOOTX64.EFI)";
      if (std::string(C.Name) == "discarded") {
        EXPECT_FALSE(Store.Has("Boot0001")) << Listing;
        EXPECT_EQ(Listing.find(Path), std::string::npos) << Listing;
        continue;
      }
      ExpectContains(Listing, "BootOrder: 0000,0001\n");
      const std::string Description = C.Description.empty() ? "Boot0001" : C.Description;
      ExpectContains(Listing, "Boot0001* " + Description + "\t");
      ExpectContains(Listing, Path);
      const std::string Data = Store.Data("Boot0001");
      EXPECT_EQ(Data.substr(Data.size() - 6), std::string("a\0b\0\0\0", 6));
    }
  }
}

TEST(BmmImage, BootFromFileBootsOnceAndAddsNoOption) {
  if (!HaveTools({"efibootmgr", "sgdisk", "mkfs.fat", "mcopy"})) {
    GTEST_SKIP() << "efibootmgr, sgdisk, mkfs.fat or mtools missing";
  }
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    harness::ScratchDir Dir;
    // The boot manager library boots PE32+ images only; the sanitizer build has none, and there
    // the file is refused (it still takes a number for "BootCurrent").
    const std::string Pe = FW_IMG_DIR "/bootprobe.efi";
    const bool Bootable = harness::FileExists(Pe);
    BootDisk Disk(Dir, Bootable ? Pe : harness::SameForm(Setup, "bootprobe"));
    VariableStore Store;
    ProbeRun R = RunForms(Setup, Store, "1001",
                          "pick 0x110d\npick 0x80C8\npick 0x8190\npick 0x825A\npick 0x8322\n"
                          "esc\nesc\n",
                          Disk.Image);
    // The probe image ran once from the disk; the explorer stayed open after it returned.
    const size_t Booted = R.Out.find("\\EFI\\BOOT\\BOOTX64.EFI");
    EXPECT_EQ(Booted != std::string::npos, Bootable) << R.Out;
    if (Bootable) {
      EXPECT_EQ(R.Out.find("\\EFI\\BOOT\\BOOTX64.EFI", Booted + 1), std::string::npos) << R.Out;
    }
    ExpectContains(R.Out, "sendform 1001: Success\n");
    // No option joins the order. The boot manager library keeps the file's option under a free
    // number outside the order so that "BootCurrent" named a readable option while it ran.
    const std::string Listing = Store.Efibootmgr();
    ExpectContains(Listing, "BootOrder: 0000\n");
    ExpectContains(Listing, "Boot0001* BOOTX64.EFI\t");
    EXPECT_FALSE(Store.Has("BootCurrent"));
  }
}

TEST(BmmImage, AddDriverOptionWithReconnectSetsForceReconnect) {
  if (!HaveTools({"efibootmgr", "sgdisk", "mkfs.fat", "mcopy"})) {
    GTEST_SKIP() << "efibootmgr, sgdisk, mkfs.fat or mtools missing";
  }
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    harness::ScratchDir Dir;
    BootDisk Disk(Dir, harness::SameForm(Setup, "bootprobe"));
    VariableStore Store;
    ProbeRun R = RunForms(Setup, Store, "1001",
                          "pick 0x1015\npick 0x1005\npick 0x100e\npick 0x80C8\npick 0x8190\n"
                          "pick 0x825A\npick 0x8322\nstr 0x1111 DrvLoader\npick 0x1115\n"
                          "esc\nesc\nesc\n",
                          Disk.Image);
    ExpectContains(R.Out, "sendform 1001: Success\n");
    // "Load Option Reconnect" starts checked.
    ExpectContains(R.Out, "4=1");
    EXPECT_EQ(Store.Data("DriverOrder"), Order({0}));
    const std::string Data = Store.Data("Driver0000");
    ASSERT_GE(Data.size(), 6u);
    EXPECT_EQ(Data.substr(0, 4), Le32(0x3)); // active and FORCE_RECONNECT
    EXPECT_NE(Data.find(harness::Ucs2("DrvLoader", false)), std::string::npos);
  }
}

TEST(BmmImage, ANewOptionPassesOverAnOrphanOptionVariable) {
  if (!HaveTools({"efibootmgr", "sgdisk", "mkfs.fat", "mcopy"})) {
    GTEST_SKIP() << "efibootmgr, sgdisk, mkfs.fat or mtools missing";
  }
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    harness::ScratchDir Dir;
    BootDisk Disk(Dir, harness::SameForm(Setup, "bootprobe"));
    VariableStore Store;
    Store.Write("Boot0000", LoadOptionBytes(1, "Zero", FilePathBytes("\\zero.efi")));
    Store.Write("Boot0001", LoadOptionBytes(1, "One", FilePathBytes("\\one.efi")));
    const std::string Orphan = LoadOptionBytes(1, "Orphan", FilePathBytes("\\orphan.efi"));
    Store.Write("Boot0002", Orphan);
    Store.Write("BootOrder", Order({0, 1}));
    RunForms(Setup, Store, "1001", kChooseBootFile + "str 0x1110 ab\npick 0x1113\nesc\nesc\n",
             Disk.Image);
    // The refresh stored the disk's option as Boot0003; the new one is Boot0004.
    EXPECT_EQ(Store.Data("Boot0002"), Orphan);
    const std::string Listing = Store.Efibootmgr();
    ExpectContains(Listing, "BootOrder: 0000,0001,0003,0004\n");
    ExpectContains(Listing, "Boot0004* Boot0004\t");
  }
}

// A BIOS boot specification node of DeviceType, then the end node.
std::string LegacyPath(uint16_t DeviceType) {
  return std::string("\x05\x01\x09\x00", 4) + Le16(DeviceType) + Le16(0) + std::string(1, '\0') +
         kEndNode;
}

TEST(BmmImage, ARunOfLegacyOptionsOfOneTypeIsOneLineOfTheOrderPage) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    Store.Write("Boot0001", LoadOptionBytes(1, "Floppy A", LegacyPath(1)));
    Store.Write("Boot0002", LoadOptionBytes(1, "Floppy B", LegacyPath(1)));
    Store.Write("Boot0003", LoadOptionBytes(1, "Floppy C", LegacyPath(1)));
    Store.Write("Boot0004", LoadOptionBytes(1, "Loader", FilePathBytes("\\loader.efi")));
    Store.Write("BootOrder", Order({1, 2, 3, 4}));
    ProbeRun R = RunForms(Setup, Store, "1001",
                          "pick 0x1014\npick 0x1004\nlist 0x153c 5,0,0,0,2,0,0,0\npick 0x110b\n");
    ExpectContains(R.Out, "form 4100: 153C=2,0,0,0,5,0,0,0,0,");
    // Legacy entries get no delete check box.
    EXPECT_EQ(Store.Data("BootOrder"), Order({4, 1, 2, 3}));
  }
}

// Through the front page with the form renderer: open the boot maintenance manager, type a new
// time-out, save with F10 and leave with Continue.
TEST(BmmImage, TheTimeOutIsSavedFromTheFrontPage) {
  for (const std::string &Setup : harness::ImageForms("setup")) {
    SCOPED_TRACE(Setup);
    VariableStore Store;
    harness::ScratchDir Dir;
    harness::WriteFile(
        Dir / "keys",
        "Up Up Up Enter Down Down Down Down Enter \"7\" Enter F10 \"Y\" Esc Down Enter\n");
    auto R = harness::RunProcess({harness::RunnerPath(), "--console", "script", "--keys",
                                  Dir / "keys", "--screen", Dir / "screen", "--clock", "virtual",
                                  "--vars", Store.Path(), "--driver",
                                  harness::SameForm(Setup, "formrender"), Setup},
                                 "", 90);
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(harness::ReadFile(Store.FileOf("Timeout")), std::string("\x07\0\0\0\x07\0", 6));
    auto Dump = Store.Peer({"efivar", "-p", "-n", kGlobal + "-Timeout"});
    ExpectContains(Dump.Out, "00000000  07 00");
    EXPECT_FALSE(Store.Has("BootNext"));
  }
}

} // namespace
