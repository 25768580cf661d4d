// The boot manager's driver health pass in the hosted platform, in both image forms: the test
// driver answers from a table in the variable store, the test application collects the records
// or runs the pass, and the configuration-required form is shown by the scripted test renderer.
// What the pass printed, which forms opened, which controllers restarted and the reset report are
// read back.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The store's file name for a variable is its name, a dash and its GUID. This one is complete and
// goes to WriteVariable as it stands, while names paired with kGlobal are joined in RunHealth.
const std::string kTableVariable = "HealthTable-5d2c8e41-7a3b-4c9d-9e1f-2a3b4c5d6e7f";
// The GUID of the UEFI global variables, which include PlatformLang and Lang.
const std::string kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

struct HealthRun {
  harness::ProcessResult Result; // standard output with LF line ends
  std::string Reset;             // the reset report, empty without a reset
};

// A variable file as the store keeps it: attributes (non-volatile, boot and runtime access),
// then the data.
void WriteVariable(const harness::ScratchDir &Vars, const std::string &File,
                   const std::string &Data) {
  // The length 4 is needed because a string built from the bare literal would end at the first NUL
  // and hold one byte. The four bytes are the attributes as a little-endian 32-bit value, 1 + 2 +
  // 4 = 7. A table of "failed\n" thus makes a file of 4 + 7 = 11 bytes.
  harness::WriteFile(Vars / File, std::string("\x07\0\0\0", 4) + Data);
}

// The application (Mode) after the renderer and, with a table, the health driver; Variables are
// extra global variables (name, ASCII value with its NUL).
HealthRun RunHealth(const std::string &App, const std::string &Mode, const char *Table,
                    const std::vector<std::pair<std::string, std::string>> &Variables = {}) {
  harness::ScratchDir Vars;
  // The runner's options and drivers come first, then the image and its mode, so every driver must
  // be added before App is pushed. SameForm keeps the drivers in the same image form as the
  // application under test.
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--console",
                                   "script",
                                   "--clock",
                                   "virtual",
                                   "--vars",
                                   Vars.Path(),
                                   "--reset-report",
                                   Vars / "reset",
                                   "--driver",
                                   harness::SameForm(App, "formsrenderer")};
  // A null table and an empty one differ: null leaves out both the variable and the health driver,
  // while an empty string would still load the driver, with a variable that has attributes but no
  // data.
  if (Table != nullptr) {
    WriteVariable(Vars, kTableVariable, Table);
    Argv.push_back("--driver");
    Argv.push_back(harness::SameForm(App, "healthdriver"));
  }
  for (const auto &[Name, Value] : Variables) {
    // Callers give the value without its NUL, which is added here. For PlatformLang "fr-FR" the
    // data is 6 bytes and the file 10.
    WriteVariable(Vars, Name + "-" + kGlobal, Value + std::string(1, '\0'));
  }
  Argv.push_back(App);
  Argv.push_back(Mode);
  HealthRun R{harness::RunProcess(Argv, "", 60), ""};
  // The console prints CR LF; the expectations are written with LF alone.
  std::string Out;
  // A CR is dropped only when an LF follows it directly; a lone CR, or one that ends the output,
  // is kept. "a\r\nb\r" becomes "a\nb\r".
  for (size_t I = 0; I < R.Result.Out.size(); ++I) {
    if (R.Result.Out[I] != '\r' || I + 1 == R.Result.Out.size() || R.Result.Out[I + 1] != '\n') {
      Out += R.Result.Out[I];
    }
  }
  R.Result.Out = Out;
  // The report is optional: with no such file Reset stays empty, and the tests take that as proof
  // that nothing was reset.
  if (harness::FileExists(Vars / "reset")) {
    R.Reset = harness::ReadFile(Vars / "reset");
  }
  return R;
}

// The search resumes one character after the start of a match, not after its end, so overlapping
// matches count too: "aa" is found twice in "aaa". Part matches inside longer words and numbers as
// well.
size_t Occurrences(const std::string &Text, const std::string &Part) {
  size_t N = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
    ++N;
  }
  return N;
}

