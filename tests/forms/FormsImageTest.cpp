// The forms browser end to end with real images: the test application's formsets shown through
// the scripted test renderer, the order of the owner's callbacks, the browser statuses, and the
// submitted values read back from the variable store by efivar.
#include "tests/harness/Process.h"
#include "tests/runtime-services/ImageForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kGuid = "7a2b5e4c-9f63-4da0-88e5-3b4a5f6e7d8c";

// Runs the application (mode: its SendForm call) with the renderer answering Script; Data, when
// given, is what the FormsData variable holds at the start.
harness::ProcessResult RunForms(const std::string &App, const harness::ScratchDir &Vars,
                                const std::string &Script, const std::string &Mode = "guid",
                                bool WithRenderer = true) {
  harness::WriteFile(Vars / ("RendererScript-" + kGuid), std::string("\x03\0\0\0", 4) + Script);
  // The scripted console presses no key, and its output still reaches standard output.
  std::vector<std::string> Argv = {
      harness::RunnerPath(), "--console", "script", "--clock", "virtual", "--vars", Vars.Path()};
  if (WithRenderer) {
    Argv.push_back("--driver");
    Argv.push_back(harness::SameForm(App, "formsrenderer"));
  }
  Argv.push_back(App);
  Argv.push_back(Mode);
  return harness::RunProcess(Argv);
}

// The bytes of a variable as efivar prints them (-p), without the header lines.
std::string EfivarData(const harness::ScratchDir &Vars, const std::string &Name) {
  auto R = harness::RunProcess({"/usr/bin/env", "EFIVARFS_PATH=" + Vars.Path() + "/", "efivar",
                                "-p", "-n", kGuid + "-" + Name});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return R.Out;
}

std::string Lines(const std::string &Out, const std::string &Prefix) {
  std::string Kept;
  size_t Start = 0;
  while (Start < Out.size()) {
    size_t End = Out.find('\n', Start);
    std::string L = Out.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (!L.empty() && L.back() == '\r') {
      L.pop_back();
    }
    if (L.rfind(Prefix, 0) == 0) {
      Kept += L + "\n";
    }
    if (End == std::string::npos) {
      break;
    }
    Start = End + 1;
  }
  return Kept;
}

// The data bytes of efivar's hexadecimal dump; empty when the variable is not there.
std::vector<int> EfivarBytes(const harness::ScratchDir &Vars, const std::string &Name) {
  if (!harness::FileExists(Vars / (Name + "-" + kGuid))) {
    return {};
  }
  std::vector<int> Bytes;
  std::string Dump = EfivarData(Vars, Name);
  size_t Value = Dump.find("Value:\n");
  EXPECT_NE(Value, std::string::npos) << Dump;
  for (size_t At = Value + 7; At < Dump.size();) {
    size_t End = Dump.find('\n', At);
    std::string Line = Dump.substr(At, End - At);
    // "00000000  01 07 00 ...  |...|": sixteen bytes after the offset, before the text column.
    std::string Hex = Line.substr(0, Line.find('|'));
    for (size_t P = 10; P + 2 <= Hex.size(); P += 3) {
      if (Hex[P] == ' ') {
        ++P;
      }
      if (P + 2 <= Hex.size() && isxdigit(Hex[P])) {
        Bytes.push_back(std::stoi(Hex.substr(P, 2), nullptr, 16));
      }
    }
    if (End == std::string::npos) {
      break;
    }
    At = End + 1;
  }
  return Bytes;
}

bool Has(const std::string &Out, const std::string &Text) {
  return Out.find(Text) != std::string::npos;
}

// The FormsData bytes when nothing was ever submitted: the IFR defaults.
std::vector<int> Defaults() {
  std::vector<int> B(32, 0);
  B[0] = 1; // checkbox default
  B[1] = 5; // numeric default
  B[3] = 1; // one-of default option
  B[4] = 1; // ordered list: the options in order
  B[5] = 2;
  B[6] = 3;
  return B;
}

