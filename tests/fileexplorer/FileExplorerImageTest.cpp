// The file explorer in the hosted platform, in both image forms, over FAT images that mkfs.fat
// made and mtools filled: the volumes and listings the operator sees through the form renderer
// (screen dumps of key scripts), the path handed back, files and folders created (read back by
// mdir, checked by fsck.fat), the question ids over many pages through the scripted test
// renderer, and path joining and filtering through the test application.
#include "tests/bcfg/BcfgFixture.h"
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kVolumeText = "VenHw(8c3e41d2-6a0f-4b57-b219-4e7d05a3c628,00000000)";

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// Two FAT images: FWTEST with a tree whose entries were made files and folders in turn, and an
// empty one without a label.
struct Volumes {
  explicit Volumes(const harness::ScratchDir &Dir) : First(Dir / "a.img"), Second(Dir / "b.img") {
    EXPECT_EQ(bcfgtest::Tool({"mkfs.fat", "-C", "-n", "FWTEST", First, "4096"}).Exit, 0);
    EXPECT_EQ(bcfgtest::Tool({"mkfs.fat", "-C", Second, "2048"}).Exit, 0);
    harness::WriteFile(Dir / "data", "data\n");
    const std::vector<std::vector<std::string>> Steps = {
        {"mcopy", "-i", First, Dir / "data", "::/loader.EFI"},
        {"mmd", "-i", First, "::/EFI"},
        {"mcopy", "-i", First, Dir / "data", "::/notes.txt"},
        {"mmd", "-i", First, "::/docs"},
        {"mcopy", "-i", First, Dir / "data", "::/README"},
        {"mmd", "-i", First, "::/EFI/BOOT"},
        {"mcopy", "-i", First, Dir / "data", "::/EFI/BOOT/BOOTX64.efi"},
        {"mcopy", "-i", First, Dir / "data", "::/EFI/BOOT/readme.txt"},
    };
    for (const auto &Step : Steps) {
      EXPECT_EQ(bcfgtest::Tool(Step).Exit, 0) << Step.back();
    }
  }
  std::string First, Second;
};

struct ExplorerRun {
  harness::ProcessResult Result;
  std::vector<std::vector<std::string>> Screens; // the text rows of each dump
};

std::vector<std::vector<std::string>> ParseScreens(const std::string &Dumps) {
  std::vector<std::vector<std::string>> Screens;
  size_t At = 0;
  while ((At = Dumps.find("== screen", At)) != std::string::npos) {
    std::vector<std::string> Rows;
    size_t Line = Dumps.find('\n', At) + 1;
    while (Line != 0 && Line < Dumps.size() && Dumps.compare(Line, 2, "==") != 0) {
      size_t End = Dumps.find('\n', Line);
      Rows.push_back(Dumps.substr(Line, End - Line));
      Line = End + 1;
    }
    Screens.push_back(Rows);
    At = Line;
  }
  return Screens;
}

// The explorer application (Args) with the disks, shown by the form renderer pressing Keys (an
// Esc or two at the end leave it), or by the test renderer answering Script when Script is set.
ExplorerRun RunExplorer(const std::string &App, const Volumes &Disks,
                        const std::vector<std::string> &Args, const std::string &Keys,
                        const std::string &Script = "") {
  harness::ScratchDir Dir;
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--console",
                                   "script",
                                   "--screen",
                                   Dir / "screen",
                                   "--clock",
                                   "virtual",
                                   "--vars",
                                   Dir.Path(),
                                   "--disk",
                                   Disks.First,
                                   "--disk",
                                   Disks.Second};
  if (Script.empty()) {
    harness::WriteFile(Dir / "keys", Keys + " Esc Esc Esc\n");
    Argv.insert(Argv.end(),
                {"--keys", Dir / "keys", "--driver", harness::SameForm(App, "formrender")});
  } else {
    harness::WriteFile(Dir / "RendererScript-7a2b5e4c-9f63-4da0-88e5-3b4a5f6e7d8c",
                       std::string("\x03\0\0\0", 4) + Script);
    Argv.insert(Argv.end(), {"--driver", harness::SameForm(App, "formsrenderer")});
  }
  Argv.push_back(App);
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  ExplorerRun R;
  R.Result = harness::RunProcess(Argv, "", 60);
  R.Screens = ParseScreens(harness::ReadFile(Dir / "screen"));
  return R;
}

