// The level 2 file commands typed at the prompt of the shell image, in both image forms, over a
// host folder and over a FAT image: the screen text (statuses shown with %lasterror%), the files
// left on the volume, and for the image the verdict of mdir, mattrib, mtype and fsck.fat -n.
// Standard-format output is read back by parse and by Python's csv module.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One shell command chains the four lookups with &&, so its exit code is 0 only when each tool is
// found. If one is missing, FAT volumes are left out altogether, and no test runs with half of its
// peers.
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
  // Fat: a FAT image of KiB kibibytes.
  explicit TestVolume(bool Fat, int KiB = 8192)
      : Fat(Fat), KiB(KiB), Stage(Dir / "stage"), Image(Dir / "fat.img") {
    // The stage folder has to exist even when nothing is put on the volume, because the directory
    // iterators in Attach and Tree throw on a missing path.
    fs::create_directories(Stage);
  }

  // Writes into the stage folder. On a FAT volume this has to happen before the first Attach,
  // which copies the stage into the image once; a later Put would change the stage and leave the
  // image as it was.
  void Put(const std::string &Name, const std::string &Data) const {
    // The parents come first, so a name such as "d/e/f.txt" needs no PutDir for "d" or "d/e".
    fs::create_directories(fs::path(Stage + "/" + Name).parent_path());
    harness::WriteFile(Stage + "/" + Name, Data);
  }
  // Puts each (name, contents) pair.
  void Put(std::initializer_list<std::pair<const char *, const char *>> Files) const {
    // The contents pass through a C string, so they end at the first NUL byte. Data with embedded
    // NULs needs the std::string overload.
    for (const auto &[Name, Data] : Files) {
      Put(Name, Data);
    }
  }
  // Makes a directory together with its missing parents, so "a/b/c" is one call. Directories that
  // hold a file are made by Put already; this is for those that start out empty.
  void PutDir(const std::string &Name) const { fs::create_directories(Stage + "/" + Name); }

  // Makes the image from the staged files on the first call (FAT only) and gives the runner's
  // volume option.
  std::vector<std::string> Attach() {
    // On a host folder the stage itself is the volume. What the shell writes lands there directly,
    // and there is nothing to build.
    if (!Fat) {
      return {"--fs", Stage};
    }
    // A second run over the same volume must find what the first one left, so the image is built
    // once. The label test needs this when it starts the shell again to delete the label, and
    // WriteProtect needs it because the image can no longer be written when TypeAtPrompt attaches
    // it.
    if (Made) {
      return {"--disk", Image};
    }
    // Set before the tools run, so a failed build is reported once and not tried again. The checks
    // below are EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    Made = true;
    // mkfs.fat takes the size in blocks of 1024 bytes, which is why KiB is passed unchanged. The
    // label given here must stay equal to the one Label() returns.
    EXPECT_EQ(Tool({"mkfs.fat", "-C", "-n", "FWTEST", Image, std::to_string(KiB)}).Exit, 0);
    // One entry at a time in name order, so that the directories' order does not depend on the
    // host's.
    std::vector<fs::path> Entries;
    // The paths are collected first and used later, because the iterator's order is unspecified.
    for (const auto &Entry : fs::recursive_directory_iterator(Stage)) {
      Entries.push_back(Entry.path());
    }
    // Sorting also puts a directory ahead of its contents, since its path is a prefix of theirs:
    // "data", "data/deeper", "data/deeper/in.txt", "data/one.txt". Each mmd has therefore run
    // before something is copied into that directory.
    std::sort(Entries.begin(), Entries.end());
    for (const fs::path &Entry : Entries) {
      // mtools writes "::" for the image named by -i, so the staged "sub/c.txt" becomes
      // "::/sub/c.txt".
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
    // Both branches produce the same form of path, so one expected text serves the host folder and
    // the image alike. An empty volume gives an empty string.
    std::vector<std::string> Paths;
    if (Fat) {
      // The listing is recursive (-/), bare (-b) and includes hidden entries (-a). In this form
      // mdir already ends a directory's name with '/', so none is added here as it is on the host
      // side.
      std::istringstream In(Tool({"mdir", "-/", "-b", "-a", "-i", Image, "::/"}).Out);
      for (std::string Line; std::getline(In, Line);) {
        // Keeps the lines that start with the image prefix and cuts off its three characters:
        // "::/a/b/" becomes "a/b/". Other output of mdir is dropped.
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
    // The order is by byte value over the whole path, which expected texts must follow: "a.txt"
    // comes before "a/" because '.' is 0x2E and '/' is 0x2F, and "[v1]/" comes before both because
    // '[' is 0x5B.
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
    // On a FAT volume this reads the image, so it can be called only after an Attach, in practice
    // after TypeAtPrompt.
    std::vector<std::string> Names;
    if (Fat) {
      std::istringstream In(Tool({"mdir", "-b", "-a", "-i", Image, "::/" + Name}).Out);
      for (std::string Line; std::getline(In, Line);) {
        // The search for the last '/' starts at the second to last character, so a directory's
        // trailing slash is passed over. "::/data/deeper/" has 15 characters, the search starts at
        // index 13 and finds the slash at 7, leaving "deeper/"; "::/data/one.txt" leaves
        // "one.txt".
        Line = Line.substr(Line.find_last_of('/', Line.size() - 2) + 1);
        // Drops the slash that marks a directory, so that names come out bare as they do from the
        // host branch.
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

  // Reads the volume as it is now. For a FAT volume that means the image through mtype, because
  // the stage still holds the files as they were before the shell ran.
  std::string Read(const std::string &Name) const {
    return Fat ? Tool({"mtype", "-i", Image, "::/" + Name}).Out
               : harness::ReadFile(Stage + "/" + Name);
  }

  // The attribute letters of a file as the image's peer shows them ("A", "AR", "ASHR"...); on a
  // host folder only "R" for a file without write permission.
  std::string Attributes(const std::string &Name) const {
    if (!Fat) {
      // Only the owner's write bit is looked at, so "R" means that this bit is clear. The other
      // attributes have no counterpart here, and callers expect different texts for the two kinds
      // of volume.
      auto Perms = fs::status(Stage + "/" + Name).permissions();
      return (Perms & fs::perms::owner_write) == fs::perms::none ? "R" : "";
    }
    // mattrib prints the letters in columns ahead of the file's name. Cutting at "::/" and
    // removing the blanks leaves for example "AR". The cut must come first, so that no letter of
    // the name is taken for an attribute.
    std::string Out = Tool({"mattrib", "-i", Image, "::/" + Name}).Out;
    std::string Letters = Out.substr(0, Out.find("::/"));
    std::erase(Letters, ' ');
    return Letters;
  }

  // Makes the image write-protected for the runner (immutable, so that not even root writes
  // it); FALSE when this file system cannot do that.
  bool WriteProtect() {
    // The image has to be built and filled before the flag is set, since an immutable file takes
    // no more writes.
    Attach();
    // Remembers that the flag was set, apart from whether it proves effective, so the destructor
    // clears it even when this function returns false.
    Immutable = Tool({"chattr", "+i", Image}).Exit == 0;
    // An exit code of 0 from chattr is not taken as proof. access asks the kernel whether this
    // process could still write the file, and a nonzero result is the wanted refusal.
    return Immutable && access(Image.c_str(), W_OK) != 0;
  }
  ~TestVolume() {
    // An immutable file cannot be unlinked, so the flag has to go before the folder can be
    // removed. The destructor's body runs before the members are destroyed, which means Dir still
    // exists at this point.
    if (Immutable) {
      Tool({"chattr", "-i", Image});
    }
  }
  // Made and Immutable describe one image on disk. A copy would carry its own flags for the same
  // file, so volumes are handed around by pointer.
  TestVolume(const TestVolume &) = delete;
  TestVolume &operator=(const TestVolume &) = delete;

  // The image is consistent for fsck.fat (a host folder always is).
  void ExpectSound() const {
    if (!Fat) {
      return;
    }
    // With -n fsck.fat only checks and writes nothing, so the image can be read or attached again
    // afterwards. Its output is added to the failure message, as it names the inconsistency.
    harness::ProcessResult Check = Tool({"fsck.fat", "-n", Image});
    EXPECT_EQ(Check.Exit, 0) << Check.Out << Check.Err;
  }

  // The label the volume starts with. On a host folder the tests expect the folder's own name,
  // here "stage". The value is fixed and does not follow a later "vol -n".
  std::string Label() const { return Fat ? "FWTEST" : fs::path(Stage).filename().string(); }
  // A path in the stage folder for either kind of volume. On a FAT volume it does not lead into
  // the image; the listing test uses it as a place for files that a host program has to open.
  std::string HostPath(const std::string &Name) const { return Stage + "/" + Name; }
  const std::string &ImagePath() const { return Image; }

  // Runs a peer found on PATH.
  static harness::ProcessResult Tool(std::vector<std::string> Argv) {
    // env looks the program up on PATH, so callers give bare names. The vector is taken by value
    // because this line changes it.
    Argv.insert(Argv.begin(), "/usr/bin/env");
    return harness::RunProcess(Argv, "", 30);
  }

private:
  bool Fat;
  int KiB;
  // True once the image has been built; it stays false on a host folder, where Attach returns
  // earlier.
  bool Made = false;
  // True while the destructor still has an immutable flag to take off the image.
  bool Immutable = false;
  // Must stay declared ahead of Stage and Image: members are initialised in the order of
  // declaration, and the constructor builds both paths from this one.
  harness::ScratchDir Dir;
  // The volume itself on a host folder; on a FAT volume the source from which the image is filled.
  std::string Stage;
  // Set for both kinds of volume, but the file exists only after a FAT volume's first Attach.
  std::string Image;
};

// Key script text that types Input (Enter for '\n').
std::string KeysFor(const std::string &Input) {
  // The result is one quoted string on a line of its own. A typed line break becomes the two
  // characters \n, and backslashes and quotes get a backslash in front, so the input ls a\b
  // followed by Enter is written as "ls a\\b\n".
  std::string Keys = "\"";
  for (char C : Input) {
    if (C == '\n') {
      Keys += "\\n";
    } else {
      // Without this the backslashes of shell paths would be read as the start of an escape, and a
      // quote would end the string early.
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
  // Whatever is printed ahead of the first prompt is cut off. If no prompt appears the whole
  // output is kept, so that the failing comparison shows what came instead.
  size_t Start = Out.find("Shell> ");
  std::string Text = Start == std::string::npos ? Out : Out.substr(Start);
  std::erase(Text, '\r');
  // Two blanks stand between date and time, and the pattern insists on them. The columns after the
  // stamp keep their blanks, so expected texts must match the listing's alignment exactly. The
  // expression is compiled once, being static.
  static const std::regex Time(R"(\d\d/\d\d/\d{4}  \d\d:\d\d)");
  return std::regex_replace(Text, Time, "<time>");
}

// Types Input at the prompt of Shell (then "exit") over the volumes; the transcript.
std::string TypeAtPrompt(const std::string &Shell, const std::vector<TestVolume *> &Volumes,
                         const std::string &Input) {
  // Each call has its own work folder and an empty one for the variables, so nothing stored there
  // passes from one run to the next. Only the volumes carry state between runs.
  harness::ScratchDir Run;
  // "exit" is appended directly to the input. An input must therefore end with a line break, or
  // with single-key answers that a question consumes, as "yy" does in the script test; otherwise
  // the last command and "exit" would run together.
  harness::WriteFile(Run / "keys", KeysFor(Input + "exit\n"));
  fs::create_directories(Run / "vars");
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--keys",  Run / "keys", "--screen", Run / "screen.txt", "--vars",
      Run / "vars",          "--clock", "virtual"};
  // The order of the volumes decides their names in the shell: the first becomes fs0:, the second
  // fs1:. A FAT image is built here at the latest, so everything must have been put on the volume
  // before this call.
  for (TestVolume *V : Volumes) {
    for (const std::string &A : V->Attach()) {
      Argv.push_back(A);
    }
  }
  // What follows the shell image on the command line goes to the shell and not to the runner, so
  // the image has to come after the volume options.
  Argv.insert(Argv.end(), {Shell, "-nostartup", "-nointerrupt", "-noversion"});
  harness::ProcessResult R = harness::RunProcess(Argv, "", 60);
  EXPECT_FALSE(R.TimedOut);
  // The typed "exit" carries no code, so 0 is expected even after commands that failed. Their
  // statuses are checked through %lasterror% in the transcript.
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return Transcript(R.Out);
}

// Every image form on every volume kind whose tools are there.
struct Setting {
  // Path of the shell image that the run starts.
  std::string Shell;
  bool Fat;
};

// The tools are looked up once per process. The host folder is covered for each image form in any
// case, and the FAT image is added when the tools exist, so two image forms give four settings
// with them and two without.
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

// Names the setting in failure messages, since the tests loop over settings inside one test body.
std::string Where(const Setting &S) {
  return S.Shell + (S.Fat ? " on a FAT image" : " on a host folder");
}

class FileCommandsImage : public ::testing::Test {
protected:
  // Turns off the sanity checks that make mtools reject images whose geometry it finds unusual. It
  // is set in the test's own environment ahead of the suite's first test, so that the tools
  // started later inherit it.
  static void SetUpTestSuite() { setenv("MTOOLS_SKIP_CHECK", "1", 1); }
};

TEST_F(FileCommandsImage, LsListsSortedFiltersByAttributeAndRecurses) {
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    V.Put({{"a.txt", "hello"}, {"b.EFI", "abc"}, {"sub/c.txt", "x"}});
    V.PutDir("empty");
    // The order of the typed lines matters: "attrib +r" comes before "ls -ar", which then finds
    // exactly one file, and it names b.efi in lower case to show that names match regardless of
    // case. With -r a directory without a match is left out, so "empty" has no block under
    // "*.txt". An unknown letter rejects the whole flag "-ax" with 0x2, whereas a pattern without
    // a match gives 0xE.
    EXPECT_EQ(TypeAtPrompt(S.Shell, {&V},
                           "fs0:\nls\nls empty\nls *.xyz\necho %lasterror%\nattrib +r b.efi\n"
                           "ls -ar\nls -r *.txt\nls -ax\necho %lasterror%\nls a b\n"
                           "ls -sfo empty\\*.txt\necho %lasterror%\n"),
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
              "Directory of: FS0:\\empty\\\n"
              "<time> <DIR>             0  .\n"
              "<time> <DIR>             0  ..\n"
              "          0 File(s)           0 bytes\n"
              "          2 Dir(s)\n"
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
              "FS0:\\> ls -sfo empty\\*.txt\n"
              "ls: File Not Found - 'FS0:\\empty\\'\n"
              "FS0:\\> echo %lasterror%\n"
              "0xE\n"
              "FS0:\\> exit\n");
    // The peer sees the archive bit together with read-only, although the listing above shows "r"
    // alone. That is why one screen text fits both kinds of volume while this check needs two.
    EXPECT_EQ(V.Attributes("b.EFI"), S.Fat ? "AR" : "R");
    V.ExpectSound();
  }
}

// Python's csv module reads listing files back (UCS-2 with its byte-order mark, or ASCII): each
// row's table name, field count, first field, and for FileInfo the size, the attribute letters
// and whether every time and date field has its fixed form.
constexpr char kCsvReader[] = R"(import csv, io, re, sys
clock = re.compile(r'^\d\d:\d\d:\d\d$')
day = re.compile(r'^\d\d\.\d\d\.\d{4}$')
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    text = data.decode('utf-16' if data[:2] == b'\xff\xfe' else 'ascii')
    for row in csv.reader(io.StringIO(text, newline='')):
        line = [row[0], str(len(row)), row[1]]
        if row[0] == 'FileInfo':
            stamps = all(clock.match(row[i]) and day.match(row[i + 1]) for i in (5, 7, 9))
            line += [row[2], row[4], 'stamps' if stamps else 'bad stamps']
        print('|'.join(line))
)";

TEST_F(FileCommandsImage, ListingRecordsReadBackByParseAndByCsv) {
  // What a listing record is expected to hold for one entry, as text: its size and its attribute
  // letters.
  struct Entry {
    const char *Size;
    const char *Letters;
  };
  // two.txt carries an 'r' because the typed lines set it before the first listing is written. A
  // directory counts as size 0. The letters hold for the host folder too, where the shell also
  // reports 'a' for files.
  const std::map<std::string, Entry> Entries = {
      {"one.txt", {"1", "a"}}, {"two.txt", {"2", "ar"}}, {"deeper", {"0", "d"}}};
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    V.Put({{"data/one.txt", "1"}, {"data/two.txt", "22"}, {"data/deeper/in.txt", "333"}});
    // Two listings of the same directory are written, l.txt by ">" and la.txt by ">a", and read
    // back from a file, a pipe and redirected input. They go to the root and not into data, so
    // they do not show up in the directory they list. The records have 11 fields; asking for
    // column 12 with "-i 1" is an error with 0x2, while asking for column 13 without -i prints
    // nothing and leaves 0x0.
    std::string T = TypeAtPrompt(
        S.Shell, {&V},
        "fs0:\nattrib +r data\\two.txt\nls -sfo data > l.txt\nparse l.txt VolumeInfo 2\n"
        "parse l.txt FileInfo 2\nparse l.txt FileInfo 3 -i 2\nparse l.txt ShellCommand 2\n"
        "ls -sfo data | parse FileInfo 5\nparse FileInfo 2 < l.txt\nls -sfo data >a la.txt\n"
        "parse la.txt FileInfo 3 -i 1\nls -r -sfo data | parse FileInfo 2\n"
        "ls -r -sfo data | parse VolumeInfo 1\nparse l.txt FileInfo 12 -i 1\necho %lasterror%\n"
        "parse l.txt FileInfo 13\necho %lasterror%\nparse l.txt VolumeInfo 2 -s 2\n"
        "parse gone.txt FileInfo 2\necho %lasterror%\nparse data FileInfo 2\n"
        "parse l.txt FileInfo\necho %lasterror%\n");
    // ls -sfo keeps the order in which the file system returns the entries.
    std::vector<std::string> Order = V.DirectoryOrder("data");
    // The order is asked for only now, because the FAT image did not exist before TypeAtPrompt.
    // The check is an ASSERT, as the expected texts below are built from these names.
    ASSERT_EQ(Order.size(), 3u);
    // The directory's ".." and "." come first, named by the paths they stand for.
    std::string Names = "FS0:\\\nFS0:\\data\\\n";
    std::string Letters = "d\nd\n";
    // Rows is what the csv script prints for a FileInfo row: table name, field count, path, size,
    // letters and the verdict on the stamps.
    std::string Rows = "FileInfo|11|FS0:\\|0|d|stamps\nFileInfo|11|FS0:\\data\\|0|d|stamps\n";
    // All three expected texts grow in the same pass, so they share the order the file system
    // gave.
    for (const std::string &Name : Order) {
      // at() throws for a name that is not in the table, so a stray entry ends the test instead of
      // being accepted with empty values.
      const Entry &E = Entries.at(Name);
      Names += "FS0:\\data\\" + Name + "\n";
      Letters += std::string(E.Letters) + "\n";
      Rows += "FileInfo|11|FS0:\\data\\" + Name + "|" + E.Size + "|" + E.Letters + "|stamps\n";
    }
    // In the recursive listing the records of "data" come first and those of "deeper" follow,
    // starting again with the parent and the directory itself. VolumeInfo still appears once. "-s
    // 2" asks for a second ShellCommand section, which a single listing does not have, so nothing
    // is printed.
    EXPECT_EQ(T, "Shell> fs0:\n"
                 "FS0:\\> attrib +r data\\two.txt\n"
                 "FS0:\\> ls -sfo data > l.txt\n"
                 "FS0:\\> parse l.txt VolumeInfo 2\n" +
                     V.Label() + "\nFS0:\\> parse l.txt FileInfo 2\n" + Names +
                     "FS0:\\> parse l.txt FileInfo 3 -i 2\n"
                     "0\n"
                     "FS0:\\> parse l.txt ShellCommand 2\n"
                     "ls\n"
                     "FS0:\\> ls -sfo data | parse FileInfo 5\n" +
                     Letters + "FS0:\\> parse FileInfo 2 < l.txt\n" + Names +
                     "FS0:\\> ls -sfo data >a la.txt\n"
                     "FS0:\\> parse la.txt FileInfo 3 -i 1\n" +
                     "0\nFS0:\\> ls -r -sfo data | parse FileInfo 2\n" + Names +
                     "FS0:\\data\\\nFS0:\\data\\deeper\\\nFS0:\\data\\deeper\\in.txt\n"
                     "FS0:\\> ls -r -sfo data | parse VolumeInfo 1\n"
                     "VolumeInfo\n"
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
    // The listing files as the volume holds them (through mtype on the image).
    std::string Wide = V.Read("l.txt");
    std::string Ascii = V.Read("la.txt");
    // The plain redirection must start with the byte-order mark FF FE, which also tells the csv
    // script to decode UTF-16. The ">a" file has to begin with its first record and no mark.
    EXPECT_EQ(Wide.rfind("\xff\xfe", 0), 0u);
    EXPECT_EQ(Ascii.rfind("ShellCommand,\"ls\"\r\n", 0), 0u);
    // Python needs host files. On a FAT volume this brings the bytes out of the image into the
    // stage folder; on a host folder it writes the same bytes back to the same file.
    harness::WriteFile(V.HostPath("l.txt"), Wide);
    harness::WriteFile(V.HostPath("la.txt"), Ascii);
    harness::ProcessResult Csv =
        TestVolume::Tool({"python3", "-c", kCsvReader, V.HostPath("l.txt"), V.HostPath("la.txt")});
    EXPECT_EQ(Csv.Exit, 0) << Csv.Err;
    std::string Records = "ShellCommand|2|ls\nVolumeInfo|6|" + V.Label() + "\n" + Rows;
    // The script prints l.txt and then la.txt. Both must give the same records, so the expected
    // text appears twice.
    EXPECT_EQ(Csv.Out, Records + Records);
    EXPECT_EQ(V.Attributes("data/two.txt"), S.Fat ? "AR" : "R");
    V.ExpectSound();
  }
}

TEST_F(FileCommandsImage, CdMkdirAndAttribChangeTheVolume) {
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    V.Put("a.txt", "a");
    // "mkdir x y" reports that x exists and still makes y. "cd fs0:b" is relative to the current
    // directory of fs0:, so from \a it leads to \a\b. With one volume attached fs1: has no
    // mapping. The brackets of "[v1]" are taken literally. TWELVECHARS1 has 12 characters, one
    // more than a FAT label can hold, and the three bad vol calls are turned away for their
    // arguments, so the test also works on a host folder.
    EXPECT_EQ(TypeAtPrompt(S.Shell, {&V},
                           "fs0:\nmkdir a\\b\\c x\nmkdir x y\necho %lasterror%\ncd a\\b\ncd\n"
                           "cd ..\ncd fs0:b\ncd\ncd\\\ncd a.txt\necho %lasterror%\ncd fs1:\\x\n"
                           "mkdir [v1]\ncd [v1]\ncd\necho in > f.txt\ncd..\n"
                           "attrib +r a.txt\nattrib a.txt\nattrib +r -r a.txt\n"
                           "echo %lasterror%\nattrib -r a.txt\nattrib\nvol -n TWELVECHARS1\n"
                           "vol -n my:label\nvol -d -n X\necho %lasterror%\n"),
              "Shell> fs0:\n"
              "FS0:\\> mkdir a\\b\\c x\n"
              "FS0:\\> mkdir x y\n"
              "Directory 'x' already exists.\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> cd a\\b\n"
              "FS0:\\a\\b\\> cd\n"
              "FS0:\\a\\b\n"
              "FS0:\\a\\b\\> cd ..\n"
              "FS0:\\a\\> cd fs0:b\n"
              "FS0:\\a\\b\\> cd\n"
              "FS0:\\a\\b\n"
              "FS0:\\a\\b\\> cd\\\n"
              "FS0:\\> cd a.txt\n"
              "cd: 'FS0:\\a.txt' is not a directory.\n"
              "FS0:\\> echo %lasterror%\n"
              "0xE\n"
              "FS0:\\> cd fs1:\\x\n"
              "cd: No mapping found.\n"
              "FS0:\\> mkdir [v1]\n"
              "FS0:\\> cd [v1]\n"
              "FS0:\\[v1]\\> cd\n"
              "FS0:\\[v1]\n"
              "FS0:\\[v1]\\> echo in > f.txt\n"
              "FS0:\\[v1]\\> cd..\n"
              "FS0:\\> attrib +r a.txt\n"
              "FS0:\\> attrib a.txt\n"
              "Attrib:  A  R a.txt\n"
              "FS0:\\> attrib +r -r a.txt\n"
              "attrib: Parameters conflict.\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> attrib -r a.txt\n"
              "FS0:\\> attrib\n"
              "Attrib: D     a\n"
              "Attrib:  A    a.txt\n"
              "Attrib: D     x\n"
              "Attrib: D     y\n"
              "Attrib: D     [v1]\n"
              "FS0:\\> vol -n TWELVECHARS1\n"
              "vol: Bad value - 'TWELVECHARS1' for flag - '-n'\n"
              "FS0:\\> vol -n my:label\n"
              "vol: Invalid argument - 'my:label'\n"
              "FS0:\\> vol -d -n X\n"
              "vol: Flags conflict with - '-d' and '-n'\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> exit\n");
    // The directories in the order of Tree, by byte value. The attrib listing above puts "[v1]"
    // last instead, as a comparison in upper case would: 'Y' is 0x59 and '[' is 0x5B.
    EXPECT_EQ(V.Tree(), "[v1]/\n[v1]/f.txt\na.txt\na/\na/b/\na/b/c/\nx/\ny/\n");
    EXPECT_EQ(V.Attributes("a.txt"), S.Fat ? "A" : "");
    V.ExpectSound();
  }
}

// The numbers of vol's report as "<n>", the free space kept aside.
std::string MaskVolumeNumbers(const std::string &Text, std::string *Free) {
  // Picks out the one number that the caller compares with what mdir reports.
  static const std::regex Available(R"((\d+) bytes available on disk)");
  std::smatch M;
  // Has to run before the replacement below, which removes the digits. Without a match *Free is
  // left as it was.
  if (std::regex_search(Text, M, Available)) {
    *Free = M[1];
  }
  // Only a number that starts its line is masked. The totals of ls have blanks in front, as in "
  // 3 File(s)           6 bytes", and stay exact. The line break belongs to the match and is put
  // back by the replacement.
  static const std::regex Number(R"(\n\d+ bytes)");
  return std::regex_replace(Text, Number, "\n<n> bytes");
}

// Hidden and system bits and the volume label exist only on the FAT image.
TEST_F(FileCommandsImage, HiddenSystemEntriesAndTheLabelOnAFatImage) {
  // Unlike the tests that loop over Settings, this one has nothing left to run without a FAT
  // image, so it is reported as skipped.
  if (!HaveFatTools()) {
    GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    TestVolume V(true);
    // The three sizes differ, so a total tells which files were counted: 3 bytes for plain.txt
    // alone, 6 for all of them, 1 for hs.txt.
    V.Put({{"hs.txt", "1"}, {"h.txt", "22"}, {"plain.txt", "333"}});
    std::string Free;
    std::string T = MaskVolumeNumbers(
        TypeAtPrompt(Shell, {&V},
                     "fs0:\nattrib +h +s hs.txt\nattrib +h h.txt\nattrib -r +h +r plain.txt\n"
                     "attrib -h plain.txt\nls\nls -a\nls -ahs\nvol -n NEWLABEL\n"),
        &Free);
    // A bare ls leaves out hidden entries, and "-a" without letters shows them all. "-ahs" wants
    // both bits, so h.txt, which is only hidden, does not appear. "-r +h +r" names one letter both
    // ways and is refused as a whole.
    EXPECT_EQ(T, "Shell> fs0:\n"
                 "FS0:\\> attrib +h +s hs.txt\n"
                 "FS0:\\> attrib +h h.txt\n"
                 "FS0:\\> attrib -r +h +r plain.txt\n"
                 "attrib: Parameters conflict.\n"
                 "FS0:\\> attrib -h plain.txt\n"
                 "FS0:\\> ls\n"
                 "Directory of: FS0:\\\n"
                 "<time>                   3  plain.txt\n"
                 "          1 File(s)           3 bytes\n"
                 "          0 Dir(s)\n"
                 "FS0:\\> ls -a\n"
                 "Directory of: FS0:\\\n"
                 "<time>                   2  h.txt\n"
                 "<time>                   1  hs.txt\n"
                 "<time>                   3  plain.txt\n"
                 "          3 File(s)           6 bytes\n"
                 "          0 Dir(s)\n"
                 "FS0:\\> ls -ahs\n"
                 "Directory of: FS0:\\\n"
                 "<time>                   1  hs.txt\n"
                 "          1 File(s)           1 bytes\n"
                 "          0 Dir(s)\n"
                 "FS0:\\> vol -n NEWLABEL\n"
                 "Volume NEWLABEL (rw)\n"
                 "<n> bytes total disk space\n"
                 "<n> bytes available on disk\n"
                 "<n> bytes in each allocation unit\n"
                 "FS0:\\> exit\n");
    EXPECT_EQ(V.Attributes("hs.txt"), "ASH");
    EXPECT_EQ(V.Attributes("h.txt"), "AH");
    // No "R" here means that the refused attrib did not apply its +r part before giving up.
    EXPECT_EQ(V.Attributes("plain.txt"), "A");
    std::string Listing = TestVolume::Tool({"mdir", "-i", V.ImagePath(), "::/"}).Out;
    EXPECT_NE(Listing.find("Volume in drive : is NEWLABEL"), std::string::npos) << Listing;
    // mdir groups the digits of the free space with blanks.
    std::string Grouped;
    for (size_t I = 0; I < Free.size(); ++I) {
      Grouped += Free[I];
      // A blank follows a digit when the number of digits still to come is a multiple of three,
      // except after the last one. For "8344576" that is so after index 0 (six to come) and index
      // 3 (three to come), giving "8 344 576".
      if ((Free.size() - I - 1) % 3 == 0 && I + 1 < Free.size()) {
        Grouped += ' ';
      }
    }
    EXPECT_NE(Listing.find(Grouped + " bytes free"), std::string::npos) << Listing << Free;
    V.ExpectSound();
    // The next start of the shell sees the label gone after vol -d.
    TypeAtPrompt(Shell, {&V}, "vol fs0: -d\n");
    // Looks at the image after a second run, which worked on the same file because Attach does not
    // build it again.
    EXPECT_NE(TestVolume::Tool({"mdir", "-i", V.ImagePath(), "::/"}).Out.find("has no label"),
              std::string::npos);
    V.ExpectSound();
  }
}

// The pattern repeats every 26 bytes, which does not divide the usual block sizes. A block written
// 4096 bytes out of place would be off by 14 letters, so a comparison of the contents notices it.
std::string Letters(size_t Size) {
  std::string Text;
  for (size_t I = 0; I < Size; ++I) {
    Text += char('a' + I % 26);
  }
  return Text;
}

// An answer of "n" skips the file and the command still ends with "[ok]"; "c" stops it with 0x15,
// after a.txt had already been copied; "a" covers the remaining files too, so exact.bin is
// overwritten without a question. With -q there is neither a question nor a line for the file. A
// tree is copied depth first in name order, so the contents of d\e come before d\exact.bin.
TEST_F(FileCommandsImage, CpCopiesFilesAndTreesAsksBeforeOverwritingAndRefuses) {
  // 10000 bytes do not end on a sector boundary (19 sectors of 512 and 272 bytes over), while the
  // 8192 bytes of the other file are exactly 16 sectors. The copies are compared for both a
  // partial and a full last piece.
  const std::string Big = Letters(10000);
  const std::string Exact(8192, 'x');
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    V.Put("a.txt", "hello");
    V.Put("big.bin", Big);
    V.Put("exact.bin", Exact);
    V.Put("d/e/f.txt", "f");
    V.Put("d/g.txt", "g");
    // The answers to the overwrite question follow the lines that ask it.
    EXPECT_EQ(TypeAtPrompt(S.Shell, {&V},
                           "fs0:\ncp a.txt b.txt\ncp a.txt b.txt\nncp a.txt b.txt\ny"
                           "cp big.bin exact.bin d\ncp a.txt big.bin d\ncecho %lasterror%\n"
                           "cp big.bin exact.bin d\naecho %lasterror%\ncp d copy\n"
                           "echo %lasterror%\nmkdir copy\ncp -r d copy\ncp -r d new\n"
                           "cp a.txt a.txt\ncp -r d d\\e\ncp a.txt big.bin c.txt\n"
                           "echo %lasterror%\ncp nothing x\necho %lasterror%\nattrib +r a.txt\n"
                           "cp a.txt r.txt\ncp b.txt a.txt\necho %lasterror%\ncd d\n"
                           "cp ..\\b.txt\ncd ..\ncp -q b.txt exact.bin\n"),
              "Shell> fs0:\n"
              "FS0:\\> cp a.txt b.txt\n"
              "Copying FS0:\\a.txt -> FS0:\\b.txt\n"
              "- [ok]\n"
              "FS0:\\> cp a.txt b.txt\n"
              "Copying FS0:\\a.txt -> FS0:\\b.txt\n"
              "Destination file already exists.  Overwrite? Yes, No, All, Cancel n\n"
              "- [ok]\n"
              "FS0:\\> cp a.txt b.txt\n"
              "Copying FS0:\\a.txt -> FS0:\\b.txt\n"
              "Destination file already exists.  Overwrite? Yes, No, All, Cancel y\n"
              "- [ok]\n"
              "FS0:\\> cp big.bin exact.bin d\n"
              "Copying FS0:\\big.bin -> FS0:\\d\\big.bin\n"
              "Copying FS0:\\exact.bin -> FS0:\\d\\exact.bin\n"
              "- [ok]\n"
              "FS0:\\> cp a.txt big.bin d\n"
              "Copying FS0:\\a.txt -> FS0:\\d\\a.txt\n"
              "Copying FS0:\\big.bin -> FS0:\\d\\big.bin\n"
              "Destination file already exists.  Overwrite? Yes, No, All, Cancel c\n"
              "FS0:\\> echo %lasterror%\n"
              "0x15\n"
              "FS0:\\> cp big.bin exact.bin d\n"
              "Copying FS0:\\big.bin -> FS0:\\d\\big.bin\n"
              "Destination file already exists.  Overwrite? Yes, No, All, Cancel a\n"
              "Copying FS0:\\exact.bin -> FS0:\\d\\exact.bin\n"
              "- [ok]\n"
              "FS0:\\> echo %lasterror%\n"
              "0x0\n"
              "FS0:\\> cp d copy\n"
              "cp: Copying a directory requires -r.\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> mkdir copy\n"
              "FS0:\\> cp -r d copy\n"
              "Copying FS0:\\d -> FS0:\\copy\\d\n"
              "Copying FS0:\\d\\a.txt -> FS0:\\copy\\d\\a.txt\n"
              "Copying FS0:\\d\\big.bin -> FS0:\\copy\\d\\big.bin\n"
              "Copying FS0:\\d\\e -> FS0:\\copy\\d\\e\n"
              "Copying FS0:\\d\\e\\f.txt -> FS0:\\copy\\d\\e\\f.txt\n"
              "Copying FS0:\\d\\exact.bin -> FS0:\\copy\\d\\exact.bin\n"
              "Copying FS0:\\d\\g.txt -> FS0:\\copy\\d\\g.txt\n"
              "- [ok]\n"
              "FS0:\\> cp -r d new\n"
              "cp: 'new' is not a directory.\n"
              "FS0:\\> cp a.txt a.txt\n"
              "cp: The source and destination are the same.\n"
              "FS0:\\> cp -r d d\\e\n"
              "cp: The source and destination are the same.\n"
              "FS0:\\> cp a.txt big.bin c.txt\n"
              "cp: 'c.txt' is not a directory.\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> cp nothing x\n"
              "cp: File not found - 'nothing'\n"
              "FS0:\\> echo %lasterror%\n"
              "0xE\n"
              "FS0:\\> attrib +r a.txt\n"
              "FS0:\\> cp a.txt r.txt\n"
              "Copying FS0:\\a.txt -> FS0:\\r.txt\n"
              "- [ok]\n"
              "FS0:\\> cp b.txt a.txt\n"
              "cp: The destination is read-only.\n"
              "FS0:\\> echo %lasterror%\n"
              "0xF\n"
              "FS0:\\> cd d\n"
              "FS0:\\d\\> cp ..\\b.txt\n"
              "Copying FS0:\\b.txt -> FS0:\\d\\b.txt\n"
              "- [ok]\n"
              "FS0:\\d\\> cd ..\n"
              "FS0:\\> cp -q b.txt exact.bin\n"
              "- [ok]\n"
              "FS0:\\> exit\n");
    // The refused commands must leave no trace: there is no new, c.txt or x, and d/e holds only
    // f.txt after the attempt to copy d into it.
    EXPECT_EQ(V.Tree(), "a.txt\nb.txt\nbig.bin\ncopy/\ncopy/d/\ncopy/d/a.txt\ncopy/d/big.bin\n"
                        "copy/d/e/\ncopy/d/e/f.txt\ncopy/d/exact.bin\ncopy/d/g.txt\nd/\nd/a.txt\n"
                        "d/b.txt\nd/big.bin\nd/e/\nd/e/f.txt\nd/exact.bin\nd/g.txt\nexact.bin\n"
                        "r.txt\n");
    EXPECT_EQ(V.Read("copy/d/big.bin"), Big);
    EXPECT_EQ(V.Read("copy/d/exact.bin"), Exact);
    EXPECT_EQ(V.Read("copy/d/e/f.txt"), "f");
    // The last command put the 5 bytes of b.txt over a file of 8192, so nothing of the longer old
    // contents may remain.
    EXPECT_EQ(V.Read("exact.bin"), "hello");
    // The copy of a read-only file is an ordinary file.
    EXPECT_EQ(V.Read("r.txt"), "hello");
    EXPECT_EQ(V.Attributes("r.txt"), S.Fat ? "A" : "");
    EXPECT_EQ(V.Attributes("a.txt"), S.Fat ? "AR" : "R");
    V.ExpectSound();
  }
}

// A host folder as fs0: and a small FAT image as fs1:: cp checks the free space before the
// first byte, mv between volumes copies and then deletes.
TEST_F(FileCommandsImage, CopiesAndMovesBetweenAHostFolderAndAFatImage) {
  if (!HaveFatTools()) {
    GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing";
  }
  // 300000 bytes against an image of 200 KiB, or 204800 bytes: the file cannot fit even on the
  // empty volume.
  const std::string Big = Letters(300000);
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    // Host is listed first in the call below and is therefore fs0:, and the image is fs1:.
    TestVolume Host(false);
    Host.Put("big.bin", Big);
    Host.Put("x.txt", "x");
    Host.Put("tree/t1.txt", "1");
    Host.Put("tree/sub/t2.txt", "2");
    TestVolume Small(true, 200);
    Small.Put("old/o.txt", "o");
    // The source is shown with its resolved name and the destination as it was typed, hence "FS0:"
    // beside "fs1:" on one line. "moved" does not exist yet, so the tree takes that name instead
    // of going inside it. The last move starts from the current volume fs1:, and the listing after
    // it shows what is left there.
    EXPECT_EQ(TypeAtPrompt(Shell, {&Host, &Small},
                           "fs0:\ncp big.bin fs1:\\\necho %lasterror%\ncp -r tree fs1:\\\n"
                           "mv x.txt fs1:\\\nmv fs1:\\tree fs0:\\moved\nfs1:\nmv old fs0:\\\nls\n"),
              "Shell> fs0:\n"
              "FS0:\\> cp big.bin fs1:\\\n"
              "Copying FS0:\\big.bin -> fs1:\\big.bin\n"
              "cp: Copy failure: insufficient capacity on destination media.\n"
              "FS0:\\> echo %lasterror%\n"
              "0xB\n"
              "FS0:\\> cp -r tree fs1:\\\n"
              "Copying FS0:\\tree -> fs1:\\tree\n"
              "Copying FS0:\\tree\\sub -> fs1:\\tree\\sub\n"
              "Copying FS0:\\tree\\sub\\t2.txt -> fs1:\\tree\\sub\\t2.txt\n"
              "Copying FS0:\\tree\\t1.txt -> fs1:\\tree\\t1.txt\n"
              "- [ok]\n"
              "FS0:\\> mv x.txt fs1:\\\n"
              "Moving FS0:\\x.txt -> fs1:\\x.txt\n"
              "- [ok]\n"
              "FS0:\\> mv fs1:\\tree fs0:\\moved\n"
              "Moving FS1:\\tree -> fs0:\\moved\n"
              "- [ok]\n"
              "FS0:\\> fs1:\n"
              "FS1:\\> mv old fs0:\\\n"
              "Moving FS1:\\old -> fs0:\\old\n"
              "- [ok]\n"
              "FS1:\\> ls\n"
              "Directory of: FS1:\\\n"
              "<time>                   0  big.bin\n"
              "<time>                   1  x.txt\n"
              "          2 File(s)           1 bytes\n"
              "          0 Dir(s)\n"
              "FS1:\\> exit\n");
    // The refused file was created empty before the check.
    EXPECT_EQ(Small.Tree(), "big.bin\nx.txt\n");
    // Confirms with mtype what the listing says: none of the 300000 bytes reached the image.
    EXPECT_EQ(Small.Read("big.bin"), "");
    EXPECT_EQ(Small.Read("x.txt"), "x");
    // The difference between the commands shows here: tree was copied and is still there, whereas
    // x.txt was moved and is gone. The same tree came back from the image as moved.
    EXPECT_EQ(Host.Tree(), "big.bin\nmoved/\nmoved/sub/\nmoved/sub/t2.txt\nmoved/t1.txt\nold/\n"
                           "old/o.txt\ntree/\ntree/sub/\ntree/sub/t2.txt\ntree/t1.txt\n");
    EXPECT_EQ(Host.Read("moved/sub/t2.txt"), "2");
    EXPECT_EQ(Host.Read("old/o.txt"), "o");
    Small.ExpectSound();
  }
}

TEST_F(FileCommandsImage, MvRenamesMovesAsksAndRefuses) {
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    // d/b.txt starts as "old", so its contents tell whether an overwrite took place: it must
    // survive the answer "n" and be replaced after "y".
    V.Put({{"a.txt", "a"},
           {"c.txt", "c"},
           {"d/b.txt", "old"},
           {"d/e/f.txt", "f"},
           {"x.txt", "x"},
           {"z.txt", "z"},
           {"r.txt", "r"},
           {"t/u/v.txt", "v"},
           {"k/l/m.txt", "m"}});
    // After "n" mv prints no "[ok]" but still leaves 0x0. Two sources for one existing file give
    // one message each. While the current directory is d\e, its parent d cannot be moved. "mv
    // z.txt" names no destination, so the current directory is used, where the file already lies,
    // and the move is refused with the message about directories. "ren" and "move" behave as other
    // names of mv.
    EXPECT_EQ(TypeAtPrompt(S.Shell, {&V},
                           "fs0:\nmv a.txt b.txt\nmv b.txt d\nnecho %lasterror%\n"
                           "mv c.txt d\\b.txt\nyecho %lasterror%\nmv x.txt z.txt d\\e\\f.txt\n"
                           "echo %lasterror%\nmv d d\\e\necho %lasterror%\ncd d\\e\n"
                           "mv fs0:\\d fs0:\\q\ncd \\\nattrib +r r.txt\nmv r.txt s.txt\n"
                           "echo %lasterror%\nmv -x d\nmv nope.txt d\necho %lasterror%\n"
                           "ren x.txt w.txt\nmove w.txt k\nmv t k\\l\nmv z.txt\n"),
              "Shell> fs0:\n"
              "FS0:\\> mv a.txt b.txt\n"
              "Moving FS0:\\a.txt -> FS0:\\b.txt\n"
              "- [ok]\n"
              "FS0:\\> mv b.txt d\n"
              "Moving FS0:\\b.txt -> FS0:\\d\\b.txt\n"
              "Destination file already exists.  Overwrite? Yes, No, All, Cancel n\n"
              "FS0:\\> echo %lasterror%\n"
              "0x0\n"
              "FS0:\\> mv c.txt d\\b.txt\n"
              "Moving FS0:\\c.txt -> FS0:\\d\\b.txt\n"
              "Destination file already exists.  Overwrite? Yes, No, All, Cancel y\n"
              "- [ok]\n"
              "FS0:\\> echo %lasterror%\n"
              "0x0\n"
              "FS0:\\> mv x.txt z.txt d\\e\\f.txt\n"
              "mv: The destination is an existing file 'd\\e\\f.txt'.\n"
              "mv: The destination is an existing file 'd\\e\\f.txt'.\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> mv d d\\e\n"
              "Cannot move a directory into itself or its subdirectory.\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> cd d\\e\n"
              "FS0:\\d\\e\\> mv fs0:\\d fs0:\\q\n"
              "Cannot move current working directory or its subdirectory.\n"
              "FS0:\\d\\e\\> cd \\\n"
              "FS0:\\> attrib +r r.txt\n"
              "FS0:\\> mv r.txt s.txt\n"
              "Cannot move to or from a read-only file or directory 'FS0:\\r.txt'\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> mv -x d\n"
              "mv: Unknown flag - '-x'\n"
              "FS0:\\> mv nope.txt d\n"
              "mv: File not found - 'nope.txt'\n"
              "FS0:\\> echo %lasterror%\n"
              "0xE\n"
              "FS0:\\> ren x.txt w.txt\n"
              "Moving FS0:\\x.txt -> FS0:\\w.txt\n"
              "- [ok]\n"
              "FS0:\\> move w.txt k\n"
              "Moving FS0:\\w.txt -> FS0:\\k\\w.txt\n"
              "- [ok]\n"
              "FS0:\\> mv t k\\l\n"
              "Moving FS0:\\t -> FS0:\\k\\l\\t\n"
              "- [ok]\n"
              "FS0:\\> mv z.txt\n"
              "Cannot move a directory into itself or its subdirectory.\n"
              "FS0:\\> exit\n");
    // Refused moves leave both ends alone: z.txt and r.txt are still in the root, and there is no
    // q or s.txt.
    EXPECT_EQ(V.Tree(),
              "b.txt\nd/\nd/b.txt\nd/e/\nd/e/f.txt\nk/\nk/l/\nk/l/m.txt\nk/l/t/\nk/l/t/u/\n"
              "k/l/t/u/v.txt\nk/w.txt\nr.txt\nz.txt\n");
    // The answer "n" kept the source with its own contents.
    EXPECT_EQ(V.Read("b.txt"), "a");
    // The file moved after "y" replaced the old one, and its shorter contents are all that is
    // left.
    EXPECT_EQ(V.Read("d/b.txt"), "c");
    EXPECT_EQ(V.Read("k/w.txt"), "x");
    EXPECT_EQ(V.Read("k/l/t/u/v.txt"), "v");
    V.ExpectSound();
  }
}

