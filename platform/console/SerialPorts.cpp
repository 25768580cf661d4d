// ISA serial ports with terminal consoles, as a serial and a terminal driver make them: each port
// is an ISA device, PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0501,UID), with a 16550 UART (UID 0 the
// debug UART at 0x3F8, UID 1 one of its own at 0x2F8); its serial I/O child adds the UART node of
// the current line settings, and the terminal child on that adds a terminal-type node (PC-ANSI at
// first), with a text output that writes UTF-8 to the UART in one 80x25 mode and a text input that
// never receives a key (no data ever arrives on these lines). The terminals, being text inputs
// and outputs, appear in "ConInDev", "ConOutDev" and "ErrOutDev".
//
// Connecting a console path works as on a machine: the port's driver binding takes a UART node
// remaining after the ISA device (the line settings, which the serial child's path and the
// terminal's follow) and a terminal-type node remaining after the serial child (the terminal's
// type), so "ConOut" instances with other settings or types connect.
#include "platform/console/ConsoleInternal.h"
#include "platform/core/Utf.h"
#include "platform/ports/Hardware.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/DriverBinding.h"

#include <cstring>

namespace platform::console {
namespace {

constexpr uint16_t kCom2 = 0x2F8;
constexpr INT32 kColumns = 80;
constexpr INT32 kRows = 25;

// The terminal types a terminal driver knows, besides those of DevicePathNodes.h.
constexpr EFI_GUID kOtherTerminalTypes[] = {
    {0x7d916d80, 0x5bb1, 0x458c, {0xa4, 0x8f, 0xe2, 0x5f, 0xdd, 0x51, 0xef, 0x94}},  // TTY
    {0xe4364a7f, 0xf825, 0x430e, {0x9d, 0x3a, 0x9c, 0x9b, 0xe6, 0x81, 0x7c, 0xa5}},  // Linux
    {0xfbfca56b, 0xbb36, 0x4b78, {0xaa, 0xab, 0xbe, 0x1b, 0x97, 0xec, 0x7c, 0xcb}},  // xterm R6
    {0x8e46dddd, 0x3d49, 0x4a9d, {0xb8, 0x75, 0x3c, 0x08, 0x6f, 0x6a, 0xa2, 0xbd}},  // VT400
    {0xfc7dd6e0, 0x813c, 0x434d, {0xb4, 0xda, 0x3b, 0xd6, 0x49, 0xe9, 0xe1, 0x5a}}}; // SCO

#pragma pack(push, 1)
struct IsaPath {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Bridge;
  ACPI_HID_DEVICE_PATH Port;
  EFI_DEVICE_PATH_PROTOCOL End;
};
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
static_assert(sizeof(IsaPath) == 12 + 6 + 12 + 4);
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
  IsaPath Isa{};
  PortPath Path{};
  TerminalPath Terminal{};
  EFI_HANDLE IsaHandle = nullptr;
  EFI_HANDLE SerialHandle = nullptr;
  EFI_HANDLE TerminalHandle = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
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

bool IsNode(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINT16 Length) {
  return Node != nullptr && Node->Type == Type && Node->SubType == SubType &&
         UINT16(Node->Length[0] | Node->Length[1] << 8) == Length;
}

// The GUID of a vendor node, which may lie anywhere in a path.
EFI_GUID NodeGuid(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_GUID Guid;
  std::memcpy(&Guid, reinterpret_cast<const uint8_t *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL),
              sizeof Guid);
  return Guid;
}

bool IsTerminalType(const EFI_GUID &Guid) {
  for (const EFI_GUID *Known :
       {&EFI_PC_ANSI_GUID, &EFI_VT_100_GUID, &EFI_VT_100_PLUS_GUID, &EFI_VT_UTF8_GUID}) {
    if (std::memcmp(&Guid, Known, sizeof Guid) == 0) {
      return true;
    }
  }
  for (const EFI_GUID &Known : kOtherTerminalTypes) {
    if (std::memcmp(&Guid, &Known, sizeof Guid) == 0) {
      return true;
    }
  }
  return false;
}

// The port's paths follow its line settings, as a serial driver reinstalls its child's path.
void FollowSettings(SerialDevice &D) {
  for (const std::unique_ptr<SerialPort> &P : PortRecords()) {
    if (&P->Device != &D) {
      continue;
    }
    const SERIAL_IO_MODE &M = D.Mode;
    for (UART_DEVICE_PATH *Uart : {&P->Path.Nodes.Uart, &P->Terminal.Nodes.Uart}) {
      Uart->BaudRate = M.BaudRate;
      Uart->DataBits = UINT8(M.DataBits);
      Uart->Parity = UINT8(M.Parity);
      Uart->StopBits = UINT8(M.StopBits);
    }
    if (P->SerialHandle != nullptr) {
      P->Bs->ReinstallProtocolInterface(P->SerialHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &P->Path,
                                        &P->Path);
      P->Bs->ReinstallProtocolInterface(P->TerminalHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                        &P->Terminal, &P->Terminal);
    }
  }
}

// Which port Controller is, and whether it is the ISA device (else the serial child); null for a
// handle of no port.
SerialPort *PortOf(EFI_HANDLE Controller, bool &IsIsa) {
  for (const std::unique_ptr<SerialPort> &P : PortRecords()) {
    if (Controller != nullptr && (P->IsaHandle == Controller || P->SerialHandle == Controller)) {
      IsIsa = P->IsaHandle == Controller;
      return P.get();
    }
  }
  return nullptr;
}

// A UART node after the ISA device, a terminal-type node after the serial child; nothing else
// (the children are there from the start).
EFI_STATUS EFIAPI PortSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  bool IsIsa = false;
  if (PortOf(Controller, IsIsa) == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Remaining == nullptr || Remaining->Type == END_DEVICE_PATH_TYPE) {
    return EFI_ALREADY_STARTED;
  }
  if (IsIsa) {
    return IsNode(Remaining, MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH))
               ? EFI_SUCCESS
               : EFI_UNSUPPORTED;
  }
  if (!IsNode(Remaining, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH))) {
    return EFI_UNSUPPORTED;
  }
  return IsTerminalType(NodeGuid(Remaining)) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PortStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (EFI_STATUS Status = PortSupported(This, Controller, Remaining); EFI_ERROR(Status)) {
    return Status;
  }
  bool IsIsa = false;
  SerialPort *P = PortOf(Controller, IsIsa);
  if (IsIsa) {
    UART_DEVICE_PATH Uart;
    std::memcpy(&Uart, Remaining, sizeof Uart);
    return P->Device.Serial.SetAttributes(&P->Device.Serial, Uart.BaudRate, 0, 0,
                                          EFI_PARITY_TYPE(Uart.Parity), Uart.DataBits,
                                          EFI_STOP_BITS_TYPE(Uart.StopBits));
  }
  P->Terminal.Terminal.Guid = NodeGuid(Remaining);
  P->Bs->ReinstallProtocolInterface(P->TerminalHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &P->Terminal,
                                    &P->Terminal);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PortStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL gPortBinding;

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
  P.Device.SettingsChanged = FollowSettings;
  P.Bs = &Bs;
  const SerialPortPath Port = MakeSerialPortPath(Uid);
  P.Path.Nodes = {{{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, 0x0A0341D0, 0}, // PNP0A03
                  {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 0x1F},
                  {Port.Acpi, Port.Hid, Port.Uid},
                  {Port.Uart, 0, Port.BaudRate, Port.DataBits, Port.Parity, Port.StopBits}};
  P.Path.End = kEndNode;
  P.Isa = {P.Path.Nodes.Root, P.Path.Nodes.Bridge, P.Path.Nodes.Port, kEndNode};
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
  Bs.InstallMultipleProtocolInterfaces(&P.IsaHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &P.Isa,
                                       nullptr);
  Bs.InstallMultipleProtocolInterfaces(&P.SerialHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &P.Path,
                                       &EFI_SERIAL_IO_PROTOCOL_GUID, &P.Device.Serial, nullptr);
  Bs.InstallMultipleProtocolInterfaces(&P.TerminalHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                       &P.Terminal, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &P.Input,
                                       &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &P.Output, nullptr);
  PortRecords().push_back(std::move(Owned));
}

} // namespace

void InstallSerialPorts(const std::vector<uint32_t> &Uids, EFI_BOOT_SERVICES &Bs) {
  // An earlier platform's ports went with its handles.
  PortRecords().clear();
  for (uint32_t Uid : Uids) {
    InstallPort(Uid, Bs);
  }
  gPortBinding = {PortSupported, PortStart, PortStop, 0x10, nullptr, nullptr};
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(Bs.InstallProtocolInterface(&Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                             EFI_NATIVE_INTERFACE, &gPortBinding))) {
    gPortBinding.ImageHandle = Handle;
    gPortBinding.DriverBindingHandle = Handle;
  }
}

} // namespace platform::console