TEST(FormsImage, EveryQuestionTypeIsSubmittedAndEfivarReadsWhatTheOwnerStored) {
  for (const std::string &App : ImageForms("formsapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    auto R = RunForms(App, Vars,
                      "set 0x1001 0\nset 0x1002 9\nset 0x1003 2\nlist 0x1004 3,1,2\n"
                      "str 0x1005 abc\nset 0x1009 3\nkey 4\nesc\n");
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    // The one-of's owner reads the pending buffer and writes the mirror into it.
    EXPECT_TRUE(Has(R.Out, "browser read: mode 02\r\nbrowser write: Success\r\n")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "1006=12!")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "route FormsData: Success")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "SendForm: Success request 0")) << R.Out;
    std::vector<int> Want = Defaults();
    Want[0] = 0;
    Want[1] = 9;
    Want[3] = 2;
    Want[4] = 3;
    Want[5] = 1;
    Want[6] = 2;
    Want[8] = 'a';
    Want[10] = 'b';
    Want[12] = 'c';
    Want[16] = 12;
    Want[19] = 3;
    EXPECT_EQ(EfivarBytes(Vars, "FormsData"), Want);

    // A second run extracts what the first stored.
    auto Again = RunForms(App, Vars, "esc\n");
    EXPECT_TRUE(Has(Again.Out, "extract FormsData: Success")) << Again.Out;
    EXPECT_TRUE(Has(Again.Out, "1001=0 } 1002=9 1003=2 1004=3,1,2 1005='abc'")) << Again.Out;
    EXPECT_FALSE(Has(Again.Out, "ask save")) << Again.Out;
  }
}

