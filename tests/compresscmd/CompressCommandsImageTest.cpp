// eficompress and efidecompress on the shell image over a host folder, in both image forms:
// files round trip through the two commands, each output holds exactly the new bytes (the
// encoder's, as the host's fwcompress writes them) however long the file was before, and bad
// input ends with its message and leaves an existing output as it was.
#include "tests/bcfg/BcfgFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using bcfgtest::ExpectContains;

// Takes everything up to and including the last slash of the runner's path, so the host tool is
// looked for beside the runner. Without a slash, rfind gives npos, npos + 1 wraps to 0, and the
// bare name "fwcompress" remains.
std::string Fwcompress() {
  std::string Runner = harness::RunnerPath();
  return Runner.substr(0, Runner.rfind('/') + 1) + "fwcompress";
}

// Reads four bytes with the lowest first: 2C 01 00 00 gives 0x12C, which is 300. There is no
// bounds check, so the caller must make sure that At + 4 bytes exist. The cast through uint8_t
// keeps a byte such as 0xFF from being sign-extended over the higher bytes.
uint32_t Le32At(const std::string &Bytes, size_t At) {
  uint32_t V = 0;
  for (size_t I = 0; I < 4; ++I) {
    V |= uint32_t(uint8_t(Bytes[At + I])) << (8 * I);
  }
  return V;
}

// Bytes from a small generator: words from a short list, so that matches of every length and
// distance occur, with a byte of noise now and then.
std::string Words(size_t Size) {
  // Entries run from one to nine bytes and include non-text ones, so the commands also have to
  // carry binary data unchanged.
  static const char *const List[] = {"firmware ", "volume ", "section ", "driver ", "\x01\x02",
                                     "handle ",   "a",       "zz",       "\xff",    "protocol "};
  std::string Out;
  // The fixed seed gives the same bytes on every call, so a failure can be repeated.
  uint32_t Seed = 12345;
  while (Out.size() < Size) {
    // Unsigned arithmetic wraps modulo 2^32, which is defined. The first step gives 0xD3DC167E.
    Seed = Seed * 1103515245 + 12345;
    // The low bits of such a generator repeat after short periods, so the index comes from bit 16
    // upwards. For the first seed, 0xD3DC is 54236, and 54236 % 10 picks entry 6, "a".
    Out += List[(Seed >> 16) % 10];
    // Adds a noise byte after about one word in seven. The first seed gives 0xD3DC16 % 7 = 1, so
    // none follows the first "a".
    if ((Seed >> 8) % 7 == 0) {
      Out += char(Seed >> 24);
    }
  }
  // The last word and its noise byte can run past Size by up to nine bytes, and callers compare
  // exact sizes.
  return Out.substr(0, Size);
}

