// The shell's own state: one record per shell image, zero at load, filled by start-up and read by
// the protocol members and the shell file objects.
#pragma once

#include "commonlib/memory/List.h"
#include "uefi/DevicePath.h"
#include "uefi/Hii.h"
#include "uefi/protocol/Shell.h"

// The options given to the shell on its command line.
using StartupFlags = UINT16;
inline constexpr StartupFlags STARTUP_FLAG_STARTUP = 1u << 0;
inline constexpr StartupFlags STARTUP_FLAG_NO_STARTUP = 1u << 1;
inline constexpr StartupFlags STARTUP_FLAG_NO_CONSOLE_OUT = 1u << 2;
inline constexpr StartupFlags STARTUP_FLAG_NO_CONSOLE_IN = 1u << 3;
inline constexpr StartupFlags STARTUP_FLAG_NO_INTERRUPT = 1u << 4;
inline constexpr StartupFlags STARTUP_FLAG_NO_MAP = 1u << 5;
inline constexpr StartupFlags STARTUP_FLAG_NO_VERSION = 1u << 6;
inline constexpr StartupFlags STARTUP_FLAG_DELAY = 1u << 7;
inline constexpr StartupFlags STARTUP_FLAG_EXIT = 1u << 8;
inline constexpr StartupFlags STARTUP_FLAG_NO_NEST = 1u << 9;

// Key notification registrations of one key: "c" and its control character, each with the left
// and the right Ctrl key.
inline constexpr UINTN BreakKeyRegistrationCount = 4;

struct ShellState {
  EFI_SHELL_PROTOCOL *ShellProtocol; // the installed instance, NULL before installation
  EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters;    // the instance on the shell's image handle
  EFI_SHELL_PARAMETERS_PROTOCOL *PreviousParameters; // a parent shell's instance ours replaced
  ListLink LineStringPool; // strings handed out until the command line ends
  BOOLEAN PageBreak;
  BOOLEAN RootShell; // no parameters protocol was on the image handle at start-up
  StartupFlags Flags;
  ListLink ReplacedShells; // ReplacedShell nodes; valid once installation emptied it
  VOID *CtrlCNotifyHandles[BreakKeyRegistrationCount];
  VOID *CtrlSNotifyHandles[BreakKeyRegistrationCount];
  // Set by Ctrl-S; the console holds output while it is set and clears it.
  volatile BOOLEAN Paused;
  EFI_HII_HANDLE HiiHandle;             // the shell core's string package
  UINTN ScrollbackScreens;              // screens of output the scroll-back console keeps
  struct ScrollbackConsole *Scrollback; // in front of the firmware console while the shell runs
  ListLink History;                     // the line editor's HistoryEntry nodes, oldest first
  BOOLEAN InsertMode;                   // the line editor inserts (TRUE) or overwrites
  EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath; // pool copy: the device the shell was loaded from
  EFI_DEVICE_PATH_PROTOCOL *FileDevicePath;  // pool copy: the shell image's file path
  UINT64 Delay;                              // start-up countdown in seconds
  CHAR16 *FileName;    // what to run instead of the start-up script (pool), or NULL
  CHAR16 *FileOptions; // its arguments joined with blanks (pool), or NULL
};

extern ShellState CurrentShellState;
