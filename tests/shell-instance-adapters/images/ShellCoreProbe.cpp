// Test image: installs the shell protocol instance with a parameters protocol whose standard
// output is the console file, binds the support library to them and starts the break and pause
// keys. It prints a coloured line, then echoes through the console-on-file adapters (a line
// written to a memory file by the output adapter comes back as keys from the input adapter),
// then reports for every key it reads whether Ctrl-C broke ("break") or Ctrl-S paused ("pause")
// until 'q'. It exits with EFI_SUCCESS once the instance is taken down again.
#include "commonlib/filehandle/FileHandle.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "shell/core/ShellState.h"
#include "shell/core/fileadapters/FileTextInput.h"
#include "shell/core/fileadapters/FileTextOutput.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/files/MemoryFile.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/support/lib/ShellSupport.h"

const ImageLibrary gImageLibraries[] = {{CaptureServiceTables, nullptr},
                                        {ShellSupportConstructor, ShellSupportDestructor}};
const UINTN gImageLibraryCount = 2;

namespace {

EFI_SHELL_PARAMETERS_PROTOCOL gParameters = {
    .StdIn = &ConsoleStdInFile, .StdOut = &ConsoleStdOutFile, .StdErr = &ConsoleStdErrFile};

// Writes Text through an output adapter into a memory file, then reads it back as keys through
// an input adapter and prints them.
EFI_STATUS EchoThroughAdapters(const CHAR16 *Text) {
  EFI_FILE_PROTOCOL *File = CreateMemoryFile(TRUE);
  if (File == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE OutHandle = nullptr, InHandle = nullptr;
  FileTextOutput *Out = CreateFileTextOutput(File, &OutHandle, ModuleSystemTable->ConOut);
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *O = FileTextOutputProtocol(Out);
  O->ClearScreen(O);
  O->OutputString(O, Text);
  DestroyFileTextOutput(Out);
  SetFilePositionViaShell(File, 0);
  FileTextInput *In = CreateFileTextInput(File, &InHandle);
  if (In == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *I = FileTextInputProtocol(In);
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"echo: ");
  EFI_INPUT_KEY Key;
  while (I->ReadKeyStroke(I, &Key) == EFI_SUCCESS) {
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"%c", Key.UnicodeChar);
  }
  PrintFormattedAt(CurrentPosition, CurrentPosition, u"\r\n");
  DestroyFileTextInput(In);
  return File->Close(File);
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = InstallShellProtocolInstance(&CurrentShellState.ShellProtocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = ImageHandle;
  Status = SystemTable->BootServices->InstallProtocolInterface(
      &Handle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gParameters);
  if (EFI_ERROR(Status) || EFI_ERROR(Status = RebindShellInterfaces()) ||
      EFI_ERROR(Status = StartBreakKeyMonitor()) || EFI_ERROR(Status = StartPauseKeyMonitor())) {
    return Status;
  }
  PrintFormattedAt(0, 0, u"%Hbright%N plain %Eyellow%N %d^%%\r\n", 100);
  EchoThroughAdapters(u"adapters");
  for (;;) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = SystemTable->ConIn;
    UINTN Index;
    SystemTable->BootServices->WaitForEvent(1, &ConIn->WaitForKey, &Index);
    EFI_INPUT_KEY Key;
    if (ConIn->ReadKeyStroke(ConIn, &Key) != EFI_SUCCESS) {
      continue;
    }
    if (Key.UnicodeChar == u'q') {
      break;
    }
    bool Break = IsExecutionBreakRequested();
    bool Pause = CurrentShellState.Paused;
    CurrentShellState.Paused = FALSE;
    PrintFormattedAt(CurrentPosition, CurrentPosition, u"key %04x%s%s\r\n", Key.UnicodeChar,
                     Break ? u" break" : u"", Pause ? u" pause" : u"");
  }
  SystemTable->BootServices->UninstallProtocolInterface(
      ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &gParameters);
  return RemoveShellProtocolInstance(CurrentShellState.ShellProtocol);
}
