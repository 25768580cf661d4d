// A 16550-compatible UART whose transmitter writes to a log file.
#include "platform/ports/Uart16550.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

void Uart16550::Reset() {
  Dl = 12;
  Ier = Fcr = Mcr = Scr = 0;
  Lcr = 0x03;
}

void Uart16550::Transmit(const uint8_t *Bytes, size_t Count) {
  while (LogFd >= 0 && Count > 0) {
    ssize_t N = ::write(LogFd, Bytes, Count);
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N <= 0) {
      return; // a full disk loses serial output, like a disconnected line
    }
    Bytes += N;
    Count -= size_t(N);
  }
}

uint8_t Uart16550::Read(uint16_t Offset) {
  bool Latch = (Lcr & kDlab) != 0;
  switch (Offset) {
  case kData:
    return Latch ? uint8_t(Dl & 0xFF) : 0; // nothing is ever received
  case kInterrupt:
    return Latch ? uint8_t(Dl >> 8) : Ier;
  case kFifo:
    // No interrupt pending; bits 6-7 tell that the FIFOs are on.
    return uint8_t(0x01 | ((Fcr & 0x01) ? 0xC0 : 0x00));
  case kLineControl:
    return Lcr;
  case kModemControl:
    return Mcr;
  case kLineStatus:
    return kTransmitterEmpty;
  case kModemStatus:
    return 0xB0; // carrier, data set ready and clear to send: the line is always up
  case kScratch:
    return Scr;
  default:
    return 0xFF;
  }
}

void Uart16550::Write(uint16_t Offset, uint8_t Value) {
  bool Latch = (Lcr & kDlab) != 0;
  switch (Offset) {
  case kData:
    if (Latch) {
      Dl = uint16_t((Dl & 0xFF00) | Value);
    } else {
      Transmit(&Value, 1);
    }
    break;
  case kInterrupt:
    if (Latch) {
      Dl = uint16_t((Dl & 0x00FF) | (Value << 8));
    } else {
      Ier = Value & 0x0F;
    }
    break;
  case kFifo:
    Fcr = Value & 0xC9; // the reset bits 1-2 clear the FIFOs and read back as 0
    break;
  case kLineControl:
    Lcr = Value;
    break;
  case kModemControl:
    Mcr = Value & 0x1F;
    break;
  case kScratch:
    Scr = Value;
    break;
  default:
    break; // line and modem status are read-only
  }
}

} // namespace platform
