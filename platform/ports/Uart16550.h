// A 16550-compatible UART: the register file with the divisor latch, a transmitter that is always
// ready and sends every byte to a log file, no receiver data.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class Uart16550 {
public:
  static constexpr uint16_t kCom1 = 0x3F8;

  // Register offsets from the base port.
  static constexpr uint16_t kData = 0;      // THR/RBR, or DLL with DLAB set
  static constexpr uint16_t kInterrupt = 1; // IER, or DLM with DLAB set
  static constexpr uint16_t kFifo = 2;      // IIR (read) / FCR (write)
  static constexpr uint16_t kLineControl = 3;
  static constexpr uint16_t kModemControl = 4;
  static constexpr uint16_t kLineStatus = 5;
  static constexpr uint16_t kModemStatus = 6;
  static constexpr uint16_t kScratch = 7;

  static constexpr uint8_t kDlab = 0x80;
  static constexpr uint8_t kTransmitterEmpty = 0x60; // THRE | TEMT

  // Back to the power-on state; the log stays attached.
  void Reset();

  // Sends transmitted bytes to Fd (appended; -1 drops them). The UART does not own the Fd.
  void SetLog(int Fd) { LogFd = Fd; }

  uint8_t Read(uint16_t Offset);
  void Write(uint16_t Offset, uint8_t Value);

  // Transmits bytes as if written to THR (the serial I/O protocol writes through this).
  void Transmit(const uint8_t *Bytes, size_t Count);

  uint8_t LineControl() const { return Lcr; }
  uint16_t Divisor() const { return Dl; }

private:
  int LogFd = -1;
  uint16_t Dl = 12; // 9600 baud after reset
  uint8_t Ier = 0, Fcr = 0, Lcr = 0x03, Mcr = 0, Scr = 0;
};

} // namespace platform
