// The relations between images, drivers, controllers and children that the handle database's
// open records show, and handle arrays by protocol.
#pragma once

#include "uefi/SystemTable.h"

// Bits of a handle's relation word.
inline constexpr UINT64 HR_IMAGE_HANDLE = 0x2;
inline constexpr UINT64 HR_DRIVER_BINDING_HANDLE = 0x4;
inline constexpr UINT64 HR_DEVICE_DRIVER = 0x8;
inline constexpr UINT64 HR_BUS_DRIVER = 0x10;
inline constexpr UINT64 HR_DRIVER_CONFIGURATION_HANDLE = 0x20;
inline constexpr UINT64 HR_DRIVER_DIAGNOSTICS_HANDLE = 0x40;
inline constexpr UINT64 HR_COMPONENT_NAME_HANDLE = 0x80;
inline constexpr UINT64 HR_DEVICE_HANDLE = 0x100;
inline constexpr UINT64 HR_PARENT_HANDLE = 0x200;
inline constexpr UINT64 HR_CONTROLLER_HANDLE = 0x400;
inline constexpr UINT64 HR_CHILD_HANDLE = 0x800;
inline constexpr UINT64 HR_VALID_MASK = 0xFFE;

// The relation word of every handle of the system as seen from DriverHandle and/or
// ControllerHandle (either may be NULL; with both NULL only the protocol bits are set).
// *Handles and *Relations are new pool arrays of *Count entries (the caller releases both).
// EFI_INVALID_PARAMETER for a NULL out pointer; LocateHandleBuffer's error, or
// EFI_OUT_OF_RESOURCES.
EFI_STATUS ComputeHandleRelations(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle,
                                  UINTN *Count, EFI_HANDLE **Handles, UINT64 **Relations);

// The handles whose relation word has every bit of Mask, in handle-database order: *Count and,
// when Handles is given, a new NULL-terminated pool array. EFI_INVALID_PARAMETER for a NULL
// Count, a Mask outside HR_VALID_MASK or asking for children without a driver; EFI_NOT_FOUND
// when no handle qualifies.
EFI_STATUS QueryHandleRelations(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle, UINT64 Mask,
                                UINTN *Count, EFI_HANDLE **Handles);

// The number of children DriverHandle created, over every controller it manages.
// EFI_INVALID_PARAMETER for a NULL Count.
EFI_STATUS CollectDriverChildren(EFI_HANDLE DriverHandle, UINTN *Count);

// The children of ControllerHandle made by any driver managing it, each once, in the order
// found: *Count and, when Handles is given, a new pool array (room for every handle of the
// system; NULL when there are none). EFI_INVALID_PARAMETER for a NULL Count.
EFI_STATUS CollectChildControllers(EFI_HANDLE ControllerHandle, UINTN *Count, EFI_HANDLE **Handles);

// A new NULL-terminated pool array of the handles carrying Protocol (every handle for NULL);
// NULL when there are none or on error.
EFI_HANDLE *LocateHandleArray(const EFI_GUID *Protocol);

// A new NULL-terminated pool array of the handles carrying any protocol of the NULL-terminated
// list Protocols, each handle once; NULL when there are none or on error.
EFI_HANDLE *LocateHandlesForAnyProtocol(const EFI_GUID *const *Protocols);
