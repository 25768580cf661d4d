// Dumps of consoles: text output modes.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

#include "uefi/protocol/SimpleText.h"

#include "shell/core/support/protoinfo/ProtocolInfoStrings.h"

// Lists the text modes of a console output with their columns and rows, marking the current one
// with an asterisk. It returns nullptr unless Verbose is set and the protocol has its mode data.
CHAR16 *EFIAPI DumpTextModes(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  if (Out == nullptr || !Verbose || Out->Mode == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  if (!AppendLibraryFormat(&Text, STR_TXT_OUT_HEAD, Out, Out->Mode->Attribute)) {
    return nullptr;
  }
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // A number below MaxMode can still be unsupported, as mode 1 (80x50) may be; such a mode stays
    // listed, with -1 for both sizes.
    INTN Col = -1;
    INTN Row = -1;
    if (Out->QueryMode(Out, static_cast<UINTN>(Mode), &Columns, &Rows) == EFI_SUCCESS) {
      Col = static_cast<INTN>(Columns);
      Row = static_cast<INTN>(Rows);
    }
    CHAR16 Mark = Mode == Out->Mode->Mode ? u'*' : u' ';
    if (!AppendLibraryFormat(&Text, STR_TXT_OUT_MODE, Mark, Mode, Col, Row)) {
      return nullptr;
    }
  }
  return Text;
}