TEST_F(FileCommandsImage, RmDeletesTreesAfterAskingAndRefusesProtectedTargets) {
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    // The files are spread so that each refusal has its own target: r.txt for read-only, k/l for
    // the current directory and its parent, d and t for trees deleted with and without questions.
    V.Put({{"a.txt", "a"},
           {"b.txt", "b"},
           {"c.txt", "c"},
           {"r.txt", "r"},
           {"d/e/f.txt", "f"},
           {"d/g.txt", "g"},
           {"t/u/v.txt", "v"},
           {"k/l/m.txt", "m"}});
    // Only a dot name inside: no question, and the file system refuses the delete.
    V.Put("dots/.hidden", "h");
    // Each non-empty directory has its own question, so deleting d takes two keys, one for d and
    // one for d\e. A "n" ends the command with 0x15. From k\l neither "fs0:\k" nor ".." may be
    // deleted, as both mean the parent of the current directory. A missing name stops the command
    // before anything is deleted: c.txt is given after nope.txt and is still there for the final
    // "del".
    EXPECT_EQ(TypeAtPrompt(S.Shell, {&V},
                           "fs0:\nrm a.txt\nrm -q b.txt\nrm d\nnecho %lasterror%\nrm d\nyy"
                           "echo %lasterror%\nrm -q t\nrm fs0:\\\necho %lasterror%\ncd k\\l\n"
                           "rm fs0:\\k\nrm ..\ncd \\\nrm nope.txt c.txt\necho %lasterror%\n"
                           "attrib +r r.txt\nrm r.txt\necho %lasterror%\nrm dots\n"
                           "echo %lasterror%\nrm\ndel c.txt\n"),
              "Shell> fs0:\n"
              "FS0:\\> rm a.txt\n"
              "Deleting 'FS0:\\a.txt'\n"
              "Delete successful.\n"
              "FS0:\\> rm -q b.txt\n"
              "FS0:\\> rm d\n"
              "Remove Subtree 'FS0:\\d' [y/n]?n\n"
              "FS0:\\> echo %lasterror%\n"
              "0x15\n"
              "FS0:\\> rm d\n"
              "Remove Subtree 'FS0:\\d' [y/n]?y\n"
              "Remove Subtree 'FS0:\\d\\e' [y/n]?y\n"
              "Deleting 'FS0:\\d\\e\\f.txt'\n"
              "Delete successful.\n"
              "Deleting 'FS0:\\d\\e'\n"
              "Delete successful.\n"
              "Deleting 'FS0:\\d\\g.txt'\n"
              "Delete successful.\n"
              "Deleting 'FS0:\\d'\n"
              "Delete successful.\n"
              "FS0:\\> echo %lasterror%\n"
              "0x0\n"
              "FS0:\\> rm -q t\n"
              "FS0:\\> rm fs0:\\\n"
              "Delete error.  Invalid target 'fs0:\\'\n"
              "FS0:\\> echo %lasterror%\n"
              "0x2\n"
              "FS0:\\> cd k\\l\n"
              "FS0:\\k\\l\\> rm fs0:\\k\n"
              "Delete error.  Invalid target 'FS0:\\k'\n"
              "FS0:\\k\\l\\> rm ..\n"
              "Delete error.  Invalid target 'FS0:\\k'\n"
              "FS0:\\k\\l\\> cd \\\n"
              "FS0:\\> rm nope.txt c.txt\n"
              "rm: File not found - 'nope.txt'\n"
              "FS0:\\> echo %lasterror%\n"
              "0xE\n"
              "FS0:\\> attrib +r r.txt\n"
              "FS0:\\> rm r.txt\n"
              "rm: 'FS0:\\r.txt' is read-only\n"
              "FS0:\\> echo %lasterror%\n"
              "0xF\n"
              "FS0:\\> rm dots\n"
              "Deleting 'FS0:\\dots'\n"
              "Delete error: Warning Delete Failure\n"
              "FS0:\\> echo %lasterror%\n"
              "0xF\n"
              "FS0:\\> rm\n"
              "rm: Too few arguments.\n"
              "FS0:\\> del c.txt\n"
              "Deleting 'FS0:\\c.txt'\n"
              "Delete successful.\n"
              "FS0:\\> exit\n");
    // What remains is what rm refused: the protected directory k, the read-only r.txt and dots
    // with its file.
    EXPECT_EQ(V.Tree(), "dots/\ndots/.hidden\nk/\nk/l/\nk/l/m.txt\nr.txt\n");
    EXPECT_EQ(V.Attributes("r.txt"), S.Fat ? "AR" : "R");
    V.ExpectSound();
  }
}

