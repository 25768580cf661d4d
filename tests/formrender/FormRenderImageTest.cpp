// The form renderer end to end with real images: the test application's formsets shown by the
// platform's browser through the formrender driver, read back as screen grids of the scripted
// console; the browser-status dialogs and the save question answered by key scripts, with what
// the browser then stored read by efivar; the warning countdown on the virtual clock; and the
// same dialog on the terminal console inside tmux.
#include "platform/console/Console.h"
#include "platform/core/Events.h"
#include "platform/images/ImageServices.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "tests/harness/Process.h"
#include "uefi/protocol/FormRendering.h"
#include "uefi/protocol/LoadedImage.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// The vendor GUID of the test application's RenderData variable. The store names its file
// RenderData-GUID while efivar wants GUID-RenderData, so the two orders used below are both
// intended and must not be unified.
const std::string kDataGuid = "3c6e2b1a-5d4f-4a8b-9e7c-1f2a3b4c5d6e";
// The GUID of the standard UEFI global variables, needed here to seed PlatformLang for the French
// run.
const std::string kGlobalGuid = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// One screen dump: its text rows and attribute rows, 25 of each (attributes two hex digits a
// cell, trailing 07 cells left out).
struct Grid {
  // The rows are UTF-8, so a byte index into one is not a screen column once it holds a
  // box-drawing character. Use At() to read by column; whole rows can be compared as they are.
  std::vector<std::string> Text;
  std::vector<std::string> Attributes;

  // The cells Column.. of Row as text (UTF-8 characters, not bytes).
  std::string At(size_t Row, size_t Column, size_t Count) const {
    // Decoding first makes one element one cell, so Column can index directly. A row past the end
    // of the dump is read as an empty one.
    std::u32string Wide = Decode(Row < Text.size() ? Text[Row] : "");
    // Padding with blanks makes cells beyond the stored text read as spaces, and keeps substr from
    // throwing when Column lies past the end. At(24, 52, 8) on an empty row therefore gives eight
    // spaces.
    Wide.resize(std::max(Wide.size(), Column + Count), U' ');
    std::u32string Part = Wide.substr(Column, Count);
    std::string Out;
    for (char32_t C : Part) {
      if (C < 0x80) {
        Out += char(C);
      } else if (C < 0x800) {
        Out += char(0xC0 | (C >> 6));
        Out += char(0x80 | (C & 0x3F));
      } else {
        // The three-byte form is the longest one written, which covers code points up to 0xFFFF.
        // U+2500, the horizontal line, becomes E2 94 80: 0xE0 | 2, 0x80 | 0x14, 0x80 | 0.
        Out += char(0xE0 | (C >> 12));
        Out += char(0x80 | ((C >> 6) & 0x3F));
        Out += char(0x80 | (C & 0x3F));
      }
    }
    return Out;
  }
  int Attribute(size_t Row, size_t Column) const {
    // The conditional yields a temporary string in both cases, and binding it to the const
    // reference keeps it alive until the function returns.
    const std::string &A = Row < Attributes.size() ? Attributes[Row] : "";
    // Column 52 is read from digits 104 and 105. A row with just 104 digits ends at column 51, so
    // column 52 falls back to 0x07, the attribute of the cells the dump leaves out.
    return Column * 2 + 2 <= A.size() ? std::stoi(A.substr(Column * 2, 2), nullptr, 16) : 0x07;
  }
  // Searches row by row, so a text broken over two rows is not found. Comparing bytes is enough,
  // since the texts searched for are UTF-8 like the rows.
  bool Shows(const std::string &Text_) const {
    for (const std::string &Row : Text) {
      if (Row.find(Text_) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Turns UTF-8 into code points so that an index is a column. S has to be well-formed: the lead
  // byte alone decides the length, and the bytes after it are not checked.
  static std::u32string Decode(const std::string &S) {
    std::u32string Out;
    for (size_t I = 0; I < S.size();) {
      unsigned char C = S[I];
      // The lead byte gives the length N, and the next line keeps its payload bits. For E2 94 8C,
      // N is 3 and V starts as 2; it then becomes 0x94 and finally 0x250C, the top left corner.
      size_t N = C < 0x80 ? 1 : C < 0xE0 ? 2 : C < 0xF0 ? 3 : 4;
      char32_t V = N == 1 ? C : N == 2 ? C & 0x1F : N == 3 ? C & 0x0F : C & 0x07;
      // The second bound stops a sequence cut off at the end of the string from being read past
      // it.
      for (size_t K = 1; K < N && I + K < S.size(); ++K) {
        V = (V << 6) | (S[I + K] & 0x3F);
      }
      Out += V;
      I += N;
    }
    return Out;
  }
};

// Keeps empty lines, because the position of a line in a dump is its screen row. A newline at the
// very end adds no further line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    Lines.push_back(Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (End == std::string::npos) {
      break;
    }
    Start = End + 1;
  }
  return Lines;
}

// The dumps of a screen file (or of one dump), in order.
std::vector<Grid> ParseDumps(const std::string &File) {
  // Stays empty when the file has no "== screen" line. Callers therefore check the number of dumps
  // before they index the result, or use at().
  std::vector<Grid> Grids;
  std::vector<std::string> Lines = SplitLines(File);
  for (size_t I = 0; I < Lines.size(); ++I) {
    // rfind with position 0 is a prefix test, so whatever follows "== screen" on the header line
    // does not matter.
    if (Lines[I].rfind("== screen", 0) != 0) {
      continue;
    }
    Grid G;
    size_t At = I + 1;
    for (; At < Lines.size() && Lines[At] != "== attributes"; ++At) {
      G.Text.push_back(Lines[At]);
    }
    // The first ++At steps over the "== attributes" line itself. The rows then run to the next
    // screen header or to the end of the file.
    for (++At; At < Lines.size() && Lines[At].rfind("== screen", 0) != 0; ++At) {
      G.Attributes.push_back(Lines[At]);
    }
    Grids.push_back(G);
    I = At - 1;
  }
  return Grids;
}

// Needed for the box-drawing characters: they take several bytes each, so the std::string
// constructor that repeats one char cannot build a line of them.
std::string Repeat(const std::string &S, size_t N) {
  std::string Out;
  for (size_t I = 0; I < N; ++I) {
    Out += S;
  }
  return Out;
}

// What the in-process run saw: the screen after every presentation, the screen at the end and
// the events the renderer left open.
struct InProcess {
  // One entry for each call of PresentForm, refused calls included, so its size tells how often
  // the browser presented the form.
  std::vector<Grid> Presented;
  // Taken after the application has returned, so it also holds what the application printed last,
  // such as its "SendForm:" line.
  Grid Final;
  size_t OpenRendererEvents = 0;
};

// The renderer's own function, kept here while CapturingPresentForm stands in its place. It has to
// be a global because PresentForm has no parameter that could carry a context.
FORM_RENDERING_PRESENT_FORM gRealPresentForm = nullptr;
// Points into the Result of the RunInProcess call under way. It must not be used after that call,
// which is why the hook is taken out before the function returns.
std::vector<Grid> *gPresented = nullptr;

// Stands in for the protocol's PresentForm, so it must have the same signature and the EFIAPI
// calling convention that images use for the call.
EFI_STATUS EFIAPI CapturingPresentForm(FormViewData *Form, FormViewInput *Input) {
  // The real call comes first: the dump then shows the screen as the presentation left it, after
  // its keys were handled. The status goes back unchanged, so the browser sees no difference.
  EFI_STATUS Status = gRealPresentForm(Form, Input);
  // at(0) throws when there is no dump, where [0] would read past the end of an empty vector.
  gPresented->push_back(ParseDumps(platform::ConsoleScreenDump()).at(0));
  return Status;
}

// Loads an image from a host file and runs it in this process, returning the status the image ends
// with. A load failure is reported as a test failure as well, since its text would otherwise be
// lost with Error.
EFI_STATUS StartImage(platform::Platform &P, const std::string &Path, const std::string &Args,
                      EFI_HANDLE &Handle) {
  std::string Error;
  EFI_STATUS Status = platform::LoadImageFromHostFile(Path, &Handle, Error);
  if (EFI_ERROR(Status)) {
    ADD_FAILURE() << Path << ": " << Error;
    return Status;
  }
  if (!Args.empty()) {
    std::u16string Line;
    // Load options are a UTF-16 command line with the program's path as its first word. Widening
    // char by char is right for ASCII only, so Path and Args must not hold other characters.
    for (char C : Path + " " + Args) {
      Line += char16_t(C);
    }
    // The size is counted in bytes and includes the terminating null: a line of 10 characters
    // gives (10 + 1) * 2 = 22.
    platform::SetImageLoadOptions(Handle, Line.c_str(), uint32_t((Line.size() + 1) * 2));
  }
  return P.BootServices.StartImage(Handle, nullptr, nullptr);
}

