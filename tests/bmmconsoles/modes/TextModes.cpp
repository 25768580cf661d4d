// Test driver: puts a text output in front of the console's that offers three modes, 80x25,
// a mode 1 whose QueryMode fails and 100x31, so that a console mode page shows which modes it
// keeps. Everything but the mode calls goes to the console's own output; the modes 0 and 2 both
// show the console's mode 0.
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/SimpleText.h"

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gInner = nullptr;
SIMPLE_TEXT_OUTPUT_MODE gMode = {};

constexpr UINTN kColumns[] = {80, 0, 100};
constexpr UINTN kRows[] = {25, 0, 31};

// The inner output's cursor and attribute, with this output's mode numbers.
VOID Sync() {
  const INT32 Mode = gMode.Mode;
  gMode = *gInner->Mode;
  gMode.MaxMode = 3;
  gMode.Mode = Mode;
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN Extended) {
  const EFI_STATUS Status = gInner->Reset(gInner, Extended);
  gMode.Mode = 0;
  Sync();
  return Status;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  const EFI_STATUS Status = gInner->OutputString(gInner, String);
  Sync();
  return Status;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  return gInner->TestString(gInner, String);
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns,
                            UINTN *Rows) {
  if (Mode >= 3 || kColumns[Mode] == 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = kColumns[Mode];
  *Rows = kRows[Mode];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode) {
  if (Mode >= 3 || kColumns[Mode] == 0) {
    return EFI_UNSUPPORTED;
  }
  const EFI_STATUS Status = gInner->SetMode(gInner, 0);
  gMode.Mode = static_cast<INT32>(Mode);
  Sync();
  return Status;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Attribute) {
  const EFI_STATUS Status = gInner->SetAttribute(gInner, Attribute);
  Sync();
  return Status;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  const EFI_STATUS Status = gInner->ClearScreen(gInner);
  Sync();
  return Status;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Column, UINTN Row) {
  const EFI_STATUS Status = gInner->SetCursorPosition(gInner, Column, Row);
  Sync();
  return Status;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN Visible) {
  const EFI_STATUS Status = gInner->EnableCursor(gInner, Visible);
  Sync();
  return Status;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL gOutput = {
    .Reset = Reset,
    .OutputString = OutputString,
    .TestString = TestString,
    .QueryMode = QueryMode,
    .SetMode = SetMode,
    .SetAttribute = SetAttribute,
    .ClearScreen = ClearScreen,
    .SetCursorPosition = SetCursorPosition,
    .EnableCursor = EnableCursor,
    .Mode = &gMode,
};

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  gInner = SystemTable->ConOut;
  gMode.Mode = 0;
  Sync();
  // On a handle of its own as the console output handle, so that a repair of the system table's
  // consoles finds it in place.
  EFI_HANDLE Handle = nullptr;
  ModuleBootServices->InstallProtocolInterface(&Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                               EFI_NATIVE_INTERFACE, &gOutput);
  SystemTable->ConOut = &gOutput;
  SystemTable->ConsoleOutHandle = Handle;
  SystemTable->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ModuleBootServices->CalculateCrc32(SystemTable, SystemTable->Hdr.HeaderSize, &Crc);
  SystemTable->Hdr.CRC32 = Crc;
  return EFI_SUCCESS;
}
