// A display double: a graphics output protocol over a list of modes, with the discovered and
// active EDID on the same handle.
#pragma once

#include "uefi/protocol/GraphicsOutput.h"

#include <memory>
#include <vector>

namespace platform {

struct DisplayDouble {
  uint32_t Signature;
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info; // of the current mode
  EFI_EDID_DISCOVERED_PROTOCOL Discovered;
  EFI_EDID_ACTIVE_PROTOCOL Active;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Modes;
  // Modes that QueryMode refuses with EFI_DEVICE_ERROR.
  std::vector<uint32_t> BrokenModes;
  std::vector<uint8_t> DiscoveredEdid;
  std::vector<uint8_t> ActiveEdid;
};

struct DisplayDoubleConfig {
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Modes; // at least one
  uint32_t CurrentMode = 0;
  EFI_PHYSICAL_ADDRESS FrameBufferBase = 0x80000000;
  std::vector<uint8_t> DiscoveredEdid;
  std::vector<uint8_t> ActiveEdid;
};

// Installs graphics output, both EDID protocols and a device double path numbered Number on a
// new handle. The double must outlive that platform's use of the handle. Null when the
// configuration has no modes or the installation fails.
std::unique_ptr<DisplayDouble> InstallDisplayDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                                                    const DisplayDoubleConfig &Config);

} // namespace platform