// Before the first mapping is entered the shell has no current directory: relative names fail,
// full names work, and rm accepts any target but a root.
TEST_F(FileCommandsImage, WithoutACurrentDirectoryOnlyFullNamesWork) {
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    // Two bytes of contents, which is where the size 2 for each file and the total of 4 in the
    // last listing come from.
    V.Put("a.txt", "a\n");
    V.PutDir("d");
    // No mapping is entered, so the prompt stays "Shell>" to the end. The statuses differ between
    // commands for the same lack of a directory: 0xE after ls, cd and vol, 0x2 after cp and 0xF
    // after mkdir. attrib without a name falls back to the pattern "*" and reports that it cannot
    // open it. The empty directory d is deleted without a question.
    EXPECT_EQ(TypeAtPrompt(S.Shell, {&V},
                           "ls\necho %lasterror%\ncd\necho %lasterror%\ncp fs0:\\a.txt\n"
                           "echo %lasterror%\nmv fs0:\\a.txt\nvol\necho %lasterror%\nattrib\n"
                           "mkdir x\necho %lasterror%\ncp fs0:\\a.txt b.txt\necho %lasterror%\n"
                           "cp fs0:\\a.txt fs0:\\b.txt\nrm fs0:\\d\nls fs0:\\\n"),
              "Shell> ls\n"
              "ls: Current directory not specified.\n"
              "Shell> echo %lasterror%\n"
              "0xE\n"
              "Shell> cd\n"
              "cd: Current directory not specified.\n"
              "Shell> echo %lasterror%\n"
              "0xE\n"
              "Shell> cp fs0:\\a.txt\n"
              "cp: Current directory not specified.\n"
              "Shell> echo %lasterror%\n"
              "0x2\n"
              "Shell> mv fs0:\\a.txt\n"
              "mv: Current directory not specified.\n"
              "Shell> vol\n"
              "vol: Current directory not specified.\n"
              "Shell> echo %lasterror%\n"
              "0xE\n"
              "Shell> attrib\n"
              "attrib: Cannot open file - '*'\n"
              "Shell> mkdir x\n"
              "Directory 'x' unable to create.\n"
              "Shell> echo %lasterror%\n"
              "0xF\n"
              "Shell> cp fs0:\\a.txt b.txt\n"
              "cp: Directory not found - 'b.txt'\n"
              "Shell> echo %lasterror%\n"
              "0x2\n"
              "Shell> cp fs0:\\a.txt fs0:\\b.txt\n"
              "Copying FS0:\\a.txt -> fs0:\\b.txt\n"
              "- [ok]\n"
              "Shell> rm fs0:\\d\n"
              "Deleting 'FS0:\\d'\n"
              "Delete successful.\n"
              "Shell> ls fs0:\\\n"
              "Directory of: fs0:\\\n"
              "<time>                   2  a.txt\n"
              "<time>                   2  b.txt\n"
              "          2 File(s)           4 bytes\n"
              "          0 Dir(s)\n"
              "Shell> exit\n");
    // No x from the refused mkdir, and d is gone. The b.txt here comes from the copy whose two
    // names were both full.
    EXPECT_EQ(V.Tree(), "a.txt\nb.txt\n");
    EXPECT_EQ(V.Read("b.txt"), "a\n");
    V.ExpectSound();
  }
}

