// Start-up shared by the test images that run shell pieces without the whole shell: the shell
// protocol instance and parameters installed, the interfaces bound, environment and mappings
// loaded, and the command-line processor bound to them.
#pragma once

#include "uefi/protocol/Shell.h"

// Brings the pieces up for an image whose parameters record is Parameters. EFI_SUCCESS, or the
// status of the first step that failed.
EFI_STATUS StartProbeShell(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                           EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);
