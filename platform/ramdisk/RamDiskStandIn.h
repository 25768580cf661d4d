// A stand-in for EFI_RAM_DISK_PROTOCOL until the system's RAM disk driver is built: Register
// turns memory (the caller's, e.g. reserved pages) into a block device of 512-byte blocks whose
// path is the parent's path and a RAM disk node, and connects it, so that partition, El Torito
// and FAT children appear; Unregister disconnects and removes it again. The memory stays the
// caller's.
#pragma once

#include "platform/core/Platform.h"

namespace platform {

// With Enabled, the next InstallRamDiskStandIn installs the protocol.
void ConfigureRamDiskStandIn(bool Enabled);

// Forgets every RAM disk and installs the protocol when configured.
void InstallRamDiskStandIn(Platform &P);

} // namespace platform
