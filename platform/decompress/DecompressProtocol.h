// The hosted platform's decompress protocol, over the common decoder.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/Decompress.h"

namespace platform {

EFI_DECOMPRESS_PROTOCOL &DecompressProtocol();

// Installs the protocol on a new handle through BootServices->InstallProtocolInterface.
EFI_STATUS InstallDecompressProtocol(EFI_BOOT_SERVICES *BootServices);

} // namespace platform
