// The emulated I/O port bus.
#include "platform/ports/PortBus.h"

namespace platform {

// Ends are exclusive and computed in 32 bits, so a range reaching port 0xFFFF ends at 0x10000
// instead of wrapping to 0. Ranges that merely touch are accepted: 0x80-0x8F and 0x90-0x93 do not
// overlap, since 0x90 < 0x90 fails.
bool PortBus::Attach(PortDevice Device) {
  uint32_t Begin = Device.First;
  uint32_t End = Begin + Device.Count;
  for (const PortDevice &D : Devices) {
    if (Begin < uint32_t(D.First) + D.Count && D.First < End) {
      return false;
    }
  }
  Devices.push_back(std::move(Device));
  return true;
}

const PortDevice *PortBus::Find(uint16_t Port) const {
  for (const PortDevice &D : Devices) {
    if (Port >= D.First && uint32_t(Port) < uint32_t(D.First) + D.Count) {
      return &D;
    }
  }
  return nullptr;
}

uint32_t PortBus::Read(uint16_t Port, unsigned Width) {
  const PortDevice *D = Find(Port);
  if (D != nullptr && (D->NativeWidths & Width) != 0 && D->Read) {
    return D->Read(Port, Width);
  }
  uint32_t Value = 0;
  // Each byte finds its own device, so one access can span devices and gaps. The lowest port
  // supplies the low byte, and the port number wraps from 0xFFFF to 0.
  for (unsigned I = 0; I < Width; ++I) {
    uint16_t P = uint16_t(Port + I);
    const PortDevice *Byte = Find(P);
    uint32_t B = Byte != nullptr && Byte->Read ? Byte->Read(P, 1) & 0xFF : 0xFF;
    Value |= B << (8 * I);
  }
  return Value;
}

void PortBus::Write(uint16_t Port, unsigned Width, uint32_t Value) {
  const PortDevice *D = Find(Port);
  if (D != nullptr && (D->NativeWidths & Width) != 0) {
    if (D->Write) {
      D->Write(Port, Width, Value);
    }
    // A device that takes this width but has no write handler still absorbs the access; it is not
    // retried byte by byte.
    return;
  }
  for (unsigned I = 0; I < Width; ++I) {
    uint16_t P = uint16_t(Port + I);
    const PortDevice *Byte = Find(P);
    if (Byte != nullptr && Byte->Write) {
      Byte->Write(P, 1, (Value >> (8 * I)) & 0xFF);
    }
  }
}

} // namespace platform
