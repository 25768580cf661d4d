// A firmware volume double: a firmware volume 2 protocol whose files carry only user-interface
// sections, for the images that name themselves from the volume they were loaded from.
#pragma once

#include "pi/FirmwareVolume2.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct FirmwareVolumeDouble {
  uint32_t Signature;
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  // Each file's name and the text of its user-interface section (stored with its NUL unless
  // the text is marked otherwise below).
  std::vector<std::pair<EFI_GUID, std::u16string>> Files;
  // Files whose section is stored without the terminating NUL.
  std::vector<EFI_GUID> Unterminated;
};

// Installs the volume on a new handle (with a device double path numbered Number). The double
// must outlive that platform's use of the handle. Null when the installation fails.
std::unique_ptr<FirmwareVolumeDouble>
InstallFirmwareVolumeDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                            std::vector<std::pair<EFI_GUID, std::u16string>> Files);

// A device path of one media firmware-file node naming File and the end node.
std::vector<uint8_t> FirmwareFilePath(const EFI_GUID &File);

} // namespace platform
