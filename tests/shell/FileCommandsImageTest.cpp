// The level 2 file commands typed at the prompt of the shell image, in both image forms, over a
// host folder and over a FAT image: the screen text (statuses shown with %lasterror%), the files
// left on the volume, and for the image the verdict of mdir, mattrib, mtype and fsck.fat -n.
// Standard-format output is read back by parse and by Python's csv module.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool HaveFatTools() {
  return harness::RunProcess({"/bin/sh", "-c",
                              "command -v mkfs.fat && command -v mcopy && "
                              "command -v mdir && command -v fsck.fat"})
             .Exit == 0;
}

// A volume for one run: a host folder, or a FAT image made by mkfs.fat and filled by mcopy from
// the same staged files. Paths are written with '/' from the volume's root.
class TestVolume {
public:
  explicit TestVolume(bool Fat) : Fat(Fat), Stage(Dir / "stage"), Image(Dir / "fat.img") {
    fs::create_directories(Stage);
  }

  bool IsFat() const { return Fat; }

  void Put(const std::string &Name, const std::string &Data) const {
    fs::create_directories(fs::path(Stage + "/" + Name).parent_path());
    harness::WriteFile(Stage + "/" + Name, Data);
  }
  void PutDir(const std::string &Name) const { fs::create_directories(Stage + "/" + Name); }

  // Makes the image from the staged files (FAT only) and gives the runner's volume option.
  std::vector<std::string> Attach() const {
    if (!Fat) {
      return {"--fs", Stage};
    }
    EXPECT_EQ(Tool({"mkfs.fat", "-C", "-n", "FWTEST", Image, "8192"}).Exit, 0);
    // One entry at a time in name order, so that the directories' order does not depend on the
    // host's.
    std::vector<fs::path> Entries;
    for (const auto &Entry : fs::recursive_directory_iterator(Stage)) {
      Entries.push_back(Entry.path());
    }
    std::sort(Entries.begin(), Entries.end());
    for (const fs::path &Entry : Entries) {
      std::string Target = "::/" + fs::relative(Entry, Stage).string();
      EXPECT_EQ((fs::is_directory(Entry) ? Tool({"mmd", "-i", Image, Target})
                                         : Tool({"mcopy", "-i", Image, Entry.string(), Target}))
                    .Exit,
                0);
    }
    return {"--disk", Image};
  }

  // Every path on the volume, sorted, directories with a trailing '/'.
  std::string Tree() const {
    std::vector<std::string> Paths;
    if (Fat) {
      std::istringstream In(Tool({"mdir", "-/", "-b", "-a", "-i", Image, "::/"}).Out);
      for (std::string Line; std::getline(In, Line);) {
        if (Line.rfind("::/", 0) == 0) {
          Paths.push_back(Line.substr(3));
        }
      }
    } else {
      for (const auto &Entry : fs::recursive_directory_iterator(Stage)) {
        Paths.push_back(fs::relative(Entry.path(), Stage).string() +
                        (Entry.is_directory() ? "/" : ""));
      }
    }
    std::sort(Paths.begin(), Paths.end());
    std::string Text;
    for (const std::string &P : Paths) {
      Text += P + "\n";
    }
    return Text;
  }

  // The names in directory Name in the order the file system returns them: as mdir shows them
  // on the image, sorted by byte value on a host folder.
  std::vector<std::string> DirectoryOrder(const std::string &Name) const {
    std::vector<std::string> Names;
    if (Fat) {
      std::istringstream In(Tool({"mdir", "-b", "-a", "-i", Image, "::/" + Name}).Out);
      for (std::string Line; std::getline(In, Line);) {
        Line = Line.substr(Line.find_last_of('/', Line.size() - 2) + 1);
        if (!Line.empty() && Line.back() == '/') {
          Line.pop_back();
        }
        Names.push_back(Line);
      }
    } else {
      for (const auto &Entry : fs::directory_iterator(Stage + "/" + Name)) {
        Names.push_back(Entry.path().filename().string());
      }
      std::sort(Names.begin(), Names.end());
    }
    return Names;
  }

