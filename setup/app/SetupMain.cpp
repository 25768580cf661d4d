// RunSetupMain and the console mode switch between the boot-time and the setup modes.
#include "commonlib/hii/PackageList.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/BoundedCopy.h"
#include "pi/LogoPlacement.h"
#include "setup/app/FrontPage.h"
#include "setup/app/Setup.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/helpers/SetupHelpers.h"
#include "uefi/protocol/GraphicsOutput.h"

// Carries one setup session through: the console's modes are captured, the font and strings
// published, the console moved to its setup mode, the front page run, and the same steps undone in
// reverse order. Both console switches read gFrontPageConsoleMode, so the capture has to come
// before the first of them. A switch hands the wanted mode to the text output drivers through the
// PCD tokens. When gResetRequired is TRUE after the front page closes, the session ends in a cold
// reset and the undoing steps are not reached.
SetupTextGeometry gSetupTextGeometry = {80, 25};
BOOLEAN gResetRequired = FALSE;

namespace {

// Zero until the first capture. It lasts as long as the image, so the switch back still knows the
// boot-time mode after the console has changed.
SetupConsoleModeState gFrontPageConsoleMode = {};

// Looked up anew on each call instead of being kept, because ReconnectTextOutputs restarts drivers
// and an interface pointer from before it may no longer hold.
EFI_GRAPHICS_OUTPUT_PROTOCOL *ConsoleGraphics() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(
          ModuleSystemTable->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Interface);
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleText() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ModuleSystemTable->ConsoleOutHandle,
                                                   &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                   &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
}

VOID CaptureConsoleModes(SetupConsoleModeState *State) {
  if (EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphics()) {
    State->BootHorizontalResolution = Gop->Mode->Info->HorizontalResolution;
    State->BootVerticalResolution = Gop->Mode->Info->VerticalResolution;
  }
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = ConsoleText()) {
    // Preset to zero, so a failing QueryMode records 0 x 0 rather than stray stack values.
    UINTN Columns = 0;
    UINTN Rows = 0;
    Text->QueryMode(Text, static_cast<UINTN>(Text->Mode->Mode), &Columns, &Rows);
    State->BootTextColumns = static_cast<UINT32>(Columns);
    State->BootTextRows = static_cast<UINT32>(Rows);
  }
  State->SetupHorizontalResolution = ReadPcdUint32(kPcdSetupHorizontalResolution);
  State->SetupVerticalResolution = ReadPcdUint32(kPcdSetupVerticalResolution);
  State->Captured = TRUE;
  // Copied at capture time: a later change to gSetupTextGeometry reaches this State only through
  // another capture.
  State->SetupTextColumns = gSetupTextGeometry.Columns;
  State->SetupTextRows = gSetupTextGeometry.Rows;
}

// Sets the first text mode of Columns x Rows and records it in tokens 21 and 22.
EFI_STATUS SetTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text, UINT32 Columns, UINT32 Rows) {
  for (INT32 Mode = 0; Mode < Text->Mode->MaxMode; ++Mode) {
    UINTN C = 0;
    UINTN R = 0;
    // A mode number below MaxMode may still be unsupported, so a failing QueryMode only skips that
    // number. The tokens are written after a match alone; with no match they keep their old
    // values.
    if (!EFI_ERROR(Text->QueryMode(Text, static_cast<UINTN>(Mode), &C, &R)) && C == Columns &&
        R == Rows) {
      Text->SetMode(Text, static_cast<UINTN>(Mode));
      StorePcdUint32(kPcdConsoleColumns, Columns);
      StorePcdUint32(kPcdConsoleRows, Rows);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Restarts every text output driver, so that it comes back in the mode the tokens now give.
VOID ReconnectTextOutputs() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return;
  }
  for (UINTN I = 0; I < Count; ++I) {
    ModuleBootServices->DisconnectController(Handles[I], nullptr, nullptr);
  }
  // A second pass, so that all the handles are disconnected before the first one is connected
  // again. The final TRUE makes the connection recursive, which brings back the child drivers too.
  for (UINTN I = 0; I < Count; ++I) {
    ModuleBootServices->ConnectController(Handles[I], nullptr, nullptr, TRUE);
  }
  ReleasePool(Handles);
}

} // namespace