// Runs the renderer and the application (Args) in this process on the scripted console with
// the virtual clock, every presentation's screen kept.
InProcess RunInProcess(const std::string &App, const std::string &Args,
                       const std::string &Keys = "Esc") {
  harness::ScratchDir Dir;
  InProcess Result;
  platform::ConsoleConfig Console;
  Console.Kind = platform::ConsoleKind::Script;
  // With empty Keys no key script is configured at all, which is different from a script with an
  // empty line.
  if (!Keys.empty()) {
    harness::WriteFile(Dir / "keys", Keys + "\n");
    Console.KeysPath = Dir / "keys";
  }
  std::string Error;
  // The console and the variable store are configured before the platform is created and before an
  // image starts, so both images meet the scripted console and the scratch store from their first
  // call on.
  EXPECT_TRUE(platform::ConfigureConsole(Console, Error)) << Error;
  platform::RuntimeConfig Runtime;
  Runtime.VariableDir = Dir / "vars";
  EXPECT_TRUE(platform::ConfigureRuntime(Runtime, Error)) << Error;
  platform::PlatformConfig Config;
  // Lets the "wait" items of a key script move time forward, so countdown tests do not depend on
  // real seconds.
  Config.VirtualClock = true;
  platform::Platform &P = platform::CreatePlatform(Config);

  EFI_HANDLE Renderer = nullptr;
  // The driver has to run before the application: its protocol must be installed for the browser
  // to find, and its PresentForm has to be hooked before the first form is shown.
  EXPECT_EQ(StartImage(P, harness::SameForm(App, "formrender"), "", Renderer), EFI_SUCCESS);
  FORM_RENDERING_PROTOCOL *Rendering = nullptr;
  EXPECT_EQ(P.BootServices.LocateProtocol(&FORM_RENDERING_PROTOCOL_GUID, nullptr,
                                          reinterpret_cast<VOID **>(&Rendering)),
            EFI_SUCCESS);
  // The ASSERT macros of gtest need a function returning void, so the failure above does not stop
  // this one. Returning here avoids using the null pointer, and the empty Presented then fails the
  // caller's checks.
  if (Rendering == nullptr) {
    return Result;
  }
  // Both globals are set before the hook goes in, because CapturingPresentForm uses them without a
  // check.
  gRealPresentForm = Rendering->PresentForm;
  gPresented = &Result.Presented;
  Rendering->PresentForm = CapturingPresentForm;
  EFI_HANDLE AppHandle = nullptr;
  EXPECT_EQ(StartImage(P, App, Args, AppHandle), EFI_SUCCESS);
  // Takes the hook out again before Result goes out of scope; a later call through it would append
  // to a vector that is gone.
  Rendering->PresentForm = gRealPresentForm;
  Result.Final = ParseDumps(platform::ConsoleScreenDump()).at(0);

  VOID *Info = nullptr;
  // The loaded image record gives the address range of the renderer's code. An event counts as the
  // renderer's when it was created from inside that range.
  EXPECT_EQ(P.BootServices.HandleProtocol(Renderer, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Info),
            EFI_SUCCESS);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Info);
  // The console and the platform keep their own events; only the renderer's are counted.
  Result.OpenRendererEvents =
      platform::OpenEventsCreatedIn(Loaded->ImageBase, Loaded->ImageSize).size();
  return Result;
}

struct RunResult {
  harness::ProcessResult Process;
  // In the order they were dumped: Screens[0] belongs to the first "screen" item of the key
  // script. A script without such an item may leave this empty.
  std::vector<Grid> Screens;
};

// Runs fwrun with the renderer and the application (Args) on the scripted console, pressing
// Keys, with the variables in Vars.
RunResult RunRunner(const std::string &App, const std::string &Args, const std::string &Keys,
                    const harness::ScratchDir &Vars) {
  // The key script and the screen file live in the same directory as the variables. A second run
  // with the same Vars replaces the keys and still finds the variables of the first, which the
  // French test relies on.
  harness::WriteFile(Vars / "keys.txt", Keys + "\n");
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--console",
                                   "script",
                                   "--keys",
                                   Vars / "keys.txt",
                                   "--screen",
                                   Vars / "screen.txt",
                                   "--clock",
                                   "virtual",
                                   "--vars",
                                   Vars.Path(),
                                   "--driver",
                                   harness::SameForm(App, "formrender"),
                                   App};
  // Splits Args at single spaces, since the runner takes each word as its own argument: "status
  // 0x80000001" adds two, and an empty Args adds none. Two spaces in a row would pass an empty
  // argument.
  for (size_t Start = 0; Start < Args.size();) {
    size_t End = Args.find(' ', Start);
    Argv.push_back(Args.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    Start = End == std::string::npos ? Args.size() : End + 1;
  }
  RunResult R;
  R.Process = harness::RunProcess(Argv, "", 60);
  // Read after the process has ended, when the runner has written its dumps.
  R.Screens = ParseDumps(harness::ReadFile(Vars / "screen.txt"));
  return R;
}

bool Has(const std::string &Out, const std::string &Text) {
  return Out.find(Text) != std::string::npos;
}

// What efivar prints (-p) for the variable GUID-NAME of the store in Vars.
std::string EfivarDump(const harness::ScratchDir &Vars, const std::string &Variable) {
  // EFIVARFS_PATH points efivar at the scratch directory instead of the machine's own variables.
  // Reading with a separate tool also checks that the stored files have the layout other programs
  // expect.
  auto R = harness::RunProcess(
      {"/usr/bin/env", "EFIVARFS_PATH=" + Vars.Path() + "/", "efivar", "-p", "-n", Variable});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  return R.Out;
}

// The first four data bytes efivar prints for the application's variable; empty when it is not
// there.
std::string EfivarValue(const harness::ScratchDir &Vars) {
  // Looks for the file first because EfivarDump expects efivar to succeed, and a variable that was
  // rightly not stored would count as a failure there.
  if (!harness::FileExists(Vars / ("RenderData-" + kDataGuid))) {
    return "";
  }
  std::string Out = EfivarDump(Vars, kDataGuid + "-RenderData");
  size_t At = Out.find("00000000  ");
  // The marker "00000000  " is 10 characters long, and four bytes print as 4 * 2 digits and 3
  // spaces, 11 characters. "?" matches neither a value nor the empty string, so an unreadable dump
  // cannot pass for "not stored".
  return At == std::string::npos ? "?" : Out.substr(At + 10, 11);
}

// A frame line over the full 80 columns: a corner, 78 line characters and a corner. The tests
// compare it with whole rows, so a dialog's shorter border does not match.
const std::string kTop = "┌" + Repeat("─", 78) + "┐";
const std::string kBottom = "└" + Repeat("─", 78) + "┘";

// Checks the page frame cell by cell on the 80 by 25 screen. The title starts at column (80 - 17)
// / 2 = 31, which is one border cell and 30 blanks; 31 + 16 characters + 32 blanks + 1 border cell
// make the 80.
TEST(FormRender, NormalFormGetsItsTitleBoxFooterBoxAndKeyHelp) {
  // Runs the same checks on each form of the application's image the harness offers. The trace
  // names the image in a failure, which the bare expectations would not do.
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    SCOPED_TRACE(App);
    InProcess R = RunInProcess(App, "show 0");
    ASSERT_EQ(R.Presented.size(), 1u);
    const Grid &G = R.Presented[0];
    EXPECT_EQ(G.Text[0], kTop);
    // Centred at (0 + 80 - 17) / 2 and printed as text: the "%s" of the title stays.
    EXPECT_EQ(G.Text[1],
              "│" + std::string(30, ' ') + "Main Settings %s" + std::string(32, ' ') + "│");
    EXPECT_EQ(G.Text[2], kBottom);
    for (size_t C = 0; C < 80; ++C) {
      // ASSERT rather than EXPECT, so a wrong title colour gives one message and not up to 80. The
      // range takes in the border cells too.
      ASSERT_EQ(G.Attribute(1, C), 0x1F) << C;
    }
    // Two hot keys (the renderer's F10 and F9): footer height 4, the box on rows 20 to 23.
    EXPECT_EQ(G.Text[20], kTop);
    EXPECT_EQ(G.At(21, 0, 1), "│");
    EXPECT_EQ(G.At(21, 79, 1), "│");
    // The key help fills the box from the right: F10 at column 52, F9 at column 26. "Esc=Exit" has
    // the row below to itself and the same column as the first key.
    EXPECT_EQ(G.At(21, 52, 8), "F10=Save");
    EXPECT_EQ(G.At(21, 26, 20), "F9=Reset to Defaults");
    EXPECT_EQ(G.At(22, 52, 8), "Esc=Exit");
    EXPECT_EQ(G.Attribute(22, 52), 0x07);
    EXPECT_EQ(G.Text[23], kBottom);
    EXPECT_EQ(G.Text[24], ""); // no change pending, and nothing scrolled
    EXPECT_EQ(R.Presented[0].Text.size(), 25u);
  }
}

