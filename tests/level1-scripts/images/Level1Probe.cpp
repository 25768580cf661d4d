// Test image: a shell core without its start-up, with the level 1 command set registered by its
// constructor and one probe command; it runs "fs0:" and then "main.nsh" with its output in the
// ASCII file "log.txt", where the scenario reads what the script printed.
//   say WORDS  writes WORDS through its shell output
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "shell/commands/level1/Level1Commands.h"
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

// Starts the probe shell, adds the say command to it, runs the script and takes down what the run
// left behind. Say writes through the shell parameters current at the time of the call, so its
// words follow the redirection on the script's command line. The table pairs each library's set-up
// function with its tear-down function, or nullptr where there is none to run.
const ImageLibrary gImageLibraries[] = {{CaptureServiceTables, nullptr},
                                        {CaptureRuntimeServices, nullptr},
                                        {FindDevicePathUtilities, nullptr},
                                        {FindHiiProtocols, nullptr},
                                        {ShellSupportConstructor, ShellSupportDestructor},
                                        {CommandRegistryConstructor, CommandRegistryDestructor},
                                        {RegisterLevel1Commands, UnregisterLevel1Commands}};
// Must equal the number of rows in the table above.
const UINTN gImageLibraryCount = 7;

namespace {

EFI_SHELL_PARAMETERS_PROTOCOL gParameters = {
    .StdIn = &ConsoleStdInFile, .StdOut = &ConsoleStdOutFile, .StdErr = &ConsoleStdErrFile};

SHELL_STATUS EFIAPI Say(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *P = CurrentShellState.ShellParameters;
  auto *Out = static_cast<EFI_FILE_PROTOCOL *>(P->StdOut);
  for (UINTN Index = 1; Index < P->Argc; ++Index) {
    const CHAR16 *Word = P->Argv[Index];
    // Size counts bytes, not characters, and leaves out the terminator: "one" gives 6.
    UINTN Size = 0;
    while (Word[Size / 2] != 0) {
      Size += 2;
    }
    if (Index > 1) {
      // Write takes its size by pointer and may change it, so each call gets a variable set
      // afresh.
      UINTN One = 2;
      Out->Write(Out, &One, u" ");
    }
    Out->Write(Out, &Size, Word);
  }
  // Two CHAR16 characters, CR and LF, are 4 bytes; they are written even when say has no words.
  UINTN End = 4;
  Out->Write(Out, &End, u"\r\n");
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
  AddCommandToRegistry(u"say", Say, ManName, 0, u"", TRUE, nullptr, 0);
  SetEchoState(FALSE);

  Status = RunCommandLine(u"fs0:", nullptr);
  // If the switch to fs0: fails, the script is not run and that error is kept for the return
  // value.
  if (!EFI_ERROR(Status)) {
    Status = RunCommandLine(u"main.nsh >a log.txt", nullptr);
  }
  // The clean-up below runs whether or not the script succeeded.
  FreeMappingList();
  FreeEnvironmentList();
  SystemTable->BootServices->UninstallProtocolInterface(
      ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &gParameters);
  EFI_STATUS Removed = RemoveShellProtocolInstance(CurrentShellState.ShellProtocol);
  // An error from the command lines takes precedence over one from removing the shell protocol.
  return EFI_ERROR(Status) ? Status : Removed;
}
