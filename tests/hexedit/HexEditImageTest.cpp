// hexedit on the shell image in both image forms: the row format, the status bar and scrolling,
// digit entry, the block commands, saving a file, a disk range and a memory range, and the
// questions and refusals on the way.
#include "tests/edit/EditFixture.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bcfgtest::ExpectContains;

// The editor needs the CPU I/O 2 protocol, which the platform has with PCI functions: the shell
// runs over Volume (FS0:) with a PCI snapshot, Keys as the key script and Disk attached.
edittest::Session RunEdit(const std::string &Shell, const harness::ScratchDir &Volume,
                          const std::string &Lines, const std::string &Keys,
                          const std::string &Disk = "") {
  harness::WriteFile(Volume / "t.nsh", "fs0:\n" + Lines);
  harness::ScratchDir Scratch;
  harness::WriteFile(Scratch / "keys", Keys);
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--clock",
                                   "virtual",
                                   "--pci",
                                   std::string(FW_SOURCE_DIR) + "/tests/pci/fixtures/machine.txt",
                                   "--keys",
                                   Scratch / "keys",
                                   "--screen",
                                   Scratch / "screen.txt",
                                   "--fs",
                                   Volume.Path()};
  if (!Disk.empty()) {
    Argv.insert(Argv.end(), {"--disk", Disk});
  }
  Argv.insert(Argv.end(), {Shell, "-nostartup", "-noversion", "-exit", "fs0:\\t.nsh"});
  edittest::Session S;
  S.Result = harness::RunProcess(Argv, "", 30);
  EXPECT_FALSE(S.Result.TimedOut) << "the editor did not end";
  std::string Out = bcfgtest::WithLf(S.Result.Out);
  size_t Start = Out.find("FS0:\\> ");
  S.Transcript = Start == std::string::npos ? Out : Out.substr(Start);
  if (harness::FileExists(Scratch / "screen.txt")) {
    S.Dumps = edittest::ParseDumps(harness::ReadFile(Scratch / "screen.txt"));
  }
  return S;
}

std::string Bytes(int From, int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) {
    Out += char(From + I);
  }
  return Out;
}

// The data row for Data (at most 16 bytes) at buffer offset Offset, as the editor draws it.
std::string HexRow(unsigned Offset, const std::string &Data) {
  char Head[16];
  std::snprintf(Head, sizeof(Head), "%08X ", Offset);
  std::string Row = Head;
  for (size_t I = 0; I < 16; ++I) {
    if (I < Data.size()) {
      char Digits[4];
      std::snprintf(Digits, sizeof(Digits), "%02X", unsigned(static_cast<unsigned char>(Data[I])));
      Row += Digits;
    } else {
      Row += "  ";
    }
    Row += I == 7 ? "  " : " ";
  }
  Row += " "; // column 59
  for (size_t I = 0; I < 16; ++I) {
    unsigned char C = I < Data.size() ? static_cast<unsigned char>(Data[I]) : ' ';
    if (C >= 0x80) { // the screen dump is UTF-8
      Row += char(0xC0 | (C >> 6));
      Row += char(0x80 | (C & 0x3F));
    } else {
      Row += I < Data.size() && C <= 0x1F ? '.' : char(C);
    }
  }
  return Row.size() < 80 ? Row + std::string(80 - Row.size(), ' ') : Row;
}

std::string StatusRow(const std::string &Message) {
  std::string Left = "  " + Message;
  Left += std::string(59 - Left.size(), ' ');
  return Left + "|OVR|   Help: Ctrl-E";
}

std::string Title(const std::string &Rest) {
  std::string Row = "UEFI HEXEDIT " + Rest;
  return Row + std::string(80 - Row.size(), ' ');
}

std::string FileTitle(const std::string &Name, bool Modified) {
  return Title(Name + std::string(23 - Name.size(), ' ') + (Modified ? "Modified" : ""));
}