TEST(FormRender, FooterGrowsWithTheHotKeys) {
  struct Case {
    const char *Args;
    // The number of hot keys the form ends up with. The "hotkeys" forms also have the renderer's
    // F10 and F9, the "direct" forms just what the application passes.
    size_t Keys;
    std::vector<std::string> Help; // in list order
  } Cases[] = {
      {"direct 0", 0, {}},
      {"direct 1", 1, {"F1=Extra"}},
      {"hotkeys 3", 3, {"F10=Save", "F9=Reset to Defaults", "F1=Extra"}},
      {"hotkeys 5", 5, {"F10=Save", "F9=Reset to Defaults", "F1=Extra", "F2=Extra", "F3=Extra"}},
  };
  const size_t Columns[3] = {52, 26, 2}; // right, middle, left
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + " " + C.Args);
      InProcess R = RunInProcess(App, C.Args);
      ASSERT_EQ(R.Presented.size(), 1u);
      const Grid &G = R.Presented[0];
      // Four rows hold up to two keys, and one more row comes with the third: 0 and 1 give 4, 3
      // and 5 give 3 / 3 + 4 = 5 and 5 / 3 + 4 = 5. The box then starts on row 20 or row 19.
      const size_t Footer = C.Keys / 3 + 4;
      EXPECT_EQ(G.Text[25 - 1 - Footer], kTop);
      EXPECT_EQ(G.Text[23], kBottom);
      EXPECT_EQ(G.Text[3], "") << "the form area starts below the title box";
      for (size_t I = 0; I < C.Help.size(); ++I) {
        // Three keys go on a row, from right to left, and further rows grow upwards. With five
        // keys, index 3 lands on row 20 at column 52 and index 4 on row 20 at column 26.
        EXPECT_EQ(G.At(21 - I / 3, Columns[I % 3], C.Help[I].size()), C.Help[I]) << I;
      }
      EXPECT_EQ(G.At(22, 52, 8), "Esc=Exit");
    }
  }
}

// Three ways to mark a formset as a front page, each with a banner in a different place, so that
// the row and the left, middle and right alignment are covered as well.
TEST(FormRender, FrontPageIsRecognisedAndShowsItsBanner) {
  struct Case {
    const char *Name;
    const char *Args;
    size_t Row, Column;
    const char *Banner;
  } Cases[] = {
      {"by its formset GUID", "show 1", 0, 1, "Banner left"},
      {"by a class GUID alone", "show 2", 2, 26, "Banner middle"},
      {"by the subclass opcode", "show 3", 5, 53, "Banner right"},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      // Escape only redraws a front page; the application's F1 leaves it.
      InProcess R = RunInProcess(App, C.Args, "Esc F1");
      ASSERT_EQ(R.Presented.size(), 1u);
      const Grid &G = R.Presented[0];
      EXPECT_EQ(G.At(C.Row, C.Column, std::string(C.Banner).size()), C.Banner);
      for (size_t Row = 0; Row < 6; ++Row) {
        // Both edge columns are checked on the six banner rows, since the banner text itself
        // covers only a part of them.
        EXPECT_EQ(G.Attribute(Row, 0), 0x71) << Row;
        EXPECT_EQ(G.Attribute(Row, 79), 0x71) << Row;
      }
      EXPECT_EQ(G.Attribute(6, 0), 0x70) << "the form area starts 6 rows down";
      EXPECT_FALSE(G.Shows("┌")) << "a front page has no frame";
      // The banner seen before the page was known, and those outside the grid, are ignored.
      EXPECT_FALSE(G.Shows("Banner too early"));
      // "Banner left" belongs to the first formset alone; on the other two pages its absence shows
      // that a banner is not carried over.
      EXPECT_EQ(G.Shows("Banner left"), std::string(C.Banner) == "Banner left");
      // The footer rows are cleared for the key help; Esc=Exit is not offered on a front page.
      EXPECT_EQ(G.Attribute(20, 10), 0x07);
      EXPECT_FALSE(G.Shows("Esc=Exit"));
      EXPECT_TRUE(G.Shows("F10=Save"));
    }
  }
}

// The four numbers after the form are left, right, top and bottom, with right and bottom
// exclusive. Each limit is tried just inside and just outside: 12 - 10 = 2 columns fail and 3
// pass, 19 - 5 = 14 rows fail and 15 pass.
TEST(FormRender, CallerAreaIsCheckedBeforeAnythingIsDrawn) {
  struct Case {
    const char *Args;
    bool Drawn;
  } Cases[] = {
      {"show 0 10 12 0 25", false},                              // two columns wide
      {"show 0 10 13 0 25", true},  {"show 0 0 80 5 19", false}, // footer height 4 + 10 rows high
      {"show 0 0 80 5 20", true},   {"show 0 0 81 0 25", false}, // wider than the screen
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + " " + C.Args);
      InProcess R = RunInProcess(App, C.Args);
      ASSERT_GE(R.Presented.size(), 1u);
      // PresentForm is also called for an area it refuses, so there is a dump in both cases. What
      // differs is the frame on it and the status the application prints in the end.
      EXPECT_EQ(R.Presented[0].Shows("┌"), C.Drawn);
      EXPECT_EQ(R.Final.Shows("SendForm: Invalid Parameter"), !C.Drawn);
    }
  }
  // An accepted area is where the frame goes.
  InProcess R = RunInProcess(harness::ImageForms("rendertestapp")[0], "show 0 0 80 5 20");
  // The area is 5 to 20 with 20 exclusive, so the title box starts on row 5 and the last row used
  // is 19.
  EXPECT_EQ(R.Presented[0].Text[5], kTop);
  EXPECT_EQ(R.Presented[0].Text[15], kTop); // the footer box: 20 - 1 - 4
}

struct StatusCase {
  const char *Name;
  const char *Args;
  // A "screen" item dumps the dialog before the key that answers it. Keys placed before it are
  // ones the dialog has to ignore, such as x for the first case.
  const char *Keys;
  const char *Message;
  const char *Prompt;
  const char *Action; // what the application prints: the action written, or its own marker
};

TEST(FormRender, BrowserStatusesShowTheirMessageAndTakeTheirAnswer) {
  // The three prompts are named strings because the cases keep only their c_str(). They must be
  // declared before Cases and live as long as it does.
  const std::string kEnter = "Press ENTER to continue";
  const std::string kDiscardGoto =
      "Press D(d) to discard changes for this form, Press G(g) to go to this form";
  const std::string kDiscardCheck =
      "Press D(d) to discard changes for this form, Press C(c) to check the error";
  const StatusCase Cases[] = {
      {"submit failed: g goes to the form", "status 0x80000001", "x screen g", "Failed to Save",
       kDiscardGoto.c_str(), "20"},
      {"submit failed: G in capitals too", "status 0x80000001", "screen G", "Failed to Save",
       kDiscardGoto.c_str(), "20"},
      {"submit failed: D discards", "status 0x80000001", "screen D", "Failed to Save",
       kDiscardGoto.c_str(), "1"},
      {"no-submit-if on submit: c checks", "status 0x80000008", "screen c",
       "NO_SUBMIT_IF check fail.", kDiscardCheck.c_str(), "20"},
      {"no-submit-if on submit: d discards", "status 0x80000008", "screen d",
       "NO_SUBMIT_IF check fail.", kDiscardCheck.c_str(), "1"},
      {"reconnect question: y", "status 0x8000000B", "screen y",
       "Reconnect is required, confirm the changes then exit and reconnect",
       "Press 'Y' to save, 'N' to discard", "20"},
      {"reconnect question: N", "status 0x8000000B", "q screen N",
       "Reconnect is required, confirm the changes then exit and reconnect",
       "Press 'Y' to save, 'N' to discard", "1"},
      {"no-submit-if check: the opcode's message", "status 0x80000002", "screen Enter",
       "Value 7 is refused", kEnter.c_str(), "12345"},
      {"inconsistent-if check: the opcode's message", "status 0x80000006", "a screen Enter",
       "Value 7 is refused", kEnter.c_str(), "12345"},
      {"a check without its opcode falls through", "status 0x80000002 0 foreign", "screen Enter",
       "Browser met some error, return!", kEnter.c_str(), "12345"},
      {"a warning without a warning opcode falls through", "status 0x80000007 3 foreign",
       "screen Enter", "Browser met some error, return!", kEnter.c_str(), "12345"},
      {"a warning without a statement falls through", "status 0x80000007 3 none", "screen Enter",
       "Browser met some error, return!", kEnter.c_str(), "12345"},
      {"a warning with time-out 0 waits for Enter", "status 0x80000007 0", "wait 30 screen Enter",
       "Count is high", kEnter.c_str(), "12345"},
      {"the browser's error string", "status 0x80000004 0 error", "screen Enter", "Custom error",
       kEnter.c_str(), "12345"},
      {"form not found", "status 0x80000003", "screen Enter", "Form not found, return!",
       kEnter.c_str(), "12345"},
      {"form suppressed", "status 0x80000004", "screen Enter",
       "Form is suppressed. Nothing is displayed.", kEnter.c_str(), "12345"},
      {"device path", "status 0x80000005", "screen Enter",
       "Convert string to device path fail. Can't goto the destination.", kEnter.c_str(), "12345"},
      {"reconnect required", "status 0x80000009", "screen Enter",
       "Reconnect is required, exit and reconnect", kEnter.c_str(), "12345"},
      {"reconnect failed", "status 0x8000000A", "screen Enter", "Reconnect the controller failed!",
       kEnter.c_str(), "12345"},
      {"an unknown status", "status 0x8000000C", "screen Enter", "Browser met some error, return!",
       kEnter.c_str(), "12345"},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const StatusCase &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      RunResult R = RunRunner(App, C.Args, C.Keys, Vars);
      // The output is added to the message, as the application's own lines usually tell why a run
      // went wrong.
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      EXPECT_TRUE(Has(R.Process.Out, std::string("present: Success action ") + C.Action))
          << R.Process.Out;
      ASSERT_GE(R.Screens.size(), 1u);
      const Grid &G = R.Screens[0];
      EXPECT_TRUE(G.Shows(C.Message)) << G.Text[10];
      EXPECT_TRUE(G.Shows(C.Prompt));
      // The box: its top border above the empty line, the message and prompt rows in 0x17.
      size_t Row = 0;
      // The box is centred by its size, so the checks look for the message row first and work from
      // there. The bound ends the search when the message is missing, and the ASSERT below then
      // stops the case.
      while (Row < 25 && G.Text[Row].find(C.Message) == std::string::npos) {
        ++Row;
      }
      ASSERT_LT(Row, 25u);
      // Counted from the message row, the box has an empty line above it and the top border over
      // that; below come the prompt, another empty line and the bottom border. Hence -2 and +3.
      EXPECT_TRUE(Has(G.Text[Row - 2], "┌")) << G.Text[Row - 2];
      EXPECT_TRUE(Has(G.Text[Row + 3], "└")) << G.Text[Row + 3];
      // Column 40 is the middle of the 80 columns, so it lies inside the box however wide the
      // message makes it.
      EXPECT_EQ(G.Attribute(Row, 40), 0x17);
      // The dialog has corners of its own, so a single corner would not prove anything. This looks
      // for the full-width line of a page frame.
      EXPECT_FALSE(G.Shows("┌─────────────────────────────────────────────────────────────────"
                           "─────────────┐"))
          << "no page frame is drawn for a status";
    }
  }
}

