// The firmware management protocol: the firmware images of a device, their versions and
// attributes, and the package they belong to.
#pragma once

#include "uefi/SystemTable.h"

// Declares the table for listing, reading, checking and replacing a device's firmware images. A
// caller starts with GetImageInfo, which returns an array of descriptors with their version, count
// and stride. It then passes an entry's ImageIndex to the calls that work on a single image. The
// package calls cover the set of images as a whole.
inline constexpr EFI_GUID EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID = {
    0x86c77a67, 0x0b97, 0x4633, {0xa1, 0x87, 0x49, 0x10, 0x4d, 0x06, 0x85, 0xc7}};

// Names the layout that ends with Dependencies. Raise it only together with the descriptor
// structure and its size checks.
inline constexpr UINT32 EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION = 4;

// Single-bit flags shared by AttributesSupported and AttributesSetting. A bit in the setting means
// something only if the same bit is set in the supported mask: with supported 0x5 and setting 0x1,
// the image is updatable and authentication is known to be off.
inline constexpr UINT64 IMAGE_ATTRIBUTE_IMAGE_UPDATABLE = 0x0000000000000001;
inline constexpr UINT64 IMAGE_ATTRIBUTE_RESET_REQUIRED = 0x0000000000000002;
inline constexpr UINT64 IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED = 0x0000000000000004;
inline constexpr UINT64 IMAGE_ATTRIBUTE_IN_USE = 0x0000000000000008;
inline constexpr UINT64 IMAGE_ATTRIBUTE_UEFI_IMAGE = 0x0000000000000010;
inline constexpr UINT64 IMAGE_ATTRIBUTE_DEPENDENCY = 0x0000000000000020;

struct EFI_FIRMWARE_IMAGE_DEPENDENCIES {
  // First byte of a variable-length expression, so sizeof gives 1 and not its length.
  UINT8 Dependencies[1];
};

// The descriptor of the latest version; older versions end earlier (version 1 after
// Compatibilities, version 2 after LowestSupportedImageVersion, version 3 after
// HardwareInstance), so a list is walked by its DescriptorSize.
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16 *ImageIdName;
  UINT32 Version;
  CHAR16 *VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  // At offset 88, exactly where a version 1 entry ends. Reading it from such an entry would pick
  // up the start of the next one, so check DescriptorVersion first.
  UINT32 LowestSupportedImageVersion;
  UINT32 LastAttemptVersion;
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  EFI_FIRMWARE_IMAGE_DEPENDENCIES *Dependencies;
};
static_assert(__builtin_offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24);
static_assert(__builtin_offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88);
static_assert(__builtin_offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104);
// This is the stride of version 4 only. In a version 3 list with DescriptorSize 112, the third
// entry is at 224, while plain array indexing would look at 240.
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

using EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS = EFI_STATUS(EFIAPI *)(UINTN Completion);

// With too small an *ImageInfoSize: EFI_BUFFER_TOO_SMALL and the size needed.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO = EFI_STATUS(EFIAPI *)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
    EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion, UINT8 *DescriptorCount,
    UINTN *DescriptorSize, UINT32 *PackageVersion, CHAR16 **PackageVersionName);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE = EFI_STATUS(EFIAPI *)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, VOID *Image, UINTN *ImageSize);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE = EFI_STATUS(EFIAPI *)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const VOID *Image, UINTN ImageSize,
    const VOID *VendorCode, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
    CHAR16 **AbortReason);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE =
    EFI_STATUS(EFIAPI *)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex,
                         const VOID *Image, UINTN ImageSize, UINT32 *ImageUpdatable);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO = EFI_STATUS(EFIAPI *)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT32 *PackageVersion, CHAR16 **PackageVersionName,
    UINT32 *PackageVersionNameMaxLen, UINT64 *AttributesSupported, UINT64 *AttributesSetting);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO = EFI_STATUS(EFIAPI *)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, const VOID *Image, UINTN ImageSize,
    const VOID *VendorCode, UINT32 PackageVersion, const CHAR16 *PackageVersionName);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  // Call it once with a zero size to learn the size needed, then again with a buffer of that size.
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE GetImage;
  // Progress is an optional callback that receives percent complete. AbortReason may come back
  // with a pool string, which the caller frees.
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE SetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE CheckImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO GetPackageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO SetPackageInfo;
};
