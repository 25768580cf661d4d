// The protocols that change which driver ConnectController offers a controller first: the
// platform's override, a bus driver's override for its children, and a driver family's version.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID = {
    0x6b30c738, 0xa391, 0x11d4, {0x9a, 0x3b, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID = {
    0x3bc1b285, 0x8a15, 0x4a82, {0xaa, 0xbf, 0x4d, 0x7d, 0x13, 0xfb, 0x32, 0x65}};
inline constexpr EFI_GUID EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID = {
    0xb1ee129e, 0xda36, 0x4181, {0x91, 0xf8, 0x04, 0xa4, 0x92, 0x37, 0x66, 0xa7}};

struct EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL;
struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL;
struct EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL;

// *DriverImageHandle NULL asks for the first driver, a handle returned before for the next one;
// EFI_NOT_FOUND after the last.
using EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER =
    EFI_STATUS(EFIAPI *)(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_HANDLE *DriverImageHandle);
using EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER_PATH =
    EFI_STATUS(EFIAPI *)(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_DEVICE_PATH_PROTOCOL **DriverImagePath);
using EFI_PLATFORM_DRIVER_OVERRIDE_DRIVER_LOADED =
    EFI_STATUS(EFIAPI *)(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                         EFI_DEVICE_PATH_PROTOCOL *DriverImagePath, EFI_HANDLE DriverImageHandle);

struct EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL {
  EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
  EFI_PLATFORM_DRIVER_OVERRIDE_GET_DRIVER_PATH GetDriverPath;
  EFI_PLATFORM_DRIVER_OVERRIDE_DRIVER_LOADED DriverLoaded;
};

// Same walk as the platform's GetDriver, over the drivers the bus prefers for this controller.
using EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER = EFI_STATUS(EFIAPI *)(
    EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE *DriverImageHandle);

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
};

// Installed on a driver binding handle; drivers that have it go before the others, higher
// versions first.
using EFI_DRIVER_FAMILY_OVERRIDE_GET_VERSION =
    UINT32(EFIAPI *)(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL *This);

struct EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL {
  EFI_DRIVER_FAMILY_OVERRIDE_GET_VERSION GetVersion;
};
