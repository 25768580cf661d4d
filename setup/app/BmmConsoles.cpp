// The console side of the boot maintenance manager: the console output mode, and the console and
// terminal menus, which list nothing yet. With empty menus the console pages show no device, the
// terminal steps of a submission find no difference, and rewriting a console variable answers
// EFI_UNSUPPORTED.
#include "commonlib/pool/ServiceTables.h"
#include "setup/app/Bmm.h"
#include "uefi/protocol/SimpleText.h"

EFI_STATUS BuildTerminalMenu() {
  FreeBmmList(&gTerminalMenu);
  return EFI_UNSUPPORTED;
}

EFI_STATUS BuildConsoleMenus() {
  FreeBmmList(&gConInMenu);
  FreeBmmList(&gConOutMenu);
  FreeBmmList(&gErrOutMenu);
  return EFI_UNSUPPORTED;
}

VOID FillConsoleChecks(BmmPrivate *, const CHAR16 *) {}

VOID FillComAttributes(BmmPrivate *) {}

VOID ApplyComAttributes(BmmData *) {}

VOID ApplyConsoleChecks(const CHAR16 *, BmmData *) {}

EFI_STATUS RewriteConsoleVariable(const CHAR16 *, BmmList *, EFI_FORM_ID) {
  return EFI_UNSUPPORTED;
}

VOID FillConsoleOutMode(BmmPrivate *Private) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = ModuleSystemTable->ConOut;
  for (INT32 Mode = 0; ConOut != nullptr && Mode < ConOut->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (!EFI_ERROR(ConOut->QueryMode(ConOut, static_cast<UINTN>(Mode), &Columns, &Rows)) &&
        Columns == gSetupTextGeometry.Columns && Rows == gSetupTextGeometry.Rows) {
      Private->Current.TextModeNumber = static_cast<UINT16>(Mode);
      return;
    }
  }
}

// The new geometry is read only by the console-mode captures, so it takes effect the next time
// the application runs.
EFI_STATUS UpdateConsoleOutMode(BmmPrivate *Private) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = ModuleSystemTable->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  const EFI_STATUS Status =
      ConOut->QueryMode(ConOut, Private->Current.TextModeNumber, &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gSetupTextGeometry.Columns = static_cast<UINT32>(Columns);
  gSetupTextGeometry.Rows = static_cast<UINT32>(Rows);
  return EFI_SUCCESS;
}