  std::string Read(const std::string &Name) const {
    return Fat ? Tool({"mtype", "-i", Image, "::/" + Name}).Out
               : harness::ReadFile(Stage + "/" + Name);
  }

  // The attribute letters of a file as the image's peer shows them ("A", "AR", "ASHR"...); on a
  // host folder only "R" for a file without write permission.
  std::string Attributes(const std::string &Name) const {
    if (!Fat) {
      auto Perms = fs::status(Stage + "/" + Name).permissions();
      return (Perms & fs::perms::owner_write) == fs::perms::none ? "R" : "";
    }
    std::string Out = Tool({"mattrib", "-i", Image, "::/" + Name}).Out;
    std::string Letters = Out.substr(0, Out.find("::/"));
    std::erase(Letters, ' ');
    return Letters;
  }

  // The image is consistent for fsck.fat (a host folder always is).
  void ExpectSound() const {
    if (!Fat) {
      return;
    }
    harness::ProcessResult Check = Tool({"fsck.fat", "-n", Image});
    EXPECT_EQ(Check.Exit, 0) << Check.Out << Check.Err;
  }

  std::string Label() const { return Fat ? "FWTEST" : fs::path(Stage).filename().string(); }
  std::string HostPath(const std::string &Name) const { return Stage + "/" + Name; }
  const std::string &ImagePath() const { return Image; }

  // Runs a peer found on PATH.
  static harness::ProcessResult Tool(std::vector<std::string> Argv) {
    Argv.insert(Argv.begin(), "/usr/bin/env");
    return harness::RunProcess(Argv, "", 30);
  }

private:
  bool Fat;
  harness::ScratchDir Dir;
  std::string Stage;
  std::string Image;
};

// Key script text that types Input (Enter for '\n').
std::string KeysFor(const std::string &Input) {
  std::string Keys = "\"";
  for (char C : Input) {
    if (C == '\n') {
      Keys += "\\n";
    } else {
      if (C == '\\' || C == '"') {
        Keys += '\\';
      }
      Keys += C;
    }
  }
  return Keys + "\"\n";
}

// What the shell printed from its first prompt on, lines ending in '\n' and every listing time
// stamp replaced by "<time>".
std::string Transcript(const std::string &Out) {
  size_t Start = Out.find("Shell> ");
  std::string Text = Start == std::string::npos ? Out : Out.substr(Start);
  std::erase(Text, '\r');
  static const std::regex Time(R"(\d\d/\d\d/\d{4}  \d\d:\d\d)");
  return std::regex_replace(Text, Time, "<time>");
}

// Types Input at the prompt of Shell (then "exit") over the volumes; the transcript.
std::string TypeAtPrompt(const std::string &Shell, const std::vector<const TestVolume *> &Volumes,
                         const std::string &Input) {
  harness::ScratchDir Run;
  harness::WriteFile(Run / "keys", KeysFor(Input + "exit\n"));
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--keys",
                                   Run / "keys",
                                   "--screen",
                                   Run / "screen.txt",
                                   "--vars",
                                   Run.Path(),
                                   "--clock",
                                   "virtual"};
  for (const TestVolume *V : Volumes) {
    for (const std::string &A : V->Attach()) {
      Argv.push_back(A);
    }
  }
  Argv.insert(Argv.end(), {Shell, "-nostartup", "-nointerrupt", "-noversion"});
  harness::ProcessResult R = harness::RunProcess(Argv, "", 60);
  EXPECT_FALSE(R.TimedOut);
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return Transcript(R.Out);
}

// Every image form on every volume kind whose tools are there.
struct Setting {
  std::string Shell;
  bool Fat;
};

std::vector<Setting> Settings() {
  static const bool Fat = HaveFatTools();
  std::vector<Setting> All;
  for (const std::string &Shell : harness::ImageForms("shell")) {
    All.push_back({Shell, false});
    if (Fat) {
      All.push_back({Shell, true});
    }
  }
  return All;
}

