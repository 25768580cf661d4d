// The script engine: a script file read whole into lines, then run line by line through the
// command-line processor, with the script on the script stack so that script-flow commands can
// move its current line.
#include "shell/core/script/ScriptEngine.h"

#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellCoreStrings.h"
#include "shell/core/ShellState.h"
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/environment/LineStringPool.h"
#include "shell/core/parameters/ShellParameters.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/script/ScriptText.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

// Scripts run within one another on the stack of whatever runs the shell (a machine's firmware
// gives it little): a script calling itself must meet a limit, not the end of the stack.
constexpr UINTN kMaxScriptNesting = 64;
UINTN ScriptNesting = 0;
// Set when a script was refused for its nesting: every running script ends, quietly.
BOOLEAN NestingRefused = FALSE;

EFI_STATUS AppendLine(VOID *Context, UINT64 LineNumber, CHAR16 *Text) {
  auto *Script = static_cast<RunningScript *>(Context);
  auto *Line = static_cast<ScriptLine *>(ObtainZeroedPool(sizeof(ScriptLine)));
  if (Line == nullptr) {
    ReleasePool(Text);
    return EFI_OUT_OF_RESOURCES;
  }
  Line->LineNumber = LineNumber;
  Line->Text = Text;
  LinkAtBack(&Script->Lines, &Line->Link);
  return EFI_SUCCESS;
}

ScriptLine *LineOf(ListLink *Link) {
  return ListRecord<ScriptLine, &ScriptLine::Link>(Link);
}

// The script's record with its name, words and lines; NULL when memory runs out. A read error
// of the file goes to *Status.
RunningScript *LoadScript(SHELL_FILE_HANDLE Handle, const CHAR16 *Name,
                          EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *Status) {
  *Status = EFI_OUT_OF_RESOURCES;
  auto *Script = static_cast<RunningScript *>(ObtainZeroedPool(sizeof(RunningScript)));
  if (Script == nullptr) {
    return nullptr;
  }
  MakeEmptyList(&Script->Lines);
  MakeEmptyList(&Script->LocalVariables);
  Script->CurrentLine = LineOf(&Script->Lines);
  Script->ScriptName = CopyTextIntoPool(Name);
  Script->ArgumentCount = Parameters->Argc;
  BOOLEAN Built = Script->ScriptName != nullptr;
  if (Built && Script->ArgumentCount != 0) {
    Script->Arguments =
        static_cast<CHAR16 **>(ObtainZeroedPool(Script->ArgumentCount * sizeof(CHAR16 *)));
    Built = Script->Arguments != nullptr;
    if (Built) {
      Script->Arguments[0] = CopyTextIntoPool(Name);
      Built = Script->Arguments[0] != nullptr;
    }
    for (UINT64 Index = 1; Built && Index < Script->ArgumentCount && Index < 10; ++Index) {
      Script->Arguments[Index] = CopyTextIntoPool(Parameters->Argv[Index]);
      Built = Script->Arguments[Index] != nullptr;
    }
  }
  if (Built) {
    *Status = ReadScriptLines(static_cast<EFI_FILE_PROTOCOL *>(Handle), AppendLine, Script);
  }
  if (!Built || EFI_ERROR(*Status)) {
    FreeRunningScript(Script);
    return nullptr;
  }
  return Script;
}

// Moves the line string pool's strings to Saved (an empty list head) and back.
void SwapLineStringPool(ListLink *Saved) {
  ListLink *Pool = StaticListHead(&CurrentShellState.LineStringPool);
  ListLink Held = *Saved;
  BOOLEAN SavedEmpty = Held.Next == Saved;
  BOOLEAN PoolEmpty = IsListVacant(Pool);
  MakeEmptyList(Saved);
  if (!PoolEmpty) {
    Saved->Next = Pool->Next;
    Saved->Prev = Pool->Prev;
    Saved->Next->Prev = Saved;
    Saved->Prev->Next = Saved;
  }
  MakeEmptyList(Pool);
  if (!SavedEmpty) {
    Pool->Next = Held.Next;
    Pool->Prev = Held.Prev;
    Pool->Next->Prev = Pool;
    Pool->Prev->Next = Pool;
  }
}

// Runs one line's text (no longer than ScriptLineMaxChars; comments cut, arguments put in); the
// processor's result.
EFI_STATUS RunScriptText(const RunningScript *Script, CHAR16 *Text) {
  // A "^:" at the start keeps the line from being a label once the escape is gone.
  const CHAR16 *Raw = Text;
  while (*Raw == u' ') {
    ++Raw;
  }
  BOOLEAN EscapedColon = Raw[0] == u'^' && Raw[1] == u':';
  BOOLEAN NamesArgument = CutShortScriptComment(Text);
  if (*Text == 0) {
    return EFI_SUCCESS;
  }
  // Most lines name no argument: they run from the engine's buffer as they are.
  PoolPointer<CHAR16> Replaced;
  CHAR16 *Line = Text;
  if (NamesArgument) {
    Replaced.Reset(ReplaceScriptArguments(Text, Script->Arguments, Script->ArgumentCount));
    if (!Replaced) {
      return EFI_OUT_OF_RESOURCES;
    }
    Line = Replaced.Get();
  }
  CHAR16 *Start = Line;
  while (*Start == u' ') {
    ++Start;
  }
  if (*Start == 0 || (*Start == u':' && !EscapedColon)) {
    return EFI_SUCCESS; // a label
  }
  if (*Start == u'@') {
    BOOLEAN Echo = GetEchoState();
    SetEchoState(FALSE);
    EFI_STATUS Status = RunCommandLine(Start + 1, nullptr);
    // "@echo -off" and "@echo -on" keep their effect.
    if (CompareWide(Start, u"@echo -off") != 0 && CompareWide(Start, u"@echo -on") != 0) {
      SetEchoState(Echo);
    }
    return Status;
  }
  if (GetEchoState()) {
    const CHAR16 *Cwd = GetProcessorServices()->Text.GetEnv(u"cwd");
    if (Cwd != nullptr && CountWideChars(Cwd) > 1) {
      PrintFormattedAt(CurrentPosition, CurrentPosition, u"%E%s\\> %N", Cwd);
    } else {
      PrintFormattedAt(CurrentPosition, CurrentPosition, u"%EShell> %N");
    }
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"%s\r\n", Line);
  }
  return RunCommandLine(Start, nullptr);
}

