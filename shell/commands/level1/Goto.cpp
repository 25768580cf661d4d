// goto: moves a script's point of execution to a label line.
#include "commonlib/memory/List.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/commands/level1/ScriptTagSearch.h"
#include "shell/core/registry/CommandState.h"

SHELL_STATUS EFIAPI RunGoto(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  PrepareLevel1Command(TRUE);
  if (!IsScriptActive()) {
    PrintLevel1Message(STR_NO_SCRIPT, u"Goto");
    return SHELL_UNSUPPORTED;
  }
  static const OptionDefinition NoOptions[] = {{nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!ParseLevel1Arguments(u"goto", NoOptions, Arguments)) {
    return Arguments.Result;
  }
  if (Arguments.Positional(2) != nullptr) {
    PrintLevel1Message(STR_GEN_TOO_MANY, u"goto");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Target = Arguments.Positional(1);
  if (Target == nullptr) {
    PrintLevel1Message(STR_GEN_TOO_FEW, u"goto");
    return SHELL_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Label(AppendFormatted(nullptr, u":%s", Target));
  if (!Label) {
    return SHELL_OUT_OF_RESOURCES;
  }
  RunningScript *Script = PeekScriptStack();
  if (SeekLabel(Label.Get(), Script)) {
    return SHELL_SUCCESS;
  }
  PrintLevel1Message(STR_SYNTAX_NO_MATCHING, Label.Get(), u"Goto", CurrentLineNumber(Script));
  return SHELL_NOT_FOUND;
}