std::string Where(const Setting &S) {
  return S.Shell + (S.Fat ? " on a FAT image" : " on a host folder");
}

class FileCommandsImage : public ::testing::Test {
protected:
  static void SetUpTestSuite() { setenv("MTOOLS_SKIP_CHECK", "1", 1); }
};

} // namespace

namespace {

TEST_F(FileCommandsImage, LsListsSortedFiltersByAttributeAndRecurses) {
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    V.Put("a.txt", "hello");
    V.Put("b.EFI", "abc");
    V.Put("sub/c.txt", "x");
    V.PutDir("empty");
    EXPECT_EQ(TypeAtPrompt(S.Shell, {&V},
                           "fs0:\nls\nls empty\nls *.xyz\necho %lasterror%\nattrib +r b.efi\n"
                           "ls -ar\nls -r *.txt\nls -ax\necho %lasterror%\nls a b\n"
                           "ls -sfo empty\necho %lasterror%\n"),
              "Shell> fs0:\n"
              "FS0:\\> ls\n"
              "Directory of: FS0:\\\n"
              "<time>                   5  a.txt\n"
              "<time>                   3  b.EFI\n"
              "<time> <DIR>             0  empty\n"
              "<time> <DIR>             0  sub\n"
              "          2 File(s)           8 bytes\n"
              "          2 Dir(s)\n"
              "FS0:\\> ls empty\n"
              "Directory of: FS0:\\empty\n"
              "          0 File(s)           0 bytes\n"
              "          0 Dir(s)\n"
              "FS0:\\> ls *.xyz\n"
              "ls: File Not Found - 'FS0:\\'\n"
              "FS0:\\> echo %lasterror%\n"
              "0xE\n"
              "FS0:\\> attrib +r b.efi\n"
              "FS0:\\> ls -ar\n"
              "Directory of: FS0:\\\n"
              "<time>       r           3  b.EFI\n"
              "          1 File(s)           3 bytes\n"
              "          0 Dir(s)\n"
              "FS0:\\> ls -r *.txt\n"
              "Directory of: FS0:\\\n"
              "<time>                   5  a.txt\n"
              "          1 File(s)           5 bytes\n"
              "          0 Dir(s)\n"
              "Directory of: FS0:\\sub\\\n"
              "<time>                   1  c.txt\n"
              "          1 File(s)           1 bytes\n"
              "          0 Dir(s)\n"
              "FS0:\\> ls -ax\n"
              "ls: Invalid argument - '-ax'\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> ls a b\n"
              "ls: Too many arguments.\n"
              "FS0:\\> ls -sfo empty\n"
              "FS0:\\> echo %lasterror%\n"
              "0x0\n"
              "FS0:\\> exit\n");
    EXPECT_EQ(V.Attributes("b.EFI"), S.Fat ? "AR" : "R");
    V.ExpectSound();
  }
}

// Python's csv module reads a listing file back: each row's table name, field count, first
// field, and for FileInfo the size, the attribute letters and whether every time and date field
// has its fixed form.
constexpr char kCsvReader[] = R"(import csv, re, sys
clock = re.compile(r'^\d\d:\d\d:\d\d$')
day = re.compile(r'^\d\d\.\d\d\.\d{4}$')
with open(sys.argv[1], encoding='utf-16', newline='') as f:
    for row in csv.reader(f):
        line = [row[0], str(len(row)), row[1]]
        if row[0] == 'FileInfo':
            stamps = all(clock.match(row[i]) and day.match(row[i + 1]) for i in (5, 7, 9))
            line += [row[2], row[4], 'stamps' if stamps else 'bad stamps']
        print('|'.join(line))
)";