TEST(FormRender, WarningCountsDownOnTheClock) {
  struct Case {
    const char *Name;
    const char *Keys;
    // Also sets how many dumps are checked, so it needs one entry for each "screen" item in Keys.
    std::vector<std::string> Seconds; // the last line of the box in each dump
  } Cases[] = {
      {"to the end", "screen wait 1 screen wait 1 screen wait 30", {"3", "2", "1"}},
      {"Enter before the end", "screen wait 1 screen Enter", {"3", "2"}},
      {"keys other than Enter do not end it", "a screen wait 1 b screen Enter", {"3", "2"}},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      RunResult R = RunRunner(App, "status 0x80000007 3", C.Keys, Vars);
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      // Both endings, the time running out and Enter, leave the application's marker as the
      // action: the warning itself asks for nothing.
      EXPECT_TRUE(Has(R.Process.Out, "present: Success action 12345")) << R.Process.Out;
      ASSERT_GE(R.Screens.size(), C.Seconds.size());
      for (size_t I = 0; I < C.Seconds.size(); ++I) {
        const Grid &G = R.Screens[I];
        size_t Row = 0;
        while (Row < 25 && G.Text[Row].find("Count is high") == std::string::npos) {
          ++Row;
        }
        // The countdown digit is read three rows below the message, so that row has to exist as
        // well.
        ASSERT_LT(Row + 3, 25u) << I;
        EXPECT_TRUE(Has(G.Text[Row + 1], "Press ENTER to continue"));
        // A digit alone on its line is centred at column 40. Started with 3, it reads 3 at once, 2
        // after "wait 1" and 1 after another.
        EXPECT_EQ(G.At(Row + 3, 40, 1), C.Seconds[I]) << I << ": " << G.Text[Row + 3];
      }
    }
  }
}

TEST(FormRender, CountdownLeavesNoEventOpen) {
  // The ways out of the countdown: the time runs out, Enter comes after a second, and Enter comes
  // at once. Each has to close the events it opened.
  const char *Scripts[] = {"wait 10", "wait 1 Enter", "Enter"};
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const char *Keys : Scripts) {
      SCOPED_TRACE(App + ": " + Keys);
      // Run in this process rather than through the runner, because open events can only be
      // counted from inside.
      InProcess R = RunInProcess(App, "status 0x80000007 3", Keys);
      std::string Screen;
      for (const std::string &Row : R.Final.Text) {
        Screen += Row + "\n";
      }
      EXPECT_TRUE(R.Final.Shows("present: Success action")) << Screen;
      EXPECT_EQ(R.OpenRendererEvents, 0u);
    }
  }
}

TEST(FormRender, AskSaveChangesTakesEscYesAndNoInEitherCase) {
  struct Case {
    // Each script has to start with a one-character key and a space, because "screen " is inserted
    // at index 2 below: "x Esc" becomes "x screen Esc".
    const char *Keys;
    const char *Answer;
  } Cases[] = {
      {"x Esc", "10000"}, {"x y", "4"}, {"x Y", "4"},
      {"x n", "1"},       {"x N", "1"}, {"x q Enter n", "1"}, // other keys redraw the question
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Keys);
      harness::ScratchDir Vars;
      // The first key is the pending one the question discards.
      RunResult R = RunRunner(App, "ask", std::string(C.Keys).insert(2, "screen "), Vars);
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      // The line end is part of the match. Without it the answer "1" would also be found in "ask:
      // 10000".
      EXPECT_TRUE(Has(R.Process.Out, std::string("ask: ") + C.Answer + "\r\n")) << R.Process.Out;
      ASSERT_GE(R.Screens.size(), 1u);
      EXPECT_TRUE(R.Screens[0].Shows("Changes have not saved. Save Changes and exit?"));
      EXPECT_TRUE(R.Screens[0].Shows(
          "Press 'Y' to save and exit, 'N' to discard and exit, 'ESC' to cancel."));
    }
  }
}

TEST(FormRender, FrenchTextsWithPlatformLangFrench) {
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    // The file holds four attribute bytes, the value 7 with its low byte first, and then the text
    // with its null: 4 + 6 = 10. The explicit length is needed because the zeros would end the
    // string early.
    harness::WriteFile(Vars / ("PlatformLang-" + kGlobalGuid),
                       std::string("\x07\0\0\0fr-FR\0", 10));
    RunResult R = RunRunner(App, "ask", "x screen n", Vars);
    ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
    ASSERT_GE(R.Screens.size(), 1u);
    EXPECT_TRUE(R.Screens[0].Shows("Enregistrer les modifications et quitter?"));
    EXPECT_TRUE(R.Screens[0].Shows(
        "Pressez 'Y' pour sauvegarder et quitter, 'N' de se défaire et de sortie"));
    // This run and the next use the same Vars, so PlatformLang is still French without being
    // written again.
    RunResult Status = RunRunner(App, "status 0x80000001", "screen d", Vars);
    ASSERT_GE(Status.Screens.size(), 1u);
    EXPECT_TRUE(Status.Screens[0].Shows("Échouer à économiser"));
    RunResult Frame = RunRunner(App, "status 0x80000003", "screen Enter", Vars);
    ASSERT_GE(Frame.Screens.size(), 1u);
    EXPECT_TRUE(Frame.Screens[0].Shows("La presse ENTRE continuer"));
  }
}

TEST(FormRender, BrowserKeepsOrDiscardsWhatTheDialogsDecide) {
  struct Case {
    const char *Name;
    const char *Args;
    // Esc leaves the form and raises the save question, and x is the pending key it throws away.
    // In the last case y tries to save 7 and is refused, C goes back to the form, the second Esc
    // asks again and n discards.
    const char *Keys;
    const char *Stored; // efivar's bytes, empty: nothing stored
  } Cases[] = {
      {"save: Y submits", "change 1", "Esc x y", "01 00 00 00"},
      {"save: N discards", "change 1", "Esc x n", ""},
      {"refused by a no-submit-if: D discards", "change 7", "Esc x y x d", ""},
      {"refused by a no-submit-if: C goes back, then N", "change 7", "Esc x y C Esc x n", ""},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      RunResult R = RunRunner(App, C.Args, C.Keys, Vars);
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      // Shows that the change was really pending. Otherwise an empty store would prove nothing
      // about the discard.
      EXPECT_TRUE(Has(R.Process.Out, "pending write: Success")) << R.Process.Out;
      EXPECT_TRUE(Has(R.Process.Out, "Configuration changed")) << "the changed indicator";
      EXPECT_TRUE(Has(R.Process.Out, "SendForm: Success")) << R.Process.Out;
      // The bytes are the little-endian value: "change 1" is stored as 01 00 00 00. An empty
      // string means that the variable file must not exist.
      EXPECT_EQ(EfivarValue(Vars), C.Stored);
    }
  }
}

// The menu lines (4 to 18 on this screen) whose prompt column holds the field colours.
std::vector<size_t> HighlightedLines(const Grid &G) {
  // Attribute() gives 0x07 for cells the dump leaves out, so a row whose attributes end before
  // column 56 counts as highlighted too. The menu rows must therefore have some other colour
  // across the prompt column.
  std::vector<size_t> Lines;
  for (size_t Line = 4; Line <= 18; ++Line) {
    for (size_t C = 0; C < 56; ++C) {
      if (G.Attribute(Line, C) == 0x07) {
        Lines.push_back(Line);
        // One cell is enough, and leaving the loop here keeps a line from being listed more than
        // once.
        break;
      }
    }
  }
  return Lines;
}