bool Has(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// The driver's table has one line for each controller, in order, and "+child" adds a record after
// that controller's own. In the first case four lines and one child give five records. A line that
// starts with "driver" describes no controller, hence the zero records of the third case.
TEST(DriverHealth, RecordsComeInHandleOrderWithChildrenAfterTheirController) {
  for (const std::string &App : harness::ImageForms("healthapp")) {
    SCOPED_TRACE(App);
    struct Case {
      const char *Name;
      const char *Table; // NULL: no health driver at all
      std::string Expect;
    } Cases[] = {
        {"an unhealthy driver is asked about every controller and every child",
         "repair 2\nconfig 1 +child\nfailed\nhealthy\n",
         "record Test disk 1 | - | repair | 1\n"
         "record Test disk 2 | - | configuration | 1 form\n"
         "record Test disk 2 | Test disk 2 child | healthy | 0\n"
         "record Test disk 3 | - | failed | 2\n"
         "record Test disk 4 | - | healthy | 0\n"
         "records 5\n"},
        {"a healthy driver gives one record and its controllers are not asked",
         "healthy +child\nhealthy\n", "record driver | - | healthy | 0\nrecords 1\n"},
        {"an unhealthy driver without controllers gives no record", "driver failed\n",
         "records 0\n"},
        {"no driver health protocol", nullptr, "records 0\n"},
    };
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      HealthRun R = RunHealth(App, "collect", C.Table);
      // A wrong exit status ends the whole test, so the remaining cases and image forms are not
      // run.
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
      EXPECT_TRUE(Has(R.Result.Out, C.Expect)) << R.Result.Out;
      // Has alone would accept extra records printed ahead of the expected block, so the number
      // must match too. The space in "record " keeps the closing "records 5" line out of the
      // count.
      EXPECT_EQ(Occurrences(R.Result.Out, "record "), Occurrences(C.Expect, "record "));
    }
  }
}

// A leading "names" line in the table chooses the component name protocols and is not a
// controller, so the "failed" line after it still describes Test disk 1. The cases show that the
// current protocol follows PlatformLang and the older one follows Lang, each ignoring the other's
// variable.
TEST(DriverHealth, ControllerNamesFollowTheLanguageVariablesOrTheDevicePath) {
  for (const std::string &App : harness::ImageForms("healthapp")) {
    SCOPED_TRACE(App);
    struct Case {
      const char *Name;
      std::string Table;
      std::vector<std::pair<std::string, std::string>> Variables;
      std::string Expect;
    } Cases[] = {
        {"current protocol, no variable: en-US", "failed\n", {}, "Controller: Test disk 1\n"},
        {"current protocol, PlatformLang fr-FR",
         "failed\n",
         {{"PlatformLang", "fr-FR"}},
         "Controller: Disque de test 1\n  Le disque est en panne\n  Remplacez le disque\n"},
        {"current protocol ahead of the older one's Lang",
         "failed\n",
         {{"Lang", "fra"}},
         "Controller: Test disk 1\n"},
        {"older protocol, Lang fra",
         "names 1\nfailed\n",
         {{"Lang", "fra"}},
         "Controller: Disque de test 1\n"},
        {"older protocol, an unknown PlatformLang is no matter",
         "names 1\nfailed\n",
         {{"PlatformLang", "fr-FR"}},
         "Controller: Test disk 1\n"},
        {"a language no list has falls back to the default",
         "failed\n",
         {{"PlatformLang", "de-DE"}},
         "Controller: Test disk 1\n  The disk failed\n"},
        {"no component name protocol: the device path text",
         "names 0\nfailed\n",
         {},
         "Controller: VenHw(9f4e3d2c-1b0a-4f8e-8d7c-6b5a49382716,01000000)\n"},
    };
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      // The "messages" mode only prints the messages of the collected records; no repair or
      // reconnection can disturb the output.
      HealthRun R = RunHealth(App, "messages", C.Table.c_str(), C.Variables);
      ASSERT_EQ(R.Result.Exit, 0) << R.Result.Out << R.Result.Err;
      EXPECT_TRUE(Has(R.Result.Out, C.Expect)) << R.Result.Out;
    }
  }
}

