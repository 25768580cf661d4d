// Disk images as block devices: geometry, bounds, read-only files, and media change noticed by
// a zero-length read.
#include "platform/blockio/DiskImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Runs the block I/O members against real files in a scratch directory made afresh for each test.
// Make fills block B with the letter 'A' + B, so a byte read back tells which block it came from.
// The tests go through the protocol pointer as a caller would, taking the MediaId from the media
// record.
class DiskImageTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char Template[] = "/tmp/fwdisk-XXXXXX";
    Scratch = mkdtemp(Template);
    Image = Scratch / "disk.img";
    Make(Image, 8);
  }
  void TearDown() override { fs::remove_all(Scratch); }

  static void Make(const fs::path &P, int Blocks) {
    std::ofstream Out(P, std::ios::binary | std::ios::trunc);
    for (int B = 0; B < Blocks; ++B) {
      std::string Block(kDiskBlockSize, char('A' + B));
      Out << Block;
    }
  }

  fs::path Scratch, Image;
};

TEST_F(DiskImageTest, ReadsAndWritesWholeBlocksWithinTheDisk) {
  std::string Error;
  auto Disk = OpenDiskImage(Image.string(), false, 0, Error);
  ASSERT_TRUE(Disk) << Error;
  EFI_BLOCK_IO_PROTOCOL *B = DiskImageBlockIo(*Disk);
  EXPECT_EQ(B->Media->BlockSize, 512u);
  EXPECT_EQ(B->Media->LastBlock, 7u);
  EXPECT_TRUE(B->Media->MediaPresent);
  EXPECT_FALSE(B->Media->ReadOnly);
  UINT32 Id = B->Media->MediaId;
  std::vector<uint8_t> Buf(1024);
  // Blocks 6 and 7 fill the buffer, so its first byte is 'G' and its last 'H'.
  ASSERT_EQ(B->ReadBlocks(B, Id, 6, Buf.size(), Buf.data()), EFI_SUCCESS);
  EXPECT_EQ(Buf[0], 'G');
  EXPECT_EQ(Buf[1023], 'H');
  struct Case {
    EFI_LBA Lba;
    UINTN Size;
    EFI_STATUS Expected;
  } Cases[] = {
      {7, 1024, EFI_INVALID_PARAMETER}, // runs past the last block
      {8, 512, EFI_INVALID_PARAMETER},  // starts past it
      {0, 100, EFI_BAD_BUFFER_SIZE},    // not a whole block
      {~EFI_LBA(0), 512, EFI_INVALID_PARAMETER},
  };
  // Reads and writes must refuse each request with the same status. The last Lba would wrap to a
  // small block number if the bounds check added to it.
  for (const auto &C : Cases) {
    EXPECT_EQ(B->ReadBlocks(B, Id, C.Lba, C.Size, Buf.data()), C.Expected) << C.Lba;
    EXPECT_EQ(B->WriteBlocks(B, Id, C.Lba, C.Size, Buf.data()), C.Expected) << C.Lba;
  }
  EXPECT_EQ(B->ReadBlocks(B, Id + 1, 0, 512, Buf.data()), EFI_MEDIA_CHANGED);
  std::memset(Buf.data(), 'z', 512);
  ASSERT_EQ(B->WriteBlocks(B, Id, 2, 512, Buf.data()), EFI_SUCCESS);
  EXPECT_EQ(B->FlushBlocks(B), EFI_SUCCESS);
  // A separate stream reads the host file at 1024 = 2 * 512, the start of block 2.
  std::ifstream In(Image, std::ios::binary);
  In.seekg(1024);
  EXPECT_EQ(In.get(), 'z');
}

TEST_F(DiskImageTest, ReadOnlyFileGivesReadOnlyMedia) {
  chmod(Image.c_str(), 0444);
  std::string Error;
  auto Disk = OpenDiskImage(Image.string(), false, 0, Error);
  ASSERT_TRUE(Disk) << Error;
  EFI_BLOCK_IO_PROTOCOL *B = DiskImageBlockIo(*Disk);
  std::vector<uint8_t> Buf(512);
  // Root passes the access check in Attach whatever the file mode, so the expectation holds for
  // other users alone.
  if (geteuid() != 0) {
    EXPECT_TRUE(B->Media->ReadOnly);
  }
  auto Forced = OpenDiskImage(Image.string(), true, 1, Error);
  ASSERT_TRUE(Forced);
  EFI_BLOCK_IO_PROTOCOL *F = DiskImageBlockIo(*Forced);
  EXPECT_TRUE(F->Media->ReadOnly);
  EXPECT_EQ(F->WriteBlocks(F, F->Media->MediaId, 0, 512, Buf.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(F->ReadBlocks(F, F->Media->MediaId, 0, 512, Buf.data()), EFI_SUCCESS);
}

TEST_F(DiskImageTest, ZeroLengthReadNoticesAReplacedImage) {
  std::string Error;
  auto Disk = OpenDiskImage(Image.string(), false, 0, Error);
  ASSERT_TRUE(Disk);
  EFI_BLOCK_IO_PROTOCOL *B = DiskImageBlockIo(*Disk);
  UINT32 Id = B->Media->MediaId;
  EXPECT_EQ(B->ReadBlocks(B, Id, 0, 0, nullptr), EFI_SUCCESS);
  // Replace the image with a larger one.
  fs::path Other = Scratch / "other.img";
  Make(Other, 16);
  // The rename puts another inode at the path while the disk's descriptor still refers to the old
  // file.
  fs::rename(Other, Image);
  EXPECT_EQ(B->ReadBlocks(B, Id, 0, 0, nullptr), EFI_MEDIA_CHANGED);
  EXPECT_NE(B->Media->MediaId, Id);
  EXPECT_EQ(B->Media->LastBlock, 15u);
  EXPECT_EQ(B->ReadBlocks(B, B->Media->MediaId, 0, 0, nullptr), EFI_SUCCESS);
  // A removed image leaves no media.
  fs::remove(Image);
  EXPECT_EQ(B->ReadBlocks(B, B->Media->MediaId, 0, 0, nullptr), EFI_MEDIA_CHANGED);
  EXPECT_FALSE(B->Media->MediaPresent);
  // The missing media is reported before the null buffer is looked at, hence not
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(B->ReadBlocks(B, B->Media->MediaId, 0, 512, nullptr), EFI_NO_MEDIA);
}

TEST_F(DiskImageTest, MissingOrSpecialFilesAreRefused) {
  std::string Error;
  EXPECT_FALSE(OpenDiskImage((Scratch / "none.img").string(), false, 0, Error));
  EXPECT_NE(Error.find("No such file"), std::string::npos);
  // The scratch directory is writable, so Attach asks for O_RDWR and open itself refuses it,
  // before the regular-file check.
  EXPECT_FALSE(OpenDiskImage(Scratch.string(), false, 0, Error));
}

} // namespace
