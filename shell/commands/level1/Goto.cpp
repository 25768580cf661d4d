// goto: moves a script's point of execution to a label line.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/commands/level1/ScriptTagSearch.h"
#include "shell/core/registry/CommandState.h"

// Turns the one argument of goto into label text and has SeekLabel look for it in the script on
// top of the stack. The script test and the argument checks come first, so a bad call ends before
// a search starts. Success prints nothing; a failed search reports the label and the current
// line's number.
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
  // The label line's text: ":" and the argument; a short one needs no pool buffer.
  UINTN Chars = CountWideChars(Target) + 2;
  CHAR16 Small[64];
  PoolPointer<CHAR16> Large;
  CHAR16 *Label = Small;
  // Chars includes the colon and the terminator: a target of 62 characters gives 64 and still fits
  // Small, one of 63 goes to the pool.
  if (Chars > sizeof(Small) / sizeof(Small[0])) {
    Large.Reset(static_cast<CHAR16 *>(ObtainPool(Chars * sizeof(CHAR16))));
    if (!Large) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Label = Large.Get();
  }
  Label[0] = u':';
  // Chars - 1 covers the argument and its terminator, so this copy also ends Label.
  MoveBytes(Label + 1, Target, (Chars - 1) * sizeof(CHAR16));
  RunningScript *Script = PeekScriptStack();
  if (SeekLabel(Label, Script)) {
    return SHELL_SUCCESS;
  }
  PrintLevel1Message(STR_SYNTAX_NO_MATCHING, Label, u"Goto", CurrentLineNumber(Script));
  return SHELL_NOT_FOUND;
}