TEST_F(FileCommandsImage, ListingRecordsReadBackByParseAndByCsv) {
  struct Entry {
    const char *Size;
    const char *Letters;
  };
  const std::map<std::string, Entry> Entries = {
      {"one.txt", {"1", "a"}}, {"two.txt", {"2", "ar"}}, {"deeper", {"0", "d"}}};
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    V.Put("data/one.txt", "1");
    V.Put("data/two.txt", "22");
    V.PutDir("data/deeper");
    std::string T = TypeAtPrompt(
        S.Shell, {&V},
        "fs0:\nattrib +r data\\two.txt\nls -sfo data > l.txt\nparse l.txt VolumeInfo 2\n"
        "parse l.txt FileInfo 2\nparse l.txt FileInfo 3 -i 2\nparse l.txt ShellCommand 2\n"
        "ls -sfo data | parse FileInfo 5\nparse l.txt FileInfo 12 -i 1\necho %lasterror%\n"
        "parse l.txt FileInfo 13\necho %lasterror%\nparse l.txt VolumeInfo 2 -s 2\n"
        "parse gone.txt FileInfo 2\necho %lasterror%\nparse data FileInfo 2\n"
        "parse l.txt FileInfo\necho %lasterror%\n");
    // ls -sfo keeps the order in which the file system returns the entries.
    std::vector<std::string> Order = V.DirectoryOrder("data");
    ASSERT_EQ(Order.size(), 3u);
    std::string Names, Letters, Rows;
    for (const std::string &Name : Order) {
      const Entry &E = Entries.at(Name);
      Names += "FS0:\\data\\" + Name + "\n";
      Letters += std::string(E.Letters) + "\n";
      Rows += "FileInfo|11|FS0:\\data\\" + Name + "|" + E.Size + "|" + E.Letters + "|stamps\n";
    }
    EXPECT_EQ(T, "Shell> fs0:\n"
                 "FS0:\\> attrib +r data\\two.txt\n"
                 "FS0:\\> ls -sfo data > l.txt\n"
                 "FS0:\\> parse l.txt VolumeInfo 2\n" +
                     V.Label() + "\nFS0:\\> parse l.txt FileInfo 2\n" + Names +
                     "FS0:\\> parse l.txt FileInfo 3 -i 2\n" + Entries.at(Order[1]).Size +
                     "\n"
                     "FS0:\\> parse l.txt ShellCommand 2\n"
                     "ls\n"
                     "FS0:\\> ls -sfo data | parse FileInfo 5\n" +
                     Letters +
                     "FS0:\\> parse l.txt FileInfo 12 -i 1\n"
                     "parse: Missing argument for flag - 'Column Index'\n"
                     "FS0:\\> echo %lasterror%\n"
                     "0x2\n"
                     "FS0:\\> parse l.txt FileInfo 13\n"
                     "FS0:\\> echo %lasterror%\n"
                     "0x0\n"
                     "FS0:\\> parse l.txt VolumeInfo 2 -s 2\n"
                     "FS0:\\> parse gone.txt FileInfo 2\n"
                     "parse: Cannot open file - 'gone.txt'\n"
                     "FS0:\\> echo %lasterror%\n"
                     "0xE\n"
                     "FS0:\\> parse data FileInfo 2\n"
                     "parse: 'data' is not a file.\n"
                     "FS0:\\> parse l.txt FileInfo\n"
                     "parse: Too few arguments.\n"
                     "FS0:\\> echo %lasterror%\n"
                     "0x2\n"
                     "FS0:\\> exit\n");
    // The listing file as the volume holds it (through mtype on the image).
    std::string Listing = V.Read("l.txt");
    EXPECT_EQ(Listing.rfind("\xff\xfe", 0), 0u);
    harness::WriteFile(V.HostPath("l.txt"), Listing);
    harness::ProcessResult Csv =
        TestVolume::Tool({"python3", "-c", kCsvReader, V.HostPath("l.txt")});
    EXPECT_EQ(Csv.Exit, 0) << Csv.Err;
    EXPECT_EQ(Csv.Out, "ShellCommand|2|ls\nVolumeInfo|6|" + V.Label() + "\n" + Rows);
    EXPECT_EQ(V.Attributes("data/two.txt"), S.Fat ? "AR" : "R");
    V.ExpectSound();
  }
}

} // namespace