TEST(HexEdit, RowsStatusBarDigitsAndAFileSavedByteForByte) {
  if (!bcfgtest::HaveTools({"cmp"})) {
    GTEST_SKIP() << "cmp missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    std::string Data = Bytes(0, 20) + "Hex!";
    Data[5] = char(0xAB);
    harness::WriteFile(Volume / "f.bin", Data);
    // 1 then 2 on 0xAB: 0xB1, then 0x12. Digits at the end append bytes.
    auto S = RunEdit(Shell, Volume, "hexedit f.bin\necho after\n",
                     "screen\n"
                     "Right Right Right Right Right \"1\" screen \"2\" screen\n"
                     "Ctrl+g \"17\" Enter Right \"cd\" \"e\" screen\n"
                     "Ctrl+s Enter screen Ctrl+q\n");
    ASSERT_EQ(S.Dumps.size(), 6u) << S.Result.Out;
    const auto &First = S.Dumps[0];
    EXPECT_EQ(First.Row(0), FileTitle("f.bin", false));
    EXPECT_EQ(First.Row(1), HexRow(0, Data.substr(0, 16)));
    EXPECT_EQ(First.Row(2), HexRow(16, Data.substr(16)));
    EXPECT_EQ(First.Row(3), std::string(80, ' '));
    EXPECT_EQ(First.Row(24, 79), StatusRow("2 Lines Read"));
    EXPECT_EQ(First.Header, "== screen 80x25 cursor 9,1 visible");
    // The cursor on the low digit of byte 5 after the first digit, on byte 6 after the second.
    EXPECT_EQ(S.Dumps[1].Row(1).substr(24, 2), "B1");
    EXPECT_EQ(S.Dumps[1].Header, "== screen 80x25 cursor 25,1 visible");
    EXPECT_EQ(S.Dumps[1].Row(0), FileTitle("f.bin", true));
    EXPECT_EQ(S.Dumps[2].Row(1).substr(24, 2), "12");
    EXPECT_EQ(S.Dumps[2].Header, "== screen 80x25 cursor 27,1 visible");
    std::string Expected = Data;
    Expected[5] = 0x12;
    Expected += std::string("\xCD\x0E", 2);
    EXPECT_EQ(S.Dumps[3].Row(2), HexRow(16, Expected.substr(16)));
    EXPECT_EQ(S.Dumps[4].Row(24, 79), StatusRow("2 Lines Written"));
    harness::WriteFile(Volume / "expected.bin", Expected);
    EXPECT_EQ(bcfgtest::Tool({"cmp", Volume / "f.bin", Volume / "expected.bin"}).Exit, 0);
    ExpectContains(S.Transcript, "FS0:\\> echo after\nafter\n");
  }
}

TEST(HexEdit, ScrollingKeepsTheCursorRowAndOffsetsCountFromTheStart) {
  harness::ScratchDir Volume;
  std::string Data;
  for (int Line = 0; Line < 40; ++Line) {
    Data += std::string(16, char('A' + Line % 26));
  }
  harness::WriteFile(Volume / "long.bin", Data);
  auto S = RunEdit(harness::ImageForms("shell").front(), Volume, "hexedit long.bin\n",
                   "PageDown screen Down Down Down screen PageUp PageUp screen Ctrl+q\n");
  ASSERT_EQ(S.Dumps.size(), 4u) << S.Result.Out;
  // 23 data rows: Page Down moves 23 lines, the view follows with the cursor on the same row.
  EXPECT_EQ(S.Dumps[0].Row(1), HexRow(23 * 16, Data.substr(23 * 16, 16)));
  EXPECT_EQ(S.Dumps[0].Header, "== screen 80x25 cursor 9,1 visible");
  // Inside the view the cursor moves and the view stays; the empty last line shows its offset.
  EXPECT_EQ(S.Dumps[1].Row(1), HexRow(23 * 16, Data.substr(23 * 16, 16)));
  EXPECT_EQ(S.Dumps[1].Row(18), HexRow(40 * 16, ""));
  EXPECT_EQ(S.Dumps[1].Row(19), std::string(80, ' '));
  EXPECT_EQ(S.Dumps[1].Header, "== screen 80x25 cursor 9,4 visible");
  EXPECT_EQ(S.Dumps[2].Row(1), HexRow(0, Data.substr(0, 16)));
  EXPECT_EQ(S.Dumps[2].Header, "== screen 80x25 cursor 9,1 visible");
}

