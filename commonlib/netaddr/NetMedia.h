// Finding a network interface's simple network protocol and whether it has link (media),
// through its adapter information or by re-initialising the interface.
#pragma once

#include "uefi/protocol/SimpleNetwork.h"

// The handle that carries EFI_SIMPLE_NETWORK_PROTOCOL for Handle: Handle itself, else the one
// LocateDevicePath finds along Handle's device path. *Snp (when given) receives the interface.
// NULL when there is none.
EFI_HANDLE FindSnpHandle(EFI_HANDLE Handle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp);

// Asks the interface behind Handle whether media is present, re-initialising it when its mode
// does not show media (drivers refresh the media state on Initialize) and leaving it in the
// state it was found in. EFI_INVALID_PARAMETER without a simple network interface or a NULL
// MediaPresent, EFI_UNSUPPORTED when the interface cannot report media, EFI_DEVICE_ERROR for an
// unknown state or a failed Initialize, else the status of the first failing call.
EFI_STATUS ProbeMediaBySnp(EFI_HANDLE Handle, BOOLEAN *MediaPresent);

// Reports the link of the interface behind Handle in *MediaState: EFI_SUCCESS media present,
// EFI_NO_MEDIA none, EFI_NOT_READY still coming up. With adapter information the media-state
// block is read again every 100 ms while it says EFI_NOT_READY and Timeout (100 ns units) lasts
// (EFI_TIMEOUT when it runs out); without, ProbeMediaBySnp decides. Busy-waits on its own timer
// at the caller's TPL: never call it from a notification function.
EFI_STATUS PollMediaState(EFI_HANDLE Handle, UINT64 Timeout, EFI_STATUS *MediaState);