// Looks for a graphics mode of the wanted resolution and takes one of two ways: if that resolution
// is already showing, at most the text mode changes; otherwise the graphics mode is set and the
// text drivers restart. EFI_UNSUPPORTED when either protocol is missing or no mode fits.
EFI_STATUS SwitchSetupConsoleMode(SetupConsoleModeState *State, BOOLEAN IsSetup) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = ConsoleGraphics();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = ConsoleText();
  if (Gop == nullptr || Text == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Width = IsSetup ? State->SetupHorizontalResolution : State->BootHorizontalResolution;
  UINT32 Height = IsSetup ? State->SetupVerticalResolution : State->BootVerticalResolution;
  UINT32 Columns = IsSetup ? State->SetupTextColumns : State->BootTextColumns;
  UINT32 Rows = IsSetup ? State->SetupTextRows : State->BootTextRows;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; ++Mode) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    if (EFI_ERROR(Gop->QueryMode(Gop, Mode, &Size, &Info))) {
      continue;
    }
    BOOLEAN Wanted = Info->HorizontalResolution == Width && Info->VerticalResolution == Height;
    // QueryMode allocates Info for its caller, so it is released here, before any of the branches
    // below can leave the round.
    ReleasePool(Info);
    if (!Wanted) {
      continue;
    }
    // Resolutions are compared, not mode numbers, so a console already at the right size avoids
    // the driver restart.
    if (Gop->Mode->Info->HorizontalResolution == Width &&
        Gop->Mode->Info->VerticalResolution == Height) {
      UINTN CurrentColumns = 0;
      UINTN CurrentRows = 0;
      Text->QueryMode(Text, static_cast<UINTN>(Text->Mode->Mode), &CurrentColumns, &CurrentRows);
      if (CurrentColumns == Columns && CurrentRows == Rows) {
        return EFI_SUCCESS;
      }
      return SetTextMode(Text, Columns, Rows);
    }
    if (EFI_ERROR(Gop->SetMode(Gop, Mode))) {
      continue;
    }
    // The four tokens must be stored before the reconnect, since the restarted drivers take their
    // mode from them. Gop and Text may be stale afterwards and are not used again.
    StorePcdUint32(kPcdVideoHorizontalResolution, Width);
    StorePcdUint32(kPcdVideoVerticalResolution, Height);
    StorePcdUint32(kPcdConsoleColumns, Columns);
    StorePcdUint32(kPcdConsoleRows, Rows);
    ReconnectTextOutputs();
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS RunSetupMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  if (!gFrontPageConsoleMode.Captured) {
    CaptureConsoleModes(&gFrontPageConsoleMode);
  }
  // A timeout of zero turns the watchdog off; otherwise it could reset the machine while a user
  // sits in the menus.
  ModuleBootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  ModuleSystemTable->ConOut->ClearScreen(ModuleSystemTable->ConOut);
  EFI_HII_HANDLE Font = RegisterSetupFontPackage();
  RegisterSetupStringPackages();
  // The result is not checked: if no mode fits, the front page runs in the mode the console has.
  SwitchSetupConsoleMode(&gFrontPageConsoleMode, TRUE);
  RunFrontPage();
  SwitchSetupConsoleMode(&gFrontPageConsoleMode, FALSE);
  RemoveSetupStringPackages();
  WithdrawHiiPackageList(Font);
  return EFI_SUCCESS;
}

VOID RunFrontPage() {
  if (CheckProgressCodeReportingOn()) {
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_USER_SETUP);
  }
  // Devices are connected before the refresh, which deletes enumerated options whose device is
  // gone; an unconnected device could be taken for a missing one.
  ConnectAllControllers();
  RefreshEnumeratedBootOptions();
  VOID *Logo = nullptr;
  if (!EFI_ERROR(
          ModuleBootServices->LocateProtocol(&LOGO_PLACEMENT_PROTOCOL_GUID, nullptr, &Logo)) &&
      Logo != nullptr) {
    auto *Placement = static_cast<LOGO_PLACEMENT_PROTOCOL *>(Logo);
    Placement->ReportLogoArea(Placement, nullptr, 0, 0, 0, 0);
  }
  InitializeFrontPage();
  ShowFrontPageForm();
  ReleaseFrontPage();
  PromptResetIfRequired();
}

VOID PromptResetIfRequired() {
  if (!gResetRequired) {
    return;
  }
  constexpr UINTN kChars = 200;
  auto *Line1 = static_cast<CHAR16 *>(ObtainPool(kChars * sizeof(CHAR16)));
  auto *Line2 = static_cast<CHAR16 *>(ObtainPool(kChars * sizeof(CHAR16)));
  if (Line1 != nullptr && Line2 != nullptr) {
    CopyWideBounded(Line1, kChars, u"Configuration changed. Reset to apply it Now.");
    CopyWideBounded(Line2, kChars, u"Press ENTER to reset");
    EFI_INPUT_KEY Key = {};
    // Any key other than ENTER draws the popup again, so the prompt cannot be dismissed without
    // the reset.
    do {
      ShowTextPopup(0x17, &Key, Line1, Line2, nullptr);
    } while (Key.UnicodeChar != u'\r');
  }
  // Without the prompt's buffers the reset still happens: the configuration asked for it.
  if (Line1 != nullptr) {
    ReleasePool(Line1);
  }
  if (Line2 != nullptr) {
    ReleasePool(Line2);
  }
  ModuleRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}