// One session per image form runs all the cases, compressing inN to cN and then cN to dN. The host
// then checks the header of cN, compares cN with the host encoder's output and compares dN with
// the input.
TEST(CompressCommands, FilesRoundTripAndEachOutputHoldsExactlyTheNewBytes) {
  struct Case {
    const char *Name;
    std::string Input;
  };
  // Both shells compress this same image, the last form in the list, so the input does not depend
  // on which shell is running.
  const std::string ShellBytes = harness::ReadFile(harness::ImageForms("shell").back());
  const std::vector<Case> Cases = {
      {"one byte", "x"},
      {"a line of text", "hello hello hello hello world\n"},
      {"past the window move", Words(40000)},
      {"the shell's own image", ShellBytes},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    std::string Script = "fs0:\n";
    for (size_t I = 0; I < Cases.size(); ++I) {
      // The case names hold spaces and an apostrophe, so the files in the script are named by
      // index instead.
      std::string N = std::to_string(I);
      harness::WriteFile(Volume / ("in" + N), Cases[I].Input);
      // Older, longer outputs: nothing of them may be left behind.
      harness::WriteFile(Volume / ("c" + N), std::string(Cases[I].Input.size() + 5000, 'C'));
      // For the one-byte case this file starts at 5001 bytes. A command that overwrote only the
      // front would leave 5000 of them behind, and the comparison with the input would fail.
      harness::WriteFile(Volume / ("d" + N), std::string(Cases[I].Input.size() + 5000, 'D'));
      Script += "eficompress in" + N + " c" + N + "\necho %lasterror%\n";
      Script += "efidecompress c" + N + " d" + N + "\necho %lasterror%\n";
    }
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume, Script);
    for (size_t I = 0; I < Cases.size(); ++I) {
      SCOPED_TRACE(Cases[I].Name);
      std::string N = std::to_string(I);
      // Both commands and both statuses form one unbroken string, so an unexpected message between
      // them fails the check too.
      ExpectContains(S.Transcript, "FS0:\\> eficompress in" + N + " c" + N +
                                       "\nFS0:\\> echo %lasterror%\n0x0\nFS0:\\> efidecompress c" +
                                       N + " d" + N + "\nFS0:\\> echo %lasterror%\n0x0\n");
      std::string Compressed = harness::ReadFile(Volume / ("c" + N));
      // Guards the two header reads below, which touch bytes 0 to 7.
      ASSERT_GE(Compressed.size(), 8u);
      // The first header word counts the bytes after the 8-byte header, so a 100-byte file must
      // say 92. A leftover tail would make the file longer than that.
      EXPECT_EQ(Le32At(Compressed, 0) + 8u, Compressed.size());
      // The second word is the size before compression, 40000 for the generated words.
      EXPECT_EQ(Le32At(Compressed, 4), Cases[I].Input.size());
      harness::ScratchDir Host;
      auto R = harness::RunProcess({Fwcompress(), Volume / ("in" + N), Host / "out"});
      ASSERT_EQ(R.Exit, 0) << R.Err;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary files.
      EXPECT_TRUE(harness::ReadFile(Host / "out") == Compressed);
      EXPECT_TRUE(harness::ReadFile(Volume / ("d" + N)) == Cases[I].Input);
    }
  }
}

// Repeats the round trip with both outputs on a FAT partition, which the script reaches as fs1,
// while the input stays in the host folder. mtools places the old files and fetches the new ones,
// and fsck.fat then judges the file system itself.
TEST(CompressCommands, OutputsOnAFatVolumeAreCutToTheNewBytesToo) {
  if (!bcfgtest::HaveTools({"sgdisk", "mkfs.fat", "mcopy", "fsck.fat"})) {
    GTEST_SKIP() << "sgdisk, mkfs.fat, mtools or fsck.fat missing";
  }
  const std::string Input = Words(30000);
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume, Scratch;
    // Built from Scratch and declared after it, so it is destroyed before that directory is.
    bcfgtest::GptDisk Disk(Scratch);
    // The mtools suffix for a file system that starts 1 MiB into the image. That is sector 2048 of
    // 512 bytes, the same place dd skips to below, so the two must change together.
    const std::string Fat = Disk.Image + "@@1M";
    harness::WriteFile(Volume / "in.bin", Input);
    // Longer than the 30000 bytes that out.bin ends with, so that file has to give up 70000 bytes.
    harness::WriteFile(Scratch / "long", std::string(100000, 'L'));
    for (const char *Name : {"::/out.cmp", "::/out.bin"}) {
      ASSERT_EQ(bcfgtest::Tool({"mcopy", "-i", Fat, Scratch / "long", Name}).Exit, 0);
    }
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume,
                                               "fs0:\n"
                                               "eficompress in.bin fs1:\\out.cmp\n"
                                               "efidecompress fs1:\\out.cmp fs1:\\out.bin\n"
                                               "echo %lasterror%\n",
                                               Disk.Image);
    // This status belongs to efidecompress alone. The result of eficompress is judged by comparing
    // out.cmp with the host encoder's file.
    ExpectContains(S.Transcript, "echo %lasterror%\n0x0\n");
    for (const char *Name : {"out.cmp", "out.bin"}) {
      ASSERT_EQ(
          bcfgtest::Tool({"mcopy", "-n", "-i", Fat, std::string("::/") + Name, Scratch / Name})
              .Exit,
          0);
    }
    harness::ScratchDir Host;
    auto R = harness::RunProcess({Fwcompress(), Volume / "in.bin", Host / "out"});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(harness::ReadFile(Scratch / "out.cmp") == harness::ReadFile(Host / "out"));
    EXPECT_TRUE(harness::ReadFile(Scratch / "out.bin") == Input);
    // The clusters the shorter files gave up are free again.
    ASSERT_EQ(bcfgtest::Tool({"dd", "if=" + Disk.Image, "of=" + Scratch / "part", "bs=512",
                              "skip=2048", "count=8192", "status=none"})
                  .Exit,
              0);
    // fsck.fat expects the file system at the start of its file, hence the cut-out part of 8192
    // sectors, or 4 MiB. With -n it only reports, and a cluster chain longer than its file's size
    // would give a nonzero exit.
    auto Check = bcfgtest::Tool({"fsck.fat", "-n", Scratch / "part"});
    EXPECT_EQ(Check.Exit, 0) << Check.Out << Check.Err;
  }
}

