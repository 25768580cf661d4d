// The console's start-up, configuration and end.
#include "platform/console/Console.h"

#include "platform/console/ConsoleInternal.h"
#include "platform/console/KeySources.h"
#include "platform/console/Terminal.h"
#include "platform/console/TerminalRenderer.h"
#include "platform/core/Events.h"
#include "platform/core/Platform.h"
#include "uefi/DevicePath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform {
namespace console {} // namespace console

namespace {

using console::ConsoleState;

// Lives as long as the process: images may still hold the protocols at exit.
struct ConsoleSetup {
  ConsoleConfig Config;
  ConsoleState State;
  std::unique_ptr<KeyScript> Script;
  std::unique_ptr<console::KeySource> Keys;
  console::StreamKeys *Stream = nullptr; // Keys, when they come from a stream
  std::unique_ptr<TerminalRenderer> Renderer;
  // Set only when both standard input and output are terminals and EnterRawMode succeeded; a
  // terminal console without it falls back to plain text.
  bool OnTerminal = false;
  bool Finished = false;
};

// The object is created on first use and never deleted, so the exit handler, the tick handler and
// pointers handed to images can still reach it during process exit.
ConsoleSetup &Setup() {
  static ConsoleSetup *S = new ConsoleSetup;
  return *S;
}

// Appends, so successive dumps collect in one file. With no screen path, or when the file can't be
// opened, the dump is dropped without an error.
void AppendScreenDump() {
  ConsoleSetup &C = Setup();
  if (C.Config.ScreenPath.empty()) {
    return;
  }
  if (FILE *F = std::fopen(C.Config.ScreenPath.c_str(), "ab")) {
    std::string Dump = C.State.Scr.Dump();
    std::fwrite(Dump.data(), 1, Dump.size(), F);
    std::fclose(F);
  }
}

// The text modes that the display's graphics modes give (8 x 19 cells), after the console's
// own ones, smallest first.
constexpr console::ModeSize kDisplayModes[] = {{100, 31, true, true, 800, 600},
                                               {128, 40, true, true, 1024, 768}};

// Rebuilds the mode lists. On a 120x40 terminal, 80x50 becomes unsupported (40 rows < 50) and
// 120x40 is added as the third own mode; of the display modes 100x31 fits and 128x40 does not, as
// 128 > 120.
void FillModes(ConsoleSetup &C) {
  ConsoleState &S = C.State;
  S.Modes = {{80, 25, true}, {80, 50, true}};
  int Columns, Rows;
  // Columns and Rows have no value unless TerminalSize succeeds, so everything below reads them
  // only when Terminal is true.
  bool Terminal = C.OnTerminal && TerminalSize(Columns, Rows);
  if (Terminal) {
    // 80x50 only where it can be seen; the terminal's own size as a third mode.
    S.Modes[1].Supported = Columns >= 80 && Rows >= 50;
    // A terminal whose size equals an own mode or a display mode is not added, so that no size is
    // listed twice.
    bool Known = (Columns == 80 && Rows == 25) || (Columns == 80 && Rows == 50);
    for (const console::ModeSize &M : kDisplayModes) {
      Known = Known || (Columns == M.Columns && Rows == M.Rows);
    }
    if (!Known) {
      S.Modes.push_back({Columns, Rows, true});
    }
  }
  // Taken after the terminal's size was added: SetConsoleDisplay cuts the list back to this
  // length.
  S.OwnModes = S.Modes.size();
  // They join the modes once a display driver shows the console (SetConsoleDisplay).
  S.DisplayModes.clear();
  for (console::ModeSize M : kDisplayModes) {
    M.Fits = !Terminal || (M.Columns <= Columns && M.Rows <= Rows);
    S.DisplayModes.push_back(M);
  }
}

// The console's device path: VenHw(A4C5DA46-BFE4-4331-90F3-E1E19A16BD88), keyboard, pointer
// and display in one.
#pragma pack(push, 1)
struct ConsolePath {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID Guid;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
// A 4-byte header and a 16-byte GUID make the vendor node's length of 20; the end node adds 4.
static_assert(sizeof(ConsolePath) == 24);

const ConsolePath kConsolePath = {
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}},
    {0xa4c5da46, 0xbfe4, 0x4331, {0x90, 0xf3, 0xe1, 0xe1, 0x9a, 0x16, 0xbd, 0x88}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

void InstallConsoleHandles(Platform &P, ConsoleState &S) {
  EFI_BOOT_SERVICES &Bs = P.BootServices;
  // A null handle makes the call create a new one, which then serves as input, output and error
  // handle.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs.InstallMultipleProtocolInterfaces(
      &Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<ConsolePath *>(&kConsolePath),
      &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &S.Record.Input,
      &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &S.Record.InputEx,
      &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &S.Record.Output, &EFI_SIMPLE_POINTER_PROTOCOL_GUID,
      &S.Record.Pointer, nullptr);
  if (!EFI_ERROR(Status)) {
    P.SystemTable.ConsoleInHandle = Handle;
    P.SystemTable.ConsoleOutHandle = Handle;
    P.SystemTable.StandardErrorHandle = Handle;
  }
}

} // namespace

