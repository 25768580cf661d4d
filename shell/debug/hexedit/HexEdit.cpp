// hexedit: the full-screen hex editor command. Picks the source from the arguments (a file, a
// disk's block range or a memory range), starts the editor, runs the key loop and reports how it
// ended.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/core/support/options/NumberSyntax.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/common/Debug1Support.h"
#include "shell/debug/hexedit/HexEditor.h"

namespace {

// Turns the command line into one source and runs an editing session on it. ChooseSource checks
// the arguments and fills a HexEditSource before the screen is touched, so its complaints appear
// as ordinary shell output. HexEditCommand then starts the editor, loads the source, paints and
// runs the key loop. The last status text is taken while the editor is still up and printed, if
// the session failed, after HexEditorStop.
const OptionDefinition kHexEditOptions[] = {{u"-f", OptionKind::Flag},
                                            {u"-d", OptionKind::Flag},
                                            {u"-m", OptionKind::Flag},
                                            {nullptr, OptionKind::Flag}};

// FileName is an owned copy, while Disk points at the argument text, so the parsed arguments must
// outlive this. Offset and Size count blocks for a disk and bytes for memory.
struct HexEditSource {
  UINT32 Type = kFileTypeFileBuffer;
  PoolPointer<CHAR16> FileName;
  const CHAR16 *Disk = nullptr;
  UINTN Offset = 0;
  UINTN Size = 0;
};

// Decimal, else hexadecimal; FALSE for a text that is neither.
BOOLEAN ReadNumber(const CHAR16 *Text, UINTN *Value) {
  // Value is left untouched when the text is missing or is not a number.
  if (Text == nullptr || !IsNumberArgument(Text, FALSE, TRUE)) {
    return FALSE;
  }
  *Value = TextToUintn(Text);
  return TRUE;
}

// The count includes the command name, so -d with a device, an offset and a size wants 4.
BOOLEAN CountFits(UINTN Count, UINTN Wanted) {
  if (Count < Wanted) {
    PrintDebug1(STR_GEN_TOO_FEW, u"hexedit");
    return FALSE;
  }
  if (Count > Wanted) {
    PrintDebug1(STR_GEN_TOO_MANY, u"hexedit");
    return FALSE;
  }
  return TRUE;
}

BOOLEAN TakeFileName(const CHAR16 *Name, HexEditSource &Source) {
  if (!IsFileNameAcceptable(Name)) {
    PrintDebug1(STR_GEN_PARAM_INV, u"hexedit", Name);
    return FALSE;
  }
  // A failed copy still returns TRUE; ChooseSource finds the null name later and reports it as out
  // of memory.
  Source.FileName.Reset(CopyTextIntoPool(Name));
  return TRUE;
}

// The source the arguments name: SHELL_SUCCESS, or the status the command ends with.
SHELL_STATUS ChooseSource(const CommandArguments &Arguments, HexEditSource &Source) {
  UINTN Count = Arguments.Count();
  // The options are tested in a fixed order: with several given, -d is taken before -f, and -f
  // before -m.
  if (Arguments.Has(u"-d")) {
    if (!CountFits(Count, 4)) {
      return SHELL_INVALID_PARAMETER;
    }
    Source.Type = kFileTypeDiskBuffer;
    Source.Disk = Arguments.Positional(1);
    if (!ReadNumber(Arguments.Positional(2), &Source.Offset) ||
        !ReadNumber(Arguments.Positional(3), &Source.Size)) {
      PrintDebug1(STR_GEN_NO_VALUE, u"hexedit", u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  if (Arguments.Has(u"-f")) {
    if (!CountFits(Count, 2) || !TakeFileName(Arguments.Positional(1), Source)) {
      return SHELL_INVALID_PARAMETER;
    }
  } else if (Arguments.Has(u"-m")) {
    if (!CountFits(Count, 3)) {
      return SHELL_INVALID_PARAMETER;
    }
    Source.Type = kFileTypeMemBuffer;
    UINTN Address = 0;
    if (!ReadNumber(Arguments.Positional(1), &Address) ||
        !ReadNumber(Arguments.Positional(2), &Source.Size)) {
      PrintDebug1(STR_GEN_NO_VALUE, u"hexedit", u"-m");
      return SHELL_INVALID_PARAMETER;
    }
    // Keeps the low 32 bits of the address, so 0x100001000 becomes 0x1000.
    Source.Offset = Address & 0xFFFFFFFFu;
    return SHELL_SUCCESS;
  } else if (Count >= 2) {
    if (Count > 2) {
      PrintDebug1(STR_GEN_TOO_MANY, u"hexedit");
      return SHELL_INVALID_PARAMETER;
    }
    if (!TakeFileName(Arguments.Positional(1), Source)) {
      return SHELL_INVALID_PARAMETER;
    }
  } else {
    // With no argument a new name is made up, and the current directory is checked before one is
    // looked for.
    if (BoundShellProtocol->GetCurDir(nullptr) == nullptr) {
      PrintDebug1(STR_HEXEDIT_NO_CWD, u"hexedit");
      return SHELL_NOT_FOUND;
    }
    Source.FileName.Reset(PickUnusedFileName(u"bin"));
  }
  // Catches both a failed copy of a given name and a failed search for an unused one. The disk and
  // memory branches have returned by now, so a null name here is an error.
  if (!Source.FileName) {
    PrintDebug1(STR_GEN_OUT_MEM, u"hexedit");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (BoundShellProtocol->GetCurDir(nullptr) == nullptr) {
    PrintDebug1(STR_HEXEDIT_NO_CWD, u"hexedit");
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

} // namespace

SHELL_STATUS EFIAPI HexEditCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"hexedit", kHexEditOptions, Arguments)) {
    // Of the reasons not to go on, only an invalid parameter is passed to the shell as a failure.
    return Arguments.Result == SHELL_INVALID_PARAMETER ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
  }
  HexEditSource Source;
  SHELL_STATUS Result = ChooseSource(Arguments, Source);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  EFI_STATUS Status = HexEditorStart();
  if (EFI_ERROR(Status)) {
    // The screen is cleared and the cursor turned on before the message is printed, as the failed
    // start may have left either changed.
    Out->ClearScreen(Out);
    Out->EnableCursor(Out, TRUE);
    PrintDebug1(STR_HEXEDIT_INIT_FAILED);
    // Stop runs after a failed start too, to release the parts that did start.
    HexEditorStop();
    PrintDebug1(STR_HEXEDIT_UNKNOWN_ERROR);
    return SHELL_UNSUPPORTED;
  }
  HexEditorSnapshot();
  // The one offset and size pair is passed as both the disk range and the memory range; BufferLoad
  // uses the pair that matches Type.
  Status = BufferLoad(Source.FileName.Get(), Source.Disk, Source.Offset, Source.Size, Source.Offset,
                      Source.Size, Source.Type, FALSE);
  if (!EFI_ERROR(Status)) {
    HexEditorPaint();
    Status = HexEditorRun();
  }
  PoolPointer<CHAR16> Message;
  // The text is copied before HexEditorStop shuts the editor down. After an out-of-memory status
  // no further allocation is tried.
  if (Status != EFI_OUT_OF_RESOURCES) {
    Message.Reset(AppendFormatted(nullptr, u"%s\r\n", StatusBarText()));
  }
  HexEditorStop();
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintDebug1(STR_GEN_OUT_MEM, u"hexedit");
  } else if (Message && Message.Get()[0] != u'\r') {
    PrintDebug1(STR_HEXEDIT_MESSAGE, Message.Get());
  } else {
    PrintDebug1(STR_HEXEDIT_UNKNOWN_ERROR);
  }
  return SHELL_UNSUPPORTED;
}
