// The shell image in both forms against hostile input: crafted FAT images (made by
// make-hostile-fat.py, checked with mtools and fsck.fat), trees whose directories look alike,
// runaway scripts and the keys and files that once hung or crashed the platform.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The answer is kept in a static, so the shell runs once per process however many tests ask. The
// && chain makes the exit status nonzero as soon as one of the four tools is absent.
bool HaveFatTools() {
  static const bool Have = harness::RunProcess({"/bin/sh", "-c",
                                                "command -v mkfs.fat && command -v mcopy && "
                                                "command -v fsck.fat && command -v python3"})
                               .Exit == 0;
  return Have;
}

// Runs Argv through env, which finds the tool on the PATH and sets the variable that makes mtools
// skip its sanity checks. Without it mtools could turn down an unusual image before a test sees
// its contents.
harness::ProcessResult Tool(std::vector<std::string> Argv) {
  Argv.insert(Argv.begin(), {"/usr/bin/env", "MTOOLS_SKIP_CHECK=1"});
  return harness::RunProcess(Argv, "", 60);
}

// Key script text that types Input (Enter for '\n'); "<Ctrl+c>" presses that key.
std::string KeysFor(const std::string &Input) {
  // The script is one quoted string and a newline: "ls" with Enter becomes "ls\n" in quotes, where
  // \n is the two characters backslash and n.
  std::string Keys = "\"";
  for (size_t I = 0; I < Input.size(); ++I) {
    // Near the end of Input compare() takes fewer than eight characters, so a short tail simply
    // does not match.
    if (Input.compare(I, 8, "<Ctrl+c>") == 0) {
      // Closes the string, names the key and opens a new string, so a<Ctrl+c>b becomes "a" Ctrl+c
      // "b".
      Keys += "\" Ctrl+c \"";
      // Seven here and one from the loop's own step pass the eight characters of the marker.
      I += 7;
    } else if (Input[I] == '\n') {
      Keys += "\\n";
    } else {
      // Backslash and quote have a meaning inside the quoted string and get a backslash in front:
      // dir\* is written as dir\\*.
      Keys += (Input[I] == '\\' || Input[I] == '"') ? "\\" + std::string(1, Input[I])
                                                    : std::string(1, Input[I]);
    }
  }
  return Keys + "\"\n";
}

// What one run of the shell left behind. Result keeps the raw output, the error text and the
// signal; Text is the part the tests compare.
struct Session {
  harness::ProcessResult Result;
  std::string Text; // from the first prompt on, without carriage returns
};

// Types Input (then "exit") at the prompt of Shell on the virtual clock, with Volume (runner
// options) as FS0: and the variables in Vars.
Session TypeAtPrompt(const std::string &Shell, const std::vector<std::string> &Volume,
                     const std::string &Input, const std::string &Vars = "") {
  harness::ScratchDir Scratch;
  // Input has to end with a newline, or "exit" would join its last line: "ls" would be typed as
  // "lsexit" and the shell would not be told to end.
  harness::WriteFile(Scratch / "keys", KeysFor(Input + "exit\n"));
  // A test that needs variables in place beforehand passes its own folder; otherwise the session
  // gets an empty one in its scratch directory.
  std::string Store = Vars.empty() ? Scratch / "vars" : Vars;
  fs::create_directories(Store);
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--keys",
                                   Scratch / "keys",
                                   "--screen",
                                   Scratch / "screen.txt",
                                   "--vars",
                                   Store,
                                   "--clock",
                                   "virtual"};
  Argv.insert(Argv.end(), Volume.begin(), Volume.end());
  // The image and its own options come last, after the runner's options and the volume.
  Argv.insert(Argv.end(), {Shell, "-nostartup", "-noversion"});
  Session R{harness::RunProcess(Argv, "", 120), ""};
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a Session.
  EXPECT_FALSE(R.Result.TimedOut);
  size_t Start = R.Result.Out.find("Shell> ");
  // When no prompt appeared the whole output is kept, so that a failing test still prints what
  // there was.
  R.Text = Start == std::string::npos ? R.Result.Out : R.Result.Out.substr(Start);
  std::erase(R.Text, '\r');
  return R;
}

