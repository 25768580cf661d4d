// Records of the handle database, shared by the protocol services and the driver model.
#pragma once

#include "platform/handles/HandleServices.h"
#include "uefi/protocol/DriverBinding.h"

#include <vector>

namespace platform::handles {

// The boot services table the database was installed into.
EFI_BOOT_SERVICES &Services();

// Drivers (agents) that have opened a protocol of Controller BY_DRIVER, in the order of the
// opens; Driver, when not null, keeps only that one.
std::vector<EFI_HANDLE> DriversManaging(EFI_HANDLE Controller, EFI_HANDLE Driver);

// Child controllers that Driver created from Controller (opens BY_CHILD_CONTROLLER), once each.
std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Driver);

// Every installed driver binding instance, in installation order.
std::vector<EFI_DRIVER_BINDING_PROTOCOL *> DriverBindings();

// The driver binding interface on Handle, or null.
EFI_DRIVER_BINDING_PROTOCOL *DriverBindingOn(EFI_HANDLE Handle);

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                    BOOLEAN Recursive);
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                       EFI_HANDLE ChildHandle);

// Raises to TPL_NOTIFY for the lifetime of the guard (unless the caller already runs higher), so
// that notification functions see the database only between two services.
class TplGuard {
public:
  TplGuard();
  ~TplGuard();
  TplGuard(const TplGuard &) = delete;
  TplGuard &operator=(const TplGuard &) = delete;

private:
  EFI_TPL Old = 0;
  bool Raised = false;
};

} // namespace platform::handles
