// The controller doubles: their handles, device paths, protocols and driver bindings.
#include "platform/controllerdoubles/ControllerDoubles.h"

#include "platform/console/Console.h"
#include "platform/core/Memory.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/SimpleText.h"

#include <cstring>
#include <memory>
#include <vector>

namespace platform {
namespace {

// Builds emulated controllers out of UEFI protocol tables and installs them, with the drivers that
// manage them, through the platform's boot services. Adding a double creates a record, points a
// global at it, fills its tables and installs the controller and driver binding handles. Nothing
// is started at that point: the drivers' Supported, Start and Stop members do the rest when they
// are called. Protocol members find their state through the global, so it has to be set before any
// of them runs. For the display, the controller driver must create the output child before the
// text driver has a graphics output to open.
constexpr UINT32 kOutputAddress = 0x80010100; // the first output of the display controller

// A member every caller may find set that this double does not model.
template <typename Member> struct Refused;
// Matches a protocol member's function pointer type and takes its argument list from it, so Call
// has the exact signature of the slot it fills. A caller then gets EFI_UNSUPPORTED instead of
// jumping through a null pointer.
template <typename... Args> struct Refused<EFI_STATUS(EFIAPI *)(Args...)> {
  static EFI_STATUS EFIAPI Call(Args...) { return EFI_UNSUPPORTED; }
};

// PciRoot(0x0)/Pci(Device,0x0).
std::vector<uint8_t> PciPath(UINT8 Device) {
  // Length 12 is the 4-byte node header plus the 4-byte HID and the 4-byte UID that follow. The
  // length is stored low byte first.
  std::vector<uint8_t> Path = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0};
  const uint32_t Hid = 0x0A0341D0; // EISA id PNP0A03
  const uint32_t Uid = 0;
  Path.insert(Path.end(), reinterpret_cast<const uint8_t *>(&Hid),
              reinterpret_cast<const uint8_t *>(&Hid) + 4);
  Path.insert(Path.end(), reinterpret_cast<const uint8_t *>(&Uid),
              reinterpret_cast<const uint8_t *>(&Uid) + 4);
  // A PCI node holds the function before the device, so the 0 is the function and Device comes
  // last.
  Path.insert(Path.end(), {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, Device});
  // The end node is exactly 4 bytes long, and AddDisplay relies on that when it cuts it off to
  // append another node.
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// A null path and a bare end node both mean that no particular child is asked for. Callers test
// this first, before they read the node's type.
bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  return Remaining == nullptr || Remaining->Type == END_DEVICE_PATH_TYPE;
}

// The driver's binding handle is the agent of the open. CloseByDriver must name the same agent and
// controller, or the open is not found.
EFI_STATUS OpenByDriver(EFI_BOOT_SERVICES &Bs, EFI_DRIVER_BINDING_PROTOCOL *This,
                        EFI_HANDLE Controller, const EFI_GUID &Protocol, VOID **Interface) {
  return Bs.OpenProtocol(Controller, &Protocol, Interface, This->DriverBindingHandle, Controller,
                         EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS CloseByDriver(EFI_BOOT_SERVICES &Bs, EFI_DRIVER_BINDING_PROTOCOL *This,
                         EFI_HANDLE Controller, const EFI_GUID &Protocol) {
  return Bs.CloseProtocol(Controller, &Protocol, This->DriverBindingHandle, Controller);
}

// Whether the driver can take Protocol on Controller: opened and closed again; the interface it
// saw goes to *Interface.
EFI_STATUS TryOpenByDriver(EFI_BOOT_SERVICES &Bs, EFI_DRIVER_BINDING_PROTOCOL *This,
                           EFI_HANDLE Controller, const EFI_GUID &Protocol, VOID **Interface) {
  EFI_STATUS Status = OpenByDriver(Bs, This, Controller, Protocol, Interface);
  // Only an open made here is undone. On EFI_ALREADY_STARTED the open belongs to this same driver,
  // already running, and closing it would take away its hold on the controller.
  if (!EFI_ERROR(Status)) {
    CloseByDriver(Bs, This, Controller, Protocol);
  }
  return Status;
}

// ---- The display controller ----

struct Display {
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_HANDLE Controller = nullptr;
  // The child handle: null until ControllerStart creates it, and null again once ControllerStop
  // has removed its protocols.
  EFI_HANDLE Output = nullptr;
  // The bytes of both paths are installed as protocol interfaces by address, so these vectors must
  // not be resized after installation.
  std::vector<uint8_t> ControllerPath;
  std::vector<uint8_t> OutputPath;
  EFI_DRIVER_BINDING_PROTOCOL ControllerDriver{};
  EFI_DRIVER_BINDING_PROTOCOL TextDriver{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE GopMode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GopInfo{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Text{};
  SIMPLE_TEXT_OUTPUT_MODE TextMode{};
};

// The protocol members get no context argument for their record, so they reach it through this
// pointer.
Display *gDisplay = nullptr;

EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode, UINTN *Size,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  // Mode 0 is the only one, in line with MaxMode 1 in GopMode.
  if (Mode != 0 || Size == nullptr || Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, sizeof **Info, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The caller gets its own pool copy, which it is expected to free. A pointer to GopInfo itself
  // would have it free memory inside the record.
  std::memcpy(Buffer, &gDisplay->GopInfo, sizeof **Info);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer);
  *Size = sizeof **Info;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode) {
  return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// The text output shows on the platform's console; only its mode is its own.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console() {
  // Callers also pass this result as the This argument, because the console's members must see
  // their own protocol table and not the double's.
  return ConsoleTextOutput();
}

EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  // Going through SetMode makes a reset select mode 0 and clear the screen as well.
  return This->SetMode(This, 0);
}
EFI_STATUS EFIAPI TextOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  return Console()->OutputString(Console(), String);
}
EFI_STATUS EFIAPI TextTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  return Console()->TestString(Console(), String);
}
EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns,
                                UINTN *Rows) {
  if (Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Mode != 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  if (Mode != 0) {
    return EFI_UNSUPPORTED;
  }
  // The mode number moves from the -1 that TextStart sets to 0 here, so a caller can tell whether
  // a mode was ever selected.
  This->Mode->Mode = 0;
  return Console()->ClearScreen(Console());
}
EFI_STATUS EFIAPI TextSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  // The double's own mode keeps the low eight bits, so 0x11F is recorded as 0x1F, while the
  // console receives the whole value.
  This->Mode->Attribute = INT32(Attribute & 0xFF);
  return Console()->SetAttribute(Console(), Attribute);
}
EFI_STATUS EFIAPI TextClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  return Console()->ClearScreen(Console());
}
EFI_STATUS EFIAPI TextSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Column,
                                        UINTN Row) {
  // Positions count from 0, so column 79 and row 24 are the last ones inside the 80x25 that
  // TextQueryMode reports.
  if (Column >= 80 || Row >= 25) {
    return EFI_UNSUPPORTED;
  }
  return Console()->SetCursorPosition(Console(), Column, Row);
}
EFI_STATUS EFIAPI TextEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  This->Mode->CursorVisible = Visible;
  return Console()->EnableCursor(Console(), Visible);
}

