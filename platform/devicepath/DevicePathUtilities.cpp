// The device path utilities protocol over bounded walks; malformed paths give 0, FALSE or NULL.
#include "platform/devicepath/DevicePathProtocols.h"
#include "platform/devicepath/DevicePathWalk.h"

#include <cstring>

namespace platform {
namespace {

// Builds and inspects binary device paths for the function table at the end. Whole paths are
// measured with MeasureDevicePath before their nodes are followed, so a malformed one is turned
// away early. The appending functions gather node bytes in a vector, leaving out each input's
// final end node, and Finish then adds a single end node and copies the result to the pool.
// Callers get new pool buffers, and the input paths are left unchanged.
EFI_DEVICE_PATH_PROTOCOL *PoolPath(const std::vector<uint8_t> &Path) {
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(Path.data(), Path.size()));
}

// Appends Path without its final end node; false when it is malformed.
bool PutPathBody(std::vector<uint8_t> &Out, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Size = MeasureDevicePath(Path);
  if (Size == 0) {
    return false;
  }
  // A non-zero Size includes the end node, so the subtraction cannot wrap. A path that is only an
  // end node adds nothing, and instance separators inside the path are kept.
  Out.insert(Out.end(), Bytes(Path), Bytes(Path) + Size - END_DEVICE_PATH_LENGTH);
  return true;
}

EFI_DEVICE_PATH_PROTOCOL *Finish(std::vector<uint8_t> &Out) {
  PutEndOfPath(Out);
  // Two inputs within the bound can exceed it together: two 40000-byte paths give 39996 + 39996 +
  // 4 = 79996 bytes, over 65536. MeasureDevicePath would reject such a result.
  if (Out.size() > kMaxDevicePathSize) {
    return nullptr;
  }
  return PoolPath(Out);
}

UINTN EFIAPI GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return MeasureDevicePath(DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  size_t Size = MeasureDevicePath(DevicePath);
  if (Size == 0) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(DevicePath, Size));
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                  const EFI_DEVICE_PATH_PROTOCOL *Src2) {
  std::vector<uint8_t> Out;
  // NULL counts as an empty path while a malformed one fails the call, so two NULLs yield a lone
  // end node.
  if (Src1 != nullptr && !PutPathBody(Out, Src1)) {
    return nullptr;
  }
  if (Src2 != nullptr && !PutPathBody(Out, Src2)) {
    return nullptr;
  }
  return Finish(Out);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDeviceNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  const EFI_DEVICE_PATH_PROTOCOL *DeviceNode) {
  std::vector<uint8_t> Out;
  if (DevicePath != nullptr && !PutPathBody(Out, DevicePath)) {
    return nullptr;
  }
  if (DeviceNode != nullptr) {
    // A single node has no end node to walk to, so its own length field decides how much is
    // copied.
    size_t Length = DevicePathNodeLength(DeviceNode);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return nullptr;
    }
    // An end node appended as a node adds nothing.
    if (!IsEndNode(DeviceNode)) {
      Out.insert(Out.end(), Bytes(DeviceNode), Bytes(DeviceNode) + Length);
    }
  }
  return Finish(Out);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI
AppendDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                         const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  if (DevicePathInstance == nullptr) {
    return nullptr;
  }
  if (DevicePath == nullptr) {
    return DuplicateDevicePath(DevicePathInstance);
  }
  std::vector<uint8_t> Out;
  if (!PutPathBody(Out, DevicePath)) {
    return nullptr;
  }
  // This separator takes the place of the first path's end node. Paths of 16 and 12 bytes give 12
  // + 4 + 8 + 4 = 28.
  PutNodeHeader(Out, END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                END_DEVICE_PATH_LENGTH);
  if (!PutPathBody(Out, DevicePathInstance)) {
    return nullptr;
  }
  return Finish(Out);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **Instance,
                                                           UINTN *InstanceSize) {
  if (InstanceSize == nullptr) {
    return nullptr;
  }
  *InstanceSize = 0;
  // From here on, a failure leaves *InstanceSize at 0 and *Instance unmoved, because both are set
  // only after the copy succeeds.
  if (Instance == nullptr || *Instance == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = *Instance;
  if (MeasureDevicePath(Path) == 0) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  // Stops at either kind of end node; the measurement above guarantees that one is reached.
  while (!IsEndNode(Node)) {
    Node = NextNode(Node);
  }
  // With a 12-byte body the reported size is 16, counting the end node that replaces the separator
  // in the copy.
  size_t BodySize = size_t(Bytes(Node) - Bytes(Path));
  std::vector<uint8_t> Out(Bytes(Path), Bytes(Node));
  PutEndOfPath(Out);
  EFI_DEVICE_PATH_PROTOCOL *Copy = PoolPath(Out);
  if (Copy == nullptr) {
    return nullptr;
  }
  *Instance = IsEndOfPath(Node) ? nullptr : const_cast<EFI_DEVICE_PATH_PROTOCOL *>(NextNode(Node));
  *InstanceSize = BodySize + END_DEVICE_PATH_LENGTH;
  return Copy;
}

BOOLEAN EFIAPI IsDevicePathMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (MeasureDevicePath(DevicePath) == 0) {
    return FALSE;
  }
  // An end node met before the end of the path must be a separator.
  for (auto *Node = DevicePath; !IsEndOfPath(Node); Node = NextNode(Node)) {
    if (IsEndNode(Node)) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType,
                                                  UINT16 NodeLength) {
  if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  std::vector<uint8_t> Node;
  PutNodeHeader(Node, NodeType, NodeSubType, NodeLength);
  // Zero-fills the data after the header: a NodeLength of 12 gives 4 header bytes and 8 zeros. No
  // end node is added, so the result is a node and not a complete path.
  Node.resize(NodeLength, 0);
  return PoolPath(Node);
}

EFI_DEVICE_PATH_UTILITIES_PROTOCOL gUtilities = {
    .GetDevicePathSize = GetDevicePathSize,
    .DuplicateDevicePath = DuplicateDevicePath,
    .AppendDevicePath = AppendDevicePath,
    .AppendDeviceNode = AppendDeviceNode,
    .AppendDevicePathInstance = AppendDevicePathInstance,
    .GetNextDevicePathInstance = GetNextDevicePathInstance,
    .IsDevicePathMultiInstance = IsDevicePathMultiInstance,
    .CreateDeviceNode = CreateDeviceNode,
};

} // namespace

EFI_DEVICE_PATH_UTILITIES_PROTOCOL &DevicePathUtilities() {
  return gUtilities;
}

} // namespace platform
