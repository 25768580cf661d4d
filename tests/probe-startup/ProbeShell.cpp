// Start-up of the probe images.
#include "tests/probe-startup/ProbeShell.h"

#include "shell/core/ShellState.h"
#include "shell/core/environment/EnvironmentStore.h"
#include "shell/core/instance/ShellProtocolInstance.h"
#include "shell/core/mapping/MapList.h"
#include "shell/core/processor/ShellServices.h"
#include "shell/core/support/lib/ShellSupport.h"

// Brings the shell pieces up in dependency order, leaving at the first failing status without
// undoing earlier steps. The shared state takes Parameters only after both installs and the
// rebinding succeed; the last three calls report no status here.
EFI_STATUS StartProbeShell(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                           EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  EFI_STATUS Status = InstallShellProtocolInstance(&CurrentShellState.ShellProtocol);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = ImageHandle;
  Status = SystemTable->BootServices->InstallProtocolInterface(
      &Handle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Parameters);
  // The rebinding runs only if the install succeeded, and its status then replaces the install's.
  if (EFI_ERROR(Status) || EFI_ERROR(Status = RebindShellInterfaces())) {
    return Status;
  }
  CurrentShellState.ShellParameters = Parameters;
  LoadEnvironmentList();
  RebuildDefaultMappings();
  BindShellProcessorServices();
  return EFI_SUCCESS;
}
