// The refresh of enumerated boot options through the test application, in both image forms, on
// a variable folder a Python helper seeded and efibootmgr edited: a sgdisk GPT disk with two
// mkfs.fat partitions (one option for the whole disk), a USB stick double, two equal
// fixed disks, a host folder and a network load-file child get options with "UEFI ..."
// descriptions and the enumeration tag, after the free numbers; a user option on the same disk
// stays; a malformed one goes; a detached disk's option is deleted; an orphan is untouched; a
// refresh override's choice is what the options follow.
#include "tests/bootmanager/BootManagerFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using bootmanagertest::EfibootmgrLine;
using bootmanagertest::Has;
using bootmanagertest::RunApp;

const std::string kApp = "VenHw(2d6a9e13-7c4f-4b58-930e-6f1a8b27c594)";
const std::string kUsb = "VenHw(8e2f4c71-5a3b-4d96-a01c-7b4e9235d608,00000000)/USB(0,0)";
// The enumeration tag's bytes as efibootmgr shows optional data.
const std::string kTag = "N.....YM....R,Y.";

TEST(BootManagerRefresh, EnumeratedOptionsFollowTheDevicesAndLeaveOthersAlone) {
  if (!bcfgtest::HaveTools({"efibootmgr", "sgdisk", "mkfs.fat", "python3"})) {
    GTEST_SKIP() << "efibootmgr, sgdisk, mkfs.fat or python3 missing";
  }
  harness::ScratchDir Scratch, Folder;
  const std::string Disk = Scratch / "disk.img";
  harness::WriteFile(Disk, "");
  ASSERT_EQ(truncate(Disk.c_str(), 16 << 20), 0);
  ASSERT_EQ(
      bcfgtest::Tool({"sgdisk", "-n", "1:2048:+4M", "-t", "1:ef00", "-n", "2:0:+4M", Disk}).Exit,
      0);
  ASSERT_EQ(bcfgtest::Tool({"mkfs.fat", "--offset", "2048", Disk, "4096"}).Exit, 0);
  ASSERT_EQ(bcfgtest::Tool({"mkfs.fat", "--offset", "10240", Disk, "4096"}).Exit, 0);
  // The stick: a FAT file system without a partition table, on a removable medium.
  const std::string Stick = Scratch / "stick.img";
  ASSERT_EQ(bcfgtest::Tool({"mkfs.fat", "-C", Stick, "1024"}).Exit, 0);
  const std::vector<std::string> Usb = {
      "--device",
      "usb:vid=0x1234,pid=0x5678,class=8,manufacturer=Acme,product=Stick,disk=" + Stick};
  const std::vector<std::string> Commands = {"blockdev",
                                             kApp + "/Sata(0x0,0xFFFF,0x0)",
                                             "fixed",
                                             "blockdev",
                                             kApp + "/Sata(0x1,0xFFFF,0x0)",
                                             "fixed",
                                             "loadfile",
                                             kApp + "/MAC(525400123456,0x1)/IPv4(0.0.0.0)/Uri()",
                                             "refresh"};
  const std::string Seed = std::string(FW_SOURCE_DIR) + "/tests/bootmanager/seedoptions.py";
  for (const std::string &App : harness::ImageForms("bootmanagerapp")) {
    SCOPED_TRACE(App);
    bcfgtest::VariableStore Vars;
    ASSERT_EQ(bcfgtest::Tool({"python3", Seed, Vars.Path()}).Exit, 0);
    // BootNext names the orphan; the user option made inactive is still a user option.
    ASSERT_EQ(Vars.Peer({"efibootmgr", "-n", "0002"}).Exit, 0);
    ASSERT_EQ(Vars.Peer({"efibootmgr", "-o", "0004,0000,0001"}).Exit, 0);
    ASSERT_EQ(Vars.Peer({"efibootmgr", "-b", "0000", "-A"}).Exit, 0);

    auto R = RunApp(App, Vars, Commands, {"--disk", Disk, "--fs", Folder.Path(), Usb[0], Usb[1]});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    std::string Listing = Vars.Efibootmgr({"-v"});
    EXPECT_EQ(EfibootmgrLine(Vars, "BootOrder: "), "0000,0001,0003,0004,0005,0006,0007") << Listing;
    for (const std::string &Line : std::vector<std::string>{
             "Boot0000  "
             "user\tVenHw(8c3e41d2-6a0f-4b57-b219-4e7d05a3c628,00000000)/File(\\EFI\\user.efi)\n",
             "Boot0001* UEFI Acme Stick \t" + kUsb + kTag + "\n",
             "Boot0002* orphan\t",
             "Boot0003* UEFI Misc Device\tVenHw(8c3e41d2-6a0f-4b57-b219-4e7d05a3c628,00000000)" +
                 kTag + "\n",
             "Boot0004* UEFI Hard Drive\t" + kApp + "/Sata(0,65535,0)" + kTag + "\n",
             "Boot0005* UEFI Hard Drive 2\t" + kApp + "/Sata(1,65535,0)" + kTag + "\n",
             "Boot0006* UEFI Non-Block Boot Device\t",
             "Boot0007* UEFI HTTPv4 (MAC:525400123456)\t",
         }) {
      EXPECT_TRUE(Has(Listing, Line)) << "missing: " << Line << "\nin:\n" << Listing;
    }
    EXPECT_TRUE(Has(Listing, "BootNext: 0002")) << Listing;

    // The disk detached: its enumerated option goes, the user option on it stays.
    R = RunApp(App, Vars, Commands, {"--fs", Folder.Path(), Usb[0], Usb[1]});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    Listing = Vars.Efibootmgr({"-v"});
    EXPECT_EQ(EfibootmgrLine(Vars, "BootOrder: "), "0000,0001,0004,0005,0006,0007") << Listing;
    EXPECT_FALSE(Has(Listing, "Boot0003")) << Listing;
    EXPECT_TRUE(Has(Listing, "Boot0000  user")) << Listing;
    EXPECT_TRUE(Has(Listing, "Boot0002* orphan")) << Listing;

    // A refresh override that leaves out the fixed disks: their options go too.
    std::vector<std::string> Overridden = {"override", "Hard"};
    Overridden.insert(Overridden.end(), Commands.begin(), Commands.end());
    R = RunApp(App, Vars, Overridden, {"--fs", Folder.Path(), Usb[0], Usb[1]});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
    EXPECT_TRUE(Has(R.Out, "override: Success\n")) << R.Out;
    Listing = Vars.Efibootmgr({"-v"});
    EXPECT_EQ(EfibootmgrLine(Vars, "BootOrder: "), "0000,0001,0006,0007") << Listing;
    EXPECT_FALSE(Has(Listing, "Hard Drive")) << Listing;
  }
}

} // namespace