// The controller's driver: the output child with its graphics output.
EFI_STATUS EFIAPI ControllerSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  Display &D = *gDisplay;
  // A connect may offer any handle in the system to each driver, so all but the double's own
  // controller are turned away first.
  if (Controller != D.Controller) {
    return EFI_UNSUPPORTED;
  }
  // A remaining path must start with the node of the one child that exists: an 8-byte AcpiAdr
  // node, 4 bytes of header and 4 of address. The address is compared as bytes since a device path
  // node need not be aligned.
  if (!IsEnd(Remaining) &&
      (Remaining->Type != ACPI_DEVICE_PATH || Remaining->SubType != ACPI_ADR_DP ||
       DevicePathNodeLength(Remaining) != 8 ||
       std::memcmp(reinterpret_cast<const UINT8 *>(Remaining) + 4, &kOutputAddress, 4) != 0)) {
    return EFI_UNSUPPORTED;
  }
  VOID *Path = nullptr;
  // While the driver runs, this open reports EFI_ALREADY_STARTED, and that status goes back to the
  // caller unchanged.
  return TryOpenByDriver(*D.Bs, This, Controller, EFI_DEVICE_PATH_PROTOCOL_GUID, &Path);
}

EFI_STATUS EFIAPI ControllerStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  Display &D = *gDisplay;
  VOID *Path = nullptr;
  // This open is kept after a successful start. It marks the controller as managed by this driver
  // until ControllerStop closes it.
  EFI_STATUS Status = OpenByDriver(*D.Bs, This, Controller, EFI_DEVICE_PATH_PROTOCOL_GUID, &Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A null handle makes the installation below create a new handle instead of adding to an
  // existing one.
  D.Output = nullptr;
  Status = D.Bs->InstallMultipleProtocolInterfaces(
      &D.Output, &EFI_DEVICE_PATH_PROTOCOL_GUID, D.OutputPath.data(),
      &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &D.Gop, nullptr);
  // Without a child the start has failed, so the controller is released for a later attempt.
  if (EFI_ERROR(Status)) {
    CloseByDriver(*D.Bs, This, Controller, EFI_DEVICE_PATH_PROTOCOL_GUID);
    return Status;
  }
  // Opening the controller's path on behalf of the child records the parent and child relation.
  // Boot services use such records to find the children to pass to Stop.
  D.Bs->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path, This->DriverBindingHandle,
                     D.Output, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControllerStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 UINTN Children, EFI_HANDLE *) {
  Display &D = *gDisplay;
  // Stop is called with the children first and then with a count of 0. Only the second call
  // releases the controller itself.
  if (Children == 0) {
    return CloseByDriver(*D.Bs, This, Controller, EFI_DEVICE_PATH_PROTOCOL_GUID);
  }
  // Drops the record that ControllerStart made for the child, before the child's protocols go
  // away.
  D.Bs->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle,
                      D.Output);
  // Uninstalling has to name the same interface pointers that were installed, which is why the
  // path data and Gop are passed again.
  EFI_STATUS Status = D.Bs->UninstallMultipleProtocolInterfaces(
      D.Output, &EFI_DEVICE_PATH_PROTOCOL_GUID, D.OutputPath.data(),
      &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &D.Gop, nullptr);
  if (!EFI_ERROR(Status)) {
    D.Output = nullptr;
  }
  return Status;
}

