// Device path walking with checked node lengths.
#include "platform/handles/DevicePathMatch.h"

namespace platform::handles {
namespace {

// Measures device paths by stepping from node to node with the length each header states. WalkTo
// makes the bounds checks, and both size functions go through it, differing in where they stop:
// DevicePathPrefixSize at the first end node, DevicePathTotalSize at the one that closes the whole
// path.
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            DevicePathNodeLength(Node));
}

// Walks to the first end node that satisfies Stop; Size receives the bytes before it.
template <typename StopAt>
bool WalkTo(const EFI_DEVICE_PATH_PROTOCOL *Path, StopAt Stop, const EFI_DEVICE_PATH_PROTOCOL *&End,
            size_t &Size) {
  Size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  for (;;) {
    // A whole header must still fit under the limit before its length is read.
    if (kMaxDevicePathSize - Size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return false;
    }
    UINT16 Length = DevicePathNodeLength(Node);
    // A length of 0 would keep the walk on the same node forever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > kMaxDevicePathSize - Size) {
      return false;
    }
    if (Stop(Node)) {
      End = Node;
      return true;
    }
    Size += Length;
    Node = NextNode(Node);
  }
}

} // namespace

bool IsEndOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE;
}

bool DevicePathPrefixSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t &Size) {
  const EFI_DEVICE_PATH_PROTOCOL *End = nullptr;
  return WalkTo(Path, IsEndOfDevicePath, End, Size);
}

size_t DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *End = nullptr;
  size_t Size = 0;
  auto IsEntireEnd = [](const EFI_DEVICE_PATH_PROTOCOL *Node) {
    return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
  };
  if (!WalkTo(Path, IsEntireEnd, End, Size)) {
    return 0;
  }
  // Nodes of 6, 6 and 4 bytes give Size 12 plus 4, so 16.
  return Size + DevicePathNodeLength(End);
}

} // namespace platform::handles
