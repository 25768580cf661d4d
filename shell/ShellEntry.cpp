// The shell application: its libraries' constructors in the order the shell needs them, the
// command sets, then the shell's main routine.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/io/DebugUart.h"
#include "commonlib/pool/ConfigurationTable.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "shell/commands/driver1/Driver1Commands.h"
#include "shell/commands/level1/Level1Commands.h"
#include "shell/commands/level2/Level2Commands.h"
#include "shell/commands/level3/Level3Commands.h"
#include "shell/commands/network1/Network1Commands.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/startup/ShellStartup.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/protoinfo/GuidNames.h"
#include "shell/debug/Debug1Commands.h"

// Sets up the shell image from a table of constructor and destructor pairs, then hands control to
// RunShell. Row order matters: service tables and protocol lookups stand before the shell's own
// support libraries, and the command registry stands before the command sets that register with
// it. A null destructor marks a row with nothing to undo. Put a new library below the rows it
// relies on.
const ImageLibrary gImageLibraries[] = {
    {StartDebugOutput, nullptr},
    {CaptureServiceTables, nullptr},
    {FindDevicePathUtilities, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindHiiProtocols, nullptr},
    {CacheHobList, nullptr},
    {FindDxeServicesTable, nullptr},
    {ShellSupportConstructor, ShellSupportDestructor},
    {ProtocolInfoConstructor, ProtocolInfoDestructor},
    {CommandRegistryConstructor, CommandRegistryDestructor},
    {RegisterLevel2Commands, UnloadLevel2Commands},
    {RegisterLevel1Commands, UnregisterLevel1Commands},
    {RegisterLevel3Commands, UnregisterLevel3Commands},
    {RegisterDriver1Commands, UnregisterDriver1Commands},
    {RegisterDebug1Commands, UnregisterDebug1Commands},
    {RegisterNetwork1Commands, UnregisterNetwork1Commands},
};
// Worked out from the table itself, so adding or removing a row needs no change here.
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // The shell's status is returned unchanged as the result of the image's main routine.
  return RunShell();
}
