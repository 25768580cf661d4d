// The shell image running itself nested through Execute, refusing a driver image, and keeping
// the system table's CRC32 right across its console swaps (checked with Python's zlib.crc32),
// in both image forms. The probe image reports what it sees into report.txt on the volume.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Report = std::map<std::string, std::string>;

// The form's file name suffix: ".efi" or ".so".
std::string Suffix(const std::string &Image) {
  return Image.substr(Image.rfind('.'));
}

// Copies the shell and the probes of Image's form onto the volume.
void CopyImages(const std::string &Image, const harness::ScratchDir &Volume) {
  for (const char *Name : {"shell", "nestprobe", "nestdriver"}) {
    std::filesystem::copy_file(harness::SameForm(Image, Name), Volume / (Name + Suffix(Image)));
  }
}

struct ImageRun {
  harness::ProcessResult Result;
  std::string Screen;
  Report Values;
  std::string Raw;
};

ImageRun RunImage(const std::string &Image, const harness::ScratchDir &Volume,
                  const std::vector<std::string> &Arguments) {
  harness::ScratchDir Work;
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--clock",  "virtual",           "--console", "script",      "--keys",
      "/dev/null",           "--screen", Work / "screen.txt", "--fs",      Volume.Path(), "--vars",
      Work.Path(),           Image};
  Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
  ImageRun R;
  R.Result = harness::RunProcess(Argv, "", 60);
  R.Screen = harness::ReadFile(Work / "screen.txt");
  R.Raw = harness::ReadFile(Volume / "report.txt");
  std::istringstream In(R.Raw);
  std::string Line;
  while (std::getline(In, Line)) {
    size_t Eq = Line.find('=');
    if (Eq != std::string::npos) {
      R.Values[Line.substr(0, Eq)] = Line.substr(Eq + 1);
    }
  }
  return R;
}

// The CRC32 that zlib computes over each "table.TAG" dump with its CRC field zeroed, by tag.
std::map<std::string, std::string> PythonCrcs(const std::string &ReportFile) {
  static const char *Script = R"(
import sys, zlib
for line in open(sys.argv[1]):
    key, _, value = line.strip().partition('=')
    if key.startswith('table.'):
        table = bytearray.fromhex(value)
        size = int.from_bytes(table[12:16], 'little')
        table[16:20] = bytes(4)
        print(key[6:], '%08x' % zlib.crc32(bytes(table[:size])))
)";
  harness::ProcessResult P = harness::RunProcess({"/usr/bin/python3", "-c", Script, ReportFile});
  std::map<std::string, std::string> Crcs;
  std::istringstream In(P.Out);
  std::string Tag;
  std::string Crc;
  while (In >> Tag >> Crc) {
    Crcs[Tag] = Crc;
  }
  return Crcs;
}

// A little-endian field of a table dump (hex text), as hex digits of the value.
std::string Field(const std::string &Dump, size_t Offset, size_t Size) {
  std::string Value;
  for (size_t I = Size; I-- > 0;) {
    Value += Dump.substr((Offset + I) * 2, 2);
  }
  return Value;
}

std::string StoredCrc(const std::string &Dump) {
  return Field(Dump, 16, 4);
}
std::string ConIn(const std::string &Dump) {
  return Field(Dump, 48, 8);
}
std::string ConOut(const std::string &Dump) {
  return Field(Dump, 64, 8);
}
std::string StdErr(const std::string &Dump) {
  return Field(Dump, 80, 8);
}

// Every table dump in the report carries the CRC that zlib computes for it.
void ExpectCrcsMatchPython(const ImageRun &R, const std::string &ReportFile,
                           const std::vector<std::string> &Tags) {
  std::map<std::string, std::string> Crcs = PythonCrcs(ReportFile);
  for (const std::string &Tag : Tags) {
    SCOPED_TRACE(Tag);
    auto Dump = R.Values.find("table." + Tag);
    ASSERT_NE(Dump, R.Values.end()) << R.Raw;
    ASSERT_EQ(Crcs.count(Tag), 1u);
    EXPECT_EQ(StoredCrc(Dump->second), Crcs[Tag]);
  }
}