TEST(HexEdit, GoToSelectCutAndPaste) {
  harness::ScratchDir Volume;
  std::string Data = Bytes(0x40, 20);
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::WriteFile(Volume / "c.bin", Data);
    // Select 1-16 (the offset typed with Shift as the prompt sees it), cut, paste twice at the
    // end; Go To Offset refuses the byte count and takes the last byte.
    auto S = RunEdit(Shell, Volume, "hexedit c.bin\n",
                     "F4 Ctrl+g Shift+F Enter F5 screen F6 screen\n"
                     "Ctrl+g \"4\" Enter screen Ctrl+g \"3\" Enter screen\n"
                     "End F7 F7 screen Ctrl+d screen Ctrl+s Enter Ctrl+q\n");
    ASSERT_EQ(S.Dumps.size(), 7u) << S.Result.Out;
    // The selection shows as one highlighted band up to the last byte's low digit (column 57);
    // the pointer's cell (column 10) is drawn in the opposite attribute.
    std::string Band;
    for (int Column = 11; Column <= 57; ++Column) {
      Band += "70";
    }
    EXPECT_EQ(S.Dumps[0].Attributes[1],
              std::string(2 * 10, '0').replace(0, 20, "07070707070707070707") + Band);
    EXPECT_EQ(S.Dumps[1].Row(1), HexRow(0, Data.substr(16)));
    EXPECT_EQ(S.Dumps[1].Row(2), std::string(80, ' '));
    EXPECT_EQ(S.Dumps[2].Row(24, 79), StatusRow("Invalid Offset"));
    EXPECT_EQ(S.Dumps[3].Header, "== screen 80x25 cursor 18,1 visible");
    EXPECT_EQ(S.Dumps[4].Row(1), HexRow(0, Data.substr(16) + Data.substr(0, 12)));
    EXPECT_EQ(S.Dumps[4].Row(3), HexRow(32, Data.substr(12, 4)));
    // No selection after the cut: Select End at the append position is refused.
    EXPECT_EQ(S.Dumps[5].Row(24, 79), StatusRow("Invalid Block End"));
    EXPECT_EQ(harness::ReadFile(Volume / "c.bin"),
              Data.substr(16) + Data.substr(0, 16) + Data.substr(0, 16));
  }
}

TEST(HexEdit, APointerDragSelectsBytesAndOneReleasedBeforeItsStartSelectsNothing) {
  harness::ScratchDir Volume;
  std::string Data = Bytes(0x30, 32);
  harness::WriteFile(Volume / "p.bin", Data);
  // At one count per millimetre, 5 counts move 8 columns: the pointer starts on column 10.
  auto S = RunEdit(harness::ImageForms("shell").front(), Volume, "hexedit p.bin\n",
                   "pointer:0,0,left pointer:5,0,left pointer:0,0 F6 screen\n"
                   "pointer:5,0,left pointer:-5,0,left pointer:0,0 F6 screen Ctrl+q \"n\"\n");
  ASSERT_EQ(S.Dumps.size(), 3u) << S.Result.Out;
  // Column 18 is a separator, which takes the next byte: bytes 1 to 4 were selected and cut.
  EXPECT_EQ(S.Dumps[0].Row(1), HexRow(0, Data.substr(4, 16)));
  EXPECT_EQ(S.Dumps[1].Row(24, 79), StatusRow("No Block is Selected"));
}