bool ConfigureConsole(const ConsoleConfig &Config, std::string &Error) {
  ConsoleSetup &C = Setup();
  C.Config = Config;
  // Cleared before the source it points to is destroyed. The sources go before the script, since
  // ScriptKeys was built on it.
  C.State.Keys = nullptr; // until StartConsole takes the new source
  C.Keys.reset();
  C.Stream = nullptr;
  C.Script.reset();
  C.OnTerminal = false;
  C.Finished = false;
  if (Config.Kind == ConsoleKind::Script) {
    if (!Config.ScreenPath.empty()) {
      // Opening for writing empties the file, so the dumps appended later start afresh, and a bad
      // path is reported now.
      FILE *F = std::fopen(Config.ScreenPath.c_str(), "wb");
      if (F == nullptr) {
        Error = "--screen '" + Config.ScreenPath + "': " + std::strerror(errno);
        return false;
      }
      std::fclose(F);
    }
    if (!Config.KeysPath.empty()) {
      C.Script = std::make_unique<KeyScript>();
      if (!C.Script->Open(Config.KeysPath, Error)) {
        C.Script.reset();
        return false;
      }
      C.Keys = std::make_unique<console::ScriptKeys>(*C.Script, AppendScreenDump, C.State);
    }
  } else if (Config.Kind == ConsoleKind::Terminal && isatty(0) && isatty(1) && EnterRawMode()) {
    C.OnTerminal = true;
  }
  // A script never reads standard input. A terminal console does even when it isn't on a terminal,
  // and a plain one only when asked.
  if (C.OnTerminal || (Config.Kind != ConsoleKind::Script &&
                       (Config.Kind == ConsoleKind::Terminal || Config.ReadStandardInput))) {
    auto Stream = std::make_unique<console::StreamKeys>(0);
    C.Stream = Stream.get();
    C.Keys = std::move(Stream);
  }
  // The exit handler is registered once per process; clearing Finished above lets it also serve a
  // later configuration.
  static bool AtExit = false;
  if (!AtExit) {
    AtExit = true;
    std::atexit(FinishConsole);
  }
  return true;
}

// Needs the key source that ConfigureConsole left in the setup. Output comes first, because an
// output-only console stops there.
void StartConsole(Platform &P) {
  ConsoleSetup &C = Setup();
  ConsoleState &S = C.State;
  S.Record.Signature = console::ConsoleRecord::kSignature;
  S.Record.State = &S;
  S.Keys = C.Keys.get();
  S.EchoPlain = !C.OnTerminal;
  FillModes(C);
  if (C.OnTerminal) {
    int Columns = 80, Rows = 25;
    TerminalSize(Columns, Rows);
    C.Renderer = std::make_unique<TerminalRenderer>(1, Columns, Rows);
    TerminalRenderer *R = C.Renderer.get();
    S.Scr.SetRenderer(R);
    S.FlushRenderer = [R] { R->Flush(); };
  } else {
    // Drops the renderer that an earlier start on a terminal may have set.
    S.Scr.SetRenderer(nullptr);
    S.FlushRenderer = nullptr;
  }
  console::InstallTextOutput(S);
  P.SystemTable.ConOut = &S.Record.Output;
  P.SystemTable.StdErr = &S.Record.Output;
  if (C.Config.Kind == ConsoleKind::Plain && !C.Config.ReadStandardInput) {
    UpdateTableCrcs(); // output only: no events, handles or input
    return;
  }
  console::InstallTextInput(S, P.BootServices);
  console::InstallSimplePointer(S, P.BootServices);
  P.SystemTable.ConIn = &S.Record.Input;
  InstallConsoleHandles(P, S);
  if (C.Config.SerialPorts.empty()) {
    console::InstallSerialHandle(P.BootServices);
  } else {
    console::InstallSerialPorts(C.Config.SerialPorts, P.BootServices);
  }
  // Runs after the console and serial handles are installed, because the variables are written
  // from the text devices present.
  console::StartConsoleVariables(P.BootServices, P.RuntimeServices);
  if (console::StreamKeys *Stream = C.Stream) {
    SetIdleHandler([Stream](uint64_t Ns) { return Stream->Wait(Ns); });
  } else {
    // Replaces a handler from an earlier start, which would still hold that start's stream.
    SetIdleHandler({});
  }
  SetTickHandler([&S] { console::PollKeys(S, true); });
  // The table's checksum covers the console pointers and handles, so it is computed after they are
  // set.
  UpdateTableCrcs();
}

void FinishConsole() {
  ConsoleSetup &C = Setup();
  if (C.Finished) {
    return;
  }
  // Set before the work, so a second call, such as the one at exit, returns at once.
  C.Finished = true;
  AppendScreenDump();
  if (C.Renderer) {
    // Pending output is drawn before the terminal leaves raw mode.
    C.Renderer->Flush();
  }
  RestoreTerminal();
}

// At 1024x600 with two own modes, 100x31 is added (it needs 800x600), 128x40 is not (768 > 600),
// and MaxMode becomes 3.
void SetConsoleDisplay(uint32_t Width, uint32_t Height) {
  ConsoleState &S = Setup().State;
  // Removes the modes of the previous resolution, so repeated calls don't pile them up.
  S.Modes.resize(S.OwnModes);
  for (const console::ModeSize &M : S.DisplayModes) {
    if (!M.Fits || M.NeedWidth > Width || M.NeedHeight > Height) {
      // The display modes are in ascending order, so once one is too large the later ones are too.
      break;
    }
    S.Modes.push_back(M);
  }
  S.Record.OutputMode.MaxMode = INT32(S.Modes.size());
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleTextOutput() {
  return &Setup().State.Record.Output;
}

std::string ConsoleScreenDump() {
  return Setup().State.Scr.Dump();
}
std::string ConsoleScreenText() {
  return Setup().State.Scr.Text();
}

} // namespace platform
