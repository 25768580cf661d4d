// if, else and endif: a script's conditional blocks, steered by moving its current line.
#include "commonlib/memory/List.h"
#include "shell/commands/level1/ConditionEvaluator.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/commands/level1/ScriptTagSearch.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/support/lib/ShellBinding.h"

namespace {

// Runs a script's conditional blocks by choosing which line is current when a command returns. The
// if handler evaluates its terms from left to right and, on a false result, moves the script past
// the matching else or endif; a true result leaves the current line alone. Else goes on to the
// matching endif, and endif checks that an if belongs to it. The forward search for a false
// condition is remembered for its if line, so a later pass can do without the scan.
ScriptLine *LineOf(ListLink *Link) {
  return ListRecord<ScriptLine, &ScriptLine::Link>(Link);
}

// The else or endif line that ends a false condition's branch, stepping over nested blocks;
// NULL when the script ends first.
ScriptLine *FindElseOrEndif(RunningScript *Script) {
  // Depth counts the open blocks, beginning with the one being skipped. For if, if, else, endif,
  // else: the inner if raises it to 2, the inner else is passed over, the inner endif lowers it to
  // 1, and the last else ends the search.
  UINTN Depth = 1;
  for (ListLink *Line = StepListForward(&Script->Lines, &Script->CurrentLine->Link);
       Line != &Script->Lines; Line = StepListForward(&Script->Lines, Line)) {
    TagWord Word = ReadTagWord(LineOf(Line));
    // Once a comparison sets this, the remaining tests are bypassed, so the line neither changes
    // Depth nor ends the search.
    BOOLEAN Unreadable = FALSE;
    BOOLEAN Ends = FALSE;
    if (IsTagWord(Word, u"If", &Unreadable)) {
      ++Depth;
    } else if (!Unreadable && Depth == 1 && IsTagWord(Word, u"else", &Unreadable)) {
      Ends = TRUE;
    } else if (!Unreadable && IsTagWord(Word, u"endif", &Unreadable)) {
      Ends = --Depth == 0;
    }
    if (Ends) {
      return LineOf(Line);
    }
  }
  return nullptr;
}

// For a false condition: makes the line after the matching "else" or "endif" current. FALSE
// when the script ends first.
BOOLEAN SkipToElseOrEndif(RunningScript *Script) {
  ScriptLine *From = Script->CurrentLine;
  // A search that fails is not remembered, so the same if line scans again when it is next run.
  ScriptLine *Ends = RecallMatchedLine(From, BlockSearch::SkipToElse);
  if (Ends == nullptr) {
    Ends = FindElseOrEndif(Script);
    if (Ends == nullptr) {
      return FALSE;
    }
    RememberMatchedLine(From, BlockSearch::SkipToElse, Ends);
  }
  // Stopping on the else itself would run RunElse, which jumps to the endif and so past the branch
  // that is wanted. If the match is the script's last line, this step gives the list head, which
  // is not a real line; CurrentLineNumber tests for that case.
  Script->CurrentLine = LineOf(StepListForward(&Script->Lines, &Ends->Link));
  return TRUE;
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
         SameWithoutCase(BoundShellParameters->Argv[Index], Option);
}

BOOLEAN HasConditionOption(const CHAR16 *Option) {
  return IsOptionArgument(1, Option) || IsOptionArgument(2, Option) || IsOptionArgument(3, Option);
}

// The checks else and endif share: one argument, a running script. FALSE with *Result set
// when the command ends here.
BOOLEAN CheckBlockCommand(const CHAR16 *Name, RunningScript **Script, SHELL_STATUS *Result) {
  PrepareLevel1Command(FALSE);
  // Argc counts the command name too, so 1 means no arguments.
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
  // A missing endif is reported before any term is evaluated, whichever way the condition would
  // go. The current line must still be the if line afterwards, because the skip starts from it.
  if (!SeekBlockTag(BlockSearch::IfToEndif, Script, TRUE, TRUE)) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"EndIf", u"If", CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  BOOLEAN CaseInsensitive = HasConditionOption(u"/i");
  BOOLEAN ForceString = HasConditionOption(u"/s");
  // Options are expected ahead of the condition: with none it starts at argument 1, with one at 2,
  // with both at 3.
  UINTN Index = 1 + (CaseInsensitive ? 1 : 0) + (ForceString ? 1 : 0);

  BOOLEAN Result = FALSE;
  ConditionJoiner Joiner = ConditionJoiner::None;
  BOOLEAN Failed = FALSE;
  while (Index < Parameters->Argc) {
    // A failure is noted in Failed and ends the command here if words are left, or at the final
    // return if not; the status is the same.
    if (Failed) {
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Word = Parameters->Argv[Index];
    if (SameWithoutCase(Word, u"then")) {
      // "then" has to be the last word. Only at this point does a condition that was evaluated to
      // its end move the script.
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
    // Joiner is still the word before this term, None for the first; the word after it takes over
    // once the term has been evaluated.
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
    // A false left side of "and" settles the whole line: in "x and y or z" a false x skips the
    // branch, and z is not looked at. There is no precedence between the joiners.
    if (Joiner == ConditionJoiner::And && !Result) {
      if (EFI_ERROR(SkipUnlessTrue(Result, Script))) {
        PrintLevel1Message(STR_SYNTAX_AFTER_BAD, u"if", Word);
        return SHELL_INVALID_PARAMETER;
      }
      return SHELL_SUCCESS;
    }
    // End is the term's last word. In "if a == b then" it is 3, and "then" at 4 is handled by the
    // next turn; in "if a == b and c == d then" the "and" at 4 is stepped over and the next term
    // starts at 5.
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
  // An else with no if before it is reported here, before the move to the endif is tried.
  if (!SeekBlockTag(BlockSearch::EndifToIf, Script, FALSE, TRUE) ||
      !SeekBlockTag(BlockSearch::ElseToIf, Script, FALSE, TRUE)) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"If", u"Else", CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  // The true branch ran to here: go on at the matching endif.
  if (!SeekBlockTag(BlockSearch::IfToEndif, Script, FALSE, FALSE)) {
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
  // A false if without an else has already stepped past this line, so this check runs when a
  // branch was executed down to its endif.
  if (!SeekBlockTag(BlockSearch::EndifToIf, Script, FALSE, TRUE)) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"If", u"EndIf", CurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