// The search goes on one character after each hit, so matches may overlap. The tests need this for
// patterns such as "\nlevel\n": two such lines in a row share the newline between them and still
// count as two.
size_t Count(const std::string &Text, const std::string &What) {
  size_t N = 0;
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) {
    ++N;
  }
  return N;
}

// sha256sum prints 64 hexadecimal digits and then the file name; the cut keeps the digest.
std::string Sha256(const std::string &Path) {
  return harness::RunProcess({"sha256sum", Path}).Out.substr(0, 64);
}

// Holds no state: the tests make their own scratch directories and share nothing through the
// fixture.
class HostileDisks : public ::testing::Test {};

// Compares two views of one image: what the shell shows and changes, and what mtools finds in it.
// The image is made anew for each shell form, because the second session alters it.
TEST_F(HostileDisks, NamesFatCannotHoldAreNeitherListedCopiedNorRemoved) {
  if (!HaveFatTools()) {
    GTEST_SKIP() << "dosfstools, mtools or python3 not installed";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Dir;
    std::string Image = Dir / "hostile.img";
    ASSERT_EQ(Tool({"python3",
                    std::string(FW_SOURCE_DIR) + "/tests/hostile-disks/make-hostile-fat.py", Image})
                  .Exit,
              0);
    // Shows that the bad name really is on the volume; otherwise its absence from the shell's
    // listing below would prove nothing.
    ASSERT_NE(Tool({"mdir", "-i", Image, "::/dir"}).Out.find("..\\..\\keepme.txt"),
              std::string::npos)
        << "the crafted long name is there for the peer";
    // Listing changes nothing on the volume.
    std::string Before = Sha256(Image);
    Session Listed = TypeAtPrompt(Shell, {"--disk", Image}, "fs0:\nls -r dir\n");
    EXPECT_EQ(Sha256(Image), Before);
    EXPECT_NE(Listed.Text.find("ok.txt"), std::string::npos) << Listed.Text;
    for (const char *Hostile : {"keepme", "EVIL", "A:B"}) {
      // The search starts at the echoed command, so what came before the listing does not count.
      EXPECT_EQ(Listed.Text.find(Hostile, Listed.Text.find("ls -r dir")), std::string::npos)
          << Hostile << "\n"
          << Listed.Text;
    }
    // A copy and a removal of the folder touch nothing outside their targets.
    Session Changed =
        TypeAtPrompt(Shell, {"--disk", Image},
                     "fs0:\nmkdir copy\ncp -r -q dir copy\nrm -q dir\\*\nrm -q copy\\dir\n");
    // A name like ..\..\keepme.txt, taken as a path, would lead out of the folder. The contents
    // are compared, so an overwritten file fails here as well as a removed one.
    EXPECT_EQ(Tool({"mtype", "-i", Image, "::/keepme.txt"}).Out, "keep me\n") << Changed.Text;
    EXPECT_EQ(Tool({"mtype", "-i", Image, "::/EVIL.TXT"}).Out, "the root file\n") << Changed.Text;
    std::string Tree = Tool({"mdir", "-/", "-b", "-i", Image, "::/"}).Out;
    // The copy was removed as a whole folder and dir was emptied by a pattern, so both forms of rm
    // have to have worked on the ordinary entries.
    EXPECT_EQ(Tree.find("::/copy/dir"), std::string::npos) << Tree;
    EXPECT_EQ(Tree.find("::/dir/ok.txt"), std::string::npos) << Tree;
    // The crafted entries themselves are still there, as the peer sees them.
    std::string Folder = Tool({"mdir", "-i", Image, "::/dir"}).Out;
    EXPECT_NE(Folder.find("..\\..\\keepme.txt"), std::string::npos) << Folder;
    EXPECT_NE(Folder.find("A:B"), std::string::npos) << Folder;
  }
}

