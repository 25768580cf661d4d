// Bounded walking of binary device paths and the pool copies the protocols hand out.
#include "platform/devicepath/DevicePathWalk.h"

#include "platform/core/Platform.h"

#include <cstring>

namespace platform {

// Measures device paths in place, writes node headers into byte vectors and copies finished bytes
// into pool memory. The walk checks each length before stepping over the node, and only an
// end-of-path node makes it succeed.
size_t MeasureDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit) {
  if (Path == nullptr) {
    return 0;
  }
  const uint8_t *Base = Bytes(Path);
  size_t Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Limit) {
    auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Base + Offset);
    size_t Length = DevicePathNodeLength(Node);
    // Offset never passes Limit, so the subtraction cannot wrap. Refusing short lengths also keeps
    // a zero length from looping forever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return 0;
    }
    Offset += Length;
    if (IsEndOfPath(Node)) {
      return Offset;
    }
  }
  return 0;
}

void PutNodeHeader(std::vector<uint8_t> &Out, uint8_t Type, uint8_t SubType, uint16_t Length) {
  Out.push_back(Type);
  Out.push_back(SubType);
  Out.push_back(uint8_t(Length));
  // The low byte goes first: 0x0104 is stored as 04 01.
  Out.push_back(uint8_t(Length >> 8));
}

void PutEndOfPath(std::vector<uint8_t> &Out) {
  PutNodeHeader(Out, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH);
}

void *PoolCopy(const void *Data, size_t Size) {
  EFI_BOOT_SERVICES &Bs = Current().BootServices;
  if (Bs.AllocatePool == nullptr) {
    return nullptr;
  }
  void *Buffer = nullptr;
  if (EFI_ERROR(Bs.AllocatePool(EfiBootServicesData, Size, &Buffer)) || Buffer == nullptr) {
    return nullptr;
  }
  // An empty vector may pass a null Data, which memcpy must not receive.
  if (Size != 0) {
    std::memcpy(Buffer, Data, Size);
  }
  return Buffer;
}

} // namespace platform
