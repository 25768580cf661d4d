// Configuration-space snapshots: the functions of a machine as `lspci -xxxx` prints them (a
// "[DDDD:]BB:DD.F description" line, then "OFF: xx xx ..." rows of 16 bytes), or as the host's
// /sys/bus/pci/devices/*/config files hold them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr size_t kPciConfigSize = 4096;

struct PciFunctionSpace {
  uint32_t Segment = 0;
  uint32_t Bus = 0, Device = 0, Function = 0;
  // The whole space; the bytes past the snapshot's length read as all ones.
  std::array<uint8_t, kPciConfigSize> Bytes{};
  size_t Length = 0; // bytes the snapshot gave
};

// Reads the lspci text Text into *Functions (in text order). False with the line number and
// the reason in Error for a row outside a function, an offset that is not the next row's, a
// row past 4096 bytes, a malformed location or byte, or a function given twice.
bool ParsePciSnapshotText(const std::string &Text, std::vector<PciFunctionSpace> &Functions,
                          std::string &Error);

// The functions of the host whose config files are readable, in the folder's order (a config
// file shorter than 64 bytes is left out; unprivileged readers see 64 or 256 bytes of it).
std::vector<PciFunctionSpace>
ReadHostPciFunctions(const std::string &Folder = "/sys/bus/pci/devices");

} // namespace platform