TEST(ShellExecute, ANestedShellStandsInForTheInstancesAndHandsBackItsExitCode) {
  for (const std::string &Image : harness::ImageForms("nestprobe")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Volume;
    CopyImages(Image, Volume);
    harness::WriteFile(Volume / "exit5.nsh", "echo leaving\r\nexit 5\r\necho never\r\n");
    std::string Probe = "fs0:\\nestprobe" + Suffix(Image);
    ImageRun R = RunImage(Image, Volume,
                          {"launch", "report.txt", "shell" + Suffix(Image), "-nostartup", "-exit",
                           Probe, "outer", "report.txt"});
    ASSERT_FALSE(R.Result.TimedOut);
    EXPECT_EQ(R.Result.Exit, 0) << R.Raw;
    Report &V = R.Values;

    // The shell the boot manager started is the root shell, with one instance installed.
    EXPECT_EQ(V["outer.root"], "0000000000000001") << R.Raw;
    EXPECT_EQ(V["before.shells"], "0000000000000001");
    ASSERT_FALSE(V["before.shell.0"].empty()) << R.Raw;

    // Inside the nested shell: not the root, its own instance on the same handle.
    EXPECT_EQ(V["inner.root"], "0000000000000000") << R.Raw;
    EXPECT_EQ(V["inner.shells"], "0000000000000001");
    EXPECT_EQ(V["inner.located"], V["inner.shell.0"]);
    EXPECT_NE(V["inner.shell.0"], V["before.shell.0"]);
    EXPECT_EQ(V["inner.shellhandle.0"], V["before.shellhandle.0"]);
    EXPECT_NE(V["inner.params"], "0000000000000000");
    // The nested shell was started as a shell with "-exit" and the line; the probe built that
    // line from its own argument 0, which is its file path text, not the word typed.
    EXPECT_EQ(V["inner.parentargs"],
              "Shell.efi|-exit|FS0:\\nestprobe" + Suffix(Image) + "|inner|report.txt");

    // Afterwards everything is as it was before.
    EXPECT_EQ(V["nested.status"], "0000000000000000");
    EXPECT_EQ(V["nested.code"], "0000000000000000");
    for (const char *Key :
         {"shells", "shell.0", "shellhandle.0", "params", "parentparams", "parentargs"}) {
      EXPECT_EQ(V[std::string("after.") + Key], V[std::string("before.") + Key]) << Key;
    }

    // "exit 5" in the nested shell's script comes back as the status code 5.
    EXPECT_EQ(V["exit.status"], "0000000000000000");
    EXPECT_EQ(V["exit.code"], "0000000000000005");
    EXPECT_NE(R.Screen.find("leaving"), std::string::npos);
    EXPECT_EQ(R.Screen.find("never"), std::string::npos);

    // Each shell's scroll-back console swaps ConOut and recomputes the CRC; each take-down
    // swaps it back.
    ExpectCrcsMatchPython(R, Volume / "report.txt",
                          {"beforeshell", "inner", "afterexecute", "aftershell"});
    EXPECT_NE(ConOut(V["table.inner"]), ConOut(V["table.afterexecute"]));
    EXPECT_NE(ConOut(V["table.afterexecute"]), ConOut(V["table.beforeshell"]));
    EXPECT_EQ(ConOut(V["table.aftershell"]), ConOut(V["table.beforeshell"]));
  }
}

TEST(ShellExecute, UnderNoNestTheLineRunsInTheCallingShellWhileNonestingIsTrue) {
  struct Case {
    const char *Name;
    const char *Script; // run by the root shell, started with "-nonest"
    bool InPlace;
  };
  const Case Cases[] = {
      {"nonesting True from -nonest", "fs0:\\nestprobe.X outer report.txt\r\n", true},
      {"nonesting set to False again",
       "set -v nonesting False\r\nfs0:\\nestprobe.X outer report.txt\r\n", false},
  };
  for (const std::string &Image : harness::ImageForms("nestprobe")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(Image + ": " + C.Name);
      harness::ScratchDir Volume;
      CopyImages(Image, Volume);
      harness::WriteFile(Volume / "exit5.nsh", "echo leaving\r\nexit 5\r\n");
      std::string Script = C.Script;
      Script.replace(Script.find(".X"), 2, Suffix(Image));
      harness::WriteFile(Volume / "run.nsh", Script);
      ImageRun R = RunImage(Image, Volume,
                            {"launch", "report.txt", "shell" + Suffix(Image), "-nonest",
                             "-nostartup", "-exit", "fs0:\\run.nsh"});
      ASSERT_FALSE(R.Result.TimedOut);
      Report &V = R.Values;
      ASSERT_FALSE(V["before.shell.0"].empty()) << R.Raw;
      EXPECT_EQ(V["inner.located"] == V["before.shell.0"], C.InPlace) << R.Raw;
      EXPECT_EQ(V["inner.root"], C.InPlace ? "0000000000000001" : "0000000000000000");
      EXPECT_EQ(V["inner.parentparams"] == V["before.parentparams"], C.InPlace);
      EXPECT_EQ(V["after.shell.0"], V["before.shell.0"]);
      EXPECT_NE(R.Screen.find("leaving"), std::string::npos);
      if (C.InPlace) {
        // "exit 5" in place ends the calling shell itself, once the probe has returned.
        EXPECT_EQ(R.Result.Exit, 5);
      } else {
        EXPECT_EQ(V["exit.code"], "0000000000000005");
        EXPECT_EQ(R.Result.Exit, 0);
      }
    }
  }
}

