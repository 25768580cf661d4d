// The handle and protocol database and the driver model of the hosted platform: what the rest of
// the platform calls besides the boot services members themselves.
#pragma once

#include "uefi/SystemTable.h"

namespace platform {

// Empties the database and plugs the protocol handler services, ConnectController and
// DisconnectController into BS. The database reaches memory, TPL and events through BS, so BS
// must stay valid while the platform runs.
void InstallHandleServices(EFI_BOOT_SERVICES &BS);

// The agent HandleProtocol opens interfaces for: the platform's own image handle.
void SetFirmwareImageHandle(EFI_HANDLE Handle);

// True when Handle names a handle that is in the database now. Handles that went away stay
// invalid: their records are never reused while the platform runs.
bool IsHandle(EFI_HANDLE Handle);

// Closes every open of every protocol that Agent made (an image that goes leaves nothing open).
void CloseProtocolsOpenedBy(EFI_HANDLE Agent);

// Drops the protocol notify registrations that signal Event; CloseEvent calls this (installed
// with SetCloseEventHandler) so that a
// closed event is never signalled.
void ForgetProtocolNotifies(EFI_EVENT Event);

} // namespace platform
