// The hosted platform's Unicode collation protocols, English only: the original protocol
// ("eng") and the second one ("en"), sharing one implementation. FAT names use code page 437.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/UnicodeCollation.h"

namespace platform {

EFI_UNICODE_COLLATION_PROTOCOL &UnicodeCollation();
EFI_UNICODE_COLLATION2_PROTOCOL &UnicodeCollation2();

// Installs both protocols on one new handle through BootServices->InstallProtocolInterface; the
// status of the first failing installation, else EFI_SUCCESS.
EFI_STATUS InstallCollationProtocols(EFI_BOOT_SERVICES *BootServices);

} // namespace platform