EFI_STATUS RunNestedScriptLines(SHELL_FILE_HANDLE Handle, const CHAR16 *Name,
                                EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);

} // namespace

EFI_STATUS RunScriptLines(SHELL_FILE_HANDLE Handle, const CHAR16 *Name,
                          EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  if (ScriptNesting == kMaxScriptNesting) {
    if (CurrentShellState.HiiHandle != nullptr) {
      PrintHiiStringAt(CurrentPosition, CurrentPosition, nullptr, CurrentShellState.HiiHandle,
                       STR_SHELL_SCRIPT_TOO_DEEP, UINT32(kMaxScriptNesting), Name);
    }
    NestingRefused = TRUE;
    return EFI_SUCCESS;
  }
  ++ScriptNesting;
  EFI_STATUS Result = RunNestedScriptLines(Handle, Name, Parameters);
  if (--ScriptNesting == 0 && NestingRefused) {
    NestingRefused = FALSE;
    StoreLastErrorCode(EFI_ABORTED);
    return EFI_ABORTED;
  }
  return Result;
}

namespace {

EFI_STATUS RunNestedScriptLines(SHELL_FILE_HANDLE Handle, const CHAR16 *Name,
                                EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  BOOLEAN OuterEcho = GetEchoState();
  EFI_STATUS Status = EFI_SUCCESS;
  RunningScript *Script = LoadScript(Handle, Name, Parameters, &Status);
  if (Script == nullptr) {
    return Status;
  }
  if (PushOrPopScript(Script) == nullptr) {
    FreeRunningScript(Script);
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<CHAR16> Buffer(static_cast<CHAR16 *>(ObtainPool(ShellLineBufferBytes)));
  if (!Buffer) {
    PushOrPopScript(nullptr);
    return EFI_OUT_OF_RESOURCES;
  }

  ListLink *Head = &Script->Lines;
  Script->CurrentLine = IsListVacant(Head) ? LineOf(Head) : LineOf(PeekListFront(Head));
  while (&Script->CurrentLine->Link != Head) {
    ScriptLine *Ran = Script->CurrentLine;
    UINTN Length = CountWideCharsBounded(Ran->Text, ScriptLineMaxChars);
    MoveBytes(Buffer.Get(), Ran->Text, Length * sizeof(CHAR16));
    Buffer[Length] = 0;
    ListLink SavedPool;
    MakeEmptyList(&SavedPool);
    SwapLineStringPool(&SavedPool);

    Status = RunScriptText(Script, Buffer.Get());

    BOOLEAN End = FALSE;
    if (IsExitScriptOnly() && IsExitRequested()) {
      StoreLastErrorCode(GetExitCode());
      ToggleExitRequest(FALSE, 0);
      End = TRUE;
    } else if (NestingRefused || IsExecutionBreakRequested() || EFI_ERROR(Status) ||
               IsExitRequested()) {
      End = TRUE;
    } else if (Script->CurrentLine == Ran) {
      ListLink *Next = StepListForward(Head, &Ran->Link);
      Script->CurrentLine = Next == Head || Next == nullptr ? LineOf(Head) : LineOf(Next);
      if (&Script->CurrentLine->Link != Head) {
        Script->CurrentLine->ReachedByFallingThrough = TRUE;
      }
    }
    FreeLineStringPool();
    SwapLineStringPool(&SavedPool);
    if (End) {
      break;
    }
  }
  PushOrPopScript(nullptr);
  if (PeekScriptStack() == nullptr) {
    SetEchoState(OuterEcho);
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS RunScriptByName(const CHAR16 *Name, const CHAR16 *CommandLine,
                           EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  if (EFI_ERROR(IsExistingFile(Name))) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 **SavedArgv = nullptr;
  UINTN SavedArgc = 0;
  EFI_STATUS Status = ReplaceArguments(Parameters, CommandLine, 1, &SavedArgv, &SavedArgc);
  if (!EFI_ERROR(Status)) {
    SHELL_FILE_HANDLE Handle = nullptr;
    Status = OpenFileViaShell(Name, &Handle, EFI_FILE_MODE_READ, 0);
    if (!EFI_ERROR(Status)) {
      Status = RunScriptLines(Handle, Name, Parameters);
      CloseFileViaShell(&Handle);
    }
  }
  RestoreArguments(Parameters, &SavedArgv, &SavedArgc);
  return Status;
}
