// What the command-line processor asks of the rest of the shell: the registry, variables, files
// on the path, the current directory, scripts, images and the shell's messages. The shell binds
// its own at start-up (BindProcessorServices); tests bind stand-ins.
#pragma once

#include "shell/core/cmdline/CommandLinePrep.h"
#include "uefi/protocol/Shell.h"
#include "uefi/protocol/SimpleText.h"

// The shell core's messages that the processor and redirection print (their texts are the
// shell core's strings), with what each takes.
enum class ProcessorMessage : UINT8 {
  NotRecognized,        // the word
  CommandError,         // the status
  ScriptError,          // the status and the line number
  InvalidMapping,       // the word
  InvalidPipe,          // nothing
  RedundantRedirection, // nothing
  UnableToRedirect,     // nothing
};

struct ProcessorServices {
  CommandLineServices Text;
  EFI_SHELL_PARAMETERS_PROTOCOL *(*ShellParameters)();
  // The registry: runs a registered or dynamic command with the parameters already set up.
  EFI_STATUS(*RunRegisteredCommand)
  (const CHAR16 *Name, SHELL_STATUS *Result, BOOLEAN *CanAffectLastError);
  BOOLEAN (*IsExitRequested)();
  // TRUE while a script runs; *LineNumber is then its current line's (0 when it has none).
  BOOLEAN (*RunningScriptLine)(UINT64 *LineNumber);
  // Sets (NULL or empty value: deletes) a volatile shell variable, protected names included.
  EFI_STATUS (*StoreShellVariable)(const CHAR16 *Name, const CHAR16 *Value);
  // A pool copy of the file the shell would run for Name (as given, in "cwd", along "path", with
  // the extensions tried), NULL when there is none.
  CHAR16 *(*FindFileOnPathWithExtensions)(const CHAR16 *Name, const CHAR16 *Extensions);
  BOOLEAN (*IsExistingFile)(const CHAR16 *Name);
  BOOLEAN (*IsDirectoryPath)(const CHAR16 *Name);
  // Name completed with the current directory (pool), NULL when that gives nothing.
  CHAR16 *(*FullPathOf)(const CHAR16 *Name);
  EFI_STATUS (*SetCurrentMapping)(const CHAR16 *Text);
  // After each line: forgets the current directory when it no longer exists.
  void (*CheckCurrentDirectory)();
  EFI_STATUS(*RunScriptByName)
  (const CHAR16 *Name, const CHAR16 *Line, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);
  // Starts the image file Name with Line as its command line; *StartStatus gets the image's own
  // exit status when it ran.
  EFI_STATUS (*StartImageFile)(const CHAR16 *Name, const CHAR16 *Line, EFI_STATUS *StartStatus);
  // Redirection: files through the shell (so their paths are remembered), variable files and
  // the console adapters over files.
  EFI_STATUS (*OpenFileViaShell)(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode);
  EFI_STATUS (*CloseFile)(SHELL_FILE_HANDLE Handle);
  EFI_STATUS (*DeleteFileByName)(const CHAR16 *Name);
  BOOLEAN (*FileExists)(const CHAR16 *Name);
  // *Volatile is TRUE for a variable that does not exist.
  EFI_STATUS (*IsVolatileVariable)(const CHAR16 *Name, BOOLEAN *Volatile);
  // A file over the shell variable Name; EFI_OUT_OF_RESOURCES when none can be made.
  EFI_STATUS (*OpenEnvironmentVariableFile)(const CHAR16 *Name, EFI_FILE_PROTOCOL **File);
  // Console adapters over a file; each also makes the handle that stands for it.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *(*CreateFileTextOutput)(SHELL_FILE_HANDLE File,
                                                           EFI_HANDLE *Handle);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *(*CreateFileTextInput)(SHELL_FILE_HANDLE File,
                                                         EFI_HANDLE *Handle);
  void (*FreeFileTextOutput)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Adapter);
  void (*FreeFileTextInput)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Adapter);
  // Prints Message; Text, Status and LineNumber as the message uses them.
  void (*Print)(ProcessorMessage Message, const CHAR16 *Text, EFI_STATUS Status, UINT64 LineNumber);
};

// Binds the services every later call uses; NULL unbinds.
// BindShellProcessorServices (ShellServices.cpp) binds the shell's own.
void SetProcessorServices(const ProcessorServices *Services);
const ProcessorServices *GetProcessorServices();