// The trees a\a\a and d\d\d\d\d made at the prompt, on a host folder and on FAT: every level has
// the same name, size and times as its parent.
TEST_F(HostileDisks, DirectoriesThatLookLikeTheirParentsAreNotTakenForTheRoot) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    for (bool Fat : {false, true}) {
      // Moves on instead of skipping the test, so the host folder is still covered where the FAT
      // tools are not installed.
      if (Fat && !HaveFatTools()) {
        continue;
      }
      SCOPED_TRACE(Shell + (Fat ? " on FAT" : " on a host folder"));
      harness::ScratchDir Dir;
      std::vector<std::string> Volume = {"--fs", Dir / "fs"};
      fs::create_directories(Dir / "fs");
      if (Fat) {
        // mkfs.fat -C creates the file itself and counts in blocks of 1024 bytes: 8192 of them
        // make 8 MiB.
        ASSERT_EQ(Tool({"mkfs.fat", "-C", Dir / "fat.img", "8192"}).Exit, 0);
        Volume = {"--disk", Dir / "fat.img"};
      }
      // f.txt exists at the top with "top" and deep in the trees with "deep" and "five". If a
      // nested directory were mistaken for the root, type would print the wrong word.
      Session R =
          TypeAtPrompt(Shell, Volume,
                       "fs0:\nmkdir a a\\a a\\a\\a d d\\d d\\d\\d d\\d\\d\\d d\\d\\d\\d\\d\n"
                       "echo top > f.txt\necho deep > a\\a\\a\\f.txt\n"
                       "echo five > d\\d\\d\\d\\d\\f.txt\n"
                       "type a\\a\\a\\f.txt\ntype d\\d\\d\\d\\d\\f.txt\n"
                       "ls a\\a\\a\ncd a\\a\\a\ncd\ntype f.txt\ncd ..\\..\ncd\n"
                       "cd \\\nls -r d\n");
      EXPECT_NE(R.Text.find("type a\\a\\a\\f.txt\ndeep\n"), std::string::npos) << R.Text;
      EXPECT_NE(R.Text.find("type d\\d\\d\\d\\d\\f.txt\nfive\n"), std::string::npos) << R.Text;
      EXPECT_NE(R.Text.find("Directory of: FS0:\\a\\a\\a\\"), std::string::npos) << R.Text;
      // The leading "> " ties the match to a bare cd typed at a prompt, which prints the current
      // directory, and not to the cd with a path before it.
      EXPECT_NE(R.Text.find("> cd\nFS0:\\a\\a\\a\n"), std::string::npos) << R.Text;
      EXPECT_NE(R.Text.find("type f.txt\ndeep\n"), std::string::npos) << R.Text;
      // Two levels up from \a\a\a is \a; a walk that confused a level with the root would end
      // elsewhere.
      EXPECT_NE(R.Text.find("> cd\nFS0:\\a\n"), std::string::npos) << R.Text;
      // ls -r ends, having listed each of the five levels once.
      EXPECT_EQ(Count(R.Text, "Directory of: FS0:\\d"), 5u) << R.Text;
      // The count above does not say which directories were listed; this shows that the walk
      // reached the deepest one.
      EXPECT_NE(R.Text.find("Directory of: FS0:\\d\\d\\d\\d\\d\\"), std::string::npos) << R.Text;
    }
  }
}

TEST_F(HostileDisks, TreeWalksStopSixtyFourDirectoriesDown) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Dir;
    std::string Path = Dir / "fs";
    // Seventy levels, so that the tree goes on below the point where the walk has to stop.
    for (int Level = 0; Level < 70; ++Level) {
      Path += "/n";
    }
    fs::create_directories(Path);
    Session R = TypeAtPrompt(Shell, {"--fs", Dir / "fs"}, "fs0:\nls -r n\necho %lasterror%\n");
    EXPECT_EQ(Count(R.Text, "ls: More than 64 levels of directories below - 'FS0:\\n"), 1u)
        << R.Text;
    // The directory named in the command and the 64 levels below it make 65 listings; the last
    // five of the 70 directories are not listed.
    EXPECT_EQ(Count(R.Text, "Directory of: FS0:\\n"), 65u);
  }
}

