// The helpers the level 1 commands share: handler start, script test, argument parsing, the
// first word of a script line and comparison without case.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ShortTextCopy.h"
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

namespace {

// A character every collation folds as ASCII does: folding and comparing it here gives the
// collation's answer without the call.
BOOLEAN IsAsciiChar(CHAR16 Char) {
  return Char < 0x80;
}

CHAR16 FoldAscii(CHAR16 Char) {
  return (Char >= u'a' && Char <= u'z') ? CHAR16(Char - 0x20) : Char;
}

// The collation's answer for the Length characters at Text through a terminated copy.
BOOLEAN CollateCopy(const CHAR16 *Text, UINTN Length, const CHAR16 *Keyword, BOOLEAN *CopyFailed) {
  ShortTextCopy<64> Copy(Text, Length);
  if (Copy.Get() == nullptr) {
    if (CopyFailed != nullptr) {
      *CopyFailed = TRUE;
    }
    return FALSE;
  }
  return StriColl(Copy.Get(), Keyword) == 0;
}

} // namespace

const CHAR16 *FindFirstWord(const CHAR16 *Text, UINTN *Length) {
  while (*Text == u' ' || *Text == u'\t') {
    ++Text;
  }
  UINTN Count = 0;
  while (Text[Count] != 0 && Text[Count] != u' ') {
    ++Count;
  }
  *Length = Count;
  return Text;
}

BOOLEAN MatchesWithoutCase(const CHAR16 *Text, UINTN Length, const CHAR16 *Keyword,
                           BOOLEAN *CopyFailed) {
  if (CopyFailed != nullptr) {
    *CopyFailed = FALSE;
  }
  for (UINTN Index = 0; Index < Length; ++Index) {
    CHAR16 Char = Text[Index];
    CHAR16 Wanted = Keyword[Index];
    if (!IsAsciiChar(Char) || !IsAsciiChar(Wanted)) {
      return CollateCopy(Text, Length, Keyword, CopyFailed);
    }
    if (FoldAscii(Char) != FoldAscii(Wanted)) {
      return FALSE; // a shorter Keyword ends here too: its NUL meets a character
    }
  }
  return Keyword[Length] == 0;
}

BOOLEAN SameTextWithoutCase(const CHAR16 *A, const CHAR16 *B) {
  for (UINTN Index = 0;; ++Index) {
    if (!IsAsciiChar(A[Index]) || !IsAsciiChar(B[Index])) {
      return StriColl(A, B) == 0;
    }
    if (FoldAscii(A[Index]) != FoldAscii(B[Index])) {
      return FALSE;
    }
    if (A[Index] == 0) {
      return TRUE;
    }
  }
}

INT32 CurrentLineNumber(const RunningScript *Script) {
  if (Script == nullptr || Script->CurrentLine == nullptr ||
      &Script->CurrentLine->Link == &Script->Lines) {
    return 0;
  }
  return static_cast<INT32>(Script->CurrentLine->LineNumber);
}
