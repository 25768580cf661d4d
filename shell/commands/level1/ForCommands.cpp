// for and endfor: loops of a script over items and file patterns or over a range of numbers.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/StringLimits.h"
#include "commonlib/strings/WideString.h"
#include "shell/commands/common/FileLists.h"
#include "shell/commands/level1/ForLoopState.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/commands/level1/ScriptLocalVariables.h"
#include "shell/commands/level1/ScriptTagSearch.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/options/NumberSyntax.h"

namespace {

BOOLEAN IsPatternText(const CHAR16 *Text) {
  for (; *Text != 0; ++Text) {
    if (*Text == u'*' || *Text == u'?' || *Text == u'[' || *Text == u']') {
      return TRUE;
    }
  }
  return FALSE;
}

// The item text as it grows: each item after a blank, a text that is already in double quotes
// as it stands, any other quoted. The buffer doubles, so that many files cost no more than
// their text.
class ItemText {
public:
  // FALSE without memory or when the text would outgrow any string.
  BOOLEAN Append(const CHAR16 *Item) {
    UINTN Length = CountWideChars(Item);
    BOOLEAN Quoted = Length >= 2 && Item[0] == u'"' && Item[Length - 1] == u'"';
    UINTN Added = Length + (Quoted ? 1 : 3);
    if (Added >= MaxWideStringLength || Used >= MaxWideStringLength - Added ||
        !Reserve(Used + Added + 1)) {
      return FALSE;
    }
    CHAR16 *At = Text.Get() + Used;
    *At++ = u' ';
    if (!Quoted) {
      *At++ = u'"';
    }
    MoveBytes(At, Item, Length * sizeof(CHAR16));
    At += Length;
    if (!Quoted) {
      *At++ = u'"';
    }
    *At = 0;
    Used += Added;
    return TRUE;
  }

  // The pool text (the caller's), NULL when nothing was appended.
  CHAR16 *Release() { return Text.Release(); }

private:
  BOOLEAN Reserve(UINTN Chars) {
    if (Chars <= Capacity) {
      return TRUE;
    }
    UINTN Grown = Capacity * 2 > Chars ? Capacity * 2 : Chars;
    Grown = Grown < 64 ? 64 : Grown;
    VOID *Bigger = ResizePool(Capacity * sizeof(CHAR16), Grown * sizeof(CHAR16), Text.Get());
    if (Bigger == nullptr) {
      return FALSE;
    }
    Text.Release();
    Text.Reset(static_cast<CHAR16 *>(Bigger));
    Capacity = Grown;
    return TRUE;
  }

  PoolPointer<CHAR16> Text;
  UINTN Used = 0;
  UINTN Capacity = 0;
};

// The item text of arguments 3 on: each file a pattern matches, else the argument itself.
CHAR16 *BuildItemText(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  ItemText Items;
  for (UINTN Index = 3; Index < Parameters->Argc; ++Index) {
    const CHAR16 *Argument = Parameters->Argv[Index];
    FileListGuard Files;
    if (IsPatternText(Argument) &&
        !EFI_ERROR(OpenFilesByPattern(Argument, EFI_FILE_MODE_READ, Files.Slot())) && Files &&
        !IsListVacant(&Files.Get()->Link)) {
      for (EFI_SHELL_FILE_INFO &File : FileEntries(Files.Get())) {
        // A subdirectory's "." and ".." are no items of their own.
        if (CompareWide(File.FileName, u".") == 0 || CompareWide(File.FileName, u"..") == 0) {
          continue;
        }
        if (!Items.Append(File.FullName)) {
          return nullptr;
        }
      }
      continue;
    }
    if (!Items.Append(Argument)) {
      return nullptr;
    }
  }
  return Items.Release();
}

// A loop state whose text area holds Items (may be NULL) and then the variable name.
ForLoopState *NewLoopState(const CHAR16 *Items, const CHAR16 *Variable) {
  UINTN ItemChars = Items != nullptr ? CountWideChars(Items) + 1 : 0;
  UINTN Chars = ItemChars + CountWideChars(Variable) + 1;
  auto *State =
      static_cast<ForLoopState *>(ObtainZeroedPool(sizeof(ForLoopState) + Chars * sizeof(CHAR16)));
  if (State == nullptr) {
    return nullptr;
  }
  State->Signature = ForLoopStateSignature;
  CHAR16 *Area = State->TextArea();
  if (Items != nullptr) {
    MoveBytes(Area, Items, ItemChars * sizeof(CHAR16));
    State->Position = Area;
  }
  State->VariableName = Area + ItemChars;
  MoveBytes(State->VariableName, Variable, (Chars - ItemChars) * sizeof(CHAR16));
  return State;
}

const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (*Text == u' ') {
    ++Text;
  }
  return Text;
}