TEST_F(HostileDisks, AScriptCallingItselfEndsWithAMessageAndAFailure) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Dir;
    fs::create_directories(Dir / "fs");
    // "level" is printed before the script calls itself and "after" behind the call, so the first
    // counts the depth reached and the second shows whether a caller went on.
    harness::WriteFile(Dir / "fs/self.nsh", "echo level\nfs0:\\self.nsh\necho after\n");
    Session R = TypeAtPrompt(Shell, {"--fs", Dir / "fs"}, "fs0:\\self.nsh\necho %lasterror%\n");
    // No signal ended the runner, as one would if the recursion had used up the stack.
    EXPECT_EQ(R.Result.Signal, 0);
    // The newline in front keeps the echoed command "echo level" from being counted as output.
    EXPECT_EQ(Count(R.Text, "\nlevel\n"), 64u);
    EXPECT_EQ(Count(R.Text, "\nafter\n"), 0u) << "every level ends";
    EXPECT_EQ(Count(R.Text, "Scripts nest more than 64 levels deep: 'FS0:\\self.nsh' not run; "
                            "the scripts end.\n"),
              1u)
        << R.Text;
    EXPECT_NE(R.Text.find("echo %lasterror%\n0x8000000000000015\n"), std::string::npos) << R.Text;
  }
}

TEST_F(HostileDisks, CtrlCStopsABusyLoopThatReadsNoKeys) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Dir;
    fs::create_directories(Dir / "fs");
    // 200 rounds of 0.1 s of virtual time; the key comes right after the line that starts it.
    harness::WriteFile(Dir / "fs/loop.nsh",
                       "for %a run (1 200)\n  echo round %a\n  stall 100000\nendfor\n");
    // The key stands directly behind the Enter that starts the script, so it is pressed while the
    // loop runs. Left alone, the loop would take 200 times 0.1 s, or 20 s of virtual time.
    Session R = TypeAtPrompt(Shell, {"--fs", Dir / "fs"}, "fs0:\\loop.nsh\n<Ctrl+c>echo done\n");
    EXPECT_LE(Count(R.Text, "round "), 10u) << "stopped within one second of virtual time";
    // The lower bound shows that the loop had begun; a script that never ran would also pass the
    // upper one.
    EXPECT_GE(Count(R.Text, "round "), 1u);
    EXPECT_NE(R.Text.find("echo done\ndone\n"), std::string::npos) << R.Text;
  }
}

TEST_F(HostileDisks, AFifoInTheVariableFolderIsSkippedWithAWarning) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Dir;
    fs::create_directories(Dir / "vars");
    // Opening a FIFO for reading normally blocks until a writer comes, so a platform that opened
    // this entry like a file would hang before the first prompt.
    ASSERT_EQ(mkfifo((Dir / "vars/Trap-8be4df61-93ca-11d2-aa0d-00e098032b8c").c_str(), 0644), 0);
    Session R = TypeAtPrompt(Shell, {}, "echo started\n", Dir / "vars");
    EXPECT_NE(R.Text.find("echo started\nstarted\n"), std::string::npos) << R.Result.Out;
    EXPECT_NE(R.Result.Err.find("Trap-8be4df61-93ca-11d2-aa0d-00e098032b8c is not a regular file"),
              std::string::npos)
        << R.Result.Err;
  }
}

TEST_F(HostileDisks, DatesUpToTheYear9999AreKept) {
  // A signed 64-bit count of nanoseconds from 1970 ends during 04/11/2262, so the first two dates
  // lie on both sides of that limit. The year 4000 is a leap year because 400 divides it, and 9999
  // is the last year EFI_TIME allows.
  const char *Dates[] = {"04/11/2262", "04/12/2262", "01/01/2263", "02/29/4000", "12/31/9999"};
  std::string Input;
  std::string Expected;
  for (const char *Date : Dates) {
    Input += std::string("date ") + Date + "\ndate\n";
    // Setting a date prints nothing, so the next prompt follows at once, and the bare date command
    // then prints the value. All five dates form one unbroken transcript, so an extra message
    // anywhere in between fails the test.
    Expected += std::string("date ") + Date + "\nShell> date\n" + Date + "\nShell> ";
  }
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    Session R = TypeAtPrompt(Shell, {}, Input);
    EXPECT_NE(R.Text.find(Expected), std::string::npos) << R.Text;
  }
}

} // namespace