TEST(FormRender, HighlightMovesOverRowsAndWrapsBothWays) {
  using Lines = std::vector<size_t>;
  struct Case {
    const char *Name;
    const char *Keys; // a screen item after each step
    std::vector<Lines> Highlighted;
  } Cases[] = {
      {"the first selectable row, not the subtitle", "screen", {{5}}},
      {"down over rows of one, two and four lines, past greyed and read-only rows",
       "screen Down screen v screen Down screen",
       {{5}, {6, 7}, {8}, {11, 12, 13, 14}}},
      {"up from the first selectable row wraps to the last, which ends on the last line",
       "Up screen ^ screen",
       {{18}, {17}}},
      {"down from the last row wraps to the top", "Up screen Down screen", {{18}, {5}}},
      {"a date's three parts move as one entry",
       "Down Down screen Down screen Up screen",
       {{8}, {11, 12, 13, 14}, {8}}},
      {"left and right stay on the date", "Down Down Right screen Left Left screen", {{8}, {8}}},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      // The added Esc leaves the form, so that the runner comes to an end after the last dump.
      RunResult R = RunRunner(App, "show 4", std::string(C.Keys) + " Esc", Vars);
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      ASSERT_GE(R.Screens.size(), C.Highlighted.size());
      for (size_t I = 0; I < C.Highlighted.size(); ++I) {
        EXPECT_EQ(HighlightedLines(R.Screens[I]), C.Highlighted[I]) << I;
      }
    }
  }
}

TEST(FormRender, WindowScrollsWithItsArrowsAndPages) {
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    RunResult R =
        RunRunner(App, "show 4", "screen Up screen PageUp screen PageDown screen Esc", Vars);
    ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
    ASSERT_GE(R.Screens.size(), 4u);
    const Grid &Start = R.Screens[0];
    // Before the first key the window stands at the top, so there is a down arrow and no up arrow.
    EXPECT_EQ(Start.At(4, 3, 7), "Section");
    EXPECT_EQ(Start.At(5, 5, 10), "Nested row") << "a nested row is indented by two";
    EXPECT_EQ(Start.Attribute(4, 3), 0x71) << "a subtitle";
    EXPECT_EQ(Start.Attribute(9, 3), 0x78) << "a greyed-out row";
    EXPECT_EQ(Start.At(15, 1, 1), "►") << "a reference's pointer";
    EXPECT_EQ(Start.At(3, 55, 1), " ");
    EXPECT_EQ(Start.At(19, 55, 1), "↓");
    EXPECT_EQ(Start.Attribute(19, 55), 0x7C);
    const Grid &Wrapped = R.Screens[1];
    // Up on the first selectable row wraps to the last one. The window has to scroll to show it,
    // and the two arrows change over.
    EXPECT_EQ(Wrapped.At(3, 55, 1), "↑");
    EXPECT_EQ(Wrapped.Attribute(3, 55), 0x7C);
    EXPECT_EQ(Wrapped.At(18, 3, 8), "Last row");
    EXPECT_EQ(Wrapped.At(19, 55, 1), " ");
    EXPECT_EQ(R.Screens[2].At(4, 3, 7), "Section") << "page up back to the top";
    EXPECT_EQ(HighlightedLines(R.Screens[2]), std::vector<size_t>{5});
    EXPECT_EQ(R.Screens[3].At(3, 55, 1), "↑") << "page down scrolls";
  }
}

// The second row's help takes three pages. The dumps show the first page, the middle one with both
// markers, the last one with U alone, the middle one again, and then the short help of the first
// row.
TEST(FormRender, LongHelpTurnsPagesWithDAndU) {
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    RunResult R =
        RunRunner(App, "show 4", "Down screen d screen D screen u screen Up d screen Esc", Vars);
    ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
    ASSERT_GE(R.Screens.size(), 5u);
    // The help column takes columns 57 to 79, 23 cells. At() pads with blanks, so the expected
    // strings have to be 23 characters long as well.
    auto Help = [](const Grid &G, size_t Line) { return G.At(Line, 57, 23); };
    EXPECT_EQ(Help(R.Screens[0], 4), "This help is longer    ");
    EXPECT_EQ(Help(R.Screens[0], 18), "           More (D/d)  ");
    EXPECT_EQ(R.Screens[0].Attribute(18, 70), 0x7E);
    EXPECT_EQ(Help(R.Screens[1], 4), "           More (U/u)  ");
    EXPECT_EQ(Help(R.Screens[1], 18), "           More (D/d)  ");
    EXPECT_EQ(Help(R.Screens[2], 4), "           More (U/u)  ") << "the last page";
    // With no page to follow, the last line stays blank instead of keeping the marker of the page
    // before.
    EXPECT_EQ(Help(R.Screens[2], 18), std::string(23, ' '));
    EXPECT_EQ(Help(R.Screens[3], 18), "           More (D/d)  ") << "U goes back";
    // A one-page help ignores D.
    EXPECT_EQ(Help(R.Screens[4], 4), "Help                   ");
  }
}

TEST(FormRender, RefreshPresentsTheSameHighlightAtTheSamePlace) {
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    RunResult R = RunRunner(App, "show 4", "Up Up screen wait 3 screen Esc", Vars);
    ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
    ASSERT_GE(R.Screens.size(), 2u);
    EXPECT_EQ(HighlightedLines(R.Screens[0]), std::vector<size_t>{17});
    // Comparing all rows and attributes also catches a window that scrolled or a cell that changed
    // colour while the highlighted line stayed the same.
    EXPECT_EQ(R.Screens[1].Text, R.Screens[0].Text);
    EXPECT_EQ(R.Screens[1].Attributes, R.Screens[0].Attributes);
  }
}

TEST(FormRender, HotKeysAskBeforeTheyAct) {
  struct Case {
    const char *Name;
    const char *Args;
    // After a refused F10 the change is still pending, so those scripts go on with "Esc x n":
    // leave, drop the pending key, discard. After F10 and y nothing is pending and a single Esc is
    // enough.
    const char *Keys;
    const char *Question; // empty: no dialog
    const char *Stored;   // the variable's bytes; empty: nothing stored
    const char *Action;   // for the application's own form
  } Cases[] = {
      {"F10 and Y submits", "change 1", "F10 screen y Esc", "Save configuration changes?",
       "01 00 00 00", ""},
      {"F10 and N refuses", "change 1", "F10 screen n Esc x n", "Save configuration changes?", "",
       ""},
      {"F10 and Esc refuses", "change 1", "F10 screen Esc Esc x n", "Save configuration changes?",
       "", ""},
      {"F9 asks for the defaults", "change 1", "F9 screen Y Esc x n", "Load default configuration?",
       "", ""},
      {"an action of bit 4 asks", "direct 1", "F1 screen y", "Exit?", "", "10"},
      {"a form without rows ignores moves and Enter", "direct 0", "Down Enter PageDown Esc", "", "",
       "20000"},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      RunResult R = RunRunner(App, C.Args, C.Keys, Vars);
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      if (std::string(C.Question).empty()) {
        // This case's script has no "screen" item, so there may be no dump at all; that counts as
        // no dialog.
        EXPECT_TRUE(R.Screens.empty() || !R.Screens[0].Shows("Press 'Y' to confirm"));
      } else {
        ASSERT_GE(R.Screens.size(), 1u);
        EXPECT_TRUE(R.Screens[0].Shows(C.Question));
        EXPECT_TRUE(R.Screens[0].Shows("Press 'Y' to confirm, 'N'/'ESC' to ignore."));
      }
      // The cases with the application's own form are judged by the action it prints, the others
      // by what the browser stored. Action decides which check applies.
      if (std::string(C.Action).empty()) {
        EXPECT_EQ(EfivarValue(Vars), C.Stored);
      } else {
        EXPECT_TRUE(Has(R.Process.Out, std::string("present: Success action ") + C.Action))
            << R.Process.Out;
      }
    }
  }
}

TEST(FormRender, ModalFormHasNoFrameAndIgnoresEscape) {
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    // The reference opens the modal form; Escape does nothing there; its action ends the browser.
    RunResult R = RunRunner(App, "show 4", "Down Down Down Down Enter Esc screen Down Enter", Vars);
    ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
    ASSERT_GE(R.Screens.size(), 1u);
    const Grid &G = R.Screens[0];
    EXPECT_FALSE(G.Shows("┌")) << "a modal form has no frame";
    EXPECT_EQ(G.At(4, 16, 9), "Some text") << "rows start after the modal margin";
    EXPECT_TRUE(Has(R.Process.Out, "SendForm: Success")) << R.Process.Out;
  }
}

