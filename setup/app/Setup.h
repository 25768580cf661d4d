// The setup application's main flow: the console switched between its boot-time and setup modes,
// the setup font and string packages, one visit of the front page and the reset prompt.
#pragma once

#include "uefi/Hii.h"
#include "uefi/SystemTable.h"

// The boot-time and setup console modes of one UI piece that switches the console.
struct SetupConsoleModeState {
  BOOLEAN Captured;
  UINT32 BootHorizontalResolution;
  UINT32 BootVerticalResolution;
  UINT32 BootTextColumns;
  UINT32 BootTextRows;
  UINT32 SetupHorizontalResolution;
  UINT32 SetupVerticalResolution;
  UINT32 SetupTextColumns;
  UINT32 SetupTextRows;
};

// The setup text mode the captures copy; the boot maintenance manager's console page changes it.
struct SetupTextGeometry {
  UINT32 Columns;
  UINT32 Rows;
};
extern SetupTextGeometry gSetupTextGeometry;

// Dynamic PCD tokens of the console modes.
inline constexpr UINTN kPcdConsoleColumns = 21;
inline constexpr UINTN kPcdConsoleRows = 22;
inline constexpr UINTN kPcdSetupHorizontalResolution = 30;
inline constexpr UINTN kPcdSetupVerticalResolution = 31;
inline constexpr UINTN kPcdVideoHorizontalResolution = 36;
inline constexpr UINTN kPcdVideoVerticalResolution = 37;

// Set when the front page's browser call asked for a platform reset.
extern BOOLEAN gResetRequired;

EFI_STATUS RunSetupMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS SwitchSetupConsoleMode(SetupConsoleModeState *State, BOOLEAN IsSetup);
// Records the boot-time modes of the console and the setup modes in State.
VOID CaptureConsoleModes(SetupConsoleModeState *State);
VOID RunFrontPage();
VOID PromptResetIfRequired();

EFI_HII_HANDLE RegisterSetupFontPackage();
VOID RegisterSetupStringPackages();
VOID RemoveSetupStringPackages();
// The setup string package list's handle, for string look-ups by id.
extern EFI_HII_HANDLE gSetupStringsHandle;
