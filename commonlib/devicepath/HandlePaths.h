// Device paths of handles, file paths built behind them, and a protocol look-up that answers
// NULL instead of a status.
#pragma once

#include "uefi/SystemTable.h"

// The handle's device path protocol interface (owned by the handle; do not release it); NULL
// when the handle has none.
EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(EFI_HANDLE Handle);

// A new pool path (the caller releases it): DeviceHandle's device path (nothing when
// DeviceHandle is NULL or has none), a media file-path node holding FileName16 with its NUL,
// and the end node. NULL when memory runs out or the name does not fit a node's 16-bit length.
EFI_DEVICE_PATH_PROTOCOL *BuildFilePathForHandle(EFI_HANDLE DeviceHandle, const CHAR16 *FileName16);

// The first interface LocateProtocol finds for Guid; NULL when there is none.
VOID *LocateProtocolOrNull(const EFI_GUID *Guid);
