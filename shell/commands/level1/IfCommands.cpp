// if, else and endif: a script's conditional blocks, steered by moving its current line.
#include "commonlib/memory/List.h"
#include "commonlib/pool/PoolPointer.h"
#include "shell/commands/level1/ConditionEvaluator.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/commands/level1/ScriptTagSearch.h"
#include "shell/core/registry/Collation.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/support/lib/ShellBinding.h"

namespace {

ScriptLine *LineOf(ListLink *Link) {
  return ListRecord<ScriptLine, &ScriptLine::Link>(Link);
}

// For a false condition: makes the line after the matching "else" or "endif" current, stepping
// over nested blocks. FALSE when the script ends first.
BOOLEAN SkipToElseOrEndif(RunningScript *Script) {
  UINTN Depth = 1;
  for (ListLink *Line = StepListForward(&Script->Lines, &Script->CurrentLine->Link);
       Line != &Script->Lines; Line = StepListForward(&Script->Lines, Line)) {
    PoolPointer<CHAR16> Word(CopyFirstWord(LineOf(Line)->Text));
    if (!Word) {
      continue;
    }
    BOOLEAN Ends = FALSE;
    if (StriColl(Word.Get(), u"If") == 0) {
      ++Depth;
    } else if (Depth == 1 && StriColl(Word.Get(), u"else") == 0) {
      Ends = TRUE;
    } else if (StriColl(Word.Get(), u"endif") == 0) {
      Ends = --Depth == 0;
    }
    if (Ends) {
      Script->CurrentLine = LineOf(StepListForward(&Script->Lines, Line));
      return TRUE;
    }
  }
  return FALSE;
}

// The skip when Result is FALSE; success at once when it is TRUE.
EFI_STATUS SkipUnlessTrue(BOOLEAN Result, RunningScript *Script) {
  if (Result) {
    return EFI_SUCCESS;
  }
  return SkipToElseOrEndif(Script) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

BOOLEAN IsOptionArgument(UINTN Index, const CHAR16 *Option) {
  return Index < BoundShellParameters->Argc &&
         StriColl(BoundShellParameters->Argv[Index], Option) == 0;
}

BOOLEAN HasConditionOption(const CHAR16 *Option) {
  return IsOptionArgument(1, Option) || IsOptionArgument(2, Option) || IsOptionArgument(3, Option);
}

// The checks else and endif share: one argument, a running script. FALSE with *Result set
// when the command ends here.
BOOLEAN CheckBlockCommand(const CHAR16 *Name, RunningScript **Script, SHELL_STATUS *Result) {
  PrepareLevel1Command(FALSE);
  if (BoundShellParameters->Argc > 1) {
    PrintLevel1Message(STR_GEN_TOO_MANY, u"if");
    *Result = SHELL_INVALID_PARAMETER;
    return FALSE;
  }
  if (!IsScriptActive()) {
    PrintLevel1Message(STR_NO_SCRIPT, Name);
    *Result = SHELL_UNSUPPORTED;
    return FALSE;
  }
  *Script = PeekScriptStack();
  if (*Script == nullptr) {
    *Result = SHELL_INVALID_PARAMETER;
    return FALSE;
  }
  return TRUE;
}

} // namespace

SHELL_STATUS EFIAPI RunIf(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  PrepareLevel1Command(TRUE);
  if (!IsScriptActive()) {
    PrintLevel1Message(STR_NO_SCRIPT, u"if");
    return SHELL_UNSUPPORTED;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = BoundShellParameters;
  if (Parameters->Argc < 3) {
    PrintLevel1Message(STR_GEN_TOO_FEW, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  RunningScript *Script = PeekScriptStack();
  if (Script == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  if (!SeekScriptTag(StepListForward, u"endif", u"if", nullptr, Script, TRUE, TRUE, FALSE)) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"EndIf", u"If", CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  BOOLEAN CaseInsensitive = HasConditionOption(u"/i");
  BOOLEAN ForceString = HasConditionOption(u"/s");
  UINTN Index = 1 + (CaseInsensitive ? 1 : 0) + (ForceString ? 1 : 0);

  BOOLEAN Result = FALSE;
  ConditionJoiner Joiner = ConditionJoiner::None;
  BOOLEAN Failed = FALSE;
  while (Index < Parameters->Argc) {
    if (Failed) {
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Word = Parameters->Argv[Index];
    if (StriColl(Word, u"then") == 0) {
      if (Index + 1 != Parameters->Argc) {
        PrintLevel1Message(STR_SYNTAX_NO_MATCH_THEN, u"if");
        Failed = TRUE;
      } else if (EFI_ERROR(SkipUnlessTrue(Result, Script))) {
        PrintLevel1Message(STR_SYNTAX_AFTER_BAD, u"if", Word);
        Failed = TRUE;
      }
      ++Index;
      continue;
    }
    UINTN End = 0;
    ConditionJoiner Next = ConditionJoiner::None;
    if (!FindConditionTermEnd(Index, &End, &Next)) {
      PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"Then", u"If", CurrentLineNumber(Script));
      Failed = TRUE;
      ++Index;
      continue;
    }
    if (EFI_ERROR(EvaluateCondition(&Result, Index, End, Joiner, CaseInsensitive, ForceString))) {
      Failed = TRUE;
      ++Index;
      continue;
    }
    Joiner = Next;
    if (Joiner == ConditionJoiner::Or && Result) {
      // The current line stays: the true branch runs.
      return SHELL_SUCCESS;
    }
    if (Joiner == ConditionJoiner::And && !Result) {
      if (EFI_ERROR(SkipUnlessTrue(Result, Script))) {
        PrintLevel1Message(STR_SYNTAX_AFTER_BAD, u"if", Word);
        return SHELL_INVALID_PARAMETER;
      }
      return SHELL_SUCCESS;
    }
    Index = Joiner == ConditionJoiner::Then ? End + 1 : End + 2;
  }
  return Failed ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RunElse(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RunningScript *Script = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!CheckBlockCommand(u"Else", &Script, &Result)) {
    return Result;
  }
  if (!SeekScriptTag(StepListBackward, u"if", u"endif", nullptr, Script, FALSE, TRUE, FALSE) ||
      !SeekScriptTag(StepListBackward, u"if", u"else", nullptr, Script, FALSE, TRUE, FALSE)) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"If", u"Else", CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  // The true branch ran to here: go on at the matching endif.
  if (!SeekScriptTag(StepListForward, u"endif", u"if", nullptr, Script, FALSE, FALSE, FALSE)) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"EndIf", u"Else", CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RunEndif(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RunningScript *Script = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!CheckBlockCommand(u"Endif", &Script, &Result)) {
    return Result;
  }
  if (!SeekScriptTag(StepListBackward, u"if", u"endif", nullptr, Script, FALSE, TRUE, FALSE)) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"If", u"EndIf", CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
