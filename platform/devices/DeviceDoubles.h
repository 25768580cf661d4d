// What the device doubles share: the vendor device path that names each double's handle, and
// the checked way back from a published interface to the double behind it (Records.h).
#pragma once

#include "platform/core/Records.h"
#include "uefi/DevicePath.h"
#include "uefi/SystemTable.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Vendor GUID of the hardware device path node naming a device double; the node's data is the
// double's number (u32).
inline constexpr EFI_GUID kHostDeviceVendorGuid = {
    0x3e9a6c21, 0x7b4d, 0x4f18, {0xa5, 0xc2, 0x90, 0xd1, 0xe6, 0xf3, 0x7b, 0x4a}};

// A device path of one vendor node {kHostDeviceVendorGuid, Number} and the end node.
std::vector<uint8_t> DeviceDoublePath(uint32_t Number);

// Copies Size bytes of Data into a new pool buffer of the platform; NULL when the pool is out.
void *CopyIntoPlatformPool(const void *Data, size_t Size);

} // namespace platform
