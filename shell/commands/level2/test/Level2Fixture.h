// A shell for the level 2 commands' tests: the real registry, command-line processor, shell
// protocol and mappings, with a host scratch folder as fs0:, a screen that records its text and
// cursor row, and keys typed from a queue.
#pragma once

#include "commonlib/hii/HiiProtocols.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/processor/ShellServices.h"
#include "shell/core/processor/test/ShellOnVolume.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "uefi/protocol/SimpleText.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace level2test {

// Replaces the console with a recorded screen and a queue of keys, so that a test can type a line
// and read back what the commands printed. The console callbacks are plain function pointers
// without captures, so the text, the keys and the cursor state live at namespace scope and are
// shared by all of them. SetUp resets this state and brings up the shell, Run clears it again for
// one command line, and Screenful returns what that line printed.
inline std::u16string Printed;
inline std::u16string Keys;
inline SIMPLE_TEXT_OUTPUT_MODE ScreenMode{};

// Base of the level 2 command tests. It owns the two console protocols, which the system table
// points to while a test runs.
struct Level2Test : shelltest::ShellOnVolume {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Screen{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL KeyQueue{};

  // The base class goes first, as the lines below use its platform, its shell protocol and its
  // image handle.
  void SetUp() override {
    shelltest::ShellOnVolume::SetUp();
    CurrentShellState.ShellProtocol = &Shell;
    Screen.Mode = &ScreenMode;
    Screen.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *Text)
                              EFIAPI -> EFI_STATUS {
      // Keeps the row in step with the output: "\r\n" counts once, for its line feed. The cursor
      // callback below compares against this row.
      for (const CHAR16 *C = Text; *C != 0; ++C) {
        ScreenMode.CursorRow += *C == u'\n' ? 1 : 0;
      }
      Printed += Text;
      return EFI_SUCCESS;
    };
    Screen.SetAttribute = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN)
                              EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
    // A move to column 0 of the current row shows as a mark, so tests see where it happened.
    Screen.SetCursorPosition = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Column, UINTN Row)
                                   EFIAPI -> EFI_STATUS {
      Printed += Column == 0 && INT32(Row) == ScreenMode.CursorRow ? u"|" : u"@";
      return EFI_SUCCESS;
    };
    // Reports 200 columns by 1000 rows, far more than the expected texts of these tests fill.
    Screen.QueryMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *Columns, UINTN *Rows)
                           EFIAPI -> EFI_STATUS {
      *Columns = 200;
      *Rows = 1000;
      return EFI_SUCCESS;
    };
    KeyQueue.ReadKeyStroke = [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key)
                                 EFIAPI -> EFI_STATUS {
      // An empty queue reports that no key is waiting, as the input protocol prescribes, and does
      // not block.
      if (Keys.empty()) {
        return EFI_NOT_READY;
      }
      *Key = {0, Keys.front()};
      Keys.erase(0, 1);
      return EFI_SUCCESS;
    };
    // The notify function of an EVT_NOTIFY_WAIT event runs when the event is checked or waited
    // for. It signals only while keys remain, so a command that waits for more keys than a test
    // queued is not released.
    ASSERT_EQ(P->BootServices.CreateEvent(
                  EVT_NOTIFY_WAIT, TPL_NOTIFY,
                  [](EFI_EVENT Event, VOID *) EFIAPI {
                    if (!Keys.empty()) {
                      ModuleBootServices->SignalEvent(Event);
                    }
                  },
                  nullptr, &KeyQueue.WaitForKey),
              EFI_SUCCESS);
    // Namespace-scope state outlives a fixture object, so leftovers of an earlier test are dropped
    // here. Assigning to ScreenMode keeps its address, which Screen.Mode already holds.
    Printed.clear();
    Keys.clear();
    ScreenMode = {};
    ModuleSystemTable->ConOut = &Screen;
    ModuleSystemTable->StdErr = &Screen;
    ModuleSystemTable->ConIn = &KeyQueue;
    ASSERT_EQ(FindHiiProtocols(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    // The processor services are bound before the aliases are stored and before any line runs.
    BindShellProcessorServices();
    ASSERT_EQ(RegisterLevel2Commands(ImageHandle, &P->SystemTable), EFI_SUCCESS);
    // The built-in aliases become volatile aliases, as at shell start-up.
    for (const BuiltInAliasPair &Pair :
         ListRange<BuiltInAliasPair, &BuiltInAliasPair::Link>(GetBuiltInAliasList())) {
      ASSERT_EQ(StoreShellAlias(Pair.CommandText, Pair.Alias, TRUE), EFI_SUCCESS);
    }
  }
  // The commands are unloaded first, while the system table they are handed still exists; the
  // platform goes last.
  void TearDown() override {
    UnloadLevel2Commands(ImageHandle, &P->SystemTable);
    SetProcessorServices(nullptr);
    UnbindShellInterfaces(ImageHandle);
    MappingPlatform::TearDown();
  }

  // Runs Line at the prompt; returns the status the command gave, as lasterror holds it.
  UINTN Run(const std::u16string &Line, const std::u16string &Typed = u"") {
    // Clearing first means that Screenful shows the output of the latest line alone.
    Printed.clear();
    Keys = Typed;
    RunCommandLine(Line.c_str(), nullptr);
    const CHAR16 *Last = ShellGetEnv(u"lasterror");
    // The variable holds hexadecimal text, hence base 16. A missing variable gives the largest
    // UINTN, which a test cannot mistake for success.
    return Last == nullptr ? UINTN(-1) : UINTN(std::stoull(shelltest::Narrow(Last), nullptr, 16));
  }
  std::string Screenful() const { return shelltest::Narrow(Printed); }

  std::string Path(const std::string &Name) const { return Root + "/" + Name; }
  bool Exists(const std::string &Name) const { return std::filesystem::exists(Path(Name)); }
  // Creates the parent folders first, since opening a stream does not. An existing file is
  // replaced, and the default content is one byte long.
  void Write(const std::string &Name, const std::string &Content = "x") const {
    std::filesystem::create_directories(std::filesystem::path(Path(Name)).parent_path());
    std::ofstream(Path(Name), std::ios::binary) << Content;
  }
  void MakeDir(const std::string &Name) const { std::filesystem::create_directories(Path(Name)); }
};

} // namespace level2test
