// Device path measuring, copying, joining and splitting through the platform's device path
// utilities protocol, located at image entry. Every path returned is a new pool buffer that the
// caller releases. Without the protocol the routines return NULL or 0.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/DevicePathUtilities.h"

extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL *ModuleDevicePathUtilities;

// Library constructor: locates the utilities protocol; LocateProtocol's status.
EFI_STATUS EFIAPI FindDevicePathUtilities(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Size of Path in bytes, its end node included.
UINTN MeasureDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// A copy of Path.
EFI_DEVICE_PATH_PROTOCOL *CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// A path of First's nodes followed by Second's (either may be NULL).
EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *First,
                                          const EFI_DEVICE_PATH_PROTOCOL *Second);

// A path of Path's nodes (none for NULL), Node and the end node.
EFI_DEVICE_PATH_PROTOCOL *AppendNodeToPath(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                           const EFI_DEVICE_PATH_PROTOCOL *Node);

// A copy of the current instance of *Path (ending with an end node; *InstanceSize its size);
// *Path moves to the next instance, NULL after the last.
EFI_DEVICE_PATH_PROTOCOL *TakeNextPathInstance(EFI_DEVICE_PATH_PROTOCOL **Path,
                                               UINTN *InstanceSize);
