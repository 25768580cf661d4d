// The test application's console commands:
//   conedit TYPE ADD REMOVE   UpdateConsoleVariable with device path texts ("-": none)
//   connectcon TYPE           ConnectConsoleVariable
//   connectall                ConnectAllConsoles
//   fakecon                   a console device VenHw(kConsoleVendor) carrying the system table's
//                             own ConIn and ConOut interfaces
//   display                   a display controller VenHw(kDisplayVendor) and its driver, which
//                             produces the output .../Ctrl(0x0)/AcpiAdr(0x80010100) only when
//                             asked for all children
//   dropconsoles              the system table's console handles set to NULL (CRC left stale)
//   systable                  "systable HEX" of the header and "conout fakecon 0|1"
//   present TEXT              "present 1" when a handle has exactly that device path
#include "tests/bootmanager/app/AppCommands.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/strings/WideString.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/SimpleText.h"

namespace {

#pragma pack(push, 1)
// Packed because a device path is walked by adding each node's length to its address: End must
// begin on the byte right after the vendor node, with no padding between.
struct VendorPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// The first node repeats the display's own path, so the output reads as a child of the display
// controller.
struct OutputPath {
  VENDOR_DEVICE_PATH Vendor;
  CONTROLLER_DEVICE_PATH Controller;
  ACPI_ADR_DEVICE_PATH Adr;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

constexpr EFI_GUID kConsoleVendor = {
    0x6c3e1a52, 0x9b7d, 0x4f20, {0x8e, 0x41, 0x2d, 0x5a, 0x7c, 0x90, 0x1b, 0x36}};
constexpr EFI_GUID kDisplayVendor = {
    0x1f4b8d27, 0x3e6a, 0x4c95, {0xb1, 0x72, 0x5e, 0x0d, 0x9a, 0x43, 0xc8, 0x61}};
// What the display's output carries in place of a graphics output protocol.
constexpr EFI_GUID kDisplayOutputProtocol = {
    0x92d1c6e4, 0x5a0b, 0x4e73, {0x9c, 0x28, 0x4b, 0x7f, 0x1e, 0x6d, 0x30, 0xa5}};

constexpr EFI_DEVICE_PATH_PROTOCOL kEnd = {
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

// The handle database keeps the address of an installed path, not a copy, so these three paths are
// globals that outlive the commands installing them. Each length is stored low byte first, hence
// {sizeof, 0}.
VendorPath gConsolePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kConsoleVendor}, kEnd};
VendorPath gDisplayPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kDisplayVendor}, kEnd};
OutputPath gOutputPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kDisplayVendor},
    {{HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {sizeof(CONTROLLER_DEVICE_PATH), 0}}, 0},
    {{ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}}, 0x80010100},
    kEnd};

// A null handle makes the install call create a new one and store it here. gOutputHandle also
// tells the driver whether its output already exists.
EFI_HANDLE gConsoleHandle = nullptr;
EFI_HANDLE gDisplayHandle = nullptr;
EFI_HANDLE gOutputHandle = nullptr;
// Only the address matters: it gives the output's marker protocol a non-null interface.
UINT8 gOutputMarker = 0;

// The parsed path is a pool allocation that the caller owns, which is why the callers here wrap it
// in a PoolPointer. "-" gives null, meaning no path.
EFI_DEVICE_PATH_PROTOCOL *PathOf(const CHAR16 *Text) {
  return CompareWide(Text, u"-") == 0 ? nullptr : ParseDevicePathText(Text);
}

// Accepts the display controller alone, and only until the output exists. A start for one output
// creates nothing, so the driver still qualifies for a later start for all of them.
EFI_STATUS EFIAPI DisplaySupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *) {
  return Controller == gDisplayHandle && gOutputHandle == nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// A null Remaining is the UEFI request for all children, and only that creates the output. Any
// other value, even a bare end node, just prints its line and succeeds, so the printed text shows
// which way the driver was connected.
EFI_STATUS EFIAPI DisplayStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (Remaining != nullptr) {
    PrintToConsole(u"display started for one output\r\n");
    return EFI_SUCCESS;
  }
  PrintToConsole(u"display started for all outputs\r\n");
  return ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gOutputHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gOutputPath, &kDisplayOutputProtocol,
      &gOutputMarker, nullptr);
}

EFI_STATUS EFIAPI DisplayStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
  return EFI_SUCCESS;
}

// Both handles are filled in by Display before the protocol is installed.
EFI_DRIVER_BINDING_PROTOCOL gDisplayDriver = {
    .Supported = DisplaySupported,
    .Start = DisplayStart,
    .Stop = DisplayStop,
    .Version = 0x10,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};

