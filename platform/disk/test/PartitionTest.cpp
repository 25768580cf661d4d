// Partition discovery on images partitioned by sgdisk and sfdisk, a FAT file system inside a
// partition filled by mtools, and damaged tables.
#include "platform/disk/Partition.h"
#include "platform/blockio/DiskImage.h"
#include "platform/core/Utf.h"
#include "platform/disk/Fat.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

int Sh(const std::string &Command, std::string *Output = nullptr) {
  FILE *P = popen((Command + " 2>&1").c_str(), "r");
  if (P == nullptr) {
    return -1;
  }
  std::array<char, 4096> Buf;
  size_t N;
  while ((N = fread(Buf.data(), 1, Buf.size(), P)) > 0) {
    if (Output != nullptr) {
      Output->append(Buf.data(), N);
    }
  }
  int Status = pclose(P);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

class PartitionTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (Sh("command -v sgdisk && command -v sfdisk && command -v mkfs.fat && command -v mcopy") !=
        0) {
      GTEST_SKIP() << "gdisk, fdisk, dosfstools or mtools not installed";
    }
    char Template[] = "/tmp/fwpart-XXXXXX";
    Scratch = mkdtemp(Template);
    Image = (Scratch / "disk.img").string();
    ASSERT_EQ(Sh("truncate -s 64M " + Image), 0);
  }
  void TearDown() override {
    if (!Scratch.empty()) {
      fs::remove_all(Scratch);
    }
  }

  std::vector<FoundPartition> Find(EFI_STATUS Expected = EFI_SUCCESS) {
    std::string Error;
    Disk = OpenDiskImage(Image, false, 0, Error);
    EXPECT_TRUE(Disk) << Error;
    std::vector<FoundPartition> Out;
    EXPECT_EQ(FindPartitions(DiskImageBlockIo(*Disk), Out), Expected);
    return Out;
  }

  void Patch(uint64_t Offset, const std::string &Bytes) {
    std::fstream F(Image, std::ios::in | std::ios::out | std::ios::binary);
    F.seekp(std::streamoff(Offset));
    F.write(Bytes.data(), std::streamsize(Bytes.size()));
  }

  fs::path Scratch;
  std::string Image;
  DiskImagePtr Disk;
};

