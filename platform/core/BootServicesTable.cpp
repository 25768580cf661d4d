// The boot services table as the core builds it: the core's own members (TPL, memory, events,
// timers, configuration tables, watchdog, CRC, ExitBootServices) and stubs for the members that
// other platform areas provide (protocol handler, image and driver model services): until an
// area installs its own, each stub fails with EFI_UNSUPPORTED.
#include "platform/core/Clock.h"
#include "platform/core/CoreInternal.h"
#include "platform/core/Events.h"
#include "platform/core/Memory.h"
#include "platform/core/Misc.h"

namespace platform::core {
namespace {

// Builds a complete EFI_BOOT_SERVICES value in which no service pointer is null, so a caller that
// reaches a member too early gets an error code back instead of jumping through a null pointer.
// The stubs in the unnamed namespace share one pattern: each has the signature of its member,
// ignores its arguments and returns at once. CoreBootServices sets them beside the core's own
// functions and returns the table by value, so no state is kept here and each call yields a fresh
// table. Whoever keeps that copy replaces members in it and then has to bring the header checksum
// up to date.
EFI_STATUS EFIAPI InstallProtocolInterfaceStub(EFI_HANDLE *, const EFI_GUID *, EFI_INTERFACE_TYPE,
                                               VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ReinstallProtocolInterfaceStub(EFI_HANDLE, const EFI_GUID *, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceStub(EFI_HANDLE, const EFI_GUID *, VOID *) {
  return EFI_UNSUPPORTED;
}
// The interface pointer is not written, so a caller has to test the status before it uses its
// output variable.
EFI_STATUS EFIAPI HandleProtocolStub(EFI_HANDLE, const EFI_GUID *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RegisterProtocolNotifyStub(const EFI_GUID *, EFI_EVENT, VOID **) {
  return EFI_UNSUPPORTED;
}
// The size is left as the caller passed it: a caller that probes with an empty buffer and expects
// EFI_BUFFER_TOO_SMALL plus the needed size gets neither.
EFI_STATUS EFIAPI LocateHandleStub(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, VOID *, UINTN *,
                                   EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateDevicePathStub(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **,
                                       EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LoadImageStub(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN,
                                EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StartImageStub(EFI_HANDLE, UINTN *, CHAR16 **) {
  return EFI_UNSUPPORTED;
}
// Control comes back to the caller here, whereas a successful Exit of a running image does not
// return.
EFI_STATUS EFIAPI ExitStub(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnloadImageStub(EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConnectControllerStub(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *,
                                        BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DisconnectControllerStub(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI OpenProtocolStub(EFI_HANDLE, const EFI_GUID *, VOID **, EFI_HANDLE, EFI_HANDLE,
                                   UINT32) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CloseProtocolStub(EFI_HANDLE, const EFI_GUID *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI OpenProtocolInformationStub(EFI_HANDLE, const EFI_GUID *,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ProtocolsPerHandleStub(EFI_HANDLE, EFI_GUID ***, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateHandleBufferStub(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, VOID *, UINTN *,
                                         EFI_HANDLE **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateProtocolStub(const EFI_GUID *, VOID *, VOID **) {
  return EFI_UNSUPPORTED;
}
// The variable arguments are not walked, so no handle is created and none of the listed interfaces
// is installed.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesStub(EFI_HANDLE *, ...) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesStub(EFI_HANDLE, ...) {
  return EFI_UNSUPPORTED;
}

} // namespace

// Designated initialisers have to follow the order in which EFI_BOOT_SERVICES declares its
// members, and that order is the binary layout images rely on. To provide a service, change the
// name on the right of its line; do not move the line next to related ones. This is why
// CreateEventEx stands at the end, far from CreateEvent.
EFI_BOOT_SERVICES CoreBootServices() {
  // CRC32 starts at zero because the checksum is computed with that field zero and over the
  // finished table, function pointers included; replacing a member afterwards makes an earlier
  // checksum stale.
  return {
      .Hdr = {.Signature = EFI_BOOT_SERVICES_SIGNATURE,
              .Revision = EFI_SYSTEM_TABLE_REVISION,
              .HeaderSize = sizeof(EFI_BOOT_SERVICES),
              .CRC32 = 0,
              .Reserved = 0},
      .RaiseTPL = RaiseTPL,
      .RestoreTPL = RestoreTPL,
      .AllocatePages = AllocatePages,
      .FreePages = FreePages,
      .GetMemoryMap = GetMemoryMap,
      .AllocatePool = AllocatePool,
      .FreePool = FreePool,
      .CreateEvent = CreateEvent,
      .SetTimer = SetTimer,
      .WaitForEvent = WaitForEvent,
      .SignalEvent = SignalEvent,
      .CloseEvent = CloseEvent,
      .CheckEvent = CheckEvent,
      .InstallProtocolInterface = InstallProtocolInterfaceStub,
      .ReinstallProtocolInterface = ReinstallProtocolInterfaceStub,
      .UninstallProtocolInterface = UninstallProtocolInterfaceStub,
      .HandleProtocol = HandleProtocolStub,
      .Reserved = nullptr,
      .RegisterProtocolNotify = RegisterProtocolNotifyStub,
      .LocateHandle = LocateHandleStub,
      .LocateDevicePath = LocateDevicePathStub,
      .InstallConfigurationTable = InstallConfigurationTable,
      .LoadImage = LoadImageStub,
      .StartImage = StartImageStub,
      .Exit = ExitStub,
      .UnloadImage = UnloadImageStub,
      .ExitBootServices = ExitBootServices,
      .GetNextMonotonicCount = GetNextMonotonicCount,
      .Stall = Stall,
      .SetWatchdogTimer = SetWatchdogTimer,
      .ConnectController = ConnectControllerStub,
      .DisconnectController = DisconnectControllerStub,
      .OpenProtocol = OpenProtocolStub,
      .CloseProtocol = CloseProtocolStub,
      .OpenProtocolInformation = OpenProtocolInformationStub,
      .ProtocolsPerHandle = ProtocolsPerHandleStub,
      .LocateHandleBuffer = LocateHandleBufferStub,
      .LocateProtocol = LocateProtocolStub,
      .InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesStub,
      .UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesStub,
      .CalculateCrc32 = CalculateCrc32,
      .CopyMem = CopyMem,
      .SetMem = SetMem,
      .CreateEventEx = CreateEventEx,
  };
}

} // namespace platform::core