TEST(HexEdit, AFailedSaveOnAFullVolumeKeepsTheOldFile) {
  if (!bcfgtest::HaveTools({"mkfs.fat", "mcopy", "mtype"})) {
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  harness::ScratchDir Volume, Scratch;
  std::string Image = Scratch / "small.img";
  harness::WriteFile(Image, "");
  ASSERT_EQ(truncate(Image.c_str(), 1 << 20), 0);
  ASSERT_EQ(bcfgtest::Tool({"mkfs.fat", "-n", "SMALL", Image}).Exit, 0);
  std::string Old(200 * 1024, 'o');
  harness::WriteFile(Scratch / "big.bin", Old);
  ASSERT_EQ(bcfgtest::Tool({"mcopy", "-i", Image, Scratch / "big.bin", "::/big.bin"}).Exit, 0);
  harness::WriteFile(Scratch / "filler", std::string(1024 * 1024 - Old.size() - 150 * 1024, 'f'));
  bcfgtest::Tool({"mcopy", "-i", Image, Scratch / "filler", "::/filler"});
  auto S = RunEdit(harness::ImageForms("shell").front(), Volume, "fs1:\nhexedit big.bin\n",
                   "\"1\" F2 Enter screen Ctrl+q \"n\"\n", Image);
  ASSERT_FALSE(S.Dumps.empty()) << S.Result.Out;
  EXPECT_EQ(S.Dumps[0].Row(24, 79), StatusRow("Disk Error. Try Again"));
  EXPECT_TRUE(bcfgtest::Tool({"mtype", "-i", Image, "::/big.bin"}).Out == Old)
      << "the old file changed";
  auto Dir = bcfgtest::Tool({"mdir", "-b", "-i", Image, "::/"});
  EXPECT_EQ(Dir.Out.find(".~"), std::string::npos) << Dir.Out;
}

TEST(HexEdit, ADiskRangeEditedOnAFatImageAndWrittenBack) {
  if (!bcfgtest::HaveTools({"mkfs.fat", "fsck.fat", "xxd", "mcopy", "mtype"})) {
    GTEST_SKIP() << "dosfstools, xxd or mtools missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume, Scratch;
    std::string Image = Scratch / "disk.img";
    harness::WriteFile(Image, "");
    ASSERT_EQ(truncate(Image.c_str(), 1 << 20), 0);
    ASSERT_EQ(bcfgtest::Tool({"mkfs.fat", "-i", "0BADF00D", Image}).Exit, 0);
    harness::WriteFile(Scratch / "a.txt", "kept as it was\n");
    ASSERT_EQ(bcfgtest::Tool({"mcopy", "-i", Image, Scratch / "a.txt", "::/a.txt"}).Exit, 0);
    std::string Before = harness::ReadFile(Image);
    // The volume serial number (boot sector offset 0x27, little-endian) becomes 12345678.
    auto S =
        RunEdit(Shell, Volume, "hexedit -d blk0 0 2\n",
                "screen Ctrl+g \"27\" Enter \"78563412\" screen F2 \"y\" screen Ctrl+q\n", Image);
    ASSERT_EQ(S.Dumps.size(), 4u) << S.Result.Out;
    EXPECT_EQ(S.Dumps[0].Row(0), Title("blk0" + std::string(19, ' ') + "Offset 0 | Size 2"));
    EXPECT_EQ(S.Dumps[0].Row(1), HexRow(0, Before.substr(0, 16)));
    EXPECT_EQ(S.Dumps[0].Row(24, 79), StatusRow("65 Lines Read"));
    EXPECT_EQ(S.Dumps[1].Row(0),
              Title("blk0" + std::string(19, ' ') + "Offset 0 | Size 2Modified"));
    std::string After = harness::ReadFile(Image);
    auto Serial = bcfgtest::Tool({"xxd", "-s", "0x27", "-l", "4", "-p", Image});
    EXPECT_EQ(Serial.Out, "78563412\n");
    std::string Expected = Before;
    Expected.replace(0x27, 4, "\x78\x56\x34\x12");
    EXPECT_TRUE(After == Expected) << "bytes outside the serial number changed";
    auto Check = bcfgtest::Tool({"fsck.fat", "-n", Image});
    EXPECT_EQ(Check.Exit, 0) << Check.Out << Check.Err;
    EXPECT_EQ(bcfgtest::Tool({"mtype", "-i", Image, "::/a.txt"}).Out, "kept as it was\n");
  }
}

TEST(HexEdit, DiskRangesPastTheEndAreRefusedAndTheLastBlockLoads) {
  harness::ScratchDir Volume, Scratch;
  std::string Image = Scratch / "disk.img";
  std::string Data(8 * 512, '\0');
  Data.replace(7 * 512, 4, "last");
  harness::WriteFile(Image, Data);
  auto S = RunEdit(harness::ImageForms("shell").front(), Volume,
                   "hexedit -d blk0 7 2\nhexedit -d blk0 8 1\nhexedit -d blk0 7 1\n"
                   "hexedit -d nodisk 0 1\necho done\n",
                   "screen Ctrl+q\n", Image);
  ExpectContains(S.Transcript, "hexedit -d blk0 7 2\nInvalid Offset + Size\n");
  ExpectContains(S.Transcript, "hexedit -d blk0 8 1\nInvalid Offset + Size\n");
  ExpectContains(S.Transcript, "hexedit -d nodisk 0 1\nCannot Find Device\n");
  ASSERT_EQ(S.Dumps.size(), 2u) << S.Result.Out;
  EXPECT_EQ(S.Dumps[0].Row(1), HexRow(0, std::string("last") + std::string(12, '\0')));
}

TEST(HexEdit, AMemoryRangeEditedInTheWindowReadsBackWithDmem) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    auto S = RunEdit(Shell, Volume, "hexedit -m 0x20000000 0x10\ndmem 20000000 10\n",
                     "screen \"abcd\" Delete screen F2 \"y\" screen Ctrl+q\n");
    ASSERT_EQ(S.Dumps.size(), 4u) << S.Result.Out;
    EXPECT_EQ(S.Dumps[0].Row(0), Title(""));
    EXPECT_EQ(S.Dumps[0].Row(24, 79), StatusRow("2 Lines Read"));
    // Deleting a byte changes the length: warned once; the store writes a zero at the end.
    EXPECT_EQ(S.Dumps[1].Row(24, 79), StatusRow("Disk/Mem Buffer Length should not be changed"));
    ExpectContains(S.Transcript, "AB CD");
    std::string Dump = S.Transcript.substr(S.Transcript.find("dmem 20000000 10"));
    EXPECT_NE(Dump.find("20000000: AB CD"), std::string::npos) << Dump;
  }
}

