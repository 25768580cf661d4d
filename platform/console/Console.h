// The platform's console: text output, text input and input-ex, serial I/O and a simple pointer,
// on a terminal for people, on plain standard output/input when those are not a terminal, or
// scripted for tests (keys from a key script, the screen dumped to a file).
//
// Start-up: the runner calls ConfigureConsole with its options, then CreatePlatform starts the
// console (StartConsole) with the other services. Without ConfigureConsole (or with a plain
// console that reads no input) the console is output only: no input protocols, events or
// handles, which is what unit tests of other areas get.
#pragma once

#include "uefi/SystemTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Platform;

enum class ConsoleKind {
  Plain,    // output text to standard output as written; keys from standard input if asked
  Terminal, // raw-mode terminal with colours and cursor control (plain when not a terminal)
  Script,   // keys from a key script; the screen dumped to a file (text also to standard output)
};

struct ConsoleConfig {
  ConsoleKind Kind = ConsoleKind::Plain;
  bool ReadStandardInput = false; // Plain: decode keys from standard input
  std::string KeysPath;           // Script: the key script (file or pipe; see KeyScript.h)
  std::string ScreenPath;         // Script: where screen dumps go (see Screen::Dump)
  // ISA serial ports by UID, in the order they are installed, each with a terminal console
  // (PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,UID)/Uart(115200,8,N,1)/VenPcAnsi()) in the console
  // variables; empty: the debug UART's serial I/O alone, with no terminal.
  std::vector<uint32_t> SerialPorts;
};

// Takes the options for the next StartConsole: opens the key script (checking a file whole) and
// creates the screen file. False with the reason in Error when either fails.
bool ConfigureConsole(const ConsoleConfig &Config, std::string &Error);

// Builds the console for a new platform: the protocols, the system table's ConIn, ConOut and
// StdErr, the console handles once the handle database takes them (one with the device path
// VenHw(A4C5DA46-BFE4-4331-90F3-E1E19A16BD88) for keyboard, pointer and display), and the
// console variables: "ConInDev", "ConOutDev" and "ErrOutDev" list every text input and output
// (kept up to date as more appear), and a missing "ConIn", "ConOut" or "ErrOut" gets them.
void StartConsole(Platform &P);

// Ends the console: the last screen dump is written and the terminal restored. Runs at exit too;
// later calls do nothing.
void FinishConsole();

// The display that shows the text has this resolution now: the text modes it gives (100x31 from
// 800x600, 128x40 from 1024x768, where they fit a terminal) follow the console's own modes
// (80x25, 80x50, a terminal's size), and MaxMode counts them; a console no display shows has only
// its own modes.
void SetConsoleDisplay(uint32_t Width, uint32_t Height);

// The console's text output protocol (what the system table's ConOut is at start).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleTextOutput();

// The current screen as Screen::Dump and Screen::Text give it (for tests).
std::string ConsoleScreenDump();
std::string ConsoleScreenText();

} // namespace platform
