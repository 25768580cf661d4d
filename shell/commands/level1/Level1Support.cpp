// The helpers the level 1 commands share: handler start, script test, argument parsing and the
// first word of a script line.
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/RunningScript.h"
#include "shell/core/support/lib/ShellBinding.h"

void PrepareLevel1Command(BOOLEAN Rebind) {
  if (gShellCollation == nullptr) {
    BindUnicodeCollation();
  }
  if (Rebind) {
    RebindShellInterfaces();
  }
}

BOOLEAN IsScriptActive() {
  return BoundShellProtocol != nullptr && BoundShellProtocol->BatchIsActive != nullptr &&
         BoundShellProtocol->BatchIsActive();
}

BOOLEAN ParseLevel1Arguments(const CHAR16 *Command, const OptionDefinition *Table,
                             CommandArguments &Arguments) {
  return ParseCommandArguments(Command, Table, FALSE, FALSE, {&gLevel1HiiHandle, STR_GEN_PROBLEM},
                               Arguments);
}

CHAR16 *CopyFirstWord(const CHAR16 *Text) {
  while (*Text == u' ' || *Text == u'\t') {
    ++Text;
  }
  CHAR16 *Word = AppendFormatted(nullptr, u"%s", Text);
  if (Word == nullptr) {
    return nullptr;
  }
  for (CHAR16 *P = Word; *P != 0; ++P) {
    if (*P == u' ') {
      *P = 0;
      break;
    }
  }
  return Word;
}

INT32 CurrentLineNumber(const RunningScript *Script) {
  if (Script == nullptr || Script->CurrentLine == nullptr ||
      &Script->CurrentLine->Link == &Script->Lines) {
    return 0;
  }
  return static_cast<INT32>(Script->CurrentLine->LineNumber);
}
