// The setup helper library in the hosted platform through its test application, in both image
// forms: whole files read by device path from a GPT disk that sgdisk, mkfs.fat and mtools made,
// the text pop-up box on the scripted console's screen, device path checks, and status records
// decoded from the status log by a Python reader.
#include "tests/bcfg/BcfgFixture.h"
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one run leaves behind: exit code and text in Result, and Screen cut to the last dump, so
// text from an earlier dump cannot satisfy a check.
struct AppRun {
  harness::ProcessResult Result;
  std::string Screen; // the last screen dump
};

// Extra goes in front of App because those words are options of the runner, such as --disk, while
// Args follow App and reach the application as its load options.
AppRun RunApp(const std::string &App, const std::vector<std::string> &Args,
              const std::vector<std::string> &Extra = {}) {
  harness::ScratchDir Dir;
  std::vector<std::string> Argv = {harness::RunnerPath(), "--console", "script", "--screen",
                                   Dir / "screen",        "--clock",   "virtual"};
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.push_back(App);
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  // The braces evaluate from left to right, so the process has ended before the screen file is
  // read.
  AppRun R{harness::RunProcess(Argv), harness::ReadFile(Dir / "screen")};
  size_t Last = R.Screen.rfind("== screen");
  if (Last != std::string::npos) {
    R.Screen = R.Screen.substr(Last);
  }
  return R;
}

// The loop variable has to be unsigned: byte 0xF1 gives "F1", while a negative char would widen to
// FFFFFFF1 and be cut to "FF" by the three-byte buffer.
std::string Hex(const std::string &Bytes) {
  std::string Out;
  for (unsigned char C : Bytes) {
    char Pair[3];
    std::snprintf(Pair, sizeof Pair, "%02X", C); // as the image's %02x prints
    Out += Pair;
  }
  return Out;
}

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// The text rows of a dump, without its header line and the attribute block.
std::vector<std::string> Rows(const std::string &Dump) {
  std::vector<std::string> Out;
  // Starting at the first newline drops the header, so an index into the result is the screen row.
  // A newline at the very end of the dump adds no empty row.
  size_t At = Dump.find('\n');
  while (At != std::string::npos && At + 1 < Dump.size()) {
    size_t End = Dump.find('\n', At + 1);
    // With no further newline the count is npos, which takes the rest of the dump, and At then
    // becomes npos and ends the loop.
    std::string Line = Dump.substr(At + 1, End == std::string::npos ? End : End - At - 1);
    if (Line.rfind("== attributes", 0) == 0) {
      break;
    }
    Out.push_back(Line);
    At = End;
  }
  return Out;
}

TEST(SetupHelpersImage, ReadFileByDevicePathGivesTheBytesMtypePrints) {
  if (!bcfgtest::HaveTools({"sgdisk", "mkfs.fat", "mcopy", "mtype"})) {
    GTEST_SKIP() << "sgdisk, mkfs.fat or mtools missing";
  }
  harness::ScratchDir Scratch;
  bcfgtest::GptDisk Disk(Scratch);
  // The mtools suffix for a file system that starts 1 MiB into the image, here the partition
  // inside the GPT disk.
  const std::string Fat = Disk.Image + "@@1M";
  std::string Payload;
  // The low bytes run 03, 0A, 11 and so on. As 7 is odd, they pass through all 256 values, NUL and
  // line ends included, so a reader that stops at a NUL or converts text would be noticed.
  for (int I = 0; I < 3000; ++I) {
    Payload += char(I * 7 + 3);
  }
  harness::WriteFile(Scratch / "payload", Payload);
  harness::WriteFile(Scratch / "empty", "");
  ASSERT_EQ(bcfgtest::Tool({"mcopy", "-i", Fat, Scratch / "payload", "::/EFI/test/data.bin"}).Exit,
            0);
  ASSERT_EQ(bcfgtest::Tool({"mcopy", "-i", Fat, Scratch / "empty", "::/empty.txt"}).Exit, 0);
  std::string Typed = bcfgtest::Tool({"mtype", "-i", Fat, "::/EFI/test/data.bin"}).Out;
  // The expected bytes come from mtype, a second reader of the volume, so a bad copy onto the disk
  // fails here and not in the application runs.
  ASSERT_EQ(Typed, Payload);
  const std::vector<std::string> Disks = {"--disk", Disk.Image};
  for (const std::string &App : harness::ImageForms("setuphelpersapp")) {
    SCOPED_TRACE(App);
    // Expect must occur in the output and no entry of Absent may. The application presets its size
    // variable to 7, so "size 0" shows that the helper wrote it.
    struct Case {
      std::vector<std::string> Args;
      std::string Expect;
      std::vector<std::string> Absent;
    } Cases[] = {
        {{"read", "\\EFI\\test\\data.bin"}, "read 3000:" + Hex(Typed), {}},
        {{"read", "boot", "\\EFI\\test\\loader.efi"}, "read 6:" + Hex("loader"), {}},
        {{"read", "\\empty.txt"}, "read 0:\r\n", {}},
        // A directory ends the search, even with load-file producers on the volume.
        {{"read", "producer", "\\EFI\\test"}, "read none size 0", {"asked"}},
        {{"read", "\\EFI"}, "read none size 0", {}},
        // A missing file falls to the producers; with BootPolicy only the first form is asked.
        {{"read", "producer", "boot", "\\missing"},
         "load-file asked (boot 1)\r\nread 8:" + Hex("LOADFILE"),
         {"load-file-2"}},
        {{"read", "producer", "\\missing"},
         "load-file-2 asked\r\nread 9:" + Hex("LOADFILE2"),
         {"load-file asked"}},
        {{"read", "\\missing"}, "read none size 0", {}},
    };
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Args.back());
      AppRun R = RunApp(App, C.Args, Disks);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
      EXPECT_TRUE(Has(R.Result.Out, C.Expect)) << R.Result.Out;
      // "load-file asked" is not a part of "load-file-2 asked", so the two producers can be told
      // apart by a plain search.
      for (const std::string &A : C.Absent) {
        EXPECT_FALSE(Has(R.Result.Out, A)) << R.Result.Out;
      }
    }
  }
}