// Add must be read before Remove, since each Next() takes one word. The update's status is only
// printed: an expected failure shows in the output without ending the command loop. The connect
// commands do the same.
EFI_STATUS ConEdit(CommandWords &W) {
  UINTN Type = W.Number();
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Add(PathOf(W.Next()));
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Remove(PathOf(W.Next()));
  PrintToConsole(u"conedit: %r\r\n", UpdateConsoleVariable(Type, Add.Get(), Remove.Get()));
  return EFI_SUCCESS;
}

EFI_STATUS ConnectCon(CommandWords &W) {
  UINTN Type = W.Number();
  PrintToConsole(u"connect %u: %r\r\n", Type, ConnectConsoleVariable(Type));
  return EFI_SUCCESS;
}

EFI_STATUS ConnectAll(CommandWords &) {
  PrintToConsole(u"consoles: %r\r\n", ConnectAllConsoles());
  return EFI_SUCCESS;
}

// Text sent to this device reaches the real console, because the interfaces are the system table's
// own. Unlike conedit, a failure is returned and stops the run, as later commands build on this
// handle. Running it twice fails, since the handle already carries these protocols.
EFI_STATUS FakeCon(CommandWords &) {
  EFI_STATUS Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gConsoleHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gConsolePath,
      &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, ModuleSystemTable->ConIn,
      &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, ModuleSystemTable->ConOut, nullptr);
  PrintToConsole(u"fakecon: %r\r\n", Status);
  return Status;
}

// The controller comes first so that gDisplayHandle is set before the driver can be asked about
// it. Nothing is connected here; the driver starts only when a later command connects the display.
EFI_STATUS Display(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gDisplayHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gDisplayPath, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gDisplayDriver.ImageHandle = ImageHandle;
  gDisplayDriver.DriverBindingHandle = ImageHandle;
  // DriverBindingHandle is already the image handle, so the protocol is added to that handle and
  // no new one is made.
  return ModuleBootServices->InstallMultipleProtocolInterfaces(&gDisplayDriver.DriverBindingHandle,
                                                               &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                               &gDisplayDriver, nullptr);
}

EFI_STATUS DisplayCommand(CommandWords &) {
  EFI_STATUS Status = Display(ModuleImageHandle);
  PrintToConsole(u"display: %r\r\n", Status);
  return Status;
}

// Only the handles are cleared. ConIn and ConOut keep their interfaces, so fakecon can still
// borrow them afterwards.
EFI_STATUS DropConsoles(CommandWords &) {
  ModuleSystemTable->ConsoleInHandle = nullptr;
  ModuleSystemTable->ConsoleOutHandle = nullptr;
  ModuleSystemTable->StandardErrorHandle = nullptr;
  return EFI_SUCCESS;
}

// Dumps HeaderSize bytes in memory order, so a reader can recompute the header's CRC32 with the
// CRC field taken as zero. The three flags compare against gConsoleHandle, which is null until
// fakecon has run, so they tell something only after it.
EFI_STATUS SysTable(CommandWords &) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(ModuleSystemTable);
  PrintToConsole(u"systable ");
  for (UINTN I = 0; I < ModuleSystemTable->Hdr.HeaderSize; ++I) {
    PrintToConsole(u"%02x", Bytes[I]);
  }
  PrintToConsole(u"\r\nconout fakecon %d conin fakecon %d errout fakecon %d\r\n",
                 ModuleSystemTable->ConsoleOutHandle == gConsoleHandle,
                 ModuleSystemTable->ConsoleInHandle == gConsoleHandle,
                 ModuleSystemTable->StandardErrorHandle == gConsoleHandle);
  return EFI_SUCCESS;
}

EFI_STATUS Present(CommandWords &W) {
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(PathOf(W.Next()));
  // LocateDevicePath moves this pointer forward, so it works on a copy and Path still frees the
  // start of the allocation.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path.Get();
  EFI_HANDLE Handle = nullptr;
  // The call finds the handle with the longest matching leading part and leaves Remaining at the
  // unmatched rest, so success alone is not an exact match. If only the display exists and its
  // output is asked for, the display is found with the Ctrl node left over, and the answer is 0.
  // For "-" the null Path ends the test before the call.
  BOOLEAN Found = Path &&
                  !EFI_ERROR(ModuleBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                                  &Remaining, &Handle)) &&
                  IsEndOfPath(Remaining);
  PrintToConsole(u"present %d\r\n", Found);
  return EFI_SUCCESS;
}

} // namespace

extern const AppCommand gConsoleCommands[] = {
    {u"conedit", ConEdit},   {u"connectcon", ConnectCon},  {u"connectall", ConnectAll},
    {u"fakecon", FakeCon},   {u"display", DisplayCommand}, {u"dropconsoles", DropConsoles},
    {u"systable", SysTable}, {u"present", Present},
};
extern const UINTN gConsoleCommandCount = sizeof gConsoleCommands / sizeof gConsoleCommands[0];
