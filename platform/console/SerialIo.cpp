// The serial I/O protocol of the debug UART: writes go out through the emulated 16550 (and so to
// the serial log), nothing is ever received, and the line settings program the UART's divisor
// and line control register.
#include "platform/console/ConsoleInternal.h"
#include "platform/ports/Hardware.h"
#include "uefi/DevicePath.h"

namespace platform::console {
namespace {

constexpr UINT64 kDefaultBaud = 115200;
constexpr UINT32 kDefaultTimeout = 1000000; // microseconds
constexpr UINT32 kFifoDepth = 1;            // the FIFO is off, as after InitDebugUart
constexpr UINT32 kWritableControl = EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND |
                                    EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE |
                                    EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;

ConsoleState *From(EFI_SERIAL_IO_PROTOCOL *This) {
  return StateOf<&ConsoleRecord::Serial>(This);
}

UINT32 ControlBits = 0;

void ProgramUart(const SERIAL_IO_MODE &M) {
  Uart16550 &U = DebugUart();
  uint8_t Line = uint8_t((M.DataBits - 5) | (M.StopBits != OneStopBit ? 0x04 : 0));
  switch (M.Parity) {
  case OddParity:
    Line |= 0x08;
    break;
  case EvenParity:
    Line |= 0x18;
    break;
  case MarkParity:
    Line |= 0x28;
    break;
  case SpaceParity:
    Line |= 0x38;
    break;
  default:
    break;
  }
  auto Divisor = uint16_t(kDefaultBaud / M.BaudRate);
  U.Write(Uart16550::kLineControl, uint8_t(0x80 | Line));
  U.Write(Uart16550::kInterrupt, uint8_t(Divisor >> 8));
  U.Write(Uart16550::kData, uint8_t(Divisor & 0xFF));
  U.Write(Uart16550::kLineControl, Line);
}

EFI_STATUS EFIAPI SetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                UINT32 ReceiveFifoDepth, UINT32 Timeout, EFI_PARITY_TYPE Parity,
                                UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  ConsoleState *S = From(This);
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Zero asks for the device's default.
  BaudRate = BaudRate == 0 ? kDefaultBaud : BaudRate;
  ReceiveFifoDepth = ReceiveFifoDepth == 0 ? kFifoDepth : ReceiveFifoDepth;
  Timeout = Timeout == 0 ? kDefaultTimeout : Timeout;
  Parity = Parity == DefaultParity ? NoParity : Parity;
  DataBits = DataBits == 0 ? 8 : DataBits;
  StopBits = StopBits == DefaultStopBits ? OneStopBit : StopBits;
  // The UART divides 115200 by a whole number; other rates and settings it cannot make fail.
  if (BaudRate > kDefaultBaud || kDefaultBaud % BaudRate != 0 || kDefaultBaud / BaudRate > 0xFFFF ||
      ReceiveFifoDepth != kFifoDepth || Timeout > 100000000 || Parity > SpaceParity ||
      DataBits < 5 || DataBits > 8 || StopBits > TwoStopBits) {
    return EFI_INVALID_PARAMETER;
  }
  SERIAL_IO_MODE &M = S->Record.SerialMode;
  M.BaudRate = BaudRate;
  M.ReceiveFifoDepth = ReceiveFifoDepth;
  M.Timeout = Timeout;
  M.Parity = Parity;
  M.DataBits = DataBits;
  M.StopBits = StopBits;
  ProgramUart(M);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialReset(EFI_SERIAL_IO_PROTOCOL *This) {
  ControlBits = 0;
  return SetAttributes(This, 0, 0, 0, DefaultParity, 0, DefaultStopBits);
}

EFI_STATUS EFIAPI SetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control) {
  if (From(This) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Control & ~kWritableControl) != 0) {
    return EFI_UNSUPPORTED;
  }
  ControlBits = Control;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control) {
  if (From(This) == nullptr || Control == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The line is always up, nothing waits to be read, and the transmitter is always empty.
  *Control = ControlBits | EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY |
             EFI_SERIAL_CARRIER_DETECT | EFI_SERIAL_INPUT_BUFFER_EMPTY |
             EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (From(This) == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  DebugUart().Transmit(static_cast<const uint8_t *>(Buffer), *BufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Read(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (From(This) == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  bool Asked = *BufferSize != 0;
  *BufferSize = 0; // no data ever arrives on this line
  return Asked ? EFI_TIMEOUT : EFI_SUCCESS;
}

// The port's device path: Acpi(PNP0501,0)/Uart(115200,8,N,1), the first ISA serial port.
#pragma pack(push, 1)
struct SerialPortPath {
  EFI_DEVICE_PATH_PROTOCOL Acpi;
  UINT32 Hid;
  UINT32 Uid;
  EFI_DEVICE_PATH_PROTOCOL Uart;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;   // 1: none
  UINT8 StopBits; // 1: one
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(SerialPortPath) == 12 + 19 + 4);

SerialPortPath gSerialPath = {{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}},
                              0x050141D0, // EISA id PNP0501
                              0,
                              {MESSAGING_DEVICE_PATH, MSG_UART_DP, {19, 0}},
                              0,
                              kDefaultBaud,
                              8,
                              1,
                              1,
                              {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

} // namespace

void InstallSerialHandle(ConsoleState &S, EFI_BOOT_SERVICES &Bs) {
  EFI_HANDLE Handle = nullptr;
  Bs.InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gSerialPath,
                                       &EFI_SERIAL_IO_PROTOCOL_GUID, &S.Record.Serial, nullptr);
}

void InstallSerialIo(ConsoleState &S) {
  ControlBits = 0;
  S.Record.Serial = {
      .Revision = EFI_SERIAL_IO_PROTOCOL_REVISION1p1,
      .Reset = SerialReset,
      .SetAttributes = SetAttributes,
      .SetControl = SetControl,
      .GetControl = GetControl,
      .Write = Write,
      .Read = Read,
      .Mode = &S.Record.SerialMode,
      .DeviceTypeGuid = &EFI_SERIAL_TERMINAL_DEVICE_TYPE_GUID,
  };
  S.Record.SerialMode = {EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND |
                             EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY |
                             EFI_SERIAL_RING_INDICATE | EFI_SERIAL_CARRIER_DETECT |
                             EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY,
                         kDefaultTimeout,
                         kDefaultBaud,
                         kFifoDepth,
                         8,
                         NoParity,
                         OneStopBit};
}

} // namespace platform::console
