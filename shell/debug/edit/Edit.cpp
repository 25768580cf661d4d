// edit: the full-screen text editor command. Starts the editor, loads the file named (or a fresh
// "NewFile<n>.txt", created only when saved), runs the key loop and reports how it ended.
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/support/lib/StringEdits.h"
#include "shell/debug/common/Debug1Frame.h"
#include "shell/debug/common/Debug1Strings.h"
#include "shell/debug/edit/TextEditor.h"

namespace {

const OptionDefinition kNoOptions[] = {{nullptr, OptionKind::Flag}};

} // namespace

SHELL_STATUS EFIAPI EditCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  CommandArguments Arguments;
  if (!StartDebug1Command(u"edit", kNoOptions, Arguments)) {
    return Arguments.Result == SHELL_INVALID_PARAMETER ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
  }
  if (Arguments.Count() > 2) {
    PrintDebug1(STR_GEN_TOO_MANY, u"edit");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  EFI_STATUS Status = TextEditorStart();
  if (EFI_ERROR(Status)) {
    TextEditorStop();
    Out->ClearScreen(Out);
    Out->EnableCursor(Out, TRUE);
    PrintDebug1(STR_EDIT_INIT_FAILED);
    return SHELL_SUCCESS;
  }
  FileBufferSnapshot();
  if (Arguments.Count() == 2) {
    // A name that cannot be a file name leaves the fresh one in place.
    FileBufferSetName(Arguments.Positional(1));
  }
  Status = FileBufferLoad(FileBuffer.FileName, FALSE);
  if (!EFI_ERROR(Status)) {
    TextEditorPaint();
    Status = TextEditorRun();
  }
  CHAR16 *Message = nullptr;
  if (Status != EFI_OUT_OF_RESOURCES) {
    Message = CopyTextIntoPool(StatusBarText());
  }
  TextEditorStop();
  if (Status == EFI_OUT_OF_RESOURCES) {
    PrintDebug1(STR_GEN_OUT_MEM, u"edit");
  } else if (EFI_ERROR(Status)) {
    if (Message != nullptr && Message[0] != u'\0') {
      PrintDebug1(STR_EDIT_MESSAGE, Message);
    } else {
      PrintDebug1(STR_EDIT_UNKNOWN_ERROR);
    }
  }
  ReleasePool(Message);
  return SHELL_SUCCESS;
}
