// PCI doubles over a configuration snapshot: a root bridge whose configuration reads and writes
// reach the snapshot's functions, with its resource windows, and a PCI I/O protocol for each
// function of the snapshot.
#pragma once

#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/PciRootBridgeIo.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

// The 256-byte configuration spaces of the functions below a bridge, each with its key
// (bus << 8) | (device << 3) | function. Absent functions read as all ones.
using PciConfigSnapshot = std::vector<std::pair<uint32_t, std::array<uint8_t, 256>>>;

constexpr uint32_t PciFunctionKey(uint32_t Bus, uint32_t Device, uint32_t Function) {
  return (Bus << 8) | (Device << 3) | Function;
}

struct PciWindow {
  uint8_t Type; // ACPI_ADDRESS_SPACE_TYPE_MEM, _IO or _BUS
  uint8_t Flags;
  uint64_t Minimum;
  uint64_t Maximum;
  uint64_t Granularity;
};

struct RootBridgeDouble {
  uint32_t Signature;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  PciConfigSnapshot Config;
  std::vector<uint8_t> Resources; // address descriptors and the end tag
  uint64_t Supports = 0;
  uint64_t Attributes = 0;
};

struct PciIoDouble {
  uint32_t Signature;
  EFI_PCI_IO_PROTOCOL Io;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  RootBridgeDouble *Bridge = nullptr;
  uint32_t Bus = 0, Device = 0, Function = 0;
  std::vector<uint8_t> Rom;
};

// Installs a root bridge (segment Segment, device double path numbered Number) over Config
// with the resource windows. Null when the installation fails.
std::unique_ptr<RootBridgeDouble> InstallRootBridgeDouble(EFI_BOOT_SERVICES *BS, uint32_t Number,
                                                          uint32_t Segment,
                                                          PciConfigSnapshot Config,
                                                          const std::vector<PciWindow> &Windows);

// Installs a PCI I/O protocol (and a device path below the bridge's) for each function of the
// bridge's snapshot, in snapshot order. Empty when an installation fails.
std::vector<std::unique_ptr<PciIoDouble>> InstallPciIoDoubles(EFI_BOOT_SERVICES *BS,
                                                              RootBridgeDouble &Bridge);

} // namespace platform
