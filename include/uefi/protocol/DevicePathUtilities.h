// The device path utilities protocol: measuring, copying, joining and splitting device paths.
#pragma once

#include "uefi/DevicePath.h"

// Declares the table of device path operations, found by this GUID. The functions take no This
// pointer and keep no object state, so a call depends on its arguments alone. Paths and nodes
// passed in as const are left unchanged, and a returned path or node is a new pool allocation that
// the caller frees.
inline constexpr EFI_GUID EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID = {
    0x0379be4e, 0xd706, 0x437d, {0xb0, 0x37, 0xed, 0xb8, 0x2f, 0xb7, 0x72, 0xa4}};

using EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE =
    UINTN(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
using EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
using EFI_DEVICE_PATH_UTILS_APPEND_PATH = EFI_DEVICE_PATH_PROTOCOL *(
    EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *Src1, const EFI_DEVICE_PATH_PROTOCOL *Src2);
using EFI_DEVICE_PATH_UTILS_APPEND_NODE =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         const EFI_DEVICE_PATH_PROTOCOL *DeviceNode);
using EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE =
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
using EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE = EFI_DEVICE_PATH_PROTOCOL *(
    EFIAPI *)(EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance, UINTN *DevicePathInstanceSize);
using EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE =
    BOOLEAN(EFIAPI *)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
using EFI_DEVICE_PATH_UTILS_CREATE_NODE = EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(UINT8 NodeType,
                                                                               UINT8 NodeSubType,
                                                                               UINT16 NodeLength);

struct EFI_DEVICE_PATH_UTILITIES_PROTOCOL {
  // Counts bytes up to and including the end node, which makes it the size to allocate for a copy.
  EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE GetDevicePathSize;
  EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH DuplicateDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_PATH AppendDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_NODE AppendDeviceNode;
  // Unlike AppendDevicePath, which makes one longer path, this keeps both as alternatives with an
  // end-of-instance node between them.
  EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE AppendDevicePathInstance;
  // The first argument is a cursor that the call moves to the next instance, or sets to NULL after
  // the last. Walk with a copy of the pointer, or the start of the path is lost.
  EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE GetNextDevicePathInstance;
  EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE IsDevicePathMultiInstance;
  // NodeLength includes the 4-byte node header, so a node with 8 bytes of data needs 12.
  EFI_DEVICE_PATH_UTILS_CREATE_NODE CreateDeviceNode;
};