TEST(FormRender, PopupTakesItsKeysAndRefusesBadCalls) {
  struct Case {
    const char *Name;
    const char *Args;
    const char *Keys;
    // OK is 0, Cancel 1, Yes 2 and No 3. The 99 appears where the popup wrote no selection,
    // because the call was refused or no pointer was given.
    const char *Result;
  } Cases[] = {
      {"OK with Enter", "popup 0 0 short", "Enter", "Success selection 0"},
      {"OK with o", "popup 0 0 short", "O", "Success selection 0"},
      {"OK-Cancel: right, then Enter", "popup 1 1 short", "Right Right Enter",
       "Success selection 1"},
      {"OK-Cancel: Y is ignored, c cancels", "popup 1 1 short", "y c", "Success selection 1"},
      {"Yes-No: y", "popup 2 2 short", "y", "Success selection 2"},
      {"Yes-No: C is ignored, N", "popup 2 2 short", "C N", "Success selection 3"},
      {"Yes-No-Cancel: left stops at the first", "popup 0 3 short", "Left Enter",
       "Success selection 2"},
      {"Yes-No-Cancel: to the last and back", "popup 0 3 short", "Right Right Right Left Enter",
       "Success selection 3"},
      {"Yes-No-Cancel: c", "popup 0 3 short", "x c", "Success selection 1"},
      {"no selection pointer: back at once", "popup 0 2 short null", "", "Success selection 99"},
      {"type 4 refused", "popup 0 4 short", "", "Invalid Parameter selection 99"},
      {"message id 0 refused", "popup 0 0 zero", "", "Invalid Parameter selection 99"},
      {"a message the package lacks", "popup 0 0 missing", "", "Invalid Parameter selection 99"},
      {"no package", "popup 0 0 nohandle", "", "Invalid Parameter selection 99"},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      // The refused calls get an empty key script: they must return without waiting for a key.
      RunResult R = RunRunner(App, C.Args, C.Keys, Vars);
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      EXPECT_TRUE(Has(R.Process.Out, std::string("popup: ") + C.Result)) << R.Process.Out;
    }
  }
}

TEST(FormRender, PopupBoxIsSizedAndCutToTheScreen) {
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    RunResult Short = RunRunner(App, "popup 7 3 short", "screen Right screen Enter", Vars);
    ASSERT_GE(Short.Screens.size(), 2u);
    const Grid &G = Short.Screens[0];
    // Width: the buttons' 7 + 6 + 8 + 8 = 29; left = (80 - 2 - 29) / 2, top = (25 - 7 - 1) / 2.
    EXPECT_EQ(G.At(8, 24, 1), "┌");
    EXPECT_EQ(G.At(8, 54, 1), "┐");
    // The title is centred inside the box of 31 cells that starts at column 24: 24 + (31 - 4) / 2
    // = 37. The message follows the same rule: 24 + (31 - 13) / 2 = 33.
    EXPECT_EQ(G.At(9, 37, 4), "INFO") << "style 7 is shown as info";
    EXPECT_EQ(G.At(10, 25, 29), Repeat("─", 29));
    EXPECT_EQ(G.At(11, 33, 13), "Short message");
    // Gap (31 - 7 - 6 - 8) / 4: Yes at 24 + 2, No centred at 24 + (31 - 6) / 2, Cancel at
    // 55 - 8 - 2.
    EXPECT_EQ(G.At(13, 26, 7), "[ Yes ]");
    EXPECT_EQ(G.At(13, 36, 6), "[ No ]");
    EXPECT_EQ(G.At(13, 45, 8), "[Cancel]");
    EXPECT_EQ(G.Attribute(13, 26), 0x07) << "the first button is current";
    EXPECT_EQ(G.Attribute(13, 36), 0x17);
    // The box covers rows 8 to 14, seven in all: border, title, rule, one message line, an empty
    // line, the buttons and border.
    EXPECT_EQ(G.At(14, 24, 1), "└");
    EXPECT_EQ(Short.Screens[1].Attribute(13, 26), 0x17);
    EXPECT_EQ(Short.Screens[1].Attribute(13, 36), 0x07) << "right moves to No";

    RunResult Tall = RunRunner(App, "popup 1 0 tall", "screen Enter", Vars);
    ASSERT_GE(Tall.Screens.size(), 1u);
    const Grid &T = Tall.Screens[0];
    EXPECT_TRUE(T.Shows("WARNING"));
    EXPECT_TRUE(T.Shows("Line 18")) << "Rows - 7 lines are shown";
    EXPECT_FALSE(T.Shows("Line 19"));
    EXPECT_TRUE(T.Shows("......"));

    RunResult Wide = RunRunner(App, "popup 2 0 wide", "screen Enter", Vars);
    ASSERT_GE(Wide.Screens.size(), 1u);
    const Grid &Wd = Wide.Screens[0];
    EXPECT_TRUE(Wd.Shows("ERROR"));
    // Between the two border cells lie 78 columns, and the last three of them are the dots. substr
    // counts bytes, which agrees with columns here as long as the message is ASCII.
    EXPECT_EQ(Wd.At(11, 1, 78).substr(75), "...") << "a line longer than the screen is cut";
    EXPECT_EQ(Wd.At(11, 0, 1), "│");

    RunResult Lines = RunRunner(App, "popup 0 0 lines", "screen Enter", Vars);
    ASSERT_GE(Lines.Screens.size(), 1u);
    EXPECT_TRUE(Lines.Screens[0].Shows("First line"));
    EXPECT_TRUE(Lines.Screens[0].Shows("Second"));
    EXPECT_TRUE(Lines.Screens[0].Shows("Third"));
    size_t Row = 0;
    while (Row < 25 && !Has(Lines.Screens[0].Text[Row], "First line")) {
      ++Row;
    }
    // The two rows below the first line are read next, so they have to be on the screen.
    ASSERT_LT(Row + 2, 25u);
    EXPECT_TRUE(Has(Lines.Screens[0].Text[Row + 1], "Second")) << "LF CR is one break";
    EXPECT_TRUE(Has(Lines.Screens[0].Text[Row + 2], "Third"));
  }
}

TEST(FormRender, ValuesAreShownAndCorrectedThenTheCheckboxToggles) {
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    // A one-of of value 0 and an empty ordered list: one mismatch dialog each, then the browser
    // holds the first option and every option in order; space toggles the checkbox; F10 saves.
    RunResult R =
        RunRunner(App, "show 5", "screen Enter screen Enter screen Space screen F10 y Esc", Vars);
    ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
    ASSERT_GE(R.Screens.size(), 4u);
    EXPECT_TRUE(R.Screens[0].Shows("Question value mismatch with Option value!"));
    EXPECT_TRUE(R.Screens[1].Shows("Question value mismatch with Option value!"));
    const Grid &Shown = R.Screens[2];
    EXPECT_FALSE(Shown.Shows("mismatch"));
    // The values have a column of their own, starting at column 30.
    EXPECT_EQ(Shown.At(4, 30, 3), "[ ]");
    EXPECT_EQ(Shown.At(5, 30, 5), "<One>");
    EXPECT_EQ(Shown.At(6, 30, 5), "<One>") << "an ordered list shows one option a line";
    EXPECT_EQ(Shown.At(7, 30, 5), "<Two>");
    EXPECT_EQ(Shown.At(8, 30, 1), "[") << "the three parts of a date make one value";
    EXPECT_EQ(Shown.At(8, 33, 1), "/");
    EXPECT_EQ(Shown.At(8, 36, 1), "/");
    // The date reads [mm/dd/yyyy]: the bracket at 30, slashes at 33 and 36 and the closing bracket
    // at 41. One bracket pair around three questions shows that they were joined.
    EXPECT_EQ(Shown.At(8, 41, 1), "]");
    EXPECT_EQ(Shown.Attribute(4, 30), 0x07) << "the highlight goes on the value";
    EXPECT_EQ(Shown.Attribute(4, 3), 0x70);
    EXPECT_EQ(R.Screens[3].At(4, 30, 3), "[X]");
    // Byte 1 is the checkbox, set by Space, and byte 2 is the one-of, corrected from 0 to its
    // first option 1.
    EXPECT_EQ(EfivarValue(Vars), "00 01 01 00");
    std::string Full = EfivarDump(Vars, kDataGuid + "-RenderData");
    // EfivarValue stops after four bytes. The ordered list follows in bytes 4 and 5, where the
    // correction has put both options in order, 01 02.
    EXPECT_TRUE(Has(Full, "00 01 01 00 01 02 00 00")) << Full;
  }
}

// The application's variable as efivar shows it, seeded first with Bytes (8 of them).
std::string SeedAndRun(const std::string &App, const std::vector<int> &Bytes,
                       const std::string &Keys, const harness::ScratchDir &Vars) {
  // The file starts with four attribute bytes, the value 3 with its low byte first, followed by
  // the data. The length is given because the literal holds zeros.
  std::string Data("\x03\0\0\0", 4);
  for (int B : Bytes) {
    Data += char(B);
  }
  harness::WriteFile(Vars / ("RenderData-" + kDataGuid), Data);
  // F10 and y save what the keys changed, and Esc then leaves the form. Keys must therefore end on
  // the form with no editor left open.
  RunResult R = RunRunner(App, "show 6", Keys + " F10 y Esc", Vars);
  EXPECT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
  std::string Full = EfivarDump(Vars, kDataGuid + "-RenderData");
  size_t At = Full.find("00000000  ");
  // Eight bytes print as 8 * 2 digits and 7 spaces, 23 characters.
  return At == std::string::npos ? "?" : Full.substr(At + 10, 23);
}