// Reads a range number at *Text and moves past its token. FALSE when no token stands there.
BOOLEAN ReadRangeNumber(const CHAR16 **Text, INT64 *Value) {
  if (!IsRangeNumberToken(*Text)) {
    return FALSE;
  }
  BOOLEAN Negative = **Text == u'-';
  const CHAR16 *Digits = *Text + (Negative ? 1 : 0);
  *Value = Negative ? -ParseRangeNumber(Digits) : ParseRangeNumber(Digits);
  while (**Text != 0 && **Text != u' ') {
    ++*Text;
  }
  return TRUE;
}

// Reads "(start end [step])" into the state. FALSE when the text is not of that form, or the
// step is 0, which would never end the loop. The text is cut at its ")", which *Cut then points
// to (it stays NULL when the text has none).
BOOLEAN ReadRange(CHAR16 *Text, ForLoopState *State, CHAR16 **Cut) {
  if (Text[0] != u'(') {
    return FALSE;
  }
  CHAR16 *Close = Text;
  while (*Close != 0 && *Close != u')') {
    ++Close;
  }
  if (*Close == 0 || *SkipBlanks(Close + 1) != 0) {
    return FALSE;
  }
  *Close = 0;
  *Cut = Close;
  const CHAR16 *P = SkipBlanks(Text + 1);
  if (!ReadRangeNumber(&P, &State->Current) || *P != u' ') {
    return FALSE;
  }
  P = SkipBlanks(P);
  if (!ReadRangeNumber(&P, &State->End)) {
    return FALSE;
  }
  State->Step = State->Current < State->End ? 1 : -1;
  P = SkipBlanks(P);
  if (*P != 0 && (!ReadRangeNumber(&P, &State->Step) || *P != 0)) {
    return FALSE;
  }
  return State->Step != 0;
}

// Arguments 3 on, joined with single blanks, into *Joined. SHELL_INVALID_PARAMETER (without a
// message) when an argument before the last holds ")".
SHELL_STATUS JoinRangeArguments(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                PoolPointer<CHAR16> *Joined) {
  UINTN Chars = 0;
  for (UINTN Index = 3; Index < Parameters->Argc; ++Index) {
    const CHAR16 *Argument = Parameters->Argv[Index];
    if (Index + 1 < Parameters->Argc && FindWideSubstring(Argument, u")") != nullptr) {
      return SHELL_INVALID_PARAMETER;
    }
    Chars += CountWideChars(Argument) + 1; // a blank after each but the last, then the NUL
  }
  Joined->Reset(static_cast<CHAR16 *>(ObtainPool(Chars * sizeof(CHAR16))));
  if (!*Joined) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *At = Joined->Get();
  for (UINTN Index = 3; Index < Parameters->Argc; ++Index) {
    if (Index > 3) {
      *At++ = u' ';
    }
    UINTN Length = CountWideChars(Parameters->Argv[Index]);
    MoveBytes(At, Parameters->Argv[Index], Length * sizeof(CHAR16));
    At += Length;
  }
  *At = 0;
  return SHELL_SUCCESS;
}

