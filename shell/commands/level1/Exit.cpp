// exit: ends the shell, or with /b only the running script, with an exit code.
#include "shell/commands/level1/Level1Commands.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/support/options/NumberSyntax.h"

SHELL_STATUS EFIAPI RunExit(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  PrepareLevel1Command(TRUE);
  static const OptionDefinition Options[] = {{u"/b", OptionKind::Flag},
                                             {nullptr, OptionKind::Flag}};
  CommandArguments Arguments;
  if (!ParseLevel1Arguments(u"exit", Options, Arguments)) {
    return Arguments.Result;
  }
  UINT64 Code = 0;
  const CHAR16 *CodeText = Arguments.Positional(1);
  if (CodeText != nullptr && EFI_ERROR(ParseNumber(CodeText, &Code, FALSE, FALSE))) {
    PrintLevel1Message(STR_GEN_PARAM_INV, u"exit", CodeText);
    return SHELL_INVALID_PARAMETER;
  }
  // Outside a script there is nothing but the shell to end.
  BOOLEAN ScriptOnly = Arguments.Has(u"/b") && IsScriptActive();
  ToggleExitRequest(ScriptOnly, Code);
  return SHELL_SUCCESS;
}
