// The level 2 system commands as a user meets them in the shell image, in both image forms: set
// and the variables it leaves in the store, the clock commands, reset ending the run (with
// OsIndications read back by efivar), and load of the project's test driver.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Pairs the outcome of the process with the text of its screen file. The text is read before
// RunScript returns, because the folder holding that file is local to RunScript.
struct ShellRun {
  harness::ProcessResult Result;
  std::string Screen;
};

// Runs Script as fs0:\t.nsh over Volume, with the variable store in Vars.
ShellRun RunScript(const std::string &Shell, const harness::ScratchDir &Volume,
                   const harness::ScratchDir &Vars, const std::string &Script,
                   std::vector<std::string> Extra = {}) {
  // Each call overwrites t.nsh, so one volume can serve several runs. The ".nsh" ending also keeps
  // the script out of the "*.efi" pattern in the load test.
  harness::WriteFile(Volume / "t.nsh", Script);
  harness::ScratchDir Screen;
  // Order matters: the runner's options come first, then Extra, then the shell image with its own
  // arguments. Extra is therefore the place for runner options such as "--reset-report"; words
  // placed after Shell belong to the shell.
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--console", "script",      "--keys", "/dev/null", "--screen",
      Screen / "screen.txt", "--fs",      Volume.Path(), "--vars", Vars.Path()};
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.insert(Argv.end(), {Shell, "-nostartup", "-exit", "fs0:\\t.nsh"});
  ShellRun R;
  R.Result = harness::RunProcess(Argv, "", 60);
  R.Screen = harness::ReadFile(Screen / "screen.txt");
  return R;
}

void ExpectContains(const std::string &Text, const std::string &Part) {
  EXPECT_NE(Text.find(Part), std::string::npos) << "missing: " << Part << "\nin:\n" << Text;
}

// Each part is searched for from the start of the text, so neither the order of the parts nor how
// often one occurs is checked.
void ExpectAll(const std::string &Text, std::initializer_list<const char *> Parts) {
  for (const char *Part : Parts) {
    ExpectContains(Text, Part);
  }
}

// The names of the variables in the store folder that begin with Prefix.
int StoredCount(const harness::ScratchDir &Vars, const std::string &Prefix) {
  int Count = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(Vars.Path())) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The added dash closes the name, so "kept" counts "kept-" with its GUID but not
    // "kept2-".
    Count += Entry.path().filename().string().rfind(Prefix + "-", 0) == 0 ? 1 : 0;
  }
  return Count;
}

TEST(Level2SystemImage, SetShowsSetsAndDeletesVariablesVolatileOrNot) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    // Both folders are new for each image form, so a variable stored by one form cannot satisfy
    // the checks of the next.
    harness::ScratchDir Volume;
    harness::ScratchDir Vars;
    ShellRun R = RunScript(Shell, Volume, Vars,
                           "set kept lasting\n"
                           "set -v brief passing\n"
                           "set brief\n"
                           "echo [%kept%]\n"
                           "set -d brief\n"
                           "set brief\n"
                           "set a b c\n");
    ASSERT_FALSE(R.Result.TimedOut);
    // The script's last command is refused, yet the run is still expected to exit with 0.
    EXPECT_EQ(R.Result.Exit, 0) << R.Result.Err;
    // The brackets tell the expanded value from the echoed script line, which reads "[%kept%]".
    // The same "set brief" runs before and after the deletion, so one script yields both the value
    // and the error.
    ExpectAll(R.Screen,
              {"   brief = passing", "[lasting]", "set: Environment Variable 'brief' not defined.",
               "set: Too many arguments."});
    // Only the non-volatile one reached the store, and it outlives the run.
    EXPECT_EQ(StoredCount(Vars, "kept"), 1);
    EXPECT_EQ(StoredCount(Vars, "brief"), 0);
    // A second process over the same Vars can know the value only from the store. Names are
    // right-aligned in eight columns: four spaces before "kept", three before "brief" above.
    ShellRun Again = RunScript(Shell, Volume, Vars, "set kept\n");
    ExpectContains(Again.Screen, "    kept = lasting");
  }
}

// A volume with the test driver as testdriver.efi and its probe application as probe.efi, in
// the form of Shell.
struct DriverVolume {
  harness::ScratchDir Volume;
  harness::ScratchDir Vars;
  // copy_file throws when its source is missing or its target exists. The members are constructed
  // before this body runs, so Volume is already there to copy into.
  explicit DriverVolume(const std::string &Shell) {
    std::filesystem::copy_file(harness::SameForm(Shell, "testdriver"), Volume / "testdriver.efi");
    std::filesystem::copy_file(harness::SameForm(Shell, "testdriverprobe"), Volume / "probe.efi");
  }
};

