// mode: lists the text modes of the console output device, or sets the one of a given size.
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "uefi/protocol/SimpleText.h"

namespace {

// The table holds only the entry with the null name that ends it, so the command takes no options.
const OptionDefinition kNoOptions[] = {{nullptr, OptionKind::Flag}};

// Walks the mode numbers from 0 to MaxMode - 1 and asks the console for the size of each, so
// nothing is cached and the current mode stays set.
SHELL_STATUS ListModes(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  PrintDebug1(STR_MODE_LIST_HEAD);
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // A number below MaxMode need not be usable: UEFI reserves mode 1 for 80x50, and a console
    // without it returns an error. Such a mode is left out of the list, and the walk goes on.
    if (!EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &Columns, &Rows))) {
      PrintDebug1(STR_MODE_LIST_ITEM, Columns, Rows, Mode == Out->Mode->Mode ? u'*' : u' ');
    }
  }
  return SHELL_SUCCESS;
}

// The number at Index of the arguments into *Value; FALSE (its message printed) otherwise.
BOOLEAN ReadSize(const CommandArguments &Arguments, UINTN Index, UINTN *Value) {
  // Positional(0) is the command's own name, so the columns are at 1 and the rows at 2.
  const CHAR16 *Text = Arguments.Positional(Index);
  if (!IsNumberArgument(Text, FALSE, FALSE)) {
    PrintDebug1(STR_GEN_PARAM_INV, u"mode", Text);
    return FALSE;
  }
  *Value = TextToUintn(Text);
  return TRUE;
}

} // namespace

SHELL_STATUS EFIAPI ModeCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"mode", kNoOptions, Arguments)) {
    return Arguments.Result;
  }
  UINTN Count = Arguments.Count();
  if (Count > 3) {
    PrintDebug1(STR_GEN_TOO_MANY, u"mode");
    return SHELL_INVALID_PARAMETER;
  }
  // The count includes the command name: "mode" gives 1 and lists, "mode 80" gives 2 and lacks the
  // rows, "mode 80 25" gives 3 and sets.
  if (Count == 2) {
    PrintDebug1(STR_GEN_TOO_FEW, u"mode");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  if (Count < 2) {
    return ListModes(Out);
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  // Both numbers are read before either result is tested, so two bad arguments each get their own
  // message.
  BOOLEAN ColumnsRead = ReadSize(Arguments, 1, &Columns);
  BOOLEAN RowsRead = ReadSize(Arguments, 2, &Rows);
  if (ColumnsRead && RowsRead) {
    for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; ++Mode) {
      UINTN ModeColumns = 0;
      UINTN ModeRows = 0;
      // Both dimensions must match exactly; there is no nearest fit. For "mode 80 25" a mode of
      // 80x50 is passed over because its rows differ. The first match is set and ends the search,
      // even when a later mode has the same size.
      if (EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &ModeColumns, &ModeRows)) ||
          ModeColumns != Columns || ModeRows != Rows) {
        continue;
      }
      if (EFI_ERROR(Out->SetMode(Out, static_cast<UINTN>(Mode)))) {
        PrintDebug1(STR_MODE_SET_FAIL, u"mode");
        return SHELL_INVALID_PARAMETER;
      }
      return SHELL_SUCCESS;
    }
  }
  PrintDebug1(STR_MODE_NO_MATCH, u"mode");
  return SHELL_INVALID_PARAMETER;
}
