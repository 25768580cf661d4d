// Dumps of firmware management: the images of a device with their versions and attributes.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "uefi/protocol/FirmwareManagement.h"

#include "shell/core/support/protoinfo/ProtocolInfoStrings.h"

#include <stddef.h>

namespace {

// Lists the firmware images that a device's firmware management protocol reports. The dump asks
// for the needed size, fetches all descriptors into one buffer, then copies each into a zeroed
// structure for AppendDescriptor to format. The descriptor version decides both how many bytes are
// copied and which extra fields are printed, so DescriptorBytes and AppendDescriptor must change
// together. Names the device leaves NULL are printed as empty text.
const CHAR16 *OrEmpty(const CHAR16 *Text) {
  return Text != nullptr ? Text : u"";
}

// The bytes a descriptor of each version holds at least.
UINTN DescriptorBytes(UINT32 Version) {
  // Later versions add fields at the end, so each limit is the offset of the first field left out.
  // Version 0 is treated as 1, and versions above 3 are read only as far as version 3.
  if (Version <= 1) {
    return offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion);
  }
  if (Version == 2) {
    return offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptVersion);
  }
  return offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Dependencies);
}

struct AttributeName {
  UINT64 Bit;
  EFI_STRING_ID Name;
};

// Names are printed in this order; a set bit without a row shows only in the raw attribute value.
constexpr AttributeName kAttributes[] = {
    {IMAGE_ATTRIBUTE_IMAGE_UPDATABLE, STR_FMP_UPDATABLE},
    {IMAGE_ATTRIBUTE_RESET_REQUIRED, STR_FMP_RESET_REQUIRED},
    {IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED, STR_FMP_AUTHENTICATION_REQUIRED},
    {IMAGE_ATTRIBUTE_IN_USE, STR_FMP_IN_USE},
    {IMAGE_ATTRIBUTE_UEFI_IMAGE, STR_FMP_UEFI_IMAGE},
};

BOOLEAN AppendDescriptor(CHAR16 **Text, UINTN Index, UINT32 Version,
                         const EFI_FIRMWARE_IMAGE_DESCRIPTOR &D) {
  if (!AppendLibraryFormat(Text, STR_FMP_IMAGE, Index, D.ImageIndex, &D.ImageTypeId, D.ImageId,
                           OrEmpty(D.ImageIdName), D.Version, OrEmpty(D.VersionName), D.Size,
                           D.AttributesSupported, D.AttributesSetting, D.Compatibilities)) {
    return FALSE;
  }
  // Tests for exactly 2, because the version 3 line already includes the lowest supported version.
  if (Version == 2 && !AppendLibraryFormat(Text, STR_FMP_IMAGE_V2, D.LowestSupportedImageVersion)) {
    return FALSE;
  }
  if (Version >= 3 &&
      !AppendLibraryFormat(Text, STR_FMP_IMAGE_V3, D.LowestSupportedImageVersion,
                           D.LastAttemptVersion, D.LastAttemptStatus, D.HardwareInstance)) {
    return FALSE;
  }
  if (!AppendLibraryFormat(Text, STR_FMP_SETTINGS)) {
    return FALSE;
  }
  for (const AttributeName &A : kAttributes) {
    // Goes by the current setting, not by what is supported: a setting of 0x3 names updatable and
    // reset required and skips the other three.
    if ((D.AttributesSetting & A.Bit) != 0 && !AppendLibraryFormat(Text, A.Name)) {
      return FALSE;
    }
  }
  return AppendLibraryFormat(Text, STR_FMP_SETTINGS_END);
}

} // namespace

CHAR16 *EFIAPI DumpFirmwareImages(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID));
  if (Fmp == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return LookUpProtocolInfoString(STR_GUID_FIRMWAREMANAGEMENT);
  }
  UINTN InfoSize = 0;
  UINT32 Version = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageName = nullptr;
  // A size of 0 with no buffer is a question about the size, so EFI_BUFFER_TOO_SMALL is the one
  // useful answer; any other status ends the dump.
  if (Fmp->GetImageInfo(Fmp, &InfoSize, nullptr, &Version, &Count, &DescriptorSize, &PackageVersion,
                        &PackageName) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  PoolPointer<UINT8> Info(ObtainZeroedPool(InfoSize));
  if (!Info ||
      Fmp->GetImageInfo(Fmp, &InfoSize,
                        reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR *>(Info.Get()), &Version,
                        &Count, &DescriptorSize, &PackageVersion, &PackageName) != EFI_SUCCESS) {
    return nullptr;
  }
  PoolPointer<CHAR16> PackageGuard(PackageName);
  CHAR16 *Text = nullptr;
  if (!AppendLibraryFormat(&Text, STR_FMP_HEAD, InfoSize, Version, Count, DescriptorSize,
                           PackageVersion, OrEmpty(PackageName))) {
    return nullptr;
  }
  // Only descriptors wholly inside the buffer are read.
  UINTN Usable = DescriptorSize >= DescriptorBytes(Version) ? InfoSize / DescriptorSize : 0;
  if (Usable > Count) {
    Usable = Count;
  }
  BOOLEAN Repeated = FALSE;
  for (UINTN I = 0; I < Usable; ++I) {
    // Fields beyond the bytes copied for this version stay zero.
    EFI_FIRMWARE_IMAGE_DESCRIPTOR D{};
    // The step is the size the device reports, not the structure's own, so longer descriptors are
    // still found at the right offsets.
    __builtin_memcpy(&D, Info.Get() + I * DescriptorSize, DescriptorBytes(Version));
    if (!AppendDescriptor(&Text, I, Version, D)) {
      return nullptr;
    }
    // Compares the image ID with each earlier one: for IDs 5, 7, 5 the third matches at J = 0.
    // ImageId lies in the part common to all versions, so it can be read straight from the buffer.
    for (UINTN J = 0; J < I; ++J) {
      UINT64 Earlier = 0;
      __builtin_memcpy(&Earlier,
                       Info.Get() + J * DescriptorSize +
                           offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId),
                       sizeof(Earlier));
      Repeated = Repeated || Earlier == D.ImageId;
    }
  }
  // The note is added once, after all images, however many IDs repeat.
  if (Repeated && !AppendLibraryFormat(&Text, STR_FMP_IMAGEID_NON_UNIQUE)) {
    return nullptr;
  }
  return Text;
}
