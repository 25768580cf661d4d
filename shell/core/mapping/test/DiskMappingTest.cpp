// Mappings of the platform's own disk stack: partitions of a GPT disk image and a superfloppy,
// made by the standard tools, get the names the consistent naming promises and serve files.
#include "platform/blockio/DiskImage.h"
#include "shell/core/fileops/FileLists.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/mapping/test/MappingTestPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

using shelltest::Narrow;

int Sh(const std::string &Command) {
  return std::system(("(" + Command + ") >/dev/null 2>&1").c_str());
}

struct DiskMappings : shelltest::MappingPlatform {};

TEST_F(DiskMappings, PartitionsShareTheirDiskAndDifferInThePartition) {
  if (Sh("command -v sgdisk && command -v mkfs.fat && command -v mcopy") != 0) {
    GTEST_SKIP() << "gdisk, dosfstools or mtools not installed";
  }
  harness::ScratchDir Scratch;
  const std::string Gpt = Scratch / "gpt.img";
  const std::string Floppy = Scratch / "floppy.img";
  std::ofstream(Scratch / "a.txt") << "first";
  std::ofstream(Scratch / "b.txt") << "second";
  ASSERT_EQ(Sh("truncate -s 48M " + Gpt + " && sgdisk -n 1:2048:+20M -t 1:ef00 -n 2:0:+16M " + Gpt +
               " && mkfs.fat -F 16 --offset 2048 " + Gpt + " 20480 && mkfs.fat -F 16" +
               " --offset 43008 " + Gpt + " 16384 && MTOOLS_SKIP_CHECK=1 mcopy -i " + Gpt +
               "@@1M " + (Scratch / "a.txt") + " ::/A.TXT && MTOOLS_SKIP_CHECK=1 mcopy -i " + Gpt +
               "@@21M " + (Scratch / "b.txt") + " ::/B.TXT"),
            0);
  ASSERT_EQ(Sh("mkfs.fat -C " + Floppy + " 1440"), 0);
  std::string Error;
  EFI_HANDLE Disk = nullptr;
  ASSERT_EQ(platform::AddDiskImage(&P->BootServices, Gpt, false, &Disk, Error), EFI_SUCCESS)
      << Error;
  ASSERT_EQ(platform::AddDiskImage(&P->BootServices, Floppy, false, &Disk, Error), EFI_SUCCESS)
      << Error;

  ASSERT_EQ(RebuildDefaultMappings(), EFI_SUCCESS);
  // Partitions 1 and 2 below the first disk, written in letters; the superfloppy has no node
  // with an address of its own.
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"FS0:", "HD0b:", "FS1:", "HD0c:", "FS2:", "F1:",
                                                  "BLK0:", "BLK1:", "BLK2:", "BLK3:"}));

  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(ShellFindFiles(u"hd0c:\\*.txt", &List), EFI_SUCCESS);
  auto *Node = reinterpret_cast<EFI_SHELL_FILE_INFO *>(PeekListFront(&List->Link));
  EXPECT_EQ(Narrow(Node->FullName), "FS1:\\B.TXT");
  ShellFreeFileList(&List);
}

} // namespace
