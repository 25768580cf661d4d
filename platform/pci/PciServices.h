// The machine's PCI side and the processor's buses, over configuration-space snapshots.
//
// Every segment of the snapshot is one root bridge (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL on a
// PNP0A03 ACPI path numbered by the segment): configuration reads and writes reach its
// functions' 4096-byte spaces (writes change the platform's copy only), and its Configuration
// answers ACPI QWORD descriptors for buses 0-255, the MMIO window and the port window. Every
// function gets a PCI I/O protocol below its bridge's path. One CPU I/O 2 protocol serves memory
// (the RAM, the memory window and both MMIO windows) and every port of the port bus.
//
// The emulated address spaces, at fixed addresses so that a user and a test can name them:
// - the memory window: 64 KiB of real memory mapped at kPciMemoryWindowBase, filled with
//   PciMemoryWindowByte(offset), reached by plain loads and stores (mm -mem, dmem);
// - the MMIO window of the root bridges (kPciMmioBase) and the platform MMIO window behind no
//   bridge (kPlatformMmioBase): registers held by the platform, never mapped in the process;
// - the port window (kPciPortBase): 256 ports on the port bus, so trapped IN/OUT reach it too.
// Every access to the two MMIO windows and the port window is recorded in PciAccesses() (the
// latest 65536 at most).
#pragma once

#include "platform/pci/PciSnapshot.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Platform;

inline constexpr uint64_t kPciMemoryWindowBase = 0x20000000;
inline constexpr uint64_t kPciMemoryWindowSize = 0x10000;
inline constexpr uint64_t kPciMmioBase = 0xC0000000;
inline constexpr uint64_t kPciMmioSize = 0x100000;
inline constexpr uint64_t kPlatformMmioBase = 0xFED00000;
inline constexpr uint64_t kPlatformMmioSize = 0x1000;
inline constexpr uint16_t kPciPortBase = 0xC000;
inline constexpr uint16_t kPciPortCount = 0x100;

// The byte the memory window holds at Offset when the platform starts.
constexpr uint8_t PciMemoryWindowByte(uint64_t Offset) {
  return uint8_t((Offset * 0x1F + 0x11) ^ (Offset >> 8));
}

struct PciConfig {
  // "": no PCI services; "host": the host's own functions; else an lspci -xxxx text file.
  std::string Snapshot;
};

enum class PciSpace : uint8_t { Mmio, Port };

struct PciAccess {
  PciSpace Space;
  bool Write;
  uint64_t Address;
  unsigned Width; // bytes
  uint64_t Value;
};

// Reads the snapshot the next InstallPciServices installs. False with the reason in Error when
// the file cannot be read or parsed, or the host has no readable function.
bool ConfigurePci(const PciConfig &Config, std::string &Error);

// Uses Functions as the snapshot of the next InstallPciServices (tests).
void SetPciFunctions(std::vector<PciFunctionSpace> Functions);

// Installs the root bridges, PCI I/O protocols, CPU I/O 2, the windows and the port device when a
// snapshot is configured; clears the record and the windows' registers either way.
void InstallPciServices(Platform &P);

const std::vector<PciAccess> &PciAccesses();

} // namespace platform
