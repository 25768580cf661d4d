// The driver supported EFI version protocol: the UEFI revision a driver was written for.
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID = {
    0x5c198761, 0x16a8, 0x4e69, {0x97, 0x2c, 0x89, 0xd6, 0x79, 0x54, 0xf8, 0x1d}};

struct EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL {
  UINT32 Length;          // of this structure
  UINT32 FirmwareVersion; // major in the upper 16 bits, minor in the lower
};
static_assert(sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8);