TEST_F(PartitionTest, GptPartitionsMatchWhatSgdiskWrote) {
  ASSERT_EQ(Sh("sgdisk -n 1:2048:+20M -t 1:ef00 -c 1:ESP -u 1:0FC63DAF-8483-4772-8E79-3D69D8477DE4"
               " -n 2:0:+10M -t 2:8300 -c 2:Data " +
               Image),
            0);
  auto Parts = Find();
  ASSERT_EQ(Parts.size(), 2u);
  EXPECT_EQ(Parts[0].Number, 1u);
  EXPECT_EQ(Parts[0].Start, 2048u);
  EXPECT_EQ(Parts[0].Blocks, 40960u);
  EXPECT_EQ(Parts[0].Info.Type, PARTITION_TYPE_GPT);
  EXPECT_EQ(Parts[0].Info.System, 1);
  EXPECT_EQ(Utf8FromUcs2(Parts[0].Info.Info.Gpt.PartitionName), "ESP");
  EXPECT_EQ(Parts[0].Node.MBRType, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  EXPECT_EQ(Parts[0].Node.SignatureType, SIGNATURE_TYPE_GUID);
  const uint8_t Unique[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47,
                              0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};
  EXPECT_EQ(std::memcmp(Parts[0].Node.Signature, Unique, 16), 0);
  EXPECT_EQ(Parts[1].Number, 2u);
  EXPECT_EQ(Parts[1].Start, 43008u);
  EXPECT_EQ(Parts[1].Info.System, 0);

  // A damaged primary header falls back to the backup; damage to both is refused.
  Patch(512 + 16, std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(Find().size(), 2u);
  Patch(64ull * 1024 * 1024 - 512 + 16, std::string("\x01\x02\x03\x04", 4));
  EXPECT_TRUE(Find(EFI_VOLUME_CORRUPTED).empty());
}

TEST_F(PartitionTest, DamagedEntryArrayIsCaughtByItsCrc) {
  ASSERT_EQ(Sh("sgdisk -n 1:2048:+20M -t 1:ef00 " + Image), 0);
  // The primary entry array starts at LBA 2; spoil the first entry's ending LBA.
  Patch(2 * 512 + 40, std::string("\xff\xff\xff\x7f", 4));
  auto Parts = Find(); // the backup table still holds the truth
  ASSERT_EQ(Parts.size(), 1u);
  EXPECT_EQ(Parts[0].Blocks, 40960u);
}

TEST_F(PartitionTest, MbrPrimaryAndLogicalPartitions) {
  ASSERT_EQ(Sh("printf 'label: dos\\nlabel-id: 0x12345678\\n2048,20M,ef\\n43008,10M,5\\n"
               "45056,3M,83\\n53248,3M,83\\n' | sfdisk -q " +
               Image),
            0);
  auto Parts = Find();
  ASSERT_EQ(Parts.size(), 3u);
  EXPECT_EQ(Parts[0].Number, 1u);
  EXPECT_EQ(Parts[0].Start, 2048u);
  EXPECT_EQ(Parts[0].Info.System, 1);
  EXPECT_EQ(Parts[0].Node.SignatureType, SIGNATURE_TYPE_MBR);
  uint32_t Signature;
  std::memcpy(&Signature, Parts[0].Node.Signature, 4);
  EXPECT_EQ(Signature, 0x12345678u);
  EXPECT_EQ(Parts[1].Number, 5u);
  EXPECT_EQ(Parts[1].Start, 45056u);
  EXPECT_EQ(Parts[1].Blocks, 6144u);
  EXPECT_EQ(Parts[2].Number, 6u);
  EXPECT_EQ(Parts[2].Start, 53248u);
}

TEST_F(PartitionTest, ExtendedChainThatLoopsEnds) {
  ASSERT_EQ(
      Sh("printf 'label: dos\\n2048,20M,5\\n4096,3M,83\\n12288,3M,83\\n' | sfdisk -q " + Image), 0);
  ASSERT_EQ(Find().size(), 2u);
  // Point the second logical's "next" link back at the first extended boot record.
  std::string Dump;
  Sh("sfdisk -d " + Image, &Dump);
  // The second EBR sits just before its logical partition, at 12288 - 2048 alignment: find it.
  std::ifstream In(Image, std::ios::binary);
  std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), {});
  for (uint64_t Lba = 2049; Lba < 12288; ++Lba) {
    const char *B = &Bytes[Lba * 512];
    if (uint8_t(B[510]) == 0x55 && uint8_t(B[511]) == 0xAA && B[446 + 4] == char(0x83)) {
      // Link slot 2 of this EBR back to the extended start (relative 0 is "none"; use the
      // first EBR at relative 0 via a link to itself instead).
      uint32_t Self = uint32_t(Lba - 2048);
      std::string Link(16, '\0');
      Link[4] = 0x05;
      std::memcpy(&Link[8], &Self, 4);
      Link[12] = 1;
      Patch(Lba * 512 + 446 + 16, Link);
    }
  }
  auto Parts = Find();
  EXPECT_LE(Parts.size(), 2u);
}