// The first pass of a loop: its state from the for line's arguments, or the status that ends
// the command (after its message).
SHELL_STATUS StartLoop(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, RunningScript *Script,
                       ForLoopState **Result) {
  INT32 Line = CurrentLineNumber(Script);
  ScriptLine *EndLine = FindMatchingTagLine(StepListForward, u"endfor", u"for", Script);
  if (EndLine == nullptr) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"EndFor", u"For", Line);
    return SHELL_DEVICE_ERROR;
  }
  const CHAR16 *Variable = Parameters->Argv[1];
  // Each test guards the next character's read: an argument may be empty.
  BOOLEAN Valid = Variable[0] == u'%' &&
                  ((Variable[1] >= u'a' && Variable[1] <= u'z') ||
                   (Variable[1] >= u'A' && Variable[1] <= u'Z')) &&
                  Variable[2] == 0;
  if (!Valid) {
    PrintLevel1Message(STR_GEN_INV_VAR, Variable);
    return SHELL_INVALID_PARAMETER;
  }
  PoolPointer<ForLoopState> State;
  if (SameWithoutCase(Parameters->Argv[2], u"in")) {
    PoolPointer<CHAR16> Items(BuildItemText(Parameters));
    if (Items) {
      State.Reset(NewLoopState(Items.Get(), Variable));
    }
    if (!State) {
      return SHELL_OUT_OF_RESOURCES;
    }
  } else if (SameWithoutCase(Parameters->Argv[2], u"run")) {
    PoolPointer<CHAR16> Joined;
    SHELL_STATUS Status = JoinRangeArguments(Parameters, &Joined);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
    State.Reset(NewLoopState(nullptr, Variable));
    if (!State) {
      return SHELL_OUT_OF_RESOURCES;
    }
    CHAR16 *Cut = nullptr;
    if (!ReadRange(Joined.Get(), State.Get(), &Cut)) {
      // The message shows the text as it was joined, before the cut.
      if (Cut != nullptr) {
        *Cut = u')';
      }
      PrintLevel1Message(STR_GEN_PROBLEM_SCRIPT, Joined.Get(), Line);
      return SHELL_INVALID_PARAMETER;
    }
  } else {
    PrintLevel1Message(STR_GEN_PROBLEM_SCRIPT, Parameters->Argv[2], Line);
    return SHELL_INVALID_PARAMETER;
  }
  State.Get()->RemoveAtEnd = !HasScriptLocalVariable(Variable, &Script->LocalVariables);
  State.Get()->EndLine = EndLine;
  *Result = State.Release();
  return SHELL_SUCCESS;
}

// The next item of an item loop into the variable. FALSE (with *Status success) when the items
// are used up.
BOOLEAN NextItem(ForLoopState *State, RunningScript *Script, SHELL_STATUS *Status) {
  *Status = SHELL_SUCCESS;
  const CHAR16 *P = State->Position;
  if (P == nullptr || *P == 0) {
    return FALSE;
  }
  if (*P == u' ') {
    ++P;
  }
  if (*P == u'"') {
    ++P;
  }
  // The item ends at the next quote-blank-quote, without its closing quotes.
  const CHAR16 *Between = FindWideSubstring(P, u"\" \"");
  UINTN Length = Between != nullptr ? static_cast<UINTN>(Between - P) : CountWideChars(P);
  while (Length != 0 && P[Length - 1] == u'"') {
    --Length;
  }
  if (EFI_ERROR(
          SetScriptLocalVariableText(State->VariableName, P, Length, &Script->LocalVariables))) {
    *Status = SHELL_OUT_OF_RESOURCES;
    return FALSE;
  }
  P += Length;
  if (*P == u'"') {
    ++P;
  }
  State->Position = const_cast<CHAR16 *>(P);
  return TRUE;
}

// The decimal text of Value, as "%Ld" writes it, into Text (room for 21 characters).
void WriteDecimal(INT64 Value, CHAR16 *Text) {
  UINT64 Magnitude = Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  CHAR16 Digits[20];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR16>(u'0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Value < 0) {
    *Text++ = u'-';
  }
  while (Count != 0) {
    *Text++ = Digits[--Count];
  }
  *Text = 0;
}

