// Test image: a shell core without its start-up: installs the shell protocol instance and a
// parameters protocol, loads the environment and the mappings, registers a few probe commands
// and runs "fs0:" and then the script "run.nsh" through the command-line processor. The
// scenario checks the files the script leaves in the host folder and the screen.
//   probe WORDS  writes WORDS through its shell output and "sys" through the console
//   cat          copies its input (after a byte-order mark) to its output
//   fail         returns SHELL_INVALID_PARAMETER
//   exitb CODE   asks for the end of the running script with CODE
//   echo -on|-off  switches the echo of script lines
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/ShellState.h"
#include "shell/core/cmdline/CommandLineProcessor.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/files/ConsoleFiles.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/mapping/MapList.h"
#include "shell/core/processor/ShellServices.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/registry/CommandState.h"
#include "shell/core/support/lib/ShellSupport.h"
#include "tests/probe-startup/ProbeShell.h"

const ImageLibrary gImageLibraries[] = {{CaptureServiceTables, nullptr},
                                        {CaptureRuntimeServices, nullptr},
                                        {FindDevicePathUtilities, nullptr},
                                        {FindHiiProtocols, nullptr},
                                        {ShellSupportConstructor, ShellSupportDestructor},
                                        {CommandRegistryConstructor, CommandRegistryDestructor}};
const UINTN gImageLibraryCount = 6;

namespace {

EFI_SHELL_PARAMETERS_PROTOCOL gParameters = {
    .StdIn = &ConsoleStdInFile, .StdOut = &ConsoleStdOutFile, .StdErr = &ConsoleStdErrFile};

EFI_FILE_PROTOCOL *Stream(SHELL_FILE_HANDLE Handle) {
  return static_cast<EFI_FILE_PROTOCOL *>(Handle);
}

SHELL_STATUS EFIAPI Probe(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_SHELL_PARAMETERS_PROTOCOL *P = CurrentShellState.ShellParameters;
  EFI_FILE_PROTOCOL *Out = Stream(P->StdOut);
  for (UINTN Index = 1; Index < P->Argc; ++Index) {
    const CHAR16 *Word = P->Argv[Index];
    UINTN Size = 0;
    while (Word[Size / 2] != 0) {
      Size += 2;
    }
    if (Index > 1) {
      UINTN One = 2;
      Out->Write(Out, &One, u" ");
    }
    Out->Write(Out, &Size, Word);
  }
  UINTN End = 4;
  Out->Write(Out, &End, u"\r\n");
  SystemTable->ConOut->OutputString(SystemTable->ConOut, u"sys\r\n");
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI Cat(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *P = CurrentShellState.ShellParameters;
  EFI_FILE_PROTOCOL *In = Stream(P->StdIn);
  EFI_FILE_PROTOCOL *Out = Stream(P->StdOut);
  BOOLEAN First = TRUE;
  for (;;) {
    UINT8 Chunk[256];
    UINTN Size = sizeof(Chunk);
    if (EFI_ERROR(In->Read(In, &Size, Chunk)) || Size == 0) {
      return SHELL_SUCCESS;
    }
    UINT8 *From = Chunk;
    if (First && Size >= 2 && Chunk[0] == 0xFF && Chunk[1] == 0xFE) {
      From += 2;
      Size -= 2;
    }
    First = FALSE;
    Out->Write(Out, &Size, From);
  }
}

SHELL_STATUS EFIAPI Fail(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return SHELL_INVALID_PARAMETER;
}

SHELL_STATUS EFIAPI ExitScript(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *P = CurrentShellState.ShellParameters;
  UINT64 Code = P->Argc > 1 ? UINT64(P->Argv[1][0] - u'0') : 0;
  ToggleExitRequest(TRUE, Code);
  return SHELL_STATUS(Code);
}

SHELL_STATUS EFIAPI Echo(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *P = CurrentShellState.ShellParameters;
  if (P->Argc > 1) {
    SetEchoState(CompareWide(P->Argv[1], u"-on") == 0);
  }
  return SHELL_SUCCESS;
}

const CHAR16 *EFIAPI ManName() {
  return u"Probe";
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = StartProbeShell(ImageHandle, SystemTable, &gParameters);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  AddCommandToRegistry(u"probe", Probe, ManName, 0, u"", TRUE, nullptr, 0);
  AddCommandToRegistry(u"cat", Cat, ManName, 0, u"", TRUE, nullptr, 0);
  AddCommandToRegistry(u"fail", Fail, ManName, 0, u"", TRUE, nullptr, 0);
  AddCommandToRegistry(u"exitb", ExitScript, ManName, 0, u"", TRUE, nullptr, 0);
  AddCommandToRegistry(u"echo", Echo, ManName, 0, u"", FALSE, nullptr, 0);

  Status = RunCommandLine(u"fs0:", nullptr);
  if (!EFI_ERROR(Status)) {
    Status = RunCommandLine(u"run.nsh first", nullptr);
  }
  FreeMappingList();
  FreeEnvironmentList();
  SystemTable->BootServices->UninstallProtocolInterface(
      ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &gParameters);
  EFI_STATUS Removed = RemoveShellProtocolInstance(CurrentShellState.ShellProtocol);
  return EFI_ERROR(Status) ? Status : Removed;
}
