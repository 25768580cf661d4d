// The console output the platform starts with: UTF-8 text to standard output, an 80x25 mode
// and no input. The console area replaces it.
#include "platform/core/CoreInternal.h"
#include "platform/core/Utf.h"

#include <cstdio>

namespace platform::core {
namespace {

// Provides a minimal text output protocol that writes to standard output and keeps its state in
// the platform's ConOutMode. InstallBasicConsole fills the protocol table and publishes it in the
// system table; after that, calls arrive through the table's pointers. Attribute and cursor calls
// only update the mode record and send nothing to the terminal.
EFI_STATUS EFIAPI ConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Text = Utf8FromUcs2(String);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  // Flushing after each string makes the text appear at once, even if the process ends abruptly
  // afterwards.
  std::fflush(stdout);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns,
                                  UINTN *Rows) {
  if (Mode != 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode) {
  return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  // Keeps the low seven bits, so 0x9F is recorded as 0x1F.
  This->Mode->Attribute = INT32(Attribute & 0x7F);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  This->Mode->CursorColumn = 0;
  This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                          UINTN Row) {
  // Positions count from 0; column 79, row 24 is the last accepted.
  if (Column >= 80 || Row >= 25) {
    return EFI_UNSUPPORTED;
  }
  This->Mode->CursorColumn = INT32(Column);
  This->Mode->CursorRow = INT32(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  This->Mode->CursorVisible = Visible;
  return EFI_SUCCESS;
}

} // namespace

void InstallBasicConsole(Platform &P) {
  // One mode, already selected as 0, with attribute 0x07 and a visible cursor at 0,0.
  P.ConOutMode = {1, 0, 0x07, 0, 0, TRUE};
  P.ConOut = {
      .Reset = ConOutReset,
      .OutputString = ConOutOutputString,
      .TestString = ConOutTestString,
      .QueryMode = ConOutQueryMode,
      .SetMode = ConOutSetMode,
      .SetAttribute = ConOutSetAttribute,
      .ClearScreen = ConOutClearScreen,
      .SetCursorPosition = ConOutSetCursorPosition,
      .EnableCursor = ConOutEnableCursor,
      .Mode = &P.ConOutMode,
  };
  P.SystemTable.ConOut = &P.ConOut;
  // Both outputs share one protocol and one mode record, so a change made through either shows in
  // both.
  P.SystemTable.StdErr = &P.ConOut;
}

} // namespace platform::core
