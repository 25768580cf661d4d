// The command-line processor's services bound to the shell's own registry, environment,
// mappings, file routines, console adapters and script engine.
#include "shell/core/processor/ShellServices.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/ShortTextCopy.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellCoreStrings.h"
#include "shell/core/ShellState.h"
#include "shell/core/cmdline/ProcessorServices.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/environment/ShellEnvironment.h"
#include "shell/core/execution/ImageExecution.h"
#include "shell/core/fileadapters/FileTextInput.h"
#include "shell/core/fileadapters/FileTextOutput.h"
#include "shell/core/files/EnvironmentVariableFile.h"
#include "shell/core/mapping/MapList.h"
#include "shell/core/mapping/MappingMembers.h"
#include "shell/core/parameters/ArgumentSplit.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/script/ScriptEngine.h"
#include "shell/core/support/lib/ColourPrint.h"
#include "shell/core/support/lib/PathSearch.h"
#include "shell/core/support/lib/ShellFileLists.h"
#include "shell/core/support/lib/ShellFiles.h"
#include "shell/core/support/lib/ShellVariables.h"
#include "shell/core/support/lib/StringEdits.h"

namespace {

// The adapters in the system table while streams are redirected: at most one per console.
struct AdapterRecord {
  // The key of the record; null marks a free slot.
  VOID *Protocol;
  VOID *Adapter; // FileTextInput or FileTextOutput
};
// The processor hands back only the protocol pointer when it is done, while the destroy functions
// take the adapter itself; this table leads from one to the other. Static storage starts zeroed,
// so all slots begin free.
AdapterRecord Adapters[3];

void RememberAdapter(VOID *Protocol, VOID *Adapter) {
  for (AdapterRecord &Record : Adapters) {
    if (Record.Protocol == nullptr) {
      Record = {Protocol, Adapter};
      return;
    }
  }
}

// Takes the record out as well as returning it, so a second call with the same protocol finds
// nothing. A null Protocol can match a free slot, but the adapter there is null too, so the answer
// is null either way.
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

// Looks only at the script on top of the stack. A caller can count Index up from 0 until FALSE
// comes back; Name and Value are untouched then. On TRUE they point at the list's own strings, not
// at copies, so they must not be used after the variable is gone.
BOOLEAN GetScriptLocal(UINTN Index, const CHAR16 **Name, const CHAR16 **Value) {
  RunningScript *Script = PeekScriptStack();
  if (Script == nullptr) {
    return FALSE;
  }
  UINTN At = 0;
  // The list is circular and its head is not a variable, so reaching the head again means that
  // Index is past the end.
  for (ListLink *Link = Script->LocalVariables.Next; Link != &Script->LocalVariables;
       Link = Link->Next, ++At) {
    if (At == Index) {
      auto *Local = ListRecord<ScriptLocalVariable, &ScriptLocalVariable::Link>(Link);
      *Name = Local->Name;
      *Value = Local->Value;
      return TRUE;
    }
  }
  return FALSE;
}

// TRUE means that a script is running, even when its line is unknown; the number is 0 in that case
// and when no script runs.
BOOLEAN RunningScriptLine(UINT64 *LineNumber) {
  RunningScript *Script = PeekScriptStack();
  *LineNumber = 0;
  if (Script == nullptr) {
    return FALSE;
  }
  // CurrentLine can be the list head in the guise of a line, when no line is current. The head has
  // no LineNumber, so it must not be read through that pointer.
  if (&Script->CurrentLine->Link != &Script->Lines) {
    *LineNumber = Script->CurrentLine->LineNumber;
  }
  return TRUE;
}

// Drops the current directory when it can no longer be opened as one, for example after its volume
// went away. With no current directory there is nothing to check.
void CheckCurrentDirectory() {
  const CHAR16 *Current = PeekCurrentDirectory();
  if (Current == nullptr) {
    return;
  }
  // Opening the directory may change the environment: it is looked at in a copy, on the stack
  // when short.
  ShortTextCopy<128> Copy(Current, CountWideChars(Current));
  const CHAR16 *Directory = Copy.Get();
  // The current directory is a path, not a pattern: a name holding '[', '*' or '?' must be
  // opened as it is written.
  if (Directory == nullptr || !EFI_ERROR(IsDirectoryPath(Directory))) {
    // Without a copy nothing was tested, so the current directory stays as it is, just as when the
    // test succeeds.
    return;
  }
  // The variable and the current mapping are given up together, so that neither names a place the
  // other has dropped.
  StoreShellVariable(u"cwd", nullptr, TRUE);
  SetCurrentMapping(static_cast<MapEntry *>(nullptr));
}

// The adapter also gets the console output in place at this moment, so the call has to come before
// the system table is switched to the new protocol. On failure nothing is remembered and the
// caller gets null.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *MakeTextOutput(SHELL_FILE_HANDLE File, EFI_HANDLE *Handle) {
  FileTextOutput *Output = CreateFileTextOutput(File, Handle, ModuleSystemTable->ConOut);
  if (Output == nullptr) {
    return nullptr;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol = FileTextOutputProtocol(Output);
  // The protocol pointer is what FreeFileTextOutput receives later, so it is the key and not the
  // adapter.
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

// The string of each processor message, in ProcessorMessage order.
constexpr EFI_STRING_ID MessageStrings[] = {
    STR_SHELL_NOT_RECOGNIZED,     STR_SHELL_COMMAND_ERROR, STR_SHELL_SCRIPT_ERROR,
    STR_SHELL_INVALID_MAPPING,    STR_SHELL_INVALID_PIPE,  STR_SHELL_REDUNDANT_REDIRECTION,
    STR_SHELL_UNABLE_TO_REDIRECT,
};
// A message added at the end without its string stops the build here. The check compares only the
// count, so a changed order in either list would go unnoticed.
static_assert(sizeof(MessageStrings) / sizeof(MessageStrings[0]) ==
              UINTN(ProcessorMessage::UnableToRedirect) + 1);

// Each message passes just the values its string takes: Text, Status, Status with the line number,
// or none. The arguments a message does not use are ignored.
void Print(ProcessorMessage Message, const CHAR16 *Text, EFI_STATUS Status, UINT64 LineNumber) {
  constexpr INTN Here = CurrentPosition;
  EFI_HII_HANDLE Strings = CurrentShellState.HiiHandle;
  // Without published strings there is no text to show, so the message is skipped and the command
  // line goes on.
  if (Strings == nullptr) {
    return;
  }
  UINTN Id = MessageStrings[UINTN(Message)];
  switch (Message) {
  case ProcessorMessage::NotRecognized:
  case ProcessorMessage::InvalidMapping:
    PrintHiiStringAt(Here, Here, nullptr, Strings, Id, Text);
    return;
  case ProcessorMessage::CommandError:
    PrintHiiStringAt(Here, Here, nullptr, Strings, Id, Status);
    return;
  case ProcessorMessage::ScriptError:
    // The line number is cut to 32 bits here, so 4294967297 would be passed as 1.
    PrintHiiStringAt(Here, Here, nullptr, Strings, Id, Status, UINT32(LineNumber));
    return;
  case ProcessorMessage::InvalidPipe:
  case ProcessorMessage::RedundantRedirection:
  case ProcessorMessage::UnableToRedirect:
    PrintHiiStringAt(Here, Here, nullptr, Strings, Id);
    return;
  }
}

// The lambdas capture nothing, so they convert to plain function pointers. They fill in arguments
// the processor does not know of or turn a status into a BOOLEAN; functions whose signature
// already fits are named directly.
constexpr ProcessorServices ShellServices = {
    .Text =
        {
            .IsCommandNameKnown = IsCommandNameKnown,
            .GetAlias = [](const CHAR16 *Name) { return ShellGetAlias(Name, nullptr); },
            .GetEnv = [](const CHAR16 *Name) { return ShellGetEnv(Name); },
            .GetScriptLocal = GetScriptLocal,
            .SplitIntoArguments = SplitIntoArguments,
            .FindVariable = FindShellVariable,
        },
    .ShellParameters = []() { return CurrentShellState.ShellParameters; },
    .RunRegisteredCommand = RunRegisteredCommand,
    .IsExitRequested = IsExitRequested,
    .RunningScriptLine = RunningScriptLine,
    .StoreShellVariable = [](const CHAR16 *Name,
                             const CHAR16 *Value) { return StoreShellVariable(Name, Value, TRUE); },
    .FindFileOnPathWithExtensions = FindFileOnPathWithExtensions,
    .IsExistingFile = [](const CHAR16 *Name) -> BOOLEAN {
      // Any error counts as "no", not just a missing file, so the processor cannot tell the
      // reasons apart.
      return !EFI_ERROR(IsExistingFile(Name));
    },
    .IsDirectoryPath = [](const CHAR16 *Name) -> BOOLEAN {
      return !EFI_ERROR(IsDirectoryPath(Name));
    },
    .FullPathOf = MakeFullPath,
    .SetCurrentMapping = [](const CHAR16 *Text) { return ShellSetCurDir(nullptr, Text); },
    .CheckCurrentDirectory = CheckCurrentDirectory,
    .RunScriptByName = RunScriptByName,
    .StartImageFile = StartImageFile,
    .OpenFileViaShell = [](const CHAR16 *Name, SHELL_FILE_HANDLE *Handle,
                           UINT64 Mode) { return OpenFileViaShell(Name, Handle, Mode, 0); },
    .CloseFile = [](SHELL_FILE_HANDLE Handle) { return CloseFileViaShell(&Handle); },
    .DeleteFileByName =
        [](const CHAR16 *Name) {
          // The result is dropped: the processor is told of success whether or not there was a
          // file to delete.
          DeleteFileIfPresent(Name);
          return EFI_SUCCESS;
        },
    .FileExists = [](const CHAR16 *Name) -> BOOLEAN { return !EFI_ERROR(ProbeFilePattern(Name)); },
    .IsVolatileVariable = IsVolatileVariable,
    .OpenEnvironmentVariableFile =
        [](const CHAR16 *Name, EFI_FILE_PROTOCOL **File) {
          *File = CreateEnvironmentVariableFile(Name);
          // The creator reports failure only by null, which is turned into a status here. File is
          // written in both cases.
          return *File != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
        },
    .CreateFileTextOutput = MakeTextOutput,
    .CreateFileTextInput = MakeTextInput,
    .FreeFileTextOutput =
        [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol) {
          // The record holds an untyped pointer, so the cast is right only because output
          // protocols are remembered by MakeTextOutput alone. The slot is freed before the adapter
          // is destroyed.
          DestroyFileTextOutput(static_cast<FileTextOutput *>(ForgetAdapter(Protocol)));
        },
    .FreeFileTextInput =
        [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol) {
          // As above for input: the pointer must come from MakeTextInput.
          DestroyFileTextInput(static_cast<FileTextInput *>(ForgetAdapter(Protocol)));
        },
    .Print = Print,
};

} // namespace

// Can be called again: strings already published are kept and only the table is set once more.
void BindShellProcessorServices() {
  ShellState &S = CurrentShellState;
  // S refers to the global state, so the handle stored here is the one Print reads. If publishing
  // gives null, the services are still bound and the messages stay silent.
  if (S.HiiHandle == nullptr) {
    S.HiiHandle =
        PublishHiiPackageList(&ShellCorePackageListGuid, ModuleImageHandle,
                              reinterpret_cast<const HiiPackageBlock *>(ShellCoreStringPackages),
                              static_cast<const HiiPackageBlock *>(nullptr));
  }
  // Only the address is handed over, which stays valid because the table has static storage.
  SetProcessorServices(&ShellServices);
}