// The listing lines of a screen (row 4 up to the footer), trimmed, without the help column.
std::vector<std::string> Lines(const std::vector<std::string> &Screen) {
  std::vector<std::string> Out;
  for (size_t Row = 4; Row < Screen.size() && Screen[Row].rfind("┌", 0) != 0; ++Row) {
    std::string Text = Screen[Row];
    // Box and arrow characters are three bytes; the help column starts at cell 57.
    size_t Cells = 0, Cut = 0;
    for (; Cut < Text.size() && Cells < 56; ++Cells) {
      unsigned char C = Text[Cut];
      Cut += C < 0x80 ? 1 : C < 0xE0 ? 2 : C < 0xF0 ? 3 : 4;
    }
    Text = Text.substr(0, Cut);
    Text.erase(0, Text.find_first_not_of(' '));
    Text.erase(Text.find_last_not_of(' ') + 1);
    if (!Text.empty()) {
      Out.push_back(Text);
    }
  }
  return Out;
}

// The application's own lines (the handler's and the result), without the console's drawing.
std::string Printed(const ExplorerRun &R) {
  std::string Out;
  for (const char *Marker : {"handler: ", "status "}) {
    for (size_t At = R.Result.Out.find(Marker); At != std::string::npos;
         At = R.Result.Out.find(Marker, At + 1)) {
      Out += R.Result.Out.substr(At, R.Result.Out.find('\r', At) - At) + "\n";
    }
  }
  return Out;
}

std::string Chosen(const ExplorerRun &R) {
  size_t At = R.Result.Out.find("chosen: ");
  if (At == std::string::npos) {
    return "(no result)";
  }
  size_t End = R.Result.Out.find('\r', At);
  return R.Result.Out.substr(At + 8, End - At - 8);
}

std::string Repeat(const std::string &Key, int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) {
    Out += Key + " ";
  }
  return Out;
}

// From the top of a listing: NEW FILE, NEW FOLDER, the blank line, then the entries.
std::string PickEntry(int Position) {
  return Repeat("Down", 3 + Position) + "Enter ";
}

bool HaveFatTools() {
  return bcfgtest::HaveTools({"mkfs.fat", "mcopy", "mmd", "mdir", "fsck.fat"});
}

using Listing = std::vector<std::string>;

TEST(FileExplorer, VolumesShowTheirLabelsAndListingsPutDirectoriesFirst) {
  if (!HaveFatTools()) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  harness::ScratchDir Dir;
  Volumes Disks(Dir);
  for (const std::string &App : harness::ImageForms("explorerapp")) {
    SCOPED_TRACE(App);
    const std::string Keys =
        "screen Enter screen " + PickEntry(0) + "screen " + PickEntry(2) + "screen " + PickEntry(2);
    ExplorerRun R = RunExplorer(App, Disks, {"choose", ".EFI"}, Keys);
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    ASSERT_GE(R.Screens.size(), 4u) << Printed(R); // and the dump at the end
    EXPECT_EQ(Lines(R.Screens[0]),
              (Listing{"► FWTEST,", "[" + kVolumeText.substr(0, 51), ")]", "► NO VOLUME LABEL,",
                       "[VenHw(8c3e41d2-6a0f-4b57-b219-4e7d05a3c628,01000000", ")]"}));
    // The filter .EFI (lowered) keeps loader.EFI and README, not notes.txt.
    EXPECT_EQ(Lines(R.Screens[1]), (Listing{"► ***NEW FILE***", "► ***NEW FOLDER***", "► <EFI>",
                                            "► <docs>", "loader.EFI", "README"}));
    EXPECT_EQ(Lines(R.Screens[2]),
              (Listing{"► ***NEW FILE***", "► ***NEW FOLDER***", "► <.>", "► <..>", "► <BOOT>"}));
    EXPECT_EQ(Lines(R.Screens[3]), (Listing{"► ***NEW FILE***", "► ***NEW FOLDER***", "► <.>",
                                            "► <..>", "BOOTX64.efi"}));
    EXPECT_EQ(Chosen(R), kVolumeText + "/\\EFI\\BOOT\\BOOTX64.efi");
  }
}