TEST(CompressCommands, EmptyInputCompressesToOneEmptyBlockThatDecompressesToNothing) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::WriteFile(Volume / "empty", "");
    harness::WriteFile(Volume / "old.bin", "older content");
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume,
                                               "fs0:\n"
                                               "eficompress empty empty.cmp\n"
                                               "efidecompress empty.cmp old.bin\n"
                                               "echo %lasterror%\n");
    std::string Compressed = harness::ReadFile(Volume / "empty.cmp");
    ASSERT_EQ(Compressed.size(), 8u + Le32At(Compressed, 0));
    // The file is not empty although its input was: it has a header whose original size is zero,
    // and efidecompress answers that with a message and status 0xE.
    EXPECT_EQ(Le32At(Compressed, 4), 0u);
    ExpectContains(S.Transcript, "efidecompress empty.cmp old.bin\nThe file does not appear to be "
                                 "a compressed file.  Cannot continue. \"empty.cmp\"\n"
                                 "FS0:\\> echo %lasterror%\n0xE\n");
    // Nothing is written: the existing file keeps its bytes.
    EXPECT_EQ(harness::ReadFile(Volume / "old.bin"), "older content");
  }
}

// All the failing commands share one session and a few files. keep.bin is named as the output by
// four of them, so its single check at the end covers them all.
TEST(CompressCommands, BadInputEndsWithItsMessageAndLeavesTheOutputAsItWas) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    // Read as a header, the first four bytes "some" give 0x656D6F73, a size far beyond the 30
    // bytes present.
    harness::WriteFile(Volume / "a.txt", "some text, not compressed data");
    harness::WriteFile(Volume / "keep.bin", "keep me");
    harness::WriteFile(Volume / "locked.cmp", "locked");
    chmod((Volume / "locked.cmp").c_str(), 0444);
    ASSERT_EQ(mkdir((Volume / "dir").c_str(), 0755), 0);
    // A header that promises more bytes than the file holds.
    harness::WriteFile(Volume / "short.cmp", bcfgtest::Le32(4000) + bcfgtest::Le32(100) + "abc");
    // Sparse files of 4 GiB and 4 GiB + 1 bytes: their sizes do not fit the header.
    for (const char *Name : {"big4g", "big4g1"}) {
      // truncate does not create files, so both must exist before they are stretched.
      harness::WriteFile(Volume / Name, "");
    }
    // The off_t cast makes the shift happen in the wide type, as 1 << 32 does not fit an int. Cut
    // to 32 bits, the two sizes would read as 0 and 1, so only a check on the full size catches
    // them.
    ASSERT_EQ(truncate((Volume / "big4g").c_str(), off_t(1) << 32), 0);
    ASSERT_EQ(truncate((Volume / "big4g1").c_str(), (off_t(1) << 32) + 1), 0);
    bcfgtest::Session S = bcfgtest::RunChecked(Shell, Volume,
                                               "fs0:\n"
                                               "eficompress a.txt\n"
                                               "efidecompress a b c\n"
                                               "echo %lasterror%\n"
                                               "eficompress missing.txt out\n"
                                               "echo %lasterror%\n"
                                               "eficompress dir dir\n"
                                               "echo %lasterror%\n"
                                               "efidecompress a.txt dir\n"
                                               "eficompress a.txt locked.cmp\n"
                                               "echo %lasterror%\n"
                                               "efidecompress a.txt keep.bin\n"
                                               "echo %lasterror%\n"
                                               "efidecompress short.cmp keep.bin\n"
                                               "echo %lasterror%\n"
                                               "eficompress big4g keep.bin\n"
                                               "echo %lasterror%\n"
                                               "efidecompress big4g1 keep.bin\n"
                                               "echo %lasterror%\n"
                                               "eficompress -x a.txt b\n"
                                               "eficompress a.txt NUL\n"
                                               "echo %lasterror%\n");
    ExpectContains(S.Transcript, "eficompress a.txt\neficompress: Too few arguments.\n");
    // None of a, b and c exists, so this message also shows that arguments are counted before
    // files are looked up.
    ExpectContains(S.Transcript, "efidecompress a b c\nefidecompress: Too many arguments.\n"
                                 "FS0:\\> echo %lasterror%\n0x2\n");
    ExpectContains(S.Transcript, "eficompress missing.txt out\neficompress: File not found - "
                                 "'missing.txt'\nFS0:\\> echo %lasterror%\n0xE\n");
    // A missing input must not leave a newly created output behind.
    EXPECT_FALSE(harness::FileExists(Volume / "out"));
    // Both names are checked before the command stops.
    ExpectContains(S.Transcript, "eficompress dir dir\n"
                                 "eficompress: Directories are not permitted - 'dir'\n"
                                 "eficompress: Directories are not permitted - 'dir'\n"
                                 "FS0:\\> echo %lasterror%\n0x2\n");
    ExpectContains(S.Transcript, "efidecompress a.txt dir\n"
                                 "efidecompress: Directories are not permitted - 'dir'\n");
    // The input a.txt is readable here, so the failure can only come from opening the output.
    ExpectContains(S.Transcript, "eficompress a.txt locked.cmp\neficompress: Cannot open file - "
                                 "'locked.cmp'\nFS0:\\> echo %lasterror%\n0xE\n");
    EXPECT_EQ(harness::ReadFile(Volume / "locked.cmp"), "locked");
    ExpectContains(S.Transcript, "efidecompress a.txt keep.bin\nThe file does not appear to be a "
                                 "compressed file.  Cannot continue. \"a.txt\"\n"
                                 "Unable to decompress: Invalid Parameter.\n"
                                 "FS0:\\> echo %lasterror%\n0x7\n");
    // The file is 11 bytes long, while its header asks for 4000 + 8.
    ExpectContains(S.Transcript, "efidecompress short.cmp keep.bin\nThe file does not appear");
    ExpectContains(S.Transcript, "eficompress big4g keep.bin\neficompress: The file "
                                 "'big4g' is too large: the compressed format holds sizes "
                                 "below 4 GiB.\nFS0:\\> echo %lasterror%\n0x4\n");
    ExpectContains(S.Transcript, "efidecompress big4g1 keep.bin\n"
                                 "efidecompress: The file 'big4g1' is too large: the "
                                 "compressed format holds sizes below 4 GiB.\n"
                                 "FS0:\\> echo %lasterror%\n0x4\n");
    ExpectContains(S.Transcript, "eficompress: Unknown flag - '-x'\n");
    // The NUL file takes the output and has no size to cut.
    ExpectContains(S.Transcript, "eficompress a.txt NUL\nFS0:\\> echo %lasterror%\n0x0\n");
    EXPECT_EQ(harness::ReadFile(Volume / "keep.bin"), "keep me");
  }
}

} // namespace