TEST(FormRender, NumericEditorTypesStepsAndKeepsTheBounds) {
  // Byte: one byte without a maximum; Signed: two bytes, -50..100, step 30; Hex: 0..0xF0.
  struct Case {
    const char *Name;
    // The variable's bytes before the run: Byte at 0, Signed low byte first at 1 and 2, Hex at 3,
    // and the date from 4 on. 0xD8, 0xFF in bytes 1 and 2 is -40.
    std::vector<int> Start;
    const char *Keys;
    // Typing 9 9 9 keeps 99, 0x63, since 999 does not fit a byte. -45 is stored as d3 ff. Stepping
    // 90 by 30 would give 120 and stops at 100, 0x64; from 100 itself the next step wraps to -50,
    // ce ff. Stepping -40 down stops at -50.
    const char *Stored;
  } Cases[] = {
      {"no maximum is the byte's own: the third 9 is refused",
       {0, 0, 0, 0, 0, 0, 0, 0},
       "Enter 9 9 9 Enter",
       "63 00 00 00 00 00 00 00"},
      {"'+' at the top wraps to the minimum",
       {255, 0, 0, 0, 0, 0, 0, 0},
       "+",
       "00 00 00 00 00 00 00 00"},
      {"'-' at the minimum wraps to the top",
       {0, 0, 0, 0, 0, 0, 0, 0},
       "-",
       "ff 00 00 00 00 00 00 00"},
      {"backspace takes the last digit back",
       {0, 0, 0, 0, 0, 0, 0, 0},
       "Enter 1 2 Backspace 3 Enter",
       "0d 00 00 00 00 00 00 00"},
      {"escape changes nothing",
       {7, 0, 0, 0, 0, 0, 0, 0},
       "Enter 5 Esc",
       "07 00 00 00 00 00 00 00"},
      {"one minus sign per entry",
       {0, 0, 0, 0, 0, 0, 0, 0},
       "Down Enter - - 4 5 Enter",
       "00 d3 ff 00 00 00 00 00"},
      {"a digit that passes the minimum is dropped",
       {0, 0, 0, 0, 0, 0, 0, 0},
       "Down Enter - 6 0 Enter",
       "00 fa ff 00 00 00 00 00"},
      {"a step past the top stops at it",
       {0, 90, 0, 0, 0, 0, 0, 0},
       "Down +",
       "00 64 00 00 00 00 00 00"},
      {"at the top the step wraps to the minimum",
       {0, 100, 0, 0, 0, 0, 0, 0},
       "Down +",
       "00 ce ff 00 00 00 00 00"},
      {"a step past the minimum stops at it",
       {0, 0xD8, 0xFF, 0, 0, 0, 0, 0},
       "Down -",
       "00 ce ff 00 00 00 00 00"},
      {"hexadecimal digits of either case",
       {0, 0, 0, 0, 0, 0, 0, 0},
       "Down Down Enter a B Enter",
       "00 00 00 ab 00 00 00 00"},
      {"a hex digit past the maximum is refused",
       {0, 0, 0, 0, 0, 0, 0, 0},
       "Down Down Enter f f Enter",
       "00 00 00 0f 00 00 00 00"},
      {"letters are not decimal digits",
       {0, 0, 0, 0, 0, 0, 0, 0},
       "Enter a 4 Enter",
       "04 00 00 00 00 00 00 00"},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      // The whole variable is compared, so an editor that also writes into a neighbouring field
      // fails the case.
      EXPECT_EQ(SeedAndRun(App, C.Start, C.Keys, Vars), C.Stored);
    }
  }
}

// The days of February of Year as Python's calendar counts them.
int FebruaryDays(int Year) {
  // Python gives an independent answer, so the test does not repeat the leap year rule it checks.
  // monthrange returns the weekday of the first day and the number of days; [1] takes the days.
  auto R = harness::RunProcess(
      {"/usr/bin/python3", "-c",
       "import calendar,sys; print(calendar.monthrange(" + std::to_string(Year) + ", 2)[1])"});
  // stoi stops at the line end that print adds, and it throws when Python gave no number.
  return std::stoi(R.Out);
}

TEST(FormRender, DateEditorKeepsTheDayInsideTheMonth) {
  struct Case {
    int Year, Month, Day;
    // The row starts on the month, and "Right Right" moves over the day to the year. "+" on month
    // 12 goes to 1 and leaves the year alone.
    const char *Keys; // on the date row
    int WantYear, WantMonth;
    int WantDay; // 0: the last day of February by Python's calendar
  } Cases[] = {
      {2023, 1, 31, "+", 2023, 2, 0},
      {2024, 1, 31, "+", 2024, 2, 0},
      {1900, 1, 31, "+", 1900, 2, 0},
      {2000, 1, 31, "+", 2000, 2, 0},
      {2024, 2, 29, "Right Right +", 2025, 2, 1},
      {2024, 12, 15, "+", 2024, 1, 15},
      {2024, 3, 5, "Enter 1 1 Enter", 2024, 11, 5},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + std::to_string(C.Year) + "-" + std::to_string(C.Month) + "-" +
                   std::to_string(C.Day) + " " + C.Keys);
      harness::ScratchDir Vars;
      // The year is stored low byte first: 2024 is 0x07E8, so e8 07, then the month and the day.
      // The three Downs pass the Byte, Signed and Hex rows.
      std::string Stored = SeedAndRun(App, {0, 0, 0, 0, C.Year & 0xFF, C.Year >> 8, C.Month, C.Day},
                                      std::string("Down Down Down ") + C.Keys, Vars);
      char Want[32];
      // A month change pulls the day back to the last one of the new month: January 31 becomes
      // February 28 in 1900 and 29 in 2000. A year change from February 29 behaves differently and
      // gives day 1.
      int Day = C.WantDay != 0 ? C.WantDay : FebruaryDays(C.WantYear);
      std::snprintf(Want, sizeof Want, "%02x %02x %02x %02x", C.WantYear & 0xFF, C.WantYear >> 8,
                    C.WantMonth, Day);
      // Skips the four numeric bytes, which take 4 * 3 = 12 characters with their spaces, and
      // leaves the four bytes of the date.
      EXPECT_EQ(Stored.substr(12), Want);
    }
  }
}

TEST(FormRender, SelectionPopupChoosesAndReorders) {
  struct Case {
    const char *Name;
    const char *Keys; // after the two mismatch dialogs, with Choice highlighted
    // Byte 2 is the chosen option, and bytes 4 and 5 are the ordered list. Choosing the second
    // option turns 01 into 02, and moving an option turns 01 02 into 02 01.
    const char *Stored;
  } Cases[] = {
      {"down and Enter chooses the second option", "Enter Down Enter", "00 00 02 00 01 02 00 00"},
      {"choosing the current value changes nothing", "Enter Enter", "00 00 01 00 01 02 00 00"},
      {"escape changes nothing", "Enter Down Esc", "00 00 01 00 01 02 00 00"},
      {"'-' moves an ordered list's option down", "Down Enter - Enter", "00 00 01 00 02 01 00 00"},
      {"'+' moves the second up", "Down Enter Down + Enter", "00 00 01 00 02 01 00 00"},
      {"'+' on the first stays", "Down Enter + Enter", "00 00 01 00 01 02 00 00"},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      RunResult R = RunRunner(
          App, "show 5", std::string("Enter Enter Down screen ") + C.Keys + " F10 y Esc", Vars);
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      std::string Full = EfivarDump(Vars, kDataGuid + "-RenderData");
      EXPECT_TRUE(Has(Full, C.Stored)) << Full;
    }
  }
  // The box: the options in 0x17, the highlighted one in 0x3F.
  harness::ScratchDir Vars;
  // The dump is taken while the popup is open. The first Esc closes it, the second leaves the
  // form, and x n discards the values that the mismatch dialogs had corrected.
  RunResult R = RunRunner(harness::ImageForms("rendertestapp")[0], "show 5",
                          "Enter Enter Down Enter screen Esc Esc x n", Vars);
  ASSERT_GE(R.Screens.size(), 1u);
  const Grid &G = R.Screens[0];
  size_t Row = 0;
  // The border in the search text tells the popup's rows from the "<One>" values that the form
  // shows.
  while (Row < 25 && !Has(G.Text[Row], "│ One")) {
    ++Row;
  }
  // 24 rather than 25, because the row below is read as well.
  ASSERT_LT(Row, 24u);
  EXPECT_TRUE(Has(G.Text[Row + 1], "│ Two"));
  // Searched in the decoded row, as Attribute() needs a column. A byte offset would be too large
  // by two for each box-drawing character before it.
  const size_t Column = Grid::Decode(G.Text[Row]).find(U"One");
  EXPECT_EQ(G.Attribute(Row, Column), 0x3F);
  EXPECT_EQ(G.Attribute(Row + 1, Column), 0x17);
}

// The forms browser's own test application: a string of at most 4 characters five rows down,
// a password (1 to 8 characters) whose owner keeps a hash twelve rows down.
RunResult RunFormsApp(const std::string &App, const std::string &Keys,
                      const harness::ScratchDir &Vars) {
  // App only tells which form of image to use here: the renderer and formsapp are both looked up
  // from it, and rendertestapp itself is not run.
  harness::WriteFile(Vars / "keys.txt", Keys + "\n");
  RunResult R;
  R.Process = harness::RunProcess(
      {harness::RunnerPath(), "--console", "script", "--keys", Vars / "keys.txt", "--screen",
       Vars / "screen.txt", "--clock", "virtual", "--vars", Vars.Path(), "--driver",
       harness::SameForm(App, "formrender"), harness::SameForm(App, "formsapp"), "guid"});
  R.Screens = ParseDumps(harness::ReadFile(Vars / "screen.txt"));
  return R;
}

