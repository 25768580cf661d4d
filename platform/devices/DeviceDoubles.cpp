// Device double paths and pool copies.
#include "platform/devices/DeviceDoubles.h"

#include "platform/core/Memory.h"

#include <cstring>

namespace platform {

// Builds device paths as raw bytes and makes pool copies for the doubles. The path is a 24-byte
// vendor node (4 header, 16 GUID, 4 number) followed by a 4-byte end node, 28 bytes in total.
std::vector<uint8_t> DeviceDoublePath(uint32_t Number) {
  constexpr uint16_t kNodeLength = 4 + sizeof(EFI_GUID) + sizeof(uint32_t);
  std::vector<uint8_t> Path(kNodeLength + 4);
  Path[0] = HARDWARE_DEVICE_PATH;
  Path[1] = HW_VENDOR_DP;
  Path[2] = uint8_t(kNodeLength);
  Path[3] = uint8_t(kNodeLength >> 8);
  std::memcpy(&Path[4], &kHostDeviceVendorGuid, sizeof(EFI_GUID));
  std::memcpy(&Path[4 + sizeof(EFI_GUID)], &Number, sizeof(Number));
  const uint8_t End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(&Path[kNodeLength], End, 4);
  return Path;
}

void *CopyIntoPlatformPool(const void *Data, size_t Size) {
  void *Buffer = nullptr;
  // A zero Size still asks for one byte, so an empty copy has a real address and null is left to
  // mean failure.
  if (AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, &Buffer) != EFI_SUCCESS) {
    return nullptr;
  }
  if (Size != 0) {
    std::memcpy(Buffer, Data, Size);
  }
  return Buffer;
}

} // namespace platform
