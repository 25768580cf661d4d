// Dumps of images and drivers: loaded images, device path texts, bus override drivers and the
// supported UEFI version.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/format/Format.h"
#include "commonlib/pool/ImageDebugName.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "shell/core/support/protoinfo/HandleIndex.h"
#include "shell/core/support/protoinfo/ImageNames.h"
#include "shell/core/support/protoinfo/ValueNames.h"
#include "uefi/protocol/DriverOverride.h"
#include "uefi/protocol/DriverSupportedEfiVersion.h"

#include "shell/core/support/protoinfo/ProtocolInfoStrings.h"

namespace {

// Describes images, device paths and driver overrides found on a handle as pool text. Each public
// function fits the dump signature of the GUID table and starts by opening its protocol, returning
// NULL when that fails. The two device path dumps share one helper that shortens long paths. Names
// and paths that feed a larger format are rendered into temporary strings, which guards free.
constexpr UINTN kShortPathChars = 30;
constexpr UINTN kShortPathTail = 28;

const CHAR16 *OrEmpty(const CHAR16 *Text) {
  return Text != nullptr ? Text : u"";
}

// A path's text: indented whole when verbose, else its last characters when long.
CHAR16 *DescribePath(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN Verbose) {
  if (Path == nullptr) {
    return nullptr;
  }
  PoolPointer<CHAR16> Whole(RenderDevicePathText(Path, TRUE, TRUE));
  if (!Whole) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  UINTN Chars = CountWideChars(Whole.Get());
  if (Verbose) {
    AppendLibraryFormat(&Text, STR_DP_VERBOSE, Whole.Get());
  } else if (Chars > kShortPathChars) {
    // Keeps the end of the path, its most specific part. Paths of up to 30 characters stay whole;
    // with 31 the text starts at offset 31 - 28 = 3.
    AppendLibraryFormat(&Text, STR_DP_SHORT, Whole.Get() + Chars - kShortPathTail);
  } else {
    // Hands the rendered string itself to the caller, so the guard must let go of it.
    Text = Whole.Release();
  }
  return Text;
}

} // namespace

CHAR16 *EFIAPI DumpLoadedImage(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID));
  if (Image == nullptr) {
    return nullptr;
  }
  CHAR16 *Name = ImageNameFromFirmwareFile(Image);
  if (!Verbose) {
    return Name;
  }
  // Guarded only now, because the short form above gives the name away to the caller.
  PoolPointer<CHAR16> NameGuard(Name);
  CHAR16 *Text = nullptr;
  // An image without a name just lacks this part; the rest is still printed.
  if (Name != nullptr && !AppendLibraryFormat(&Text, STR_LI_NAME, Name)) {
    return nullptr;
  }
  PoolPointer<CHAR16> FilePath(RenderDevicePathText(Image->FilePath, TRUE, TRUE));
  PoolPointer<CHAR16> CodeType(MemoryTypeName(Image->ImageCodeType));
  PoolPointer<CHAR16> DataType(MemoryTypeName(Image->ImageDataType));
  // Without an image base there is nothing to search for a debug name. The result is narrow text,
  // so its fallback below is a narrow empty string and not OrEmpty.
  const CHAR8 *Pdb =
      Image->ImageBase != nullptr ? FindImageDebugFileName(Image->ImageBase) : nullptr;
  if (!AppendLibraryFormat(&Text, STR_LI_BLOCK, Image->Revision, Image->ParentHandle,
                           Image->SystemTable, Image->DeviceHandle, OrEmpty(FilePath.Get()),
                           Pdb != nullptr ? Pdb : "", Image->LoadOptionsSize, Image->LoadOptions,
                           Image->ImageBase, Image->ImageSize, OrEmpty(CodeType.Get()),
                           OrEmpty(DataType.Get()), Image->Unload)) {
    return nullptr;
  }
  return Text;
}

// The interface of this protocol is the device path itself, so it goes straight to DescribePath,
// which also handles a failed open.
CHAR16 *EFIAPI DumpDevicePathText(EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DescribePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                          OpenProtocolForDump(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID)),
                      Verbose);
}

CHAR16 *EFIAPI DumpImageDevicePathText(EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DescribePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                          OpenProtocolForDump(Handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID)),
                      Verbose);
}

CHAR16 *EFIAPI DumpOverrideDrivers(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Override = static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID));
  if (Override == nullptr || !Verbose) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  EFI_HANDLE Driver = nullptr;
  // GetDriver takes the previous handle and replaces it with the next, starting from NULL, until
  // it reports that none is left.
  while (Override->GetDriver(Override, &Driver) == EFI_SUCCESS) {
    auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
        OpenProtocolForDump(Driver, &EFI_LOADED_IMAGE_PROTOCOL_GUID));
    PoolPointer<CHAR16> File(Image != nullptr ? RenderDevicePathText(Image->FilePath, TRUE, TRUE)
                                              : nullptr);
    // The line break goes before every entry but the first. GetHandleIndex may number the driver
    // here if it had no number yet.
    if ((Text != nullptr && !AppendText(&Text, u"\r\n")) ||
        !AppendLibraryFormat(&Text, STR_OVERRIDE_DRIVER, GetHandleIndex(Driver),
                             OrEmpty(File.Get()))) {
      return nullptr;
    }
  }
  return Text;
}

// The text is the same for both verbosities; the unnamed flag is there to fit PROTOCOL_DUMP.
CHAR16 *EFIAPI DumpSupportedVersion(EFI_HANDLE Handle, BOOLEAN) {
  auto *Version = static_cast<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *>(
      OpenProtocolForDump(Handle, &EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID));
  if (Version == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  AppendLibraryFormat(&Text, STR_SPEC_VERSION, Version->FirmwareVersion);
  return Text;
}
