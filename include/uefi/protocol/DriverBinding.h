// The driver binding protocol: how ConnectController and DisconnectController ask a driver
// whether it manages a controller, start it on one and stop it again.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_DRIVER_BINDING_PROTOCOL_GUID = {
    0x18a031ab, 0xb443, 0x4d1a, {0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71}};

struct EFI_DRIVER_BINDING_PROTOCOL;

using EFI_DRIVER_BINDING_SUPPORTED =
    EFI_STATUS(EFIAPI *)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
using EFI_DRIVER_BINDING_START =
    EFI_STATUS(EFIAPI *)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
using EFI_DRIVER_BINDING_STOP = EFI_STATUS(EFIAPI *)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE ControllerHandle,
                                                     UINTN NumberOfChildren,
                                                     EFI_HANDLE *ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // Higher versions are tried first among the drivers that compete for a controller.
  UINT32 Version;
  // The image that produced this instance, and the handle it is installed on.
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
