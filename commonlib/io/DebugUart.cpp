// Start-up programming of the debug UART from the image's fixed serial settings.
#include "commonlib/io/DebugUart.h"

#include "commonlib/io/PortIo.h"

namespace {

// Programs the debug UART with four port writes whose values are worked out at compile time from
// one fixed settings record. LineBits packs the framing fields into the line control byte, and
// InitDebugUart derives the divisor and writes both through the hooked port routines.
struct SerialSettings {
  UINT16 BasePort;
  UINT32 BaudRate;
  UINT8 DataBits;
  UINT8 StopBitFlag;
  UINT8 Parity;
  UINT8 Break;
};

constexpr SerialSettings kSerial = {.BasePort = 0x3F8,
                                    .BaudRate = 115200,
                                    .DataBits = 8,
                                    .StopBitFlag = 1,
                                    .Parity = 0,
                                    .Break = 0};

constexpr UINT32 kUartInputClockBaud = 115200;
constexpr UINT16 kDivisorLow = 0;  // with the latch open; transmit register otherwise
constexpr UINT16 kDivisorHigh = 1; // with the latch open; interrupt enable otherwise
constexpr UINT16 kLineControl = 3;
constexpr UINT8 kDivisorLatchAccess = 0x80;

// DataBits must be at least 5, as the field stores the count minus 5. Here 8 - 5 = 3, and the stop
// bit flag adds 4, giving 0x07.
constexpr UINT8 LineBits(const SerialSettings &S) {
  return UINT8((S.DataBits - 5) | S.StopBitFlag << 2 | S.Parity << 3 | S.Break << 6);
}
static_assert(LineBits(kSerial) == 0x07);

} // namespace

EFI_STATUS InitDebugUart() {
  constexpr UINT8 Line = LineBits(kSerial);
  // 115200 / 115200 = 1, so the high byte is 0 and the low byte 1.
  constexpr UINT32 Divisor = kUartInputClockBaud / kSerial.BaudRate;
  WritePort8(kSerial.BasePort + kLineControl, UINT8(kDivisorLatchAccess | Line));
  WritePort8(kSerial.BasePort + kDivisorHigh, UINT8(Divisor >> 8));
  WritePort8(kSerial.BasePort + kDivisorLow, UINT8(Divisor & 0xFF));
  // Offsets 0 and 1 reach the divisor only while the latch is open, so it must be closed before
  // data can be sent.
  WritePort8(kSerial.BasePort + kLineControl, Line);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StartDebugOutput(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return InitDebugUart();
}