// The number of this pass of a range loop into the variable. FALSE when the range is used up.
BOOLEAN NextNumber(ForLoopState *State, RunningScript *Script, BOOLEAN FirstPass,
                   SHELL_STATUS *Status) {
  *Status = SHELL_SUCCESS;
  if (!FirstPass) {
    State->Current += State->Step;
  }
  CHAR16 Text[50];
  WriteDecimal(State->Current, Text);
  if (EFI_ERROR(SetScriptLocalVariable(State->VariableName, Text, &Script->LocalVariables))) {
    *Status = SHELL_OUT_OF_RESOURCES;
    return FALSE;
  }
  return State->Step > 0 ? State->Current <= State->End : State->Current >= State->End;
}

// The loop state in Line's data pointer; NULL when it holds none.
ForLoopState *LoopStateOf(const ScriptLine *Line) {
  auto *State = static_cast<ForLoopState *>(Line->Data);
  return State != nullptr && State->Signature == ForLoopStateSignature ? State : nullptr;
}

} // namespace

BOOLEAN IsRangeNumberToken(const CHAR16 *Text) {
  if (Text == nullptr || *Text == 0) {
    return FALSE;
  }
  if (*Text == u'-') {
    ++Text;
  }
  UINTN Count = 0;
  while (Text[Count] != 0 && Text[Count] != u' ') {
    ++Count;
  }
  return Count >= 1 && Count <= 6 && Text[0] >= u'0' && Text[0] <= u'9';
}

INT64 ParseRangeNumber(const CHAR16 *Text) {
  UINT64 Value = 0;
  if (EFI_ERROR(ParseNumber(Text, &Value, FALSE, TRUE))) {
    return -1;
  }
  return static_cast<INT64>(Value);
}

SHELL_STATUS EFIAPI RunFor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  PrepareLevel1Command(TRUE);
  if (!IsScriptActive()) {
    PrintLevel1Message(STR_NO_SCRIPT, u"for");
    return SHELL_UNSUPPORTED;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = BoundShellParameters;
  if (Parameters->Argc < 4) {
    PrintLevel1Message(STR_GEN_TOO_FEW, u"for");
    return SHELL_INVALID_PARAMETER;
  }
  RunningScript *Script = PeekScriptStack();
  if (Script == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  ScriptLine *Line = Script->CurrentLine;
  ForLoopState *State = LoopStateOf(Line);
  BOOLEAN FirstPass = State == nullptr;
  if (FirstPass) {
    SHELL_STATUS Started = StartLoop(Parameters, Script, &State);
    if (Started != SHELL_SUCCESS) {
      return Started;
    }
    ForgetMatchedLines(Line);
    Line->Data = State;
  }
  if (Line->ReachedByFallingThrough) {
    // Entered again from above (a goto left it): the items start over.
    if (State->Step == 0) {
      State->Position = State->TextArea();
    }
    Line->ReachedByFallingThrough = FALSE;
    FirstPass = TRUE;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  BOOLEAN Runs = State->Step != 0 ? NextNumber(State, Script, FirstPass, &Status)
                                  : NextItem(State, Script, &Status);
  if (Runs || Status != SHELL_SUCCESS) {
    return Status;
  }

  Line->Data = nullptr;
  PoolPointer<ForLoopState> Ended(State);
  BOOLEAN Found = State->EndLine != nullptr;
  if (Found) {
    Script->CurrentLine = ListRecord<ScriptLine, &ScriptLine::Link>(
        StepListForward(&Script->Lines, &State->EndLine->Link));
  }
  if (State->RemoveAtEnd) {
    RemoveScriptLocalVariable(State->VariableName, &Script->LocalVariables);
  }
  if (!Found) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"EndFor", u"For",
                       static_cast<INT32>(Line->LineNumber));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RunEndfor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  PrepareLevel1Command(FALSE);
  if (!IsScriptActive()) {
    PrintLevel1Message(STR_NO_SCRIPT, u"endfor");
    return SHELL_UNSUPPORTED;
  }
  if (BoundShellParameters->Argc > 1) {
    PrintLevel1Message(STR_GEN_TOO_MANY, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  RunningScript *Script = PeekScriptStack();
  if (!SeekBlockTag(BlockSearch::EndforToFor, Script, FALSE, FALSE)) {
    PrintLevel1Message(STR_SYNTAX_NO_MATCHING, u"For", u"EndFor", CurrentLineNumber(Script));
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
