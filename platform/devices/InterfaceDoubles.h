// Doubles of small device interfaces: a USB interface that reports its descriptors, an adapter
// information protocol over typed blocks, and a firmware management protocol over a list of
// image descriptors.
#pragma once

#include "uefi/protocol/AdapterInformation.h"
#include "uefi/protocol/FirmwareManagement.h"
#include "uefi/protocol/UsbIo.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct UsbInterfaceDouble {
  uint32_t Signature;
  EFI_USB_IO_PROTOCOL Usb;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
};

// Installs USB I/O (descriptors only; transfers are EFI_UNSUPPORTED) and a device double path.
std::unique_ptr<UsbInterfaceDouble>
InstallUsbInterfaceDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                          const EFI_USB_DEVICE_DESCRIPTOR &Device,
                          const EFI_USB_INTERFACE_DESCRIPTOR &Interface);

struct AdapterInfoDouble {
  uint32_t Signature;
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  // The supported types in order, each with its block, or with the status GetInformation gives
  // instead (EFI_SUCCESS: the block).
  struct Block {
    EFI_GUID Type;
    std::vector<uint8_t> Data;
    EFI_STATUS Failure = EFI_SUCCESS;
  };
  std::vector<Block> Blocks;
  // A status GetSupportedTypes gives instead of the list (EFI_SUCCESS: the list).
  EFI_STATUS TypesFailure = EFI_SUCCESS;
};

// Installs adapter information over Blocks and a device double path.
std::unique_ptr<AdapterInfoDouble>
InstallAdapterInfoDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                         std::vector<AdapterInfoDouble::Block> Blocks);

struct FirmwareImageDouble {
  uint32_t Signature;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Fmp;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  uint32_t DescriptorVersion = EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION;
  // Bytes per descriptor in GetImageInfo's list (the descriptors are cut to it).
  size_t DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  std::vector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Images;
  uint32_t PackageVersion = 0;
  std::u16string PackageVersionName;
};

// Installs firmware management (image information only; the rest is EFI_UNSUPPORTED) and a
// device double path. The descriptors' name pointers must outlive the double.
std::unique_ptr<FirmwareImageDouble>
InstallFirmwareImageDouble(EFI_BOOT_SERVICES *BS, uint32_t Number, uint32_t DescriptorVersion,
                           size_t DescriptorSize, std::vector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Images,
                           uint32_t PackageVersion, std::u16string PackageVersionName);

} // namespace platform
