// The boot maintenance manager's console output mode: the mode of the setup text geometry, and
// the geometry a submitted mode sets. The console and terminal menus are in BmmConsoleMenus.cpp
// and BmmTerminals.cpp.
#include "commonlib/pool/ServiceTables.h"
#include "setup/app/Bmm.h"
#include "uefi/protocol/SimpleText.h"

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