// On a write-protected image the entries still open for reading: rm and mv refuse them, cp
// copies from them.
TEST_F(FileCommandsImage, EntriesOfAWriteProtectedImageAreFoundAndRefused) {
  if (!HaveFatTools()) {
    GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    TestVolume Host(false);
    TestVolume Protected(true);
    // The files have to be in place before WriteProtect, which builds the image and then locks it.
    Protected.Put({{"a.txt", "a"}, {"d/b.txt", "b"}});
    // Setting the flag needs privileges and a file system that supports it, so failure skips the
    // test. Leaving the body runs the destructor, which clears the flag if it had been set.
    if (!Protected.WriteProtect()) {
      GTEST_SKIP() << "chattr +i does not protect files here";
    }
    // fs1: is the protected image. Deleting fails with 0xF, with and without -q; moving is refused
    // with 0x2 even though the new name is on the same volume. mkdir and attrib fail too, while
    // the copy to fs0: succeeds because it only reads from fs1:.
    EXPECT_EQ(TypeAtPrompt(Shell, {&Host, &Protected},
                           "fs1:\nrm a.txt\necho %lasterror%\nrm -q d\nmv a.txt b.txt\n"
                           "echo %lasterror%\ncp -r a.txt d fs0:\\\nmkdir x\nattrib +h a.txt\n"),
              "Shell> fs1:\n"
              "FS1:\\> rm a.txt\n"
              "Delete error.  Couldn't open file: Write Protected\n"
              "FS1:\\> echo %lasterror%\n"
              "0xF\n"
              "FS1:\\> rm -q d\n"
              "Delete error.  Couldn't open file: Write Protected\n"
              "FS1:\\> mv a.txt b.txt\n"
              "Cannot move to or from a read-only file or directory 'FS1:\\a.txt'\n"
              "FS1:\\> echo %lasterror%\n"
              "0x2\n"
              "FS1:\\> cp -r a.txt d fs0:\\\n"
              "Copying FS1:\\a.txt -> fs0:\\a.txt\n"
              "Copying FS1:\\d -> fs0:\\d\n"
              "Copying FS1:\\d\\b.txt -> fs0:\\d\\b.txt\n"
              "- [ok]\n"
              "FS1:\\> mkdir x\n"
              "Directory 'x' unable to create.\n"
              "FS1:\\> attrib +h a.txt\n"
              "attrib: File access error - 'a.txt'\n"
              "FS1:\\> exit\n");
    EXPECT_EQ(Host.Tree(), "a.txt\nd/\nd/b.txt\n");
    // Every writing command was turned away, so the image still holds what was staged.
    EXPECT_EQ(Protected.Tree(), "a.txt\nd/\nd/b.txt\n");
    Protected.ExpectSound();
  }
}