TEST(SetupHelpersImage, DevicePathChecksFollowSizesNodesAndFileNames) {
  // An end node takes 4 bytes, so a limit of 3 fails, and a limit of 0 means none. A PCI node of 6
  // bytes plus the end node needs 10, so 9 fails. As one string, the block also fixes the order of
  // the lines.
  const char *Expected = "valid end-max4: 1\r\n"
                         "valid end-max3: 0\r\n"
                         "valid end-max0: 1\r\n"
                         "valid end6: 0\r\n"
                         "valid pci-max4: 0\r\n"
                         "valid pci-max10: 1\r\n"
                         "valid pci-max9: 0\r\n"
                         "valid file: 1\r\n"
                         "valid file-unended: 0\r\n"
                         "valid short-node: 0\r\n";
  for (const std::string &App : harness::ImageForms("setuphelpersapp")) {
    SCOPED_TRACE(App);
    AppRun R = RunApp(App, {"paths"});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    EXPECT_TRUE(Has(R.Result.Out, Expected)) << R.Result.Out;
  }
}

TEST(SetupHelpersImage, PopupBoxesAreCentredCutAndBounded) {
  // 78 dashes and two corners span the 80 columns. The dash takes several bytes in UTF-8, so the
  // fill constructor of std::string cannot repeat it.
  const std::string Top = "┌" + [] {
    std::string S;
    for (int I = 0; I < 78; ++I) {
      S += "─";
    }
    return S;
  }() + "┐";
  for (const std::string &App : harness::ImageForms("setuphelpersapp")) {
    SCOPED_TRACE(App);
    {
      // Width 22, two lines on 80 x 25: Left (78 - 22) / 2 = 28, Top (22 - 2) / 2 = 10.
      AppRun R = RunApp(App, {"popup", "centre"});
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
      std::vector<std::string> Lines = Rows(R.Screen);
      ASSERT_GE(Lines.size(), 14U) << R.Screen;
      EXPECT_EQ(Lines[10], std::string(28, ' ') + "┌──────────────────────┐");
      EXPECT_EQ(Lines[11], std::string(28, ' ') + "│Configuration changed.│");
      // "Press ENTER" has 11 characters in 22 columns. Of the 11 spare columns 5 go left and 6
      // right, so the odd one falls on the right.
      EXPECT_EQ(Lines[12], std::string(28, ' ') + "│     Press ENTER      │");
      EXPECT_EQ(Lines[13], std::string(28, ' ') + "└──────────────────────┘");
      EXPECT_TRUE(Has(R.Screen, "\n== attributes")) << R.Screen;
    }
    {
      // 86 characters in 78 columns: 78 - 3 of them and the dots.
      AppRun R = RunApp(App, {"popup", "cut"});
      std::vector<std::string> Lines = Rows(R.Screen);
      ASSERT_GE(Lines.size(), 14U) << R.Screen;
      std::string Digits;
      // The digits in the application's line repeat for its first 80 characters, so the 75 that
      // are kept follow I % 10 and end in 4.
      for (int I = 0; I < 75; ++I) {
        Digits += char('0' + I % 10);
      }
      EXPECT_EQ(Lines[10], Top);
      EXPECT_EQ(Lines[11], "│" + Digits + "...│");
      // The 73 spare columns around "short" split into 36 and 37.
      EXPECT_EQ(Lines[12], "│" + std::string(36, ' ') + "short" + std::string(37, ' ') + "│");
    }
    {
      // Three wide letters count six columns: (10 - 6) / 2 = 2 spaces before them.
      AppRun R = RunApp(App, {"popup", "wide"});
      std::string Screen = R.Screen;
      EXPECT_TRUE(Has(Screen, "│abcdefghij│")) << Screen;
      EXPECT_TRUE(Has(Screen, "│  ")) << Screen;
    }
    {
      // Forty wide characters: 39 fit in 78 columns, 36 are kept before the dots.
      AppRun R = RunApp(App, {"popup", "widecut"});
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
      EXPECT_TRUE(Has(R.Screen, "...")) << R.Screen;
      // The cut is counted in characters: the 39 that fit less 3 for the dots. Counted in columns
      // a 37th would fit too (74 + 3 = 77), so the last one kept and the first one dropped are
      // both checked.
      EXPECT_TRUE(Has(R.Screen, "\xe4\xb8\xa3")) << R.Screen;  // U+4E23, the 36th
      EXPECT_FALSE(Has(R.Screen, "\xe4\xb8\xa4")) << R.Screen; // U+4E24, the 37th
    }
    {
      // 24 lines on 25 rows: only 22 are shown, from row 0 to the bottom border on row 23, the
      // box 11 wide from column (78 - 11) / 2 = 33.
      AppRun R = RunApp(App, {"popup", "many"});
      std::vector<std::string> Lines = Rows(R.Screen);
      ASSERT_GE(Lines.size(), 24U) << R.Screen;
      // Both of the last two lines contain "twenty", so one search shows that neither was drawn.
      EXPECT_FALSE(Has(R.Screen, "twenty")) << R.Screen;
      // The find result is a byte offset, which equals the column because only spaces stand before
      // the corner. The lines left out still count for the width: "line" alone would put the box
      // at (78 - 4) / 2 = 37.
      EXPECT_EQ(Lines[0].find("┌"), 33U) << R.Screen;
      EXPECT_NE(Lines[23].find("└"), std::string::npos) << R.Screen;
    }
  }
}

