// ISA serial ports with terminal consoles: each port is a 16550 UART (UID 0 the debug UART at
// 0x3F8, UID 1 one of its own at 0x2F8) behind the ISA bridge, whose serial I/O sits on
// PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,UID)/Uart(115200,8,N,1), and
// a child handle carries the terminal on it, the port's path with a PC-ANSI terminal node, with
// a text output that writes UTF-8 to the UART in one 80x25 mode and a text input that never
// receives a key (no data ever arrives on these lines). Being text inputs and outputs, the
// terminals appear in "ConInDev", "ConOutDev" and "ErrOutDev".
#include "platform/console/ConsoleInternal.h"
#include "platform/core/Utf.h"
#include "platform/ports/Hardware.h"
#include "uefi/DevicePathNodes.h"

namespace platform::console {
namespace {

constexpr uint16_t kCom2 = 0x2F8;
constexpr INT32 kColumns = 80;
constexpr INT32 kRows = 25;

#pragma pack(push, 1)
struct PortNodes {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Bridge;
  ACPI_HID_DEVICE_PATH Port;
  UART_DEVICE_PATH Uart;
};
struct PortPath {
  PortNodes Nodes;
  EFI_DEVICE_PATH_PROTOCOL End;
};
struct TerminalPath {
  PortNodes Nodes;
  VENDOR_DEVICE_PATH Terminal;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(PortPath) == 12 + 6 + 12 + 19 + 4);
static_assert(sizeof(TerminalPath) == sizeof(PortPath) + 20);

constexpr EFI_DEVICE_PATH_PROTOCOL kEndNode = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

struct SerialPort {
  static constexpr uint32_t kSignature = 0x6d726574; // "term"
  uint32_t Signature = kSignature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Output{};
  SIMPLE_TEXT_OUTPUT_MODE OutputMode{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Input{};
  SerialDevice Device;
  PortPath Path{};
  TerminalPath Terminal{};
  Uart16550 OwnUart; // the UART of a port other than the debug UART's
};

std::vector<std::unique_ptr<SerialPort>> &PortRecords() {
  static auto *Instance = new std::vector<std::unique_ptr<SerialPort>>;
  return *Instance;
}

SerialPort *FromOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return RecordFromInterface<SerialPort, &SerialPort::Output, SerialPort::kSignature>(This);
}

SerialPort *FromInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  return RecordFromInterface<SerialPort, &SerialPort::Input, SerialPort::kSignature>(This);
}

EFI_STATUS EFIAPI OutputReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  SerialPort *P = FromOutput(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  P->OutputMode = {1, 0, EFI_LIGHTGRAY, 0, 0, TRUE};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  SerialPort *P = FromOutput(This);
  if (P == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Text = Utf8FromUcs2(String);
  P->Device.Uart->Transmit(reinterpret_cast<const uint8_t *>(Text.data()), Text.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  return FromOutput(This) == nullptr || String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns,
                            UINTN *Rows) {
  if (FromOutput(This) == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Mode != 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = kColumns;
  *Rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  SerialPort *P = FromOutput(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Mode != 0) {
    return EFI_UNSUPPORTED;
  }
  P->OutputMode.CursorColumn = 0;
  P->OutputMode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  SerialPort *P = FromOutput(This);
  if (P == nullptr || Attribute > 0x7F) {
    return P == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  P->OutputMode.Attribute = INT32(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return SetMode(This, 0);
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                    UINTN Row) {
  SerialPort *P = FromOutput(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Column >= UINTN(kColumns) || Row >= UINTN(kRows)) {
    return EFI_UNSUPPORTED;
  }
  P->OutputMode.CursorColumn = INT32(Column);
  P->OutputMode.CursorRow = INT32(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  SerialPort *P = FromOutput(This);
  if (P == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  P->OutputMode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  return FromInput(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  return FromInput(This) == nullptr || Key == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_READY;
}

void InstallPort(uint32_t Uid, EFI_BOOT_SERVICES &Bs) {
  auto Owned = std::make_unique<SerialPort>();
  SerialPort &P = *Owned;
  Uart16550 *Uart = &DebugUart();
  if (Uid != 0) {
    Uart = &P.OwnUart;
    Uart->Reset();
    platform::Ports().Attach(
        {kCom2, 8, 1, [Uart](uint16_t Port, unsigned) { return Uart->Read(Port - kCom2); },
         [Uart](uint16_t Port, unsigned, uint32_t V) { Uart->Write(Port - kCom2, uint8_t(V)); }});
  }
  InitSerialDevice(P.Device, *Uart);
  const SerialPortPath Port = MakeSerialPortPath(Uid);
  P.Path.Nodes = {{{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, 0x0A0341D0, 0}, // PNP0A03
                  {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 0x1F},
                  {Port.Acpi, Port.Hid, Port.Uid},
                  {Port.Uart, 0, Port.BaudRate, Port.DataBits, Port.Parity, Port.StopBits}};
  P.Path.End = kEndNode;
  P.Terminal.Nodes = P.Path.Nodes;
  P.Terminal.Terminal = {{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {20, 0}}, EFI_PC_ANSI_GUID};
  P.Terminal.End = kEndNode;
  P.Output = {
      .Reset = OutputReset,
      .OutputString = OutputString,
      .TestString = TestString,
      .QueryMode = QueryMode,
      .SetMode = SetMode,
      .SetAttribute = SetAttribute,
      .ClearScreen = ClearScreen,
      .SetCursorPosition = SetCursorPosition,
      .EnableCursor = EnableCursor,
      .Mode = &P.OutputMode,
  };
  P.OutputMode = {1, 0, EFI_LIGHTGRAY, 0, 0, TRUE};
  P.Input = {.Reset = InputReset, .ReadKeyStroke = ReadKeyStroke, .WaitForKey = nullptr};
  // Nothing ever signals the terminal's key event.
  Bs.CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &P.Input.WaitForKey);
  EFI_HANDLE PortHandle = nullptr;
  Bs.InstallMultipleProtocolInterfaces(&PortHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &P.Path,
                                       &EFI_SERIAL_IO_PROTOCOL_GUID, &P.Device.Serial, nullptr);
  EFI_HANDLE TerminalHandle = nullptr;
  Bs.InstallMultipleProtocolInterfaces(&TerminalHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &P.Terminal,
                                       &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &P.Input,
                                       &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &P.Output, nullptr);
  PortRecords().push_back(std::move(Owned));
}

} // namespace

void InstallSerialPorts(const std::vector<uint32_t> &Uids, EFI_BOOT_SERVICES &Bs) {
  // The records of an earlier platform's ports stay: their handles went with that platform.
  for (uint32_t Uid : Uids) {
    InstallPort(Uid, Bs);
  }
}

} // namespace platform::console