TEST(FormsImage, CallbacksComeInTheirOrder) {
  for (const std::string &App : ImageForms("formsapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    auto R = RunForms(App, Vars, "set 0x1003 0\nesc\nask 1\n");
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    // FORM_OPEN to every callback question of the form, then RETRIEVE, the form, CHANGING and
    // CHANGED around the new value, and FORM_CLOSE once the form is left.
    EXPECT_EQ(Lines(R.Out, "cb "),
              "cb open 1001 type 4\ncb open 1003 type 0\ncb open 1007 type 0\n"
              "cb open 100C type 0\ncb open 100D type 7\ncb open 1014 type 12\n"
              "cb open 1016 type 10\ncb retrieve 100C type 0\ncb changing 1003 type 0\n"
              "cb changed 1003 type 0\ncb close 1001 type 4\ncb close 1003 type 0\n"
              "cb close 1007 type 0\ncb close 100C type 0\ncb close 100D type 7\n"
              "cb close 1014 type 12\ncb close 1016 type 10\n");
    EXPECT_TRUE(Has(R.Out, "100C=33")) << R.Out; // the storage-less value RETRIEVE supplied
    EXPECT_TRUE(Has(R.Out, "ask save: 1")) << R.Out;
    EXPECT_TRUE(EfivarBytes(Vars, "FormsData").empty()); // discarded
  }
}

struct RequestRow {
  const char *Name;
  int Request;
  const char *After; // the rest of the script
  const char *Ends;  // SendForm's line
  bool Stored;       // whether FormsData was written
  int Count;         // the count byte stored
};

TEST(FormsImage, EveryActionRequestOfACallbackDoesWhatItAsks) {
  const RequestRow Rows[] = {
      {"reset ends the browser with reset", 1, "", "SendForm: Success request 1", false, 0},
      {"submit stores everything", 2, "esc\n", "SendForm: Success request 0", true, 9},
      {"exit ends the browser", 3, "", "SendForm: Success request 3", false, 0},
      {"form submit and exit", 4, "", "SendForm: Success request 0", true, 9},
      {"form discard and exit", 5, "", "SendForm: Success request 0", false, 0},
      {"form apply stores the form", 6, "esc\n", "SendForm: Success request 0", true, 9},
      {"form discard keeps nothing", 7, "esc\n", "SendForm: Success request 0", false, 0},
      {"question apply stores that question only", 9, "esc\nask 1\n", "SendForm: Success request 0",
       true, 0},
  };
  for (const std::string &App : ImageForms("formsapp")) {
    for (const RequestRow &Row : Rows) {
      SCOPED_TRACE(App + ": " + Row.Name);
      harness::ScratchDir Vars;
      auto R = RunForms(
          App, Vars, "set 0x1002 9\nset 0x1007 " + std::to_string(Row.Request) + "\n" + Row.After);
      ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
      EXPECT_TRUE(Has(R.Out, Row.Ends)) << R.Out;
      std::vector<int> Data = EfivarBytes(Vars, "FormsData");
      ASSERT_EQ(!Data.empty(), Row.Stored) << R.Out;
      if (Row.Stored) {
        EXPECT_EQ(Data[1], Row.Count);
        EXPECT_EQ(Data[17], Row.Request);
      }
      EXPECT_FALSE(Has(R.Out, "ask save: 4")) << R.Out;
    }
  }
}

TEST(FormsImage, ReconnectIsReportedWhenTheFormsetIsLeft) {
  for (const std::string &App : ImageForms("formsapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    auto R = RunForms(App, Vars, "set 0x1007 8\nesc\nask 1\nok\nok\n");
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    // The application's handle has no driver to connect, so the reconnect fails.
    EXPECT_TRUE(Has(R.Out, "form 1 status 80000009 hl 1007\r\nform 1 status 8000000A hl 1007\r\n"))
        << R.Out;

    // A changed reconnect-required question asks before the formset is left.
    harness::ScratchDir Other;
    auto Ask = RunForms(App, Other, "pick 0x1010\nset 0x1020 3\nesc\nesc\ndecide 32\nok\nok\n");
    EXPECT_TRUE(Has(Ask.Out, "form 2 modal: text:9 1020=0\r\n")) << Ask.Out;
    EXPECT_TRUE(Has(Ask.Out, "status 8000000B")) << Ask.Out;
    EXPECT_TRUE(Has(Ask.Out, "route FormsData: Success")) << Ask.Out;
    EXPECT_EQ(EfivarBytes(Other, "FormsData").at(20), 3);
    EXPECT_TRUE(Has(Ask.Out, "status 80000009")) << Ask.Out;
  }
}

struct StatusRow {
  const char *Name;
  const char *Script;
  std::vector<std::string> Expected;
  bool Stored;
};

TEST(FormsImage, BrowserStatusesAreRaisedWhereTheChecksFail) {
  const StatusRow Rows[] = {
      {"inconsistent-if refuses the value",
       "set 0x1002 60\nok\nesc\n",
       {"form 1 status 80000006 hl op 11 string 33", "1002=5 "},
       false},
      {"warning-if keeps the value",
       "set 0x1002 45\nok\nkey 4\nesc\n",
       {"form 1 status 80000007 hl op 63 string 34", "1002=45 "},
       true},
      {"no-submit-if refuses F10",
       "set 0x1009 7\nkey 4\nok\nesc\nask 1\n",
       {"form 1 status 80000002 hl op 10 string 35"},
       false},
      {"no-submit-if on leaving, discarded",
       "set 0x1009 7\nesc\nask 4\ndecide 1\n",
       {"form 1 status 80000008 hl op 10 string 35", "SendForm: Success"},
       false},
      {"no-submit-if on leaving, checked",
       "set 0x1009 7\nesc\nask 4\ndecide 32\nset 0x1009 2\nesc\nask 4\n",
       {"status 80000008", "form 1 hl 1009 changed refresh:", "route FormsData: Success"},
       true},
      {"a failed save goes back to the form",
       "set 0x1009 9\nkey 4\ndecide 32\nesc\nask 1\n",
       {"route FormsData: Device Error\r\nform 1 status 80000001", "ask save: 1"},
       false},
      {"a form that is not there", "pick 0x1011\nok\nesc\n", {"form 1 status 80000003"}, false},
      {"a suppressed form", "pick 0x1012\nok\nesc\n", {"form 1 status 80000004"}, false},
      {"a device path text that does not convert",
       "pick 0x1015\nok\nesc\n",
       {"form 1 status 80000005"},
       false},
  };
  for (const std::string &App : ImageForms("formsapp")) {
    for (const StatusRow &Row : Rows) {
      SCOPED_TRACE(App + ": " + Row.Name);
      harness::ScratchDir Vars;
      auto R = RunForms(App, Vars, Row.Script);
      ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
      for (const std::string &E : Row.Expected) {
        EXPECT_TRUE(Has(R.Out, E)) << E << "\n" << R.Out;
      }
      EXPECT_EQ(!EfivarBytes(Vars, "FormsData").empty(), Row.Stored) << R.Out;
    }
  }
}

TEST(FormsImage, GotosOpenFormsFormsetsAndDevicesAndEscapeWalksBack) {
  for (const std::string &App : ImageForms("formsapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    auto R = RunForms(App, Vars,
                      "pick 0x1014\npick 0x1010\nesc\npick 0x1013\nset 0x2001 77\nesc\nask 4\n"
                      "pick 0x1017\nesc\npick 0x1018\nesc\nesc\n");
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    std::string Forms = Lines(R.Out, "form ");
    // A goto whose CHANGING the owner refuses stays where it is.
    EXPECT_TRUE(Has(R.Out, "cb changing 1014 type 12\r\nform 1")) << R.Out;
    // Into form 2 and back, into the other formset with its question highlighted, and back.
    EXPECT_TRUE(Has(Forms, "form 2 modal: text:9 1020=0\n")) << Forms;
    // The suppressed callback question of form 2 hears it open and close all the same.
    EXPECT_TRUE(Has(R.Out, "cb open 1040 type 4\r\nform 2")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "cb close 1040 type 4")) << R.Out;
    EXPECT_TRUE(Has(Forms, "form 1 hl 2001: 2001=0\n")) << Forms;
    EXPECT_TRUE(Has(R.Out, "extract OtherData: Not Found")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "ask save: 4\r\nroute OtherData: Success")) << R.Out;
    EXPECT_EQ(EfivarBytes(Vars, "OtherData"), (std::vector<int>{77, 0, 0, 0}));
    // Through the device path text of the application's handle into the same formset.
    EXPECT_TRUE(Has(Forms, "form 1: 2001=77\n")) << Forms;
    // Form 4 is rebuilt by its owner when it opens: it shows the new text, locked.
    EXPECT_TRUE(Has(R.Out, "rebuild: Success")) << R.Out;
    EXPECT_TRUE(Has(Forms, "form 4 locked: text:11! 1030=0!\n")) << Forms;
    EXPECT_TRUE(Has(R.Out, "SendForm: Success request 0")) << R.Out;
  }
}

