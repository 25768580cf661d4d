// The shell application: its libraries' constructors in the order the shell needs them, the
// command sets, then the shell's main routine.
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "shell/commands/level3/Level3Commands.h"
#include "shell/core/registry/CommandRegistry.h"
#include "shell/core/startup/ShellStartup.h"
#include "shell/core/support/lib/ShellBinding.h"
#include "shell/core/support/protoinfo/GuidNames.h"

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindDevicePathUtilities, nullptr},
    {FindHiiProtocols, nullptr},
    {ShellSupportConstructor, ShellSupportDestructor},
    {ProtocolInfoConstructor, ProtocolInfoDestructor},
    {CommandRegistryConstructor, CommandRegistryDestructor},
    {RegisterLevel3Commands, UnregisterLevel3Commands},
};
const UINTN gImageLibraryCount = sizeof(gImageLibraries) / sizeof(gImageLibraries[0]);

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShell();
}
