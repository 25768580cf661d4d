// The shell's console output in front of the firmware console: every call is passed on, and the
// text and attributes written are kept several screens deep for paging back, page breaks and the
// Ctrl-S pause.
#pragma once

#include "uefi/protocol/SimpleText.h"

struct ScrollbackConsole {
  static constexpr UINT64 SignatureValue = 0x44506F63; // "coPD"
  UINT64 Signature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol; // Mode is the firmware console's Mode
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *FirmwareConsole;
  EFI_HANDLE FirmwareConsoleHandle;
  UINT64 Screens;
  CHAR16 *TextBuffer; // Rows * Screens lines of Columns + 2 characters
  UINT64 TextBufferSize;
  UINT64 LiveTopRow; // buffer row at the top of the screen when not scrolled back
  UINT64 ViewTopRow; // buffer row at the top of the screen now
  UINT64 Rows;
  UINT64 Columns;
  UINT32 *AttributeBuffer; // Rows * Screens * Columns cell attributes
  UINT64 AttributeBufferSize;
  SIMPLE_TEXT_OUTPUT_MODE BufferCursor; // CursorRow is an absolute buffer row
  BOOLEAN Enabled;    // FALSE after a quit at the page-break prompt: output is refused
  UINT64 LineCounter; // lines since the last page-break prompt
};

// Builds the console over the system table's ConOut with Screens screens of buffer, installs it
// on the shell's image handle and makes it the system table's console output (CRC recomputed).
// *Console gets the record (NULL on failure). EFI_OUT_OF_RESOURCES, or the mode query's or the
// installation's error, with nothing kept.
EFI_STATUS InstallScrollbackConsole(UINT64 Screens, ScrollbackConsole **Console);

// Frees the buffers, puts the firmware console back in the system table (CRC recomputed) and
// uninstalls the protocol. The caller frees the record.
VOID UninstallScrollbackConsole(ScrollbackConsole *Console);

// Rebuilds the buffers for the current mode. The mode query's error or EFI_OUT_OF_RESOURCES,
// with no buffers kept.
EFI_STATUS RebuildScrollbackBuffers(ScrollbackConsole *Console);

inline constexpr UINTN ScrollFullScreen = ~UINTN(0);

// Scrolls the view Count rows (0: half a screen, ScrollFullScreen: a screen) up or down, not beyond
// the oldest kept row nor below the live screen, and redraws.
VOID ScrollView(BOOLEAN Down, UINTN Count, ScrollbackConsole *Console);

// When scrolled back: clears the screen and shows the live rows again.
VOID ReturnToLiveView(ScrollbackConsole *Console);

// Paging state after a command line: output enabled again and the line counter zeroed.
VOID ResetScrollbackPaging(ScrollbackConsole *Console);
