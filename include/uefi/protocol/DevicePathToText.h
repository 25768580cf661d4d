// The device path to text protocol: the text form of a device node or a whole device path.
#pragma once

#include "uefi/DevicePath.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID = {
    0x8b843e20, 0x8132, 0x4852, {0x90, 0xcc, 0x55, 0x1a, 0x4e, 0x4a, 0x7f, 0x1c}};

// Both return pool text the caller frees, or NULL.
using EFI_DEVICE_PATH_TO_TEXT_NODE = CHAR16 *(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode,
                                                        BOOLEAN DisplayOnly,
                                                        BOOLEAN AllowShortcuts);
using EFI_DEVICE_PATH_TO_TEXT_PATH = CHAR16 *(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                        BOOLEAN DisplayOnly,
                                                        BOOLEAN AllowShortcuts);

struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_TO_TEXT_NODE ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH ConvertDevicePathToText;
};