// Each ".." of a relative name climbs one level, for every command that takes a pattern.
TEST_F(FileCommandsImage, RelativeNamesClimbOneLevelPerDotDot) {
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    // Two files share a name but not their contents, so a pattern that climbs one level too few
    // would pick "middle" instead of "top" and be noticed.
    V.Put({{"a/y.txt", "top"}, {"a/b/y.txt", "middle"}});
    V.PutDir("a/b/c");
    // From a\b\c, "..\..\new" is a\new, "..\..\y.txt" is a\y.txt and "..\..\.." is the root. The
    // file goes from a to the root and from there to a\new, after which the original in a is
    // deleted.
    EXPECT_EQ(TypeAtPrompt(S.Shell, {&V},
                           "fs0:\ncd a\\b\\c\nmkdir ..\\..\\new\ncp ..\\..\\y.txt ..\\..\\..\n"
                           "mv ..\\..\\..\\y.txt ..\\..\\new\nrm ..\\..\\y.txt\n"),
              "Shell> fs0:\n"
              "FS0:\\> cd a\\b\\c\n"
              "FS0:\\a\\b\\c\\> mkdir ..\\..\\new\n"
              "FS0:\\a\\b\\c\\> cp ..\\..\\y.txt ..\\..\\..\n"
              "Copying FS0:\\a\\y.txt -> FS0:\\y.txt\n"
              "- [ok]\n"
              "FS0:\\a\\b\\c\\> mv ..\\..\\..\\y.txt ..\\..\\new\n"
              "Moving FS0:\\y.txt -> FS0:\\a\\new\\y.txt\n"
              "- [ok]\n"
              "FS0:\\a\\b\\c\\> rm ..\\..\\y.txt\n"
              "Deleting 'FS0:\\a\\y.txt'\n"
              "Delete successful.\n"
              "FS0:\\a\\b\\c\\> exit\n");
    // y.txt is left in a/b, which no command may touch, and in a/new, where the moved copy ended
    // up.
    EXPECT_EQ(V.Tree(), "a/\na/b/\na/b/c/\na/b/y.txt\na/new/\na/new/y.txt\n");
    EXPECT_EQ(V.Read("a/b/y.txt"), "middle");
    EXPECT_EQ(V.Read("a/new/y.txt"), "top");
    V.ExpectSound();
  }
}