// Each case checks the output twice: Expect fixes the order of some fragments, Counts the exact
// number of others. In the nesting case the outer pass and ten nested ones print 11 controller
// lines and restart the disk 11 times, which with its first start makes 12. In the endless repair
// case the messages appear 11 times for 10 repairs, so the last print has no repair to go with it.
TEST(DriverHealth, ThePassRepairsConfiguresReconnectsAndResets) {
  for (const std::string &App : harness::ImageForms("healthapp")) {
    SCOPED_TRACE(App);
    struct Case {
      const char *Name;
      const char *Table;
      std::vector<std::string> Expect; // in this order
      // Exact totals over the whole output, including text that Expect also matches; 0 means that
      // the text must not appear.
      std::vector<std::pair<std::string, size_t>> Counts;
      bool Resets;
    } Cases[] = {
        {"a repair prints the messages and its progress",
         "repair 2\n",
         {"Controller: Test disk 1\n  The disk's metadata is damaged\n[BDS]RepairNotify: 1/2\n"
          "[BDS]RepairNotify: 2/2\n",
          "pass done"},
         {{"RepairNotify", 2}, {"Controller: ", 1}},
         false},
        {"the configuration form opens once per cycle while a driver asks for it",
         "config 2\nconfig 1\n",
         {"configuration form opened (1)", "configuration form opened (2)", "pass done"},
         {{"configuration form opened", 2}, {"form 1: action:1", 2}, {"Controller: ", 0}},
         false},
        {"a repair that leaves configuration required shows the form in the same cycle",
         "repairconfig\n",
         {"[BDS]RepairNotify: 1/1\n", "configuration form opened (1)", "pass done"},
         {{"RepairNotify", 1}, {"configuration form opened", 1}},
         false},
        {"a failed repair is tried again in the next cycle",
         "repairfail\n",
         {"[BDS]RepairNotify: 1/2\n", "[BDS]RepairNotify: 1/1\n", "pass done"},
         {{"RepairNotify", 2}},
         false},
        {"a driver that asks for repair for ever is repaired ten times, not for ever",
         "stuck\n",
         {"[BDS]RepairNotify: 1/1\n", "pass done"},
         {{"RepairNotify", 10}, {"Controller: Test disk 1\n", 11}},
         false},
        {"an empty message list prints no controller line",
         "repair 1 +quiet\n",
         {"[BDS]RepairNotify: 1/1\n", "pass done"},
         {{"Controller: ", 0}},
         false},
        {"a failed driver is neither repaired nor reconnected; its messages are printed",
         "failed\n",
         {"Controller: Test disk 1\n  The disk failed\n  Replace the disk\n", "pass done"},
         {{"RepairNotify", 0}, {"start Test disk 1", 1}},
         false},
        {"a reconnection restarts the controller (its child too) and a nested pass finds it "
         "healthy",
         "reconnect 1 +child\n",
         {"Controller: Test disk 1\n  The disk must be reconnected\n",
          "health driver: start Test disk 1 (2)", "pass done"},
         {{"start Test disk 1", 2}, {"Controller: ", 1}},
         false},
        {"reconnections nest ten passes deep at most",
         "reconnect 20\n",
         {"health driver: start Test disk 1 (12)", "pass done"},
         {{"start Test disk 1", 12}, {"Controller: ", 11}},
         false},
        {"a controller that cannot be disconnected ends in a warm reset",
         "nodisconnect\n",
         {"stop refused for Test disk 1"},
         {{"pass done", 0}},
         true},
        {"reboot required resets after the nested pass of a reconnection",
         "reboot\nreconnect 1\n",
         {"Controller: Test disk 1\n  The disk needs a reboot\n",
          "health driver: start Test disk 2 (2)"},
         {{"pass done", 0}, {"Controller: Test disk 1", 2}},
         true},
    };
    for (const Case &C : Cases) {
      SCOPED_TRACE(C.Name);
      HealthRun R = RunHealth(App, "repair", C.Table);
      const std::string &Out = R.Result.Out;
      // A reset ends the run before the application can return, so the exit status is 121 instead
      // of the application's 0. The checks here are EXPECT, so the output is still compared after
      // a mismatch.
      if (C.Resets) {
        EXPECT_EQ(R.Result.Exit, 121) << Out << R.Result.Err;
        EXPECT_TRUE(Has(R.Reset, "type warm\nstatus 0x0\n")) << R.Reset;
      } else {
        EXPECT_EQ(R.Result.Exit, 0) << Out << R.Result.Err;
        EXPECT_EQ(R.Reset, "");
      }
      // At is where the next search starts. Each match moves it past its own end, so fragments
      // must follow one another without overlap. A missing fragment leaves it in place, and the
      // later ones are still looked for from the last match.
      size_t At = 0;
      for (const std::string &E : C.Expect) {
        size_t Found = Out.find(E, At);
        EXPECT_NE(Found, std::string::npos) << "missing in order: " << E << "\n" << Out;
        At = Found == std::string::npos ? At : Found + E.size();
      }
      for (const auto &[Text, Count] : C.Counts) {
        EXPECT_EQ(Occurrences(Out, Text), Count) << Text << "\n" << Out;
      }
    }
  }
}

// With a null table only the renderer is loaded, so no driver health protocol comes from the test
// driver.
TEST(DriverHealth, WithoutDriversThePassDoesNothingAtAll) {
  for (const std::string &App : harness::ImageForms("healthapp")) {
    SCOPED_TRACE(App);
    HealthRun R = RunHealth(App, "repair", nullptr);
    ASSERT_EQ(R.Result.Exit, 0) << R.Result.Err;
    // The whole output is compared, not searched, so a single stray line from the pass or the
    // renderer fails the test.
    EXPECT_EQ(R.Result.Out, "pass done\n");
    EXPECT_EQ(R.Reset, "");
  }
}

} // namespace
