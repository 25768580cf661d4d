// Records of the handle database, shared by the protocol services and the driver model.
#pragma once

#include "platform/core/Events.h"
#include "platform/handles/HandleServices.h"
#include "uefi/protocol/DriverBinding.h"

#include <vector>

namespace platform::handles {

// The boot services table the database was installed into.
inline EFI_BOOT_SERVICES *gServices = nullptr;
inline EFI_BOOT_SERVICES &Services() {
  return *gServices;
}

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

// The database is changed at TPL_NOTIFY (unless the caller already runs higher), so that
// notification functions see it only between two services. RaiseForDatabase returns whether it
// raised and the level to go back to; RestoreForDatabase goes back.
inline bool RaiseForDatabase(EFI_TPL &Old) {
  // Asking the level must not dispatch: a notification run here could change records the
  // caller already holds.
  if (CurrentTpl() >= TPL_NOTIFY) {
    return false;
  }
  Old = Services().RaiseTPL(TPL_NOTIFY);
  return true;
}
inline void RestoreForDatabase(bool Raised, EFI_TPL Old) {
  if (Raised) {
    Services().RestoreTPL(Old);
  }
}

// RaiseForDatabase for the lifetime of the guard. The most frequent members call the pair
// directly instead: a guard's destructor around calls that may throw makes the compiler add a
// terminate path, a host convention call that costs every call ten register saves.
class TplGuard {
public:
  TplGuard() { Raised = RaiseForDatabase(Old); }
  ~TplGuard() { RestoreForDatabase(Raised, Old); }
  TplGuard(const TplGuard &) = delete;
  TplGuard &operator=(const TplGuard &) = delete;

private:
  EFI_TPL Old = 0;
  bool Raised = false;
};

} // namespace platform::handles
