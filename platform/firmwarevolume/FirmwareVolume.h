// The platform's firmware volume: the system's images (setup, formrender) as firmware files
// under their file GUIDs, each with a PE32 section holding the image (either form) and a
// user-interface section with its name, served by the firmware volume 2 protocol on a handle
// whose device path is one firmware-volume node. The volume is read-only; GetInfo and SetInfo
// answer EFI_UNSUPPORTED.
//
// Start-up: the runner names the firmware UI image (ConfigureFirmwareVolume); the volume holds
// it and the other system images found beside it in the same form (formrender.efi beside
// setup.efi). InstallFirmwareVolume puts the volume on its handle when it has any file.
#pragma once

#include "pi/FirmwareVolume2.h"
#include "platform/core/Platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The file GUIDs of the system images the volume can hold.
inline constexpr EFI_GUID kSetupFileGuid = {
    0x462caa21, 0x7614, 0x4503, {0x83, 0x6e, 0x8a, 0xb6, 0xf4, 0x66, 0x23, 0x31}};
inline constexpr EFI_GUID kFormRenderFileGuid = {
    0x1cd7315a, 0x8421, 0x47b2, {0x95, 0xde, 0x17, 0x07, 0x22, 0x57, 0x5c, 0xab}};

// The name of the volume in its device path node.
inline constexpr EFI_GUID kFirmwareVolumeName = {
    0x027ff226, 0x9334, 0x4759, {0x9e, 0x32, 0xfa, 0xe2, 0x77, 0xda, 0x1f, 0x29}};

inline constexpr EFI_FV_FILETYPE kFileTypeDriver = 0x07;
inline constexpr EFI_FV_FILETYPE kFileTypeApplication = 0x09;

struct FirmwareFile {
  EFI_GUID Name;
  EFI_FV_FILETYPE Type;
  std::u16string UiName;      // the user-interface section's text
  std::vector<uint8_t> Image; // the PE32 section's data
};

// Takes the files of the next InstallFirmwareVolume: the application at SetupImage as setup, and
// the system's other images beside it with the same file name extension. Empty: no volume. False
// with the reason in Error when SetupImage cannot be read.
bool ConfigureFirmwareVolume(const std::string &SetupImage, std::string &Error);

// Takes Files as the volume's contents for the next InstallFirmwareVolume (for tests).
void ConfigureFirmwareFiles(std::vector<FirmwareFile> Files);

// Installs the volume's protocol and device path on a new handle when it holds any file. Needs
// the handle database.
void InstallFirmwareVolume(Platform &P);

// The volume's handle; null when there is no volume.
EFI_HANDLE FirmwareVolumeHandle();

// True when the volume holds a file named Name.
bool FirmwareVolumeHas(const EFI_GUID &Name);

// The whole device path of a file in the volume: the volume's node, a firmware-file node naming
// Name, the end node. Empty when there is no volume.
std::vector<uint8_t> FirmwareFileDevicePath(const EFI_GUID &Name);

} // namespace platform