TEST(ShellExecute, RedirectionAndTheNoConsoleOptionsKeepTheTableCrcRight) {
  for (const std::string &Image : harness::ImageForms("nestprobe")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Volume;
    CopyImages(Image, Volume);
    std::string Probe = "fs0:\\nestprobe" + Suffix(Image) + " table report.txt ";
    harness::WriteFile(Volume / "in.txt", std::string("\xff\xfex\0\r\0\n\0", 8));
    harness::WriteFile(Volume / "crc.nsh", "fs0:\r\n" + Probe + "plain\r\n" + Probe +
                                               "out > out.txt\r\n" + Probe + "in < in.txt\r\n" +
                                               Probe + "err 2> err.txt\r\n" + Probe +
                                               "var >v result\r\n" + Probe + "back\r\n");
    ImageRun R = RunImage(harness::SameForm(Image, "shell"), Volume,
                          {"-nostartup", "-exit", "fs0:\\crc.nsh"});
    ASSERT_FALSE(R.Result.TimedOut);
    EXPECT_EQ(R.Result.Exit, 0) << R.Screen;
    // Each redirection swaps its console for an adapter, and the next line has them back.
    Report &V = R.Values;
    EXPECT_NE(ConOut(V["table.out"]), ConOut(V["table.plain"]));
    EXPECT_NE(ConOut(V["table.var"]), ConOut(V["table.plain"]));
    EXPECT_NE(ConIn(V["table.in"]), ConIn(V["table.plain"]));
    EXPECT_NE(StdErr(V["table.err"]), StdErr(V["table.plain"]));
    EXPECT_EQ(V["table.back"], V["table.plain"]);
    ExpectCrcsMatchPython(R, Volume / "report.txt", {"plain", "out", "in", "err", "var", "back"});

    // "-noconsolein" puts an adapter over the NUL file in place of ConIn until the shell ends.
    harness::ScratchDir Other;
    CopyImages(Image, Other);
    ImageRun NoConsole =
        RunImage(Image, Other,
                 {"launch", "report.txt", "shell" + Suffix(Image), "-noconsolein", "-noconsoleout",
                  "-exit", "fs0:\\nestprobe" + Suffix(Image), "table", "report.txt", "nocon"});
    ASSERT_FALSE(NoConsole.Result.TimedOut);
    EXPECT_EQ(NoConsole.Result.Exit, 0);
    Report &N = NoConsole.Values;
    EXPECT_NE(ConIn(N["table.nocon"]), ConIn(N["table.beforeshell"]));
    EXPECT_EQ(N["table.aftershell"], N["table.beforeshell"]);
    ExpectCrcsMatchPython(NoConsole, Other / "report.txt", {"beforeshell", "nocon", "aftershell"});
  }
}

TEST(ShellExecute, ADriverImageGivenAsACommandIsRefusedWithoutRunning) {
  for (const std::string &Image : harness::ImageForms("shell")) {
    SCOPED_TRACE(Image);
    harness::ScratchDir Volume;
    CopyImages(Image, Volume);
    ImageRun R = RunImage(Image, Volume,
                          {"-nostartup", "-exit", "fs0:\\nestdriver" + Suffix(Image), "table",
                           "report.txt", "driver"});
    ASSERT_FALSE(R.Result.TimedOut);
    EXPECT_EQ(R.Result.Exit, 0);
    EXPECT_NE(R.Screen.find("The image is not an application."), std::string::npos) << R.Screen;
    EXPECT_EQ(R.Raw, "");
  }
}

} // namespace
