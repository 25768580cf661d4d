// Installs the device path protocols on a handle of their own at start-up.
#include "platform/devicepath/DevicePathProtocols.h"

namespace platform {

// The table keeps the addresses of the objects behind the three accessor references, not copies,
// so those objects must outlive this call.
EFI_STATUS InstallDevicePathProtocols(EFI_BOOT_SERVICES *BootServices) {
  if (BootServices == nullptr || BootServices->InstallProtocolInterface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  struct Entry {
    const EFI_GUID *Guid;
    void *Interface;
  };
  const Entry Protocols[] = {
      {&EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID, &DevicePathUtilities()},
      {&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, &DevicePathToText()},
      {&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &DevicePathFromText()},
  };
  // Starting from null makes the first installation create the handle and store it here; the later
  // ones then add their protocols to that same handle.
  EFI_HANDLE Handle = nullptr;
  for (const Entry &P : Protocols) {
    EFI_STATUS Status =
        BootServices->InstallProtocolInterface(&Handle, P.Guid, EFI_NATIVE_INTERFACE, P.Interface);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

} // namespace platform
