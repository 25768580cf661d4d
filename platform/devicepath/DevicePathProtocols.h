// The hosted platform's device path protocols: utilities, to-text and from-text, and their
// installation at start-up. Every path or text they return is boot services pool memory of the
// current platform, which the caller frees with FreePool.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/DevicePathFromText.h"
#include "uefi/protocol/DevicePathToText.h"
#include "uefi/protocol/DevicePathUtilities.h"

namespace platform {

EFI_DEVICE_PATH_UTILITIES_PROTOCOL &DevicePathUtilities();
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL &DevicePathToText();
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL &DevicePathFromText();

// Installs the three protocols on one new handle through BootServices->InstallProtocolInterface;
// the status of the first failing installation, else EFI_SUCCESS.
EFI_STATUS InstallDevicePathProtocols(EFI_BOOT_SERVICES *BootServices);

} // namespace platform