// In a script cp neither asks nor reports each file; mv and rm still ask, reading the answers
// from the keyboard.
TEST_F(FileCommandsImage, InAScriptCpIsQuietWhileMvAndRmStillAsk) {
  for (const Setting &S : Settings()) {
    SCOPED_TRACE(Where(S));
    TestVolume V(S.Fat);
    // The script's cp and mv both write to b.txt, which exists from the start, so either could
    // ask; only the mv is expected to.
    V.Put({{"a.txt", "a"},
           {"b.txt", "b"},
           {"c.txt", "c"},
           {"d/f.txt", "f"},
           {"t.nsh", "cp a.txt b.txt\r\nmv c.txt b.txt\r\nrm d\r\necho %lasterror%\r\n"}});
    // The two keys answer mv and then rm, and the "exit" that follows is read at the prompt once
    // the script is over. If cp asked as well, it would take the first key and the later answers
    // would shift.
    EXPECT_EQ(TypeAtPrompt(S.Shell, {&V}, "fs0:\nt.nsh\nyy"),
              "Shell> fs0:\n"
              "FS0:\\> t.nsh\n"
              "FS0:\\> cp a.txt b.txt\n"
              "- [ok]\n"
              "FS0:\\> mv c.txt b.txt\n"
              "Moving FS0:\\c.txt -> FS0:\\b.txt\n"
              "Destination file already exists.  Overwrite? Yes, No, All, Cancel y\n"
              "- [ok]\n"
              "FS0:\\> rm d\n"
              "Remove Subtree 'FS0:\\d' [y/n]?y\n"
              "Deleting 'FS0:\\d\\f.txt'\n"
              "Delete successful.\n"
              "Deleting 'FS0:\\d'\n"
              "Delete successful.\n"
              "FS0:\\> echo %lasterror%\n"
              "0x0\n"
              "FS0:\\> exit\n");
    EXPECT_EQ(V.Tree(), "a.txt\nb.txt\nt.nsh\n");
    // "c" and not "a": mv ran after cp and replaced what cp had written.
    EXPECT_EQ(V.Read("b.txt"), "c");
    V.ExpectSound();
  }
}

} // namespace