TEST(FormsImage, SendFormFromACallbackKeepsTheOuterFormsetsBuffers) {
  for (const std::string &App : ImageForms("formsapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    auto R =
        RunForms(App, Vars, "set 0x1003 0\npick 0x1016\nset 0x2001 5\nkey 4\nesc\nesc\nask 1\n");
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Out, "form 1 hl 2001 changed: 2001=5\r\nroute OtherData: Success")) << R.Out;
    // The inner SendForm returns to the callback, whose BrowserCallback reads the outer
    // formset's pending buffer again; the display is closed only by the outer one.
    EXPECT_TRUE(Has(R.Out, "nested: Success request 0\r\nbrowser read: mode 00\r\n")) << R.Out;
    EXPECT_EQ(Lines(R.Out, "close display"), "close display\n");
    EXPECT_TRUE(Has(R.Out, "hl 1016 changed refresh: sub:8{ text:9 1001=1 } 1002=5 1003=0"))
        << R.Out;
  }
}

TEST(FormsImage, DefaultsComeFromTheOwnerOrTheFormAndStoragelessValuesFromTheBrowser) {
  for (const std::string &App : ImageForms("formsapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    auto R = RunForms(App, Vars,
                      "set 0x1002 20\nset 0x1001 0\nkey 2\nset 0x1002 30\npickop 13\n"
                      "date 0x100A 2031 5 6\nrefresh\nkey 4\nesc\n");
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    // F9 and the reset button load the standard defaults; the one-of's owner answers its own.
    EXPECT_TRUE(Has(R.Out, "cb default 1003 type 0")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "1001=1 } 1002=5 1003=2")) << R.Out;
    // The refresh interval signals the refresh event; the owner is asked again.
    EXPECT_TRUE(Has(R.Out, "refresh:")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "refreshed\r\ncb retrieve 100C type 0")) << R.Out;
    // The storage-less date goes to the clock when submitted.
    EXPECT_TRUE(Has(R.Out, "clock: 2031/5/6")) << R.Out;
    std::vector<int> Data = EfivarBytes(Vars, "FormsData");
    ASSERT_EQ(Data.size(), 32U);
    EXPECT_EQ(Data[1], 5);
    EXPECT_EQ(Data[3], 2);
  }
}

