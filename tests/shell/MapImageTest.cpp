// map in the shell image as a user runs it: two host folders as file systems and a disk image as
// a block device, then a block device that a driver loaded at the prompt adds between two
// rebuilds.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(MapImage, RebuildsFindADeviceAddedBetweenThem) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    std::string Form = Shell.substr(Shell.rfind('.'));
    harness::ScratchDir First;
    harness::ScratchDir Second;
    harness::ScratchDir Scratch;
    harness::ScratchDir Vars;
    const std::string Disk = Scratch / "disk.img";
    std::ofstream(Disk, std::ios::binary) << std::string(64 * 512, '\0');
    // The loader tells the image forms apart by their bytes, whatever the file's name.
    harness::WriteFile(First / "blockdev.efi", harness::ReadFile(FW_IMG_DIR "/blockdevice" + Form));
    harness::WriteFile(First / "t.nsh", "fs0:\n"
                                        "map -r >a before.txt\n"
                                        "load blockdev.efi\n"
                                        "map >a between.txt\n"
                                        "map -r >a after.txt\n"
                                        "map -t fs\n"
                                        "echo %lasterror% >a status.txt\n"
                                        "map -d blk9:\n"
                                        "echo %lasterror% >>a status.txt\n");
    harness::ProcessResult R = harness::RunProcess(
        {harness::RunnerPath(), "--console", "script", "--keys", "/dev/null", "--screen",
         Scratch / "screen.txt", "--fs", First.Path(), "--fs", Second.Path(), "--disk", Disk,
         "--vars", Vars.Path(), Shell, "-nostartup", "-exit", "fs0:\\t.nsh"},
        "", 60);
    ASSERT_FALSE(R.TimedOut);
    EXPECT_EQ(R.Exit, 0);
    const std::string FileSystems =
        "Mapping table\r\n"
        "      FS0: Alias(s):F0:\r\n"
        "          VenHw(5f0b2e7a-3c41-4d8e-9a6b-1e2d7c408b13,00000000)\r\n"
        "      FS1: Alias(s):F1:\r\n"
        "          VenHw(5f0b2e7a-3c41-4d8e-9a6b-1e2d7c408b13,01000000)\r\n";
    const std::string DiskPath =
        "          VenHw(8c3e41d2-6a0f-4b57-b219-4e7d05a3c628,00000000)\r\n";
    EXPECT_EQ(harness::ReadFile(First / "before.txt"),
              FileSystems + "     BLK0: Alias(s):\r\n" + DiskPath);
    // Without a rebuild the new device has no name yet.
    EXPECT_EQ(harness::ReadFile(First / "between.txt"),
              FileSystems + "     BLK0: Alias(s):\r\n" + DiskPath);
    // The rebuild numbers block devices in the order of their paths' text and lists them in the
    // order their handles were made; the new controller sorts first, which moves the consistent
    // names of the file systems up by one.
    EXPECT_EQ(harness::ReadFile(First / "after.txt"),
              "Mapping table\r\n"
              "      FS0: Alias(s):F1:\r\n"
              "          VenHw(5f0b2e7a-3c41-4d8e-9a6b-1e2d7c408b13,00000000)\r\n"
              "      FS1: Alias(s):F2:\r\n"
              "          VenHw(5f0b2e7a-3c41-4d8e-9a6b-1e2d7c408b13,01000000)\r\n"
              "     BLK1: Alias(s):\r\n" +
                  DiskPath + "     BLK0: Alias(s):\r\n          PciRoot(0x0)/Pci(0x1f,0x0)\r\n");
    EXPECT_EQ(harness::ReadFile(First / "status.txt"), "0x2\r\n0x2\r\n");
    std::string Screen = harness::ReadFile(Scratch / "screen.txt");
    EXPECT_NE(Screen.find("map: Invalid argument - 'fs'"), std::string::npos) << Screen;
    EXPECT_NE(Screen.find("map: Cannot find mapped device - 'blk9:'"), std::string::npos) << Screen;
  }
}

} // namespace
