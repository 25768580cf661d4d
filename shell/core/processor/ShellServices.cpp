// The command-line processor's services bound to the shell's own registry, environment,
// mappings, file routines, console adapters and script engine.
#include "shell/core/processor/ShellServices.h"
#include "commonlib/pool/ServiceTables.h"
#include "shell/core/ShellState.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/files/EnvironmentVariableFile.h"
#include "shell/core/fileadapters/FileTextInput.h"
#include "shell/core/fileadapters/FileTextOutput.h"
#include "shell/core/mapping/MapList.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/parameters/ArgumentSplit.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/script/ScriptEngine.h"
#include "shell/core/execution/ImageExecution.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/PathSearch.h"
#include "commonlib/pool/PoolPointer.h"
#include "shell/core/support/lib/ShellFileLists.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellVariables.h"

namespace {

// The adapters in the system table while streams are redirected: at most one per console.
struct AdapterRecord {
  VOID *Protocol;
  VOID *Adapter; // FileTextInput or FileTextOutput
};
AdapterRecord Adapters[3];

void RememberAdapter(VOID *Protocol, VOID *Adapter) {
  for (AdapterRecord &Record : Adapters) {
    if (Record.Protocol == nullptr) {
      Record = {Protocol, Adapter};
      return;
    }
  }
}

VOID *ForgetAdapter(VOID *Protocol) {
  for (AdapterRecord &Record : Adapters) {
    if (Record.Protocol == Protocol) {
      VOID *Adapter = Record.Adapter;
      Record = {nullptr, nullptr};
      return Adapter;
    }
  }
  return nullptr;
}

BOOLEAN GetScriptLocal(UINTN Index, const CHAR16 **Name, const CHAR16 **Value) {
  RunningScript *Script = PeekScriptStack();
  if (Script == nullptr) {
    return FALSE;
  }
  UINTN At = 0;
  for (ListLink *Link = Script->LocalVariables.Next; Link != &Script->LocalVariables;
       Link = Link->Next, ++At) {
    if (At == Index) {
      auto *Local =
          ListRecord<ScriptLocalVariable, &ScriptLocalVariable::Link>(Link);
      *Name = Local->Name;
      *Value = Local->Value;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN RunningScriptLine(UINT64 *LineNumber) {
  RunningScript *Script = PeekScriptStack();
  *LineNumber = 0;
  if (Script == nullptr) {
    return FALSE;
  }
  if (&Script->CurrentLine->Link != &Script->Lines) {
    *LineNumber = Script->CurrentLine->LineNumber;
  }
  return TRUE;
}

void CheckCurrentDirectory() {
  const CHAR16 *Directory = ShellGetCurDir(nullptr);
  // The current directory is a path, not a pattern: a name holding '[', '*' or '?' must be
  // opened as it is written.
  if (Directory == nullptr || !EFI_ERROR(IsDirectoryPath(Directory))) {
    return;
  }
  StoreShellVariable(u"cwd", nullptr, TRUE);
  SetCurrentMapping(static_cast<MapEntry *>(nullptr));
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *MakeTextOutput(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle) {
  FileTextOutput *Output = CreateFileTextOutput(File, Handle, ModuleSystemTable->ConOut);
  if (Output == nullptr) {
    return nullptr;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol = FileTextOutputProtocol(Output);
  RememberAdapter(Protocol, Output);
  return Protocol;
}

EFI_SIMPLE_TEXT_INPUT_PROTOCOL *MakeTextInput(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle) {
  FileTextInput *Input = CreateFileTextInput(File, Handle);
  if (Input == nullptr) {
    return nullptr;
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol = FileTextInputProtocol(Input);
  RememberAdapter(Protocol, Input);
  return Protocol;
}

void Print(ProcessorMessage Message, const CHAR16 *Text, EFI_STATUS Status, UINT64 LineNumber) {
  constexpr INTN Here = CurrentPosition;
  switch (Message) {
  case ProcessorMessage::NotRecognized:
    PrintFormattedAt(Here, Here,
                     u"%N'%E%s%N' is not recognized as an internal or external command, operable "
                     u"program, or script file.\r\n",
                     Text);
    return;
  case ProcessorMessage::CommandError:
    PrintFormattedAt(Here, Here, u"%NCommand Error Status: %r\r\n", Status);
    return;
  case ProcessorMessage::ScriptError:
    PrintFormattedAt(Here, Here, u"%NScript Error Status: %r (line number %d)\r\n", Status,
                     UINT32(LineNumber));
    return;
  case ProcessorMessage::InvalidMapping:
    PrintFormattedAt(Here, Here, u"%N'%B%s%N' is not a valid mapping.\r\n", Text);
    return;
  case ProcessorMessage::InvalidPipe:
    PrintFormattedAt(Here, Here, u"Invalid use of pipe (%B|%N).\r\n");
    return;
  case ProcessorMessage::RedundantRedirection:
    PrintFormattedAt(Here, Here, u"Redundant redirection specified.\r\n");
    return;
  case ProcessorMessage::UnableToRedirect:
    PrintFormattedAt(Here, Here, u"Unable to redirect file.\r\n");
    return;
  }
}

constexpr ProcessorServices ShellServices = {
    {IsCommandNameKnown, [](const CHAR16 *Name) { return ShellGetAlias(Name, nullptr); },
     [](const CHAR16 *Name) { return ShellGetEnv(Name); }, GetScriptLocal, SplitIntoArguments},
    []() { return CurrentShellState.ShellParameters; },
    RunRegisteredCommand,
    IsExitRequested,
    RunningScriptLine,
    [](const CHAR16 *Name, const CHAR16 *Value) { return StoreShellVariable(Name, Value, TRUE); },
    FindFileOnPathWithExtensions,
    [](const CHAR16 *Name) -> BOOLEAN { return !EFI_ERROR(IsExistingFile(Name)); },
    [](const CHAR16 *Name) -> BOOLEAN { return !EFI_ERROR(IsDirectoryPath(Name)); },
    MakeFullPath,
    [](const CHAR16 *Text) { return ShellSetCurDir(nullptr, Text); },
    CheckCurrentDirectory,
    RunScriptByName,
    StartImageFile,
    [](const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode) {
      return OpenFileViaShell(Name, Handle, Mode, 0);
    },
    [](SHELL_FILE_HANDLE Handle) { return CloseFileViaShell(&Handle); },
    [](const CHAR16 *Name) {
      DeleteFileIfPresent(Name);
      return EFI_SUCCESS;
    },
    [](const CHAR16 *Name) -> BOOLEAN { return !EFI_ERROR(ProbeFilePattern(Name)); },
    IsVolatileVariable,
    [](const CHAR16 *Name, EFI_FILE_PROTOCOL **File) {
      *File = CreateEnvironmentVariableFile(Name);
      return *File != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    },
    MakeTextOutput,
    MakeTextInput,
    [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol) {
      DestroyFileTextOutput(static_cast<FileTextOutput *>(ForgetAdapter(Protocol)));
    },
    [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol) {
      DestroyFileTextInput(static_cast<FileTextInput *>(ForgetAdapter(Protocol)));
    },
    Print,
};

} // namespace

void BindShellProcessorServices() {
  SetProcessorServices(&ShellServices);
}