// The output's text driver: the text output on the child with the graphics output.
EFI_STATUS EFIAPI TextSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                EFI_DEVICE_PATH_PROTOCOL *) {
  Display &D = *gDisplay;
  VOID *Gop = nullptr;
  EFI_STATUS Status =
      TryOpenByDriver(*D.Bs, This, Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Gop);
  // An error passes through as it is, EFI_ALREADY_STARTED included. A successful open counts only
  // if the interface is the double's own Gop; any other graphics output is refused.
  return EFI_ERROR(Status) || Gop == &D.Gop ? Status : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TextStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  Display &D = *gDisplay;
  VOID *Gop = nullptr;
  EFI_STATUS Status =
      OpenByDriver(*D.Bs, This, Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Gop);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Every start begins again with one mode available, none selected (-1), attribute 0x07 and a
  // visible cursor at 0,0.
  D.TextMode = {1, -1, 0x07, 0, 0, TRUE};
  // Controller already holds the child's handle, so the text output joins the graphics output on
  // it and no new handle is made.
  Status = D.Bs->InstallProtocolInterface(&Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                          EFI_NATIVE_INTERFACE, &D.Text);
  if (EFI_ERROR(Status)) {
    CloseByDriver(*D.Bs, This, Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
  }
  return Status;
}

EFI_STATUS EFIAPI TextStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                           EFI_HANDLE *) {
  Display &D = *gDisplay;
  // The text output goes first. If it cannot be removed, the graphics output stays open and the
  // driver still counts as running.
  EFI_STATUS Status =
      D.Bs->UninstallProtocolInterface(Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &D.Text);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return CloseByDriver(*D.Bs, This, Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
}

EFI_STATUS InstallBinding(EFI_BOOT_SERVICES &Bs, EFI_DRIVER_BINDING_PROTOCOL &Binding) {
  // Each binding gets a handle of its own, created by the installation.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs.InstallProtocolInterface(&Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                  EFI_NATIVE_INTERFACE, &Binding);
  if (!EFI_ERROR(Status)) {
    // The handle is known only after the installation. It must be stored before the driver is
    // used, because OpenByDriver passes it as the agent.
    Binding.ImageHandle = Handle;
    Binding.DriverBindingHandle = Handle;
  }
  return Status;
}

bool AddDisplay(Platform &P, std::string &Error) {
  static std::vector<std::unique_ptr<Display>> Records; // images may keep their interfaces
  // Holding the records by pointer keeps their addresses fixed when the vector grows; the
  // installed interfaces point into them.
  Records.push_back(std::make_unique<Display>());
  Display &D = *Records.back();
  // Set ahead of the installations below, since the members being installed read it.
  gDisplay = &D;
  D.Bs = &P.BootServices;
  D.ControllerPath = PciPath(3);
  // The child's path is the controller's path without its 4-byte end node, then the AcpiAdr node,
  // then a new end node.
  D.OutputPath.assign(D.ControllerPath.begin(), D.ControllerPath.end() - 4);
  const auto *Address = reinterpret_cast<const uint8_t *>(&kOutputAddress);
  D.OutputPath.insert(D.OutputPath.end(), {ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, 0});
  D.OutputPath.insert(D.OutputPath.end(), Address, Address + 4);
  D.OutputPath.insert(D.OutputPath.end(),
                      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // 800x600 with 800 pixels per scan line, so rows have no padding.
  D.GopInfo = {0, 800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 800};
  // One mode, number 0 selected; the two closing zeros are the frame buffer's base and size, as
  // there is none.
  D.GopMode = {1, 0, &D.GopInfo, sizeof D.GopInfo, 0, 0};
  D.Gop = EFI_GRAPHICS_OUTPUT_PROTOCOL{
      .QueryMode = GopQueryMode,
      .SetMode = GopSetMode,
      .Blt = Refused<EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT>::Call,
      .Mode = &D.GopMode,
  };
  D.Text = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{
      .Reset = TextReset,
      .OutputString = TextOutputString,
      .TestString = TextTestString,
      .QueryMode = TextQueryMode,
      .SetMode = TextSetMode,
      .SetAttribute = TextSetAttribute,
      .ClearScreen = TextClearScreen,
      .SetCursorPosition = TextSetCursorPosition,
      .EnableCursor = TextEnableCursor,
      .Mode = &D.TextMode,
  };
  // The two null handles are filled in by InstallBinding.
  D.ControllerDriver = {
      ControllerSupported, ControllerStart, ControllerStop, 0x10, nullptr, nullptr};
  D.TextDriver = {TextSupported, TextStart, TextStop, 0x10, nullptr, nullptr};
  if (EFI_ERROR(
          P.BootServices.InstallProtocolInterface(&D.Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                  EFI_NATIVE_INTERFACE, D.ControllerPath.data())) ||
      EFI_ERROR(InstallBinding(P.BootServices, D.ControllerDriver)) ||
      EFI_ERROR(InstallBinding(P.BootServices, D.TextDriver))) {
    Error = "cannot install the display controller double";
    return false;
  }
  return true;
}

// ---- The USB host controller ----

struct UsbHost {
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_HANDLE Controller = nullptr;
  std::vector<uint8_t> Path;
  // Bytes that AddUsbHost does not set read as zero.
  uint8_t Config[256] = {};
  EFI_PCI_IO_PROTOCOL Io{};
  EFI_DRIVER_BINDING_PROTOCOL Bus{};
};

// Plays the same part for the PCI I/O and bus driver members as gDisplay does for the display.
UsbHost *gUsbHost = nullptr;

EFI_STATUS ConfigAccess(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                        UINTN Count, VOID *Buffer, bool Write) {
  // Widths up to EfiPciIoWidthUint64 have the values 0 to 3. The FIFO and fill variants come after
  // them and are refused, so the shift below yields 1, 2, 4 or 8 bytes.
  if (This != &gUsbHost->Io || Buffer == nullptr || Width > EfiPciIoWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  // Count is in units of the width: width 2 with a count of 3 moves 12 bytes.
  UINTN Bytes = (UINTN(1) << Width) * Count;
  // Offset is checked first so that the subtraction cannot wrap below zero. At offset 0xFC, 4
  // bytes still fit and 8 do not.
  if (Offset > sizeof gUsbHost->Config || Bytes > sizeof gUsbHost->Config - Offset) {
    return EFI_UNSUPPORTED;
  }
  // A write is stored as it comes, with no read-only bits, and the next read returns it.
  if (Write) {
    std::memcpy(gUsbHost->Config + Offset, Buffer, Bytes);
  } else {
    std::memcpy(Buffer, gUsbHost->Config + Offset, Bytes);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                             UINT32 Offset, UINTN Count, VOID *Buffer) {
  return ConfigAccess(This, Width, Offset, Count, Buffer, false);
}
EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                              UINT32 Offset, UINTN Count, VOID *Buffer) {
  return ConfigAccess(This, Width, Offset, Count, Buffer, true);
}

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus, UINTN *Device,
                              UINTN *Function) {
  // All four results are required. The device number given, 4, has to agree with the PciPath(4) in
  // the controller's device path.
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = 0;
  *Device = 4;
  *Function = 0;
  return EFI_SUCCESS;
}

bool IsUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  // IsEnd runs first, so a null path is never dereferenced.
  return !IsEnd(Remaining) && Remaining->Type == MESSAGING_DEVICE_PATH &&
         (Remaining->SubType == MSG_USB_CLASS_DP || Remaining->SubType == MSG_USB_WWID_DP);
}

EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  UsbHost &U = *gUsbHost;
  // Accepts no remaining path or a USB short form; a path that starts with any other node is
  // refused.
  if (Controller != U.Controller || (!IsEnd(Remaining) && !IsUsbShortForm(Remaining))) {
    return EFI_UNSUPPORTED;
  }
  VOID *Io = nullptr;
  EFI_STATUS Status = TryOpenByDriver(*U.Bs, This, Controller, EFI_PCI_IO_PROTOCOL_GUID, &Io);
  // A running bus driver still looks for the device a short-form path names.
  return Status == EFI_ALREADY_STARTED && IsUsbShortForm(Remaining) ? EFI_SUCCESS : Status;
}

EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Io = nullptr;
  EFI_STATUS Status = OpenByDriver(*gUsbHost->Bs, This, Controller, EFI_PCI_IO_PROTOCOL_GUID, &Io);
  // A repeated start for a short-form path finds the driver's own open in place. That counts as
  // success and adds no second open, so a single close in BusStop is enough.
  return Status == EFI_ALREADY_STARTED ? EFI_SUCCESS : Status;
}

EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                          EFI_HANDLE *) {
  return CloseByDriver(*gUsbHost->Bs, This, Controller, EFI_PCI_IO_PROTOCOL_GUID);
}

bool AddUsbHost(Platform &P, std::string &Error) {
  static std::vector<std::unique_ptr<UsbHost>> Records;
  Records.push_back(std::make_unique<UsbHost>());
  UsbHost &U = *Records.back();
  gUsbHost = &U;
  U.Bs = &P.BootServices;
  U.Path = PciPath(4);
  // Values are stored low byte first: 36 1B is vendor 0x1B36. The class code fills offsets 9 to 11
  // in reverse, so 30 03 0C reads as class 0C, subclass 03, interface 30.
  const uint8_t Header[] = {0x36, 0x1B, 0x0D, 0x00, 0x06, 0x00, 0x10,
                            0x00, 0x01, 0x30, 0x03, 0x0C}; // vendor, device, command, status, class
  std::memcpy(U.Config, Header, sizeof Header);
  // Only configuration access and GetLocation have real handlers. The other function slots get a
  // refusing stub of their own type, so none is left null.
  U.Io = EFI_PCI_IO_PROTOCOL{
      .PollMem = Refused<EFI_PCI_IO_PROTOCOL_POLL_IO_MEM>::Call,
      .PollIo = Refused<EFI_PCI_IO_PROTOCOL_POLL_IO_MEM>::Call,
      .Mem = {Refused<EFI_PCI_IO_PROTOCOL_IO_MEM>::Call, Refused<EFI_PCI_IO_PROTOCOL_IO_MEM>::Call},
      .Io = {Refused<EFI_PCI_IO_PROTOCOL_IO_MEM>::Call, Refused<EFI_PCI_IO_PROTOCOL_IO_MEM>::Call},
      .Pci = {ConfigRead, ConfigWrite},
      .CopyMem = Refused<EFI_PCI_IO_PROTOCOL_COPY_MEM>::Call,
      .Map = Refused<EFI_PCI_IO_PROTOCOL_MAP>::Call,
      .Unmap = Refused<EFI_PCI_IO_PROTOCOL_UNMAP>::Call,
      .AllocateBuffer = Refused<EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER>::Call,
      .FreeBuffer = Refused<EFI_PCI_IO_PROTOCOL_FREE_BUFFER>::Call,
      .Flush = Refused<EFI_PCI_IO_PROTOCOL_FLUSH>::Call,
      .GetLocation = GetLocation,
      .Attributes = Refused<EFI_PCI_IO_PROTOCOL_ATTRIBUTES>::Call,
      .GetBarAttributes = Refused<EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES>::Call,
      .SetBarAttributes = Refused<EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES>::Call,
      .RomSize = 0,
      .RomImage = nullptr,
  };
  U.Bus = {.Supported = BusSupported,
           .Start = BusStart,
           .Stop = BusStop,
           .Version = 0x10,
           .ImageHandle = nullptr,
           .DriverBindingHandle = nullptr};
  // U.Controller starts as null, so this creates one handle that carries both the device path and
  // the PCI I/O protocol.
  if (EFI_ERROR(P.BootServices.InstallMultipleProtocolInterfaces(
          &U.Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, U.Path.data(), &EFI_PCI_IO_PROTOCOL_GUID,
          &U.Io, nullptr)) ||
      EFI_ERROR(InstallBinding(P.BootServices, U.Bus))) {
    Error = "cannot install the USB host controller double";
    return false;
  }
  return true;
}

} // namespace

// The names here must stay in step with the branches of AddControllerDouble.
bool IsControllerDoubleKind(const std::string &Kind) {
  return Kind == "display" || Kind == "usbhost";
}

bool AddControllerDouble(Platform &P, const std::string &Kind, std::string &Error) {
  if (Kind == "display") {
    return AddDisplay(P, Error);
  }
  if (Kind == "usbhost") {
    return AddUsbHost(P, Error);
  }
  // An unknown kind changes nothing in P; the caller gets only the message.
  Error = "unknown device double '" + Kind + "'";
  return false;
}

} // namespace platform