TEST(Level2SystemImage, ClockCommandsSetAndShowTheClock) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::ScratchDir Vars;
    // "10:00:0" leaves the last digit of the seconds open, so up to nine seconds may pass between
    // setting the clock and showing it. The -sfo row swaps the first two numbers of the date:
    // 03/04/2030 is listed as 04, 03, 2030. The refused 05:15 comes last, so that its 0x2 is what
    // lasterror holds.
    ShellRun R = RunScript(Shell, Volume, Vars,
                           "time 10:00 -tz 60 -d 1\n"
                           "date 03/04/2030\n"
                           "timezone -s -05:00\n"
                           "date\n"
                           "time -d\n"
                           "timezone -f\n"
                           "date -sfo\n"
                           "timezone -s 05:15\n"
                           "echo status %lasterror%\n");
    ASSERT_FALSE(R.Result.TimedOut);
    // The zone moved without moving the clock; the seconds run on.
    ExpectAll(R.Screen, {"03/04/2030", "10:00:0", " (UTC-05:00) DST: Affected",
                         "UTC-05:00, Bogota, Lima, Quito, Eastern Time(US & Canada)",
                         "ShellCommand,\"date\"", "Date,\"04\",\"03\",\"2030\"",
                         "timezone: Invalid argument - '05:15'", "status 0x2"});
  }
}

// The GUID of the EFI global variables. A store file carries it after the variable's name, while
// efivar takes it before the name.
const std::string kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Puts OsIndicationsSupported into the store as firmware would publish it (boot service and
// runtime access).
void OfferIndications(const harness::ScratchDir &Vars, uint64_t Bits) {
  // A store file begins with four attribute bytes, low byte first: 6 is 2 (boot service access)
  // plus 4 (runtime access). The value follows directly.
  std::string File = {6, 0, 0, 0};
  // Writes the value low byte first, so Bits = 1 becomes 01 followed by seven zero bytes.
  for (int Byte = 0; Byte < 8; ++Byte) {
    File += char(Bits >> (8 * Byte));
  }
  harness::WriteFile(Vars / ("OsIndicationsSupported-" + kGlobal), File);
}

struct ResetCase {
  const char *Shows;
  const char *Line;
  int Exit;
  const char *Report;
};

TEST(Level2SystemImage, ResetEndsTheRunWithItsTypeAndText) {
  // The runner's exit code tells the reset type: 120 cold, 121 warm, 122 shutdown. The data size
  // counts UCS-2 bytes with the terminator: "because" has 7 characters, and (7 + 1) * 2 = 16.
  const ResetCase Cases[] = {
      {"cold by default", "reset", 120, "type cold\nstatus 0x0\ndata-size 0\n"},
      {"warm with a text", "reset -w because", 121,
       "type warm\nstatus 0x0\ndata-size 16\ntext because\n"},
      {"shutdown", "reset -s", 122, "type shutdown\nstatus 0x0\ndata-size 0\n"},
  };
  for (const std::string &Shell : harness::ImageForms("shell")) {
    for (const ResetCase &Case : Cases) {
      SCOPED_TRACE(Shell + ": " + Case.Shows);
      harness::ScratchDir Volume;
      harness::ScratchDir Vars;
      ShellRun R = RunScript(Shell, Volume, Vars, std::string(Case.Line) + "\necho after\n",
                             {"--reset-report", Volume / "reset.txt"});
      ASSERT_FALSE(R.Result.TimedOut);
      EXPECT_EQ(R.Result.Exit, Case.Exit) << R.Result.Err;
      std::string Report = harness::ReadFile(Volume / "reset.txt");
      // Only the start of the report is compared, so further lines may follow the expected ones.
      EXPECT_EQ(Report.substr(0, std::string(Case.Report).size()), Case.Report) << Report;
      // The script's second line would show "after" both when echoed and when run, so its absence
      // proves that the reset did not return to the script.
      EXPECT_EQ(R.Screen.find("after"), std::string::npos);
    }
  }
}

// Runs efivar on the store in Vars.
harness::ProcessResult Efivar(const harness::ScratchDir &Vars, const std::string &Name) {
  // EFIVARFS_PATH points efivar at the test's store instead of the mounted efivarfs. Going through
  // env sets it for this one process only.
  return harness::RunProcess({"/usr/bin/env", "EFIVARFS_PATH=" + Vars.Path() + "/", "efivar", "-p",
                              "-n", kGlobal + "-" + Name});
}

TEST(Level2SystemImage, FirmwareInterfaceRequestIsWhatEfivarReadsBack) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    harness::ScratchDir Volume;
    harness::ScratchDir Vars;
    OfferIndications(Vars, 1);
    ShellRun R = RunScript(Shell, Volume, Vars, "reset -fwui\n");
    ASSERT_FALSE(R.Result.TimedOut);
    // Without -w or -s the request keeps the default cold reset, hence 120; the second run below
    // adds -w and expects 121.
    EXPECT_EQ(R.Result.Exit, 120) << R.Result.Err;
    auto Dump = Efivar(Vars, "OsIndications");
    ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
    ExpectContains(Dump.Out, "Name: \"OsIndications\"\nAttributes:\n\tNon-Volatile\n"
                             "\tBoot Service Access\n\tRuntime Service Access\n");
    // The value is bit 0, boot to the firmware interface, as eight bytes with the low byte first.
    ExpectContains(Dump.Out, "00000000  01 00 00 00 00 00 00 00");

    // Firmware that does not offer it still resets, and nothing is written.
    harness::ScratchDir Bare;
    OfferIndications(Bare, 0);
    R = RunScript(Shell, Volume, Bare, "reset -fwui -w\n");
    EXPECT_EQ(R.Result.Exit, 121) << R.Result.Err;
    EXPECT_FALSE(harness::FileExists(Bare / ("OsIndications-" + kGlobal)));
  }
}

