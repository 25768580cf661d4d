// Walking device paths that come from callers: node by node, with every length checked.
#pragma once

#include "uefi/DevicePath.h"

#include <cstddef>

namespace platform::handles {

// The longest device path the platform follows; a longer one is taken as malformed.
inline constexpr size_t kMaxDevicePathSize = 64 * 1024;

// Size in bytes of Path's first instance, up to (not including) its end node. False when a node
// is shorter than its header or the walk passes kMaxDevicePathSize without an end node.
bool DevicePathPrefixSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t &Size);

// True for an end node (of the instance or of the whole path).
bool IsEndOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Node);

// Size in bytes of the whole path, end node included, under the same checks; 0 when malformed.
size_t DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *Path);

} // namespace platform::handles