// The trailing space lets a test append its own keys directly.
const std::string kToName = "Down Down Down Down Down ";
const std::string kToPassword = "Down Down Down Down Down Down Down Down Down Down Down Down ";

TEST(FormRender, StringEditorInsertsDeletesAndKeepsItsLimit) {
  struct Case {
    const char *Name;
    const char *Keys;
    // Four UTF-16 characters of two bytes each, so "abcdef" is cut to "abcd". In the third case
    // two Lefts put the cursor behind a, Delete takes b and x goes in there, giving "axc".
    const char *Stored; // bytes 8 to 15 of FormsData
  } Cases[] = {
      {"typed text", "Enter \"abc\" Enter", "61 00 62 00 63 00 00 00"},
      {"no more than MaxSize", "Enter \"abcdef\" Enter", "61 00 62 00 63 00 64 00"},
      {"cursor keys, delete and insert", "Enter \"abc\" Left Left Delete x Enter",
       "61 00 78 00 63 00 00 00"},
      {"backspace", "Enter \"abc\" Backspace Backspace d Enter", "61 00 64 00 00 00 00 00"},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      RunResult R = RunFormsApp(App, kToName + C.Keys + " F10 y Esc", Vars);
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      std::string Full = EfivarDump(Vars, "7a2b5e4c-9f63-4da0-88e5-3b4a5f6e7d8c-FormsData");
      // The double spaces are where efivar's output separates its groups of eight bytes. With them
      // the match has to be one whole group, not a run across two.
      EXPECT_TRUE(Has(Full, std::string("  ") + C.Stored + "  ")) << Full;
    }
  }
}

TEST(FormRender, PasswordFlowAsksChecksAndConfirms) {
  // Sets the password "abc" by typing it twice. The cases about an old password start with it, so
  // that the owner has one to ask for.
  const std::string Set = kToPassword + "Enter \"abc\" Enter \"abc\" Enter ";
  struct Case {
    const char *Name;
    // A std::string and not a const char *, because the scripts are put together here and a
    // pointer into such a temporary would not outlive the table.
    std::string Keys;
    const char *Shows;  // on a screen dump, or empty
    const char *Owner;  // a line the owner prints, or empty
    // Tells a reset from a success: after a failed or cancelled entry the owner must not report a
    // new password as well.
    const char *Absent; // a line that must not come
  } Cases[] = {
      {"no password yet: a new one", Set, "", "password: new one of 3 characters", ""},
      {"the two new ones differ", kToPassword + "Enter \"abc\" Enter \"abd\" Enter screen Enter",
       "Passwords are not the same", "password: reset", "password: new one"},
      {"a new one shorter than MinSize", kToPassword + "Enter Enter screen Enter",
       "Please enter enough characters", "password: reset", "password: new one"},
      {"cancelled at the new one", kToPassword + "Enter Esc", "", "password: reset",
       "password: new one"},
      {"cancelled at the confirmation", kToPassword + "Enter \"abc\" Enter Esc", "",
       "password: reset", "password: new one"},
      {"the old one, then a new one",
       Set + "Enter screen \"abc\" Enter \"xyz\" Enter \"xyz\" Enter",
       "Please type in your password", "password: checked, right", ""},
      {"a wrong old one", Set + "Enter \"zzz\" Enter screen Enter", "Incorrect password",
       "password: checked, wrong", ""},
      {"cancelled at the old one", Set + "Enter Esc", "", "password: asked, one set",
       "password: checked"},
  };
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(App + ": " + C.Name);
      harness::ScratchDir Vars;
      // Leaves the form and discards, whatever the case has left pending.
      RunResult R = RunFormsApp(App, C.Keys + " Esc x n", Vars);
      ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
      if (std::string(C.Shows).empty() == false) {
        ASSERT_GE(R.Screens.size(), 1u);
        EXPECT_TRUE(R.Screens[0].Shows(C.Shows));
      }
      if (std::string(C.Owner).empty() == false) {
        EXPECT_TRUE(Has(R.Process.Out, C.Owner)) << R.Process.Out;
      }
      if (std::string(C.Absent).empty() == false) {
        EXPECT_FALSE(Has(R.Process.Out, C.Absent)) << R.Process.Out;
      }
      // A password is echoed as '*' only.
      for (const Grid &G : R.Screens) {
        // Checked on all dumps of all cases, not only on those that look for a message.
        EXPECT_FALSE(G.Shows("abc"));
        EXPECT_FALSE(G.Shows("xyz"));
      }
    }
  }
}

TEST(FormRender, ClockBackedDateEditSetsThePlatformClock) {
  for (const std::string &App : harness::ImageForms("rendertestapp")) {
    SCOPED_TRACE(App);
    harness::ScratchDir Vars;
    // The date row nine rows down: its year one up, then saved.
    RunResult R = RunFormsApp(
        App, "Down Down Down Down Down Down Down Down Down screen Right Right + F10 y Esc", Vars);
    ASSERT_EQ(R.Process.Exit, 0) << R.Process.Out << R.Process.Err;
    ASSERT_GE(R.Screens.size(), 1u);
    std::string Row;
    for (const std::string &Line : R.Screens[0].Text) {
      // The blank after the word keeps longer words that begin with it from matching. If several
      // rows match, the last one is used.
      if (Has(Line, "Date ")) {
        Row = Line;
      }
    }
    size_t At = Row.find('[');
    ASSERT_NE(At, std::string::npos) << Row;
    // Counted from the bracket in [mm/dd/yyyy], the month is at 1, the day at 4 and the year at 7.
    // The expected date is taken from the screen because the clock, not the test, decides what is
    // shown.
    int Month = std::stoi(Row.substr(At + 1, 2)), Day = std::stoi(Row.substr(At + 4, 2));
    int Year = std::stoi(Row.substr(At + 7, 4)) + 1;
    bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    // Adding a year to February 29 leads to a year without that day, and the editor then gives day
    // 1, as in the date editor test above.
    if (Month == 2 && Day == 29 && !Leap) {
      Day = 1;
    }
    // The numbers are not padded with zeros, so the month and the day may have one digit.
    EXPECT_TRUE(Has(R.Process.Out, "clock: " + std::to_string(Year) + "/" + std::to_string(Month) +
                                       "/" + std::to_string(Day)))
        << R.Process.Out;
  }
}

// The same dialog on the terminal console, read back from tmux.
TEST(FormRender, TerminalConsoleInTmuxShowsTheScriptedGrid) {
  const std::string App = harness::ImageForms("rendertestapp").back();
  harness::ScratchDir Vars;
  // The scripted console's dump of the same dialog is the expected picture for the terminal.
  RunResult Scripted = RunRunner(App, "status 0x80000003", "screen Enter", Vars);
  ASSERT_GE(Scripted.Screens.size(), 1u);

  // A socket name with the process number starts a tmux server of its own, apart from the user's
  // sessions and from other test runs.
  const std::string Socket = "formrender-" + std::to_string(getpid());
  const std::string Command = harness::RunnerPath() + " --vars " + Vars.Path() + " --driver " +
                              harness::SameForm(App, "formrender") + " " + App +
                              " status 0x80000003";
  auto Tmux = [&](std::vector<std::string> Args) {
    // -f /dev/null keeps the user's tmux configuration from changing the screen.
    Args.insert(Args.begin(), {"/usr/bin/tmux", "-L", Socket, "-f", "/dev/null"});
    return harness::RunProcess(Args, "", 20);
  };
  // The pane gets the same 80 by 25 size as the scripted grid; with another size the centred
  // dialog would sit elsewhere.
  ASSERT_EQ(Tmux({"new-session", "-d", "-x", "80", "-y", "25", Command}).Exit, 0);
  // The server's process number is asked for while the session still exists, since it is needed
  // for the cleanup at the end.
  std::string Pid = Tmux({"display-message", "-p", "#{pid}"}).Out;
  std::string Pane;
  // Polls every 0.1 seconds, for about 10 seconds at most. The prompt is the last text of the
  // dialog, so the pane is taken once that has arrived.
  for (int Try = 0; Try < 100 && !Has(Pane, "Press ENTER to continue"); ++Try) {
    usleep(100000);
    Pane = Tmux({"capture-pane", "-p"}).Out;
  }
  // Enter answers the dialog, which ends the runner and with it the session. The loop below waits
  // about 5 seconds at most for that.
  Tmux({"send-keys", "Enter"});
  for (int Try = 0; Try < 50 && Tmux({"has-session"}).Exit == 0; ++Try) {
    usleep(100000);
  }
  // Stops a server that is still there. The test for a positive number matters because kill() with
  // 0 or a negative number addresses whole process groups.
  if (!Pid.empty() && std::stoi(Pid) > 0) {
    kill(std::stoi(Pid), SIGTERM);
  }
  std::vector<std::string> Rows = SplitLines(Pane);
  // The captured text may have fewer lines than the screen has rows; the missing ones count as
  // empty.
  Rows.resize(25);
  for (size_t Row = 0; Row < 25; ++Row) {
    std::string Line = Rows[Row];
    // Blanks at the end of a line are dropped, because the scripted dump's rows come without them.
    while (!Line.empty() && Line.back() == ' ') {
      Line.pop_back();
    }
    EXPECT_EQ(Line, Scripted.Screens[0].Text[Row]) << Row;
  }
}

} // namespace
