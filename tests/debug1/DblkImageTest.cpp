// dblk on the shell image against xxd of the disk image at the same blocks, in both image forms.
#include "tests/bcfg/BcfgFixture.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bcfgtest::ExpectContains;

// The bytes of the hex dump lines ("  OFFSET: XX XX ...-XX ...  *text*") as xxd -p writes them.
std::string DumpedBytes(const std::string &Text) {
  std::istringstream In(Text);
  std::string Hex;
  for (std::string Line; std::getline(In, Line);) {
    // The size test comes first, so that reading column 10 stays inside the line.
    if (Line.size() < 12 || Line.compare(0, 2, "  ") != 0 || Line[10] != ':') {
      continue;
    }
    // The text column is cut off because letters such as 'a' to 'f' in it would pass as hex
    // digits. Spaces and the dash in the middle drop out in the loop, and lower case matches what
    // xxd prints.
    std::string Bytes = Line.substr(11, Line.find('*') - 11);
    for (char C : Bytes) {
      if (std::isxdigit(static_cast<unsigned char>(C))) {
        Hex += char(std::tolower(static_cast<unsigned char>(C)));
      }
    }
  }
  return Hex;
}

// Line breaks are removed so that the result is one run of digits, comparable with DumpedBytes
// however xxd wraps it.
std::string Xxd(const std::string &Image, long Offset, long Length) {
  auto R = bcfgtest::Tool(
      {"xxd", "-p", "-c", "0", "-s", std::to_string(Offset), "-l", std::to_string(Length), Image});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  std::string Hex;
  for (char C : R.Out) {
    if (C != '\n') {
      Hex += C;
    }
  }
  return Hex;
}

TEST(Debug1Commands, DblkDumpsTheBlocksXxdShowsAtTheSameOffsets) {
  if (!bcfgtest::HaveTools({"sgdisk", "mkfs.fat", "mcopy", "xxd"})) {
    GTEST_SKIP() << "sgdisk, mkfs.fat, mtools or xxd missing";
  }
  struct Case {
    std::string Line;
    // Offsets count bytes from the start of the whole disk, also for the lines that name fs1:.
    long Offset, Length; // in the disk image
  };
  // The arguments are the first block and the count: "1 2" covers bytes 512 to 1535. Without a
  // count one block is shown, and without a first block it starts at 0. The fs1: partition begins
  // at 0x100000.
  const std::vector<Case> Cases = {
      {"dblk blk0", 0, 512},
      {"dblk blk0 1 2", 512, 1024},
      {"dblk fs1: 0 20", 0x100000, 16 * 512}, // 16 blocks at most
      {"dblk fs1: 3", 0x100000 + 3 * 512, 512},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume, Scratch;
    bcfgtest::GptDisk Disk(Scratch);
    std::string Script = "fs0:\n";
    for (const Case &C : Cases) {
      Script += C.Line + "\n";
    }
    // The refused commands come last; the error code echoed after them belongs to "dblk fs0:".
    Script += "dblk blk0 1 0\ndblk blk0 zz 1\ndblk\ndblk blk0 0 1 2\ndblk nothere\ndblk fs0:\n"
              "echo %lasterror%\n";
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume, Script, Disk.Image);
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Line);
      std::string Output = bcfgtest::CommandOutput(S.Transcript, C.Line);
      char Header[64];
      // The header gives the block relative to the device named, so the partition's start is taken
      // off: 0x100000 + 1536 becomes block 3, while blk0 offsets below 0x100000 are unchanged. The
      // size is in hex, 00000400 for two blocks.
      std::snprintf(Header, sizeof(Header), "LBA %016lX Size %08lx bytes BlkIo ",
                    (C.Offset % 0x100000) / 512, C.Length);
      // rfind with position 0 tests for a prefix, so the header must open the output.
      EXPECT_EQ(Output.rfind(Header, 0), 0u) << Output;
      EXPECT_EQ(DumpedBytes(Output), Xxd(Disk.Image, C.Offset, C.Length));
    }
    ExpectContains(S.Transcript, "dblk blk0 1 0\ndblk: Invalid argument - '0'\n");
    ExpectContains(S.Transcript, "dblk blk0 zz 1\ndblk: Invalid argument - 'zz'\n");
    ExpectContains(S.Transcript, "dblk\ndblk: Too few arguments.\n");
    ExpectContains(S.Transcript, "dblk blk0 0 1 2\ndblk: Too many arguments.\n");
    ExpectContains(S.Transcript, "dblk nothere\ndblk: Invalid argument - 'nothere'\n");
    ExpectContains(S.Transcript, "dblk fs0:\ndblk: Mapped device 'fs0:' does not have protocol "
                                 "BlockIo\nFS0:\\> echo %lasterror%\n0x2\n");
  }
}

} // namespace