TEST(FileExplorer, ThePathHandedBackFollowsTheOperator) {
  if (!HaveFatTools()) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  harness::ScratchDir Dir;
  Volumes Disks(Dir);
  for (const std::string &App : harness::ImageForms("explorerapp")) {
    SCOPED_TRACE(App);
    struct Case {
      const char *Name;
      std::vector<std::string> Args;
      std::string Keys;
      std::string Chosen;
      std::vector<std::string> Printed;
    } Cases[] = {
        {"a volume entered and left", {"choose"}, "Enter", kVolumeText + "/\\", {}},
        {"<..> and back into BOOT gives the folded path",
         {"choose"},
         "Enter " + PickEntry(0) + PickEntry(2) + PickEntry(1) + PickEntry(2),
         kVolumeText + "/\\EFI\\BOOT",
         {}},
        {"<.> stays where it is",
         {"choose"},
         "Enter " + PickEntry(0) + PickEntry(0) + PickEntry(0) + PickEntry(2) + PickEntry(2),
         kVolumeText + "/\\EFI\\BOOT\\BOOTX64.efi",
         {}},
        {"a handler that declines keeps the explorer open",
         {"handler"},
         "Enter " + PickEntry(0) + PickEntry(2) + PickEntry(2) + "Down Enter",
         kVolumeText + "/\\EFI\\BOOT\\readme.txt",
         {"handler: " + kVolumeText + "/\\EFI\\BOOT\\BOOTX64.efi\nhandler: " + kVolumeText +
          "/\\EFI\\BOOT\\readme.txt\n"}},
        {"a directory to start from",
         {"dir", "\\EFI\\BOOT"},
         PickEntry(3),
         kVolumeText + "/\\EFI\\BOOT\\readme.txt",
         {}},
        {"a start that is no directory", {"dir", "\\missing"}, "", "none", {"status Not Found"}},
    };
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      ExplorerRun R = RunExplorer(App, Disks, C.Args, C.Keys);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
      EXPECT_EQ(Chosen(R), C.Chosen) << Printed(R);
      for (const std::string &P : C.Printed) {
        EXPECT_TRUE(Has(Printed(R), P)) << Printed(R);
      }
    }
  }
}