TEST_F(PartitionTest, FatInsideAGptPartitionReadsThroughTheChild) {
  ASSERT_EQ(Sh("sgdisk -n 1:2048:+20M -t 1:ef00 " + Image), 0);
  ASSERT_EQ(Sh("mkfs.fat -F 16 --offset 2048 " + Image + " 20480"), 0);
  std::ofstream(Scratch / "hello.txt") << "inside a partition\n";
  ASSERT_EQ(Sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + Image + "@@1M " +
               (Scratch / "hello.txt").string() + " ::/HELLO.TXT"),
            0);
  auto Parts = Find();
  ASSERT_EQ(Parts.size(), 1u);
  auto Part = OpenPartition(DiskImageBlockIo(*Disk), DiskImageDevicePath(*Disk), Parts[0]);
  EFI_BLOCK_IO_PROTOCOL *B = PartitionBlockIo(*Part);
  EXPECT_TRUE(B->Media->LogicalPartition);
  EXPECT_EQ(B->Media->LastBlock, 40959u);
  // The child refuses blocks past its end.
  std::vector<uint8_t> Buf(512);
  EXPECT_EQ(B->ReadBlocks(B, B->Media->MediaId, 40960, 512, Buf.data()), EFI_INVALID_PARAMETER);
  // Device path: the disk's vendor node, then the hard-drive node.
  auto *Path = reinterpret_cast<const uint8_t *>(PartitionDevicePath(*Part));
  EXPECT_EQ(Path[0], HARDWARE_DEVICE_PATH);
  const uint8_t *Hd = Path + (Path[2] | (Path[3] << 8));
  EXPECT_EQ(Hd[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(Hd[1], MEDIA_HARDDRIVE_DP);
  EXPECT_EQ(Hd[2], 42);
  EXPECT_EQ(Hd[42], END_DEVICE_PATH_TYPE);

  std::string Error;
  auto Volume = MountFat(B, Error);
  ASSERT_TRUE(Volume) << Error;
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(FatProtocol(*Volume)->OpenVolume(FatProtocol(*Volume), &Root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Root->Open(Root, &F, u"hello.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Text[64] = {};
  UINTN N = sizeof Text;
  ASSERT_EQ(F->Read(F, &N, Text), EFI_SUCCESS);
  EXPECT_STREQ(Text, "inside a partition\n");
  F->Close(F);
  Root->Close(Root);
}

TEST_F(PartitionTest, SuperfloppyHasNoPartitionTable) {
  ASSERT_EQ(Sh("mkfs.fat -F 16 " + Image), 0);
  EXPECT_TRUE(Find(EFI_NOT_FOUND).empty());
  // And a blank disk has none either.
  ASSERT_EQ(Sh("truncate -s 0 " + Image + " && truncate -s 1M " + Image), 0);
  EXPECT_TRUE(Find(EFI_NOT_FOUND).empty());
}

} // namespace

// A CD image from xorriso whose El Torito boot image is a FAT file system filled by mtools: one
// partition with a CD-ROM node, mountable; a catalog whose validation entry is damaged, or that
// lies past the end of the disc, gives none.
TEST_F(PartitionTest, ElToritoBootImagesOfAnXorrisoImageArePartitions) {
  if (Sh("command -v xorriso") != 0) {
    GTEST_SKIP() << "xorriso not installed";
  }
  const std::string Root = (Scratch / "root").string();
  const std::string Boot = Root + "/efi.img";
  ASSERT_EQ(Sh("mkdir " + Root + " && mkfs.fat -C " + Boot + " 1024"), 0);
  ASSERT_EQ(Sh("printf 'on the disc\\n' > " + (Scratch / "f").string() + " && mcopy -i " + Boot +
               " " + (Scratch / "f").string() + " ::/hello.txt"),
            0);
  ASSERT_EQ(Sh("rm -f " + Image + " && xorriso -as mkisofs -o " + Image +
               " -e efi.img -no-emul-boot " + Root),
            0);
  std::vector<FoundPartition> Found = Find();
  ASSERT_EQ(Found.size(), 1U);
  EXPECT_TRUE(Found[0].ElTorito);
  EXPECT_EQ(Found[0].BootEntry, 0U);
  EXPECT_EQ(Found[0].Start, Found[0].CdStart * 4);

  const uint8_t ParentPath[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  PartitionDevicePtr Device =
      OpenPartition(DiskImageBlockIo(*Disk),
                    reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(ParentPath), Found[0]);
  const auto *Node = reinterpret_cast<const uint8_t *>(PartitionDevicePath(*Device));
  EXPECT_EQ(Node[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(Node[1], MEDIA_CDROM_DP);
  EXPECT_EQ(Node[2], 24);
  std::string Error;
  auto Volume = MountFat(PartitionBlockIo(*Device), Error);
  ASSERT_TRUE(Volume) << Error;
  EFI_FILE_PROTOCOL *Top = nullptr;
  ASSERT_EQ(FatProtocol(*Volume)->OpenVolume(FatProtocol(*Volume), &Top), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Top->Open(Top, &F, u"hello.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Text[64] = {};
  UINTN N = sizeof Text;
  ASSERT_EQ(F->Read(F, &N, Text), EFI_SUCCESS);
  EXPECT_STREQ(Text, "on the disc\n");
  F->Close(F);
  Top->Close(Top);
  Volume.reset();
  Device.reset();

  // The catalog's sector, from the boot record volume descriptor in sector 17.
  std::ifstream In(Image, std::ios::binary);
  In.seekg(17 * 2048 + 0x47);
  unsigned char Pointer[4] = {};
  In.read(reinterpret_cast<char *>(Pointer), 4);
  const uint64_t Catalog =
      uint64_t(Pointer[0] | (Pointer[1] << 8) | (Pointer[2] << 16) | (Pointer[3] << 24));
  In.close();
  Disk.reset();
  Patch(Catalog * 2048 + 28, "\x12\x34"); // the validation entry's checksum
  EXPECT_TRUE(Find(EFI_NOT_FOUND).empty());
  Disk.reset();
  Patch(17 * 2048 + 0x47, std::string("\xff\xff\xff\x00", 4));
  EXPECT_TRUE(Find(EFI_NOT_FOUND).empty());
}
