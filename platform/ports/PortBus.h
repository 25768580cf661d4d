// The emulated I/O port bus: devices claim port ranges, and trapped IN/OUT instructions are routed
// to them. Nothing here ever touches the host's real ports.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// A device on the bus. Width is 1, 2 or 4 bytes; a device that does not take a width natively
// sees the access split into byte accesses at consecutive ports, as on an 8-bit bus.
struct PortDevice {
  uint16_t First = 0;
  uint16_t Count = 0;
  unsigned NativeWidths = 1; // bit mask of the widths (in bytes) taken whole
  std::function<uint32_t(uint16_t Port, unsigned Width)> Read;
  std::function<void(uint16_t Port, unsigned Width, uint32_t Value)> Write;
};

class PortBus {
public:
  // Adds a device. Returns false (and adds nothing) when its range overlaps a claimed one.
  bool Attach(PortDevice Device);
  void Clear() { Devices.clear(); }

  // Reads Width bytes from Port; unclaimed ports read as all ones, like a floating bus.
  uint32_t Read(uint16_t Port, unsigned Width);
  // Writes the low Width bytes of Value to Port; writes to unclaimed ports are dropped.
  void Write(uint16_t Port, unsigned Width, uint32_t Value);

private:
  const PortDevice *Find(uint16_t Port) const;
  std::vector<PortDevice> Devices;
};

} // namespace platform
