// The serial I/O protocol of a 16550 UART: writes go out through the emulated UART (the debug
// UART's to the serial log), nothing is ever received, and the line settings program the UART's
// divisor and line control register. The console's own port is the debug UART alone on a handle;
// with serial ports asked for (SerialPorts.cpp) each port is a device of its own.
#include "platform/console/ConsoleInternal.h"
#include "platform/ports/Hardware.h"

namespace platform::console {
namespace {

constexpr UINT64 kDefaultBaud = 115200;
constexpr UINT32 kDefaultTimeout = 1000000; // microseconds
constexpr UINT32 kFifoDepth = 1;            // the FIFO is off, as after InitDebugUart
constexpr UINT32 kWritableControl = EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND |
                                    EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE |
                                    EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;

SerialDevice *From(EFI_SERIAL_IO_PROTOCOL *This) {
  return RecordFromInterface<SerialDevice, &SerialDevice::Serial, SerialDevice::kSignature>(This);
}

void ProgramUart(Uart16550 &U, const SERIAL_IO_MODE &M) {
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
  SerialDevice *D = From(This);
  if (D == nullptr) {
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
  SERIAL_IO_MODE &M = D->Mode;
  M.BaudRate = BaudRate;
  M.ReceiveFifoDepth = ReceiveFifoDepth;
  M.Timeout = Timeout;
  M.Parity = Parity;
  M.DataBits = DataBits;
  M.StopBits = StopBits;
  ProgramUart(*D->Uart, M);
  if (D->SettingsChanged != nullptr) {
    D->SettingsChanged(*D);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialReset(EFI_SERIAL_IO_PROTOCOL *This) {
  if (SerialDevice *D = From(This)) {
    D->Control = 0;
  }
  return SetAttributes(This, 0, 0, 0, DefaultParity, 0, DefaultStopBits);
}

EFI_STATUS EFIAPI SetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control) {
  SerialDevice *D = From(This);
  if (D == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Control & ~kWritableControl) != 0) {
    return EFI_UNSUPPORTED;
  }
  D->Control = Control;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control) {
  SerialDevice *D = From(This);
  if (D == nullptr || Control == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The line is always up, nothing waits to be read, and the transmitter is always empty.
  *Control = D->Control | EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY |
             EFI_SERIAL_CARRIER_DETECT | EFI_SERIAL_INPUT_BUFFER_EMPTY |
             EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  SerialDevice *D = From(This);
  if (D == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  D->Uart->Transmit(static_cast<const uint8_t *>(Buffer), *BufferSize);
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

SerialDevice gDebugPort;
SerialPortPath gDebugPortPath;

} // namespace

SerialPortPath MakeSerialPortPath(UINT32 Uid) {
  return {{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}},
          0x050141D0, // EISA id PNP0501
          Uid,
          {MESSAGING_DEVICE_PATH, MSG_UART_DP, {19, 0}},
          0,
          kDefaultBaud,
          8,
          1, // no parity
          1, // one stop bit
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
}

void InitSerialDevice(SerialDevice &D, Uart16550 &Uart) {
  D.Signature = SerialDevice::kSignature;
  D.Uart = &Uart;
  D.Control = 0;
  D.SettingsChanged = nullptr;
  D.Serial = {
      .Revision = EFI_SERIAL_IO_PROTOCOL_REVISION1p1,
      .Reset = SerialReset,
      .SetAttributes = SetAttributes,
      .SetControl = SetControl,
      .GetControl = GetControl,
      .Write = Write,
      .Read = Read,
      .Mode = &D.Mode,
      .DeviceTypeGuid = &EFI_SERIAL_TERMINAL_DEVICE_TYPE_GUID,
  };
  D.Mode = {EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_CLEAR_TO_SEND |
                EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_RING_INDICATE | EFI_SERIAL_CARRIER_DETECT |
                EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY,
            kDefaultTimeout,
            kDefaultBaud,
            kFifoDepth,
            8,
            NoParity,
            OneStopBit};
}

void InstallSerialHandle(EFI_BOOT_SERVICES &Bs) {
  InitSerialDevice(gDebugPort, DebugUart());
  gDebugPortPath = MakeSerialPortPath(0);
  EFI_HANDLE Handle = nullptr;
  Bs.InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gDebugPortPath,
                                       &EFI_SERIAL_IO_PROTOCOL_GUID, &gDebugPort.Serial, nullptr);
}

} // namespace platform::console