TEST(Level2SystemImage, LoadStartsADriverAndConnectsUnlessToldNot) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    DriverVolume D(Shell);

    // The probe runs after the load in the same script, because the driver lives only as long as
    // this shell process. With -nc it must find the controller there but not started.
    ShellRun R = RunScript(Shell, D.Volume, D.Vars,
                           "fs0:\nload -nc testdriver.efi\necho status %lasterror%\nprobe.efi\n");
    ASSERT_FALSE(R.Result.TimedOut);
    ExpectAll(R.Screen, {"testdriver: entry", "Image 'FS0:\\testdriver.efi' loaded at ",
                         " - Success", "status 0x0", "probe: controller present, not started"});
    EXPECT_EQ(R.Screen.find("testdriver: started"), std::string::npos);

    // This is a new process over the same volume, so nothing of the first load remains and the
    // count of starts is exactly 1.
    R = RunScript(Shell, D.Volume, D.Vars, "fs0:\nload testdriver.efi\nprobe.efi\n");
    ASSERT_FALSE(R.Result.TimedOut);
    ExpectAll(R.Screen, {"testdriver: started", "probe: controller present, started 1 time(s)"});

    // A pattern loads every match: the driver starts, the application is refused.
    R = RunScript(Shell, D.Volume, D.Vars, "fs0:\nload -nc *.efi\necho status %lasterror%\n");
    ASSERT_FALSE(R.Result.TimedOut);
    // One refused match is enough to leave 0x7 in lasterror, although the driver matched by the
    // same pattern was loaded.
    ExpectAll(R.Screen, {"Image 'FS0:\\testdriver.efi' loaded at ",
                         "Image 'FS0:\\probe.efi' is not a driver.", "status 0x7"});
  }
}

TEST(Level2SystemImage, LoadRefusesAnApplicationAndGoesOnAfterAMissingFile) {
  for (const std::string &Shell : harness::ImageForms("shell")) {
    SCOPED_TRACE(Shell);
    DriverVolume D(Shell);
    harness::WriteFile(D.Volume / "notes.efi", "not an image at all");
    // The status 0xE of the missing file remains although testdriver.efi, named after it, is
    // loaded. The closing probe shows that the driver also outlasts the refused "load" without
    // arguments.
    ShellRun R = RunScript(Shell, D.Volume, D.Vars,
                           "fs0:\n"
                           "load probe.efi\n"
                           "echo status %lasterror%\n"
                           "load notes.efi\n"
                           "echo status %lasterror%\n"
                           "load missing.efi testdriver.efi\n"
                           "echo status %lasterror%\n"
                           "load\n"
                           "probe.efi\n");
    ASSERT_FALSE(R.Result.TimedOut);
    ExpectAll(R.Screen,
              {"Image 'FS0:\\probe.efi' is not a driver.\n",
               "Image 'FS0:\\notes.efi' is not an image.\n", "status 0x7\n",
               "load: File not found - 'missing.efi'\n", "testdriver: started\n", "status 0xE\n",
               "load: Too few arguments.\n", "probe: controller present, started 1 time(s)"});
  }
}

} // namespace
