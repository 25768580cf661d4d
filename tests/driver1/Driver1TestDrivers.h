// What the Driver1 test drivers share: the marker protocols of the controllers and children they
// make, the device paths of those, and small helpers for drivers that link no library.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/SystemTable.h"

namespace driver1test {

// The bus controller the bus driver makes at entry (interface: a UINT32 the driver ignores).
inline constexpr EFI_GUID kBusControllerGuid = {
    0x6e1f2a30, 0x8c4d, 0x4b7a, {0x9e, 0x21, 0x53, 0x0d, 0x7a, 0x64, 0xc1, 0x01}};
// The children the bus driver makes when it starts (interface: ChildMarker).
inline constexpr EFI_GUID kBusChildGuid = {
    0x6e1f2a31, 0x8c4d, 0x4b7a, {0x9e, 0x21, 0x53, 0x0d, 0x7a, 0x64, 0xc1, 0x02}};
// What the device driver installs on the child it manages.
inline constexpr EFI_GUID kDeviceStartedGuid = {
    0x6e1f2a32, 0x8c4d, 0x4b7a, {0x9e, 0x21, 0x53, 0x0d, 0x7a, 0x64, 0xc1, 0x03}};
// The hostile driver's controllers.
inline constexpr EFI_GUID kLoopControllerGuid = {
    0x6e1f2a33, 0x8c4d, 0x4b7a, {0x9e, 0x21, 0x53, 0x0d, 0x7a, 0x64, 0xc1, 0x04}};
// The firmware volume of the volume driver and the file in it that holds the device driver.
inline constexpr EFI_GUID kVolumeGuid = {
    0x6e1f2a34, 0x8c4d, 0x4b7a, {0x9e, 0x21, 0x53, 0x0d, 0x7a, 0x64, 0xc1, 0x05}};
inline constexpr EFI_GUID kDeviceDriverFileGuid = {
    0x6e1f2a35, 0x8c4d, 0x4b7a, {0x9e, 0x21, 0x53, 0x0d, 0x7a, 0x64, 0xc1, 0x06}};

// The bus driver's configuration-access handle and the package list it publishes for it.
inline constexpr EFI_GUID kConfigAccessGuid = {
    0x6e1f2a36, 0x8c4d, 0x4b7a, {0x9e, 0x21, 0x53, 0x0d, 0x7a, 0x64, 0xc1, 0x07}};
inline constexpr EFI_GUID kPackageListGuid = {
    0x6e1f2a37, 0x8c4d, 0x4b7a, {0x9e, 0x21, 0x53, 0x0d, 0x7a, 0x64, 0xc1, 0x08}};

struct ChildMarker {
  UINT32 Index; // from 1
};

// A hardware vendor node with Guid, optionally a controller node numbered Number, then the end.
struct VendorPath {
  VENDOR_DEVICE_PATH Vendor;
  CONTROLLER_DEVICE_PATH Controller;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(VendorPath) == 32);

inline void SetNode(EFI_DEVICE_PATH_PROTOCOL &Node, UINT8 Type, UINT8 SubType, UINT16 Length) {
  Node.Type = Type;
  Node.SubType = SubType;
  Node.Length[0] = UINT8(Length & 0xFF);
  Node.Length[1] = UINT8(Length >> 8);
}

inline void BuildVendorPath(VendorPath &Path, const EFI_GUID &Guid, BOOLEAN WithController,
                            UINT32 Number) {
  SetNode(Path.Vendor.Header, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH));
  Path.Vendor.Guid = Guid;
  EFI_DEVICE_PATH_PROTOCOL *End = &Path.End;
  if (WithController) {
    SetNode(Path.Controller.Header, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP,
            sizeof(CONTROLLER_DEVICE_PATH));
    Path.Controller.ControllerNumber = Number;
  } else {
    End = &Path.Controller.Header;
  }
  SetNode(*End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);
}

// Language lists and ASCII comparison for component names and the other language protocols.
inline BOOLEAN SameAscii(const CHAR8 *A, const CHAR8 *B) {
  for (; *A != 0 && *A == *B; ++A, ++B) {
  }
  return *A == *B;
}

} // namespace driver1test
