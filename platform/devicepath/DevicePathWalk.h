// Bounded walking of binary device paths: a path is only used once every node header lies inside
// the bound and the walk reaches an end-of-path node.
#pragma once

#include "uefi/DevicePath.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The interfaces take bare pointers, so a path given to them is trusted for at most this many
// bytes: a walk that has not met the end of the path by then gives up. The handle database
// follows paths to the same bound.
inline constexpr size_t kMaxDevicePathSize = 64 * 1024;

// Size in bytes of the path at Path, its end node included, when every node is at least 4 bytes
// long and lies within Limit bytes and an end-of-path node is reached; 0 otherwise (also for NULL).
size_t MeasureDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit = kMaxDevicePathSize);

inline const uint8_t *Bytes(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const uint8_t *>(Node);
}
inline const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes(Node) +
                                                            DevicePathNodeLength(Node));
}
inline bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE;
}
inline bool IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Appends a node header (type, sub-type, little-endian length) to Out.
void PutNodeHeader(std::vector<uint8_t> &Out, uint8_t Type, uint8_t SubType, uint16_t Length);
void PutEndOfPath(std::vector<uint8_t> &Out);

// Copies Bytes into a boot services pool buffer; NULL when there is no pool or it is exhausted.
void *PoolCopy(const void *Data, size_t Size);

} // namespace platform