TEST(SetupHelpersImage, StatusRecordsOnTheStackInPoolAndRefusedAtHighLevel) {
  for (const std::string &App : harness::ImageForms("setuphelpersapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Dir;
    AppRun R = RunApp(App, {"status"}, {"--status-log", Dir / "status"});
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    // 512 bytes of data still go out at the high level, while 513 need pool memory, which cannot
    // be allocated there.
    EXPECT_TRUE(Has(R.Result.Out, "512 app: Success\r\n513 app: Success\r\n"
                                  "512 high: Success\r\n513 high: Out of Resources\r\n"
                                  "simple: Success\r\nother type: Unsupported\r\n"))
        << R.Result.Out;
    auto Decoded = harness::RunProcess(
        {"/usr/bin/python3", FW_SOURCE_DIR "/tests/setup/statuslog.py", Dir / "status"});
    ASSERT_EQ(Decoded.Exit, 0) << Decoded.Err;
    std::string Data512, Data513;
    // The first 512 bytes go to one string and the last, 512 & 0xFF = 00, to the other. Joined
    // below, they give the data of the 513-byte record.
    for (int I = 0; I < 513; ++I) {
      char Pair[3];
      std::snprintf(Pair, sizeof Pair, "%02x", I & 0xFF);
      (I < 512 ? Data512 : Data513) += Pair;
    }
    Data513 = Data512 + Data513;
    // Own repeats the GUID in the application's helper settings and is expected where no caller
    // was passed. Specific is expected where no data type was passed, and Other is the GUID the
    // application passes itself.
    const std::string Own = "9c1e4b7a-3d52-4f08-a16e-2b8f4c9017d3";
    const std::string Specific = "335984bd-e805-409a-b8f8-d27ece5ff7a6";
    const std::string Other = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f1";
    // Values are decimal here: 4096 is 0x1000 and 50659335 is 0x03050007. The header size is 20,
    // two 2-byte fields and a 16-byte GUID.
    const std::string Expected =
        "{\"type\": 1, \"value\": 4096, \"instance\": 1, \"caller\": \"" + Own +
        "\", \"header_size\": 20, \"size\": 512, \"data_type\": \"" + Specific +
        "\", \"data\": \"" + Data512 + "\", \"whole\": true}\n" +
        "{\"type\": 2, \"value\": 8192, \"instance\": 2, \"caller\": \"" + Own +
        "\", \"header_size\": 20, \"size\": 513, \"data_type\": \"" + Other + "\", \"data\": \"" +
        Data513 + "\", \"whole\": true}\n" +
        "{\"type\": 3, \"value\": 12288, \"instance\": 3, \"caller\": \"" + Other +
        "\", \"header_size\": 20, \"size\": 512, \"data_type\": \"" + Specific +
        "\", \"data\": \"" + Data512 + "\", \"whole\": true}\n" +
        "{\"type\": 1, \"value\": 50659335, \"instance\": 0, \"caller\": \"" + Own + "\"}\n";
    // Comparing the whole output also shows that the refused 513-byte report and the unsupported
    // type left no record in the log.
    EXPECT_EQ(Decoded.Out, Expected);
  }
}

} // namespace
