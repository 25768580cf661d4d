// The platform's partition and FAT drivers as driver-model drivers: connecting a block device
// creates a child per partition, and every FAT volume found gets a simple file system.
#pragma once

#include "uefi/SystemTable.h"

namespace platform {

// Installs both drivers' binding protocols on handles of their own. Call once per platform.
EFI_STATUS InstallDiskDrivers(EFI_BOOT_SERVICES *BootServices);

} // namespace platform