TEST(FormsImage, PasswordsAreJudgedByTheirOwnerAndTheirStringIsEmptied) {
  for (const std::string &App : ImageForms("formsapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    auto R = RunForms(App, Vars, "password 0x100D - secret\npassword 0x100D wrong other\nesc\n");
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Out, "password: asked, none set\r\npassword check: Success")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "password: new one of 6 characters")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "password string emptied")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "password: asked, one set\r\npassword check: Already started")) << R.Out;
    EXPECT_TRUE(Has(R.Out, "password: checked, wrong\r\npassword old: Not Ready")) << R.Out;
    EXPECT_FALSE(Has(R.Out, "secret")) << R.Out;
    EXPECT_EQ(EfivarBytes(Vars, "FormsPassword").size(), 8U);
    // The browser keeps no copy of a password its owner judges.
    EXPECT_TRUE(EfivarBytes(Vars, "FormsData").empty());
  }
}

TEST(FormsImage, SendFormFindsItsFormsetByGuidOrClassAndFailsWithoutOneOrARenderer) {
  struct Row {
    const char *Mode;
    bool Renderer;
    const char *Expected;
  } Rows[] = {
      {"class", true, "SendForm: Success request 0"},
      {"twice", true, "SendForm: Success request 0"},
      {"screen", true, "form 1 refresh screen 2-78:"},
      {"missing", true, "SendForm: Not Found request 0"},
      {"guid", false, "SendForm: Unsupported request 0"},
  };
  for (const std::string &App : ImageForms("formsapp")) {
    for (const Row &Row : Rows) {
      SCOPED_TRACE(App + " " + Row.Mode);
      harness::ScratchDir Vars;
      auto R = RunForms(App, Vars, "esc\n", Row.Mode, Row.Renderer);
      ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
      EXPECT_TRUE(Has(R.Out, Row.Expected)) << R.Out;
    }
  }
}

TEST(FormsImage, AResetRequiredSubmissionEndsWithAResetRequest) {
  for (const std::string &App : ImageForms("formsapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    auto R = RunForms(App, Vars, "set 0x1008 1\nkey 4\nesc\n");
    ASSERT_EQ(R.Exit, 0) << R.Out << R.Err;
    EXPECT_TRUE(Has(R.Out, "SendForm: Success request 1")) << R.Out;
    EXPECT_EQ(EfivarBytes(Vars, "FormsData").at(18), 1);
  }
}

} // namespace