TEST(FileExplorer, NewFoldersAndTwentyCharacterFilesAreCreated) {
  if (!HaveFatTools()) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  for (const std::string &App : harness::ImageForms("explorerapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Dir;
    Volumes Disks(Dir);
    // In \EFI: NEW FOLDER, its name, "Create Folder and Exit".
    ExplorerRun Folder =
        RunExplorer(App, Disks, {"choose"},
                    "Enter " + PickEntry(0) + "Down Enter Enter \"newdir\" Enter Down Enter");
    ASSERT_EQ(Folder.Result.Exit, 0) << Folder.Result.Err;
    EXPECT_EQ(Chosen(Folder), kVolumeText + "/\\EFI\\newdir");
    // NEW FILE with the longest name the question takes.
    ExplorerRun File = RunExplorer(App, Disks, {"choose"},
                                   "Enter " + PickEntry(0) +
                                       "Enter Enter \"ABCDEFGHIJ0123456789\" Enter Down Enter");
    ASSERT_EQ(File.Result.Exit, 0) << File.Result.Err;
    EXPECT_EQ(Chosen(File), kVolumeText + "/\\EFI\\ABCDEFGHIJ0123456789");
    // The empty volume's root still offers the new lines; a discarded name creates nothing.
    ExplorerRun Empty = RunExplorer(App, Disks, {"choose"},
                                    "Down Enter screen Enter Enter \"kept.txt\" Enter Down Enter");
    ASSERT_EQ(Empty.Result.Exit, 0) << Empty.Result.Err;
    ASSERT_FALSE(Empty.Screens.empty());
    EXPECT_EQ(Lines(Empty.Screens[0]), (Listing{"► ***NEW FILE***", "► ***NEW FOLDER***"}));
    ExplorerRun Discarded = RunExplorer(
        App, Disks, {"choose"}, "Down Enter Enter Enter \"gone.txt\" Enter Down Down Enter");
    ASSERT_EQ(Discarded.Result.Exit, 0) << Discarded.Result.Err;

    EXPECT_EQ(bcfgtest::Tool({"mdir", "-b", "-i", Disks.First, "::/EFI"}).Out,
              "::/EFI/BOOT/\n::/EFI/newdir/\n::/EFI/ABCDEFGHIJ0123456789\n");
    EXPECT_EQ(bcfgtest::Tool({"mdir", "-b", "-i", Disks.Second, "::/"}).Out, "::/kept.txt\n");
    for (const std::string &Image : {Disks.First, Disks.Second}) {
      auto Check = bcfgtest::Tool({"fsck.fat", "-n", Image});
      EXPECT_EQ(Check.Exit, 0) << Check.Out << Check.Err;
    }
  }
}

TEST(FileExplorer, ListingQuestionsKeepAnsweringAfterManyPages) {
  if (!HaveFatTools()) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  harness::ScratchDir Dir;
  Volumes Disks(Dir);
  // \EFI lists <.>, <..>, <BOOT>: enter <.> on 170 pages, so that the ids would have passed
  // 0xFFFF after about 163, then BOOT and its BOOTX64.efi (position 2 of \EFI\BOOT).
  std::string Script;
  unsigned Base = 200;
  auto NextBase = [](unsigned B, unsigned Count) {
    return B + 200 + Count > 0x7FFF ? 200 : B + 200;
  };
  for (int Page = 0; Page < 170; ++Page) {
    char Line[32];
    std::snprintf(Line, sizeof Line, "pick 0x%X\n", 0x8000 + Base);
    Script += Line;
    Base = NextBase(Base, 3);
  }
  char Line[64];
  std::snprintf(Line, sizeof Line, "pick 0x%X\npick 0x%X\n", 0x8000 + Base + 2,
                0x8000 + NextBase(Base, 3) + 2);
  Script += Line;
  for (const std::string &App : harness::ImageForms("explorerapp")) {
    SCOPED_TRACE(App);
    ExplorerRun R = RunExplorer(App, Disks, {"dir", "\\EFI"}, "", Script);
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    const std::string &Out = R.Result.Out;
    size_t Highest = Out.find("text:3 goto:FF58 goto:FF59 goto:FF5A\r\n");
    EXPECT_NE(Highest, std::string::npos) << Out.substr(0, 2000);
    EXPECT_NE(Out.find("text:3 goto:80C8 goto:80C9 goto:80CA\r\n", Highest), std::string::npos);
    EXPECT_EQ(Chosen(R), kVolumeText + "/\\EFI\\BOOT\\BOOTX64.efi");
  }
}

TEST(FileExplorer, PathsJoinAndFoldAndFiltersMatchExtensions) {
  for (const std::string &App : harness::ImageForms("explorerapp")) {
    SCOPED_TRACE(App);
    struct Case {
      std::vector<std::string> Args;
      std::string Expect;
    } Cases[] = {
        {{"join", "\\EFI\\BOOT", ".."}, "join: \\EFI\\BOOT\\.."},
        {{"join", "\\", "EFI"}, "join: \\EFI"},
        {{"join", "\\EFI\\..\\BOOT", "x"}, "join: \\BOOT\\x"},
        {{"join", "\\EFI\\.\\BOOT", "x"}, "join: \\EFI\\BOOT\\x"},
        {{"join", "\\EFI\\BOOT\\..", "BOOT"}, "join: \\EFI\\BOOT"},
        {{"join", "\\a\\b\\..\\..\\c", "d"}, "join: \\c\\d"},
        {{"join", "\\..\\EFI", "x"}, "join: \\EFI\\x"},
        {{"join", "\\EFI", "."}, "join: \\EFI\\."},
        {{"join", "\\Efi\\Boot", "BootX64.EFI"}, "join: \\Efi\\Boot\\BootX64.EFI"},
        {{"filter", ".efi", "BOOTX64.efi", "BOOTX64.EFI", "README", "notes.txt", ".hidden", "a.e",
          "a.efx"},
         "BOOTX64.efi: 1\r\nBOOTX64.EFI: 1\r\nREADME: 1\r\nnotes.txt: 0\r\n.hidden: 1\r\n"
         "a.e: 1\r\na.efx: 0\r\n"},
        {{"invalid"}, "status Invalid Parameter\r\n"},
    };
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Args[0] + " " + (C.Args.size() > 1 ? C.Args[1] : ""));
      std::vector<std::string> Argv = {harness::RunnerPath(), "--console", "script", App};
      Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
      auto R = harness::RunProcess(Argv);
      ASSERT_EQ(R.Exit, 0) << R.Err;
      EXPECT_TRUE(Has(R.Out, C.Expect)) << R.Out;
    }
  }
}

} // namespace
