// Boot services members that other platform areas provide (protocol handler, image and driver
// model services): until an area installs its own, each fails with EFI_UNSUPPORTED.
#include "platform/core/CoreInternal.h"

namespace platform::core {
namespace {

// Placeholder functions for the protocol, image and driver model members of the boot services
// table, plus the routine that points the table at them. No stub reads its arguments or keeps
// state, so a call through one of these members comes straight back with EFI_UNSUPPORTED whatever
// was passed, nulls included. The stubs have internal linkage and are reached only through the
// pointers that InstallUnsupportedStubs stores. That routine has to run before another area stores
// its own functions, because it overwrites the members without looking at what they hold.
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
// The interface pointer behind the last parameter is not written, not even to null, so a caller
// has to look at the status before using it.
EFI_STATUS EFIAPI HandleProtocolStub(EFI_HANDLE, const EFI_GUID *, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RegisterProtocolNotifyStub(const EFI_GUID *, EFI_EVENT, VOID **) {
  return EFI_UNSUPPORTED;
}
// The size behind the UINTN pointer stays as the caller set it. A caller that first asks with a
// size of zero therefore gets EFI_UNSUPPORTED and no required size, not EFI_BUFFER_TOO_SMALL.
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
// Control comes back to the caller here, unlike after a successful Exit, so code that calls Exit
// must be ready to continue.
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
// No buffer is allocated and neither output is written, so the caller has nothing to free after
// this status.
EFI_STATUS EFIAPI LocateHandleBufferStub(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, VOID *, UINTN *,
                                         EFI_HANDLE **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateProtocolStub(const EFI_GUID *, VOID *, VOID **) {
  return EFI_UNSUPPORTED;
}
// The variable arguments are never walked, so neither their number nor a terminating null matters
// here. The ellipsis keeps the signature assignable to the table member.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesStub(EFI_HANDLE *, ...) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesStub(EFI_HANDLE, ...) {
  return EFI_UNSUPPORTED;
}

} // namespace

// Each assignment replaces the member unconditionally. The CRC in Bs.Hdr is not refreshed here, so
// one computed earlier over these members no longer matches until UpdateTableCrcs runs.
void InstallUnsupportedStubs(EFI_BOOT_SERVICES &Bs) {
  Bs.InstallProtocolInterface = InstallProtocolInterfaceStub;
  Bs.ReinstallProtocolInterface = ReinstallProtocolInterfaceStub;
  Bs.UninstallProtocolInterface = UninstallProtocolInterfaceStub;
  Bs.HandleProtocol = HandleProtocolStub;
  Bs.RegisterProtocolNotify = RegisterProtocolNotifyStub;
  Bs.LocateHandle = LocateHandleStub;
  Bs.LocateDevicePath = LocateDevicePathStub;
  Bs.LoadImage = LoadImageStub;
  Bs.StartImage = StartImageStub;
  Bs.Exit = ExitStub;
  Bs.UnloadImage = UnloadImageStub;
  Bs.ConnectController = ConnectControllerStub;
  Bs.DisconnectController = DisconnectControllerStub;
  Bs.OpenProtocol = OpenProtocolStub;
  Bs.CloseProtocol = CloseProtocolStub;
  Bs.OpenProtocolInformation = OpenProtocolInformationStub;
  Bs.ProtocolsPerHandle = ProtocolsPerHandleStub;
  Bs.LocateHandleBuffer = LocateHandleBufferStub;
  Bs.LocateProtocol = LocateProtocolStub;
  Bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesStub;
  Bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesStub;
}

} // namespace platform::core