TEST(HexEdit, OpenCommandsReplaceTheBufferAndAFailedOneKeepsIt) {
  harness::ScratchDir Volume, Scratch;
  std::string Image = Scratch / "disk.img";
  std::string Disk(8 * 512, '\0');
  Disk.replace(0, 5, "first");
  harness::WriteFile(Image, Disk);
  harness::WriteFile(Volume / "a.bin", "AAAA");
  harness::WriteFile(Volume / "b.bin", "BB");
  auto S = RunEdit(harness::ImageForms("shell").front(), Volume, "hexedit a.bin\n",
                   "Ctrl+o \"b.bin\" Enter screen\n"
                   // The last byte above 0xFFFFFFFF is refused; a size of 0 is asked again.
                   "F10 \"FFFFFFF0\" Enter \"11\" Enter screen\n"
                   "F10 \"FFFFFFF0\" Enter \"0\" Enter \"10\" Enter screen\n"
                   // Tab opens a disk, a block count of 0 is asked again.
                   "Tab \"blk0\" Enter \"0\" Enter \"0\" Enter \"1\" Enter screen\n"
                   "Tab \"nodisk\" Enter \"0\" Enter \"1\" Enter screen\n"
                   "Ctrl+q\n",
                   Image);
  ASSERT_EQ(S.Dumps.size(), 6u) << S.Result.Out;
  EXPECT_EQ(S.Dumps[0].Row(0), FileTitle("b.bin", false));
  EXPECT_EQ(S.Dumps[0].Row(1), HexRow(0, "BB"));
  EXPECT_EQ(S.Dumps[1].Row(24, 79), StatusRow("Invalid parameter"));
  EXPECT_EQ(S.Dumps[1].Row(1), HexRow(0, "BB"));
  // 0xFFFFFFF0 to 0xFFFFFFFF passes the range test but is no memory here: the file stays.
  EXPECT_EQ(S.Dumps[2].Row(24, 79), StatusRow("Read Device Error!"));
  EXPECT_EQ(S.Dumps[2].Row(0), FileTitle("b.bin", false));
  EXPECT_EQ(S.Dumps[3].Row(0), Title("blk0" + std::string(19, ' ') + "Offset 0 | Size 1"));
  EXPECT_EQ(S.Dumps[3].Row(1), HexRow(0, std::string("first") + std::string(11, '\0')));
  EXPECT_EQ(S.Dumps[4].Row(24, 79), StatusRow("Cannot Find Device"));
  EXPECT_EQ(S.Dumps[4].Row(0), Title("blk0" + std::string(19, ' ') + "Offset 0 | Size 1"));
}

TEST(HexEdit, ArgumentErrors) {
  harness::ScratchDir Volume;
  auto S = RunEdit(harness::ImageForms("shell").front(), Volume,
                   "hexedit a b\nhexedit -x\nhexedit -d blk0 1\nhexedit -d blk0 zz 1\n"
                   "hexedit -m 1\nhexedit -f a<b\necho end\n",
                   "");
  ExpectContains(S.Transcript, "hexedit a b\nhexedit: Too many arguments.\n");
  ExpectContains(S.Transcript, "hexedit -x\nhexedit: Unknown flag - '-x'\n");
  ExpectContains(S.Transcript, "hexedit -d blk0 1\nhexedit: Too few arguments.\n");
  ExpectContains(S.Transcript, "hexedit: Missing argument for flag - '-d'\n");
  ExpectContains(S.Transcript, "hexedit -m 1\nhexedit: Too few arguments.\n");
  ExpectContains(S.Transcript, "echo end\nend\n");
}

} // namespace
