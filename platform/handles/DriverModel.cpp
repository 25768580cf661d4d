// The driver model: ConnectController offers a controller to the driver binding instances in
// priority order, DisconnectController stops them again, children before their parents.
#include "platform/handles/Database.h"

#include <algorithm>

namespace platform::handles {
namespace {

// Bus hierarchies deeper than this are taken as a cycle of children.
constexpr int kMaxDepth = 64;
int gConnectDepth = 0;

bool BindingStillInstalled(EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> All = DriverBindings();
  return std::find(All.begin(), All.end(), Binding) != All.end();
}

// The candidates in the order they are offered the controller: the caller's driver list first
// (each entry names an image or a driver binding handle), then every other instance, highest
// Version first, installation order among equals.
std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Candidates(EFI_HANDLE *DriverImageHandle) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> All = DriverBindings();
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Ordered;
  for (EFI_HANDLE *Entry = DriverImageHandle; Entry != nullptr && *Entry != nullptr; ++Entry) {
    for (EFI_DRIVER_BINDING_PROTOCOL *B : All) {
      if ((B->ImageHandle == *Entry || B->DriverBindingHandle == *Entry) &&
          std::find(Ordered.begin(), Ordered.end(), B) == Ordered.end()) {
        Ordered.push_back(B);
      }
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Rest;
  for (EFI_DRIVER_BINDING_PROTOCOL *B : All) {
    if (std::find(Ordered.begin(), Ordered.end(), B) == Ordered.end()) {
      Rest.push_back(B);
    }
  }
  std::stable_sort(Rest.begin(), Rest.end(),
                   [](EFI_DRIVER_BINDING_PROTOCOL *A, EFI_DRIVER_BINDING_PROTOCOL *B) {
                     return A->Version > B->Version;
                   });
  Ordered.insert(Ordered.end(), Rest.begin(), Rest.end());
  return Ordered;
}

// Offers the controller to the candidates until none starts any more. A driver's Start may make
// the controller acceptable to another, so each round begins again at the highest priority;
// every driver is started at most once per call.
bool ConnectSingle(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandle,
                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Order = Candidates(DriverImageHandle);
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Tried;
  bool AnyStarted = false;
  bool Progress = true;
  while (Progress && IsHandle(Controller)) {
    Progress = false;
    for (EFI_DRIVER_BINDING_PROTOCOL *B : Order) {
      if (std::find(Tried.begin(), Tried.end(), B) != Tried.end() || !BindingStillInstalled(B)) {
        continue;
      }
      if (EFI_ERROR(B->Supported(B, Controller, RemainingDevicePath))) {
        continue;
      }
      Tried.push_back(B);
      if (!EFI_ERROR(B->Start(B, Controller, RemainingDevicePath))) {
        AnyStarted = true;
      }
      Progress = true;
      break;
    }
  }
  return AnyStarted;
}

} // namespace

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                    BOOLEAN Recursive) {
  if (!IsHandle(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (gConnectDepth >= kMaxDepth) {
    return EFI_NOT_FOUND;
  }
  ++gConnectDepth;
  bool Started = ConnectSingle(ControllerHandle, DriverImageHandle, RemainingDevicePath);
  if (Recursive && IsHandle(ControllerHandle)) {
    for (EFI_HANDLE Child : ChildrenOf(ControllerHandle, nullptr)) {
      if (IsHandle(Child)) {
        ConnectController(Child, nullptr, nullptr, TRUE);
      }
    }
  }
  --gConnectDepth;
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                       EFI_HANDLE ChildHandle) {
  if (!IsHandle(ControllerHandle) ||
      (DriverImageHandle != nullptr && !IsHandle(DriverImageHandle)) ||
      (ChildHandle != nullptr && !IsHandle(ChildHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_HANDLE Driver : DriversManaging(ControllerHandle, DriverImageHandle)) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = DriverBindingOn(Driver);
    if (Binding == nullptr || !IsHandle(ControllerHandle)) {
      continue;
    }
    std::vector<EFI_HANDLE> Children = ChildrenOf(ControllerHandle, Driver);
    bool ChildIsOurs = ChildHandle != nullptr &&
                       std::find(Children.begin(), Children.end(), ChildHandle) != Children.end();
    if (ChildHandle != nullptr) {
      if (!ChildIsOurs) {
        continue;
      }
      Children.assign(1, ChildHandle);
    }
    bool StopController =
        ChildHandle == nullptr || ChildrenOf(ControllerHandle, Driver).size() == 1;
    if (!Children.empty()) {
      // Whatever runs on a child goes before the child itself.
      for (EFI_HANDLE Child : Children) {
        if (IsHandle(Child)) {
          DisconnectController(Child, nullptr, nullptr);
        }
      }
      EFI_STATUS Status =
          Binding->Stop(Binding, ControllerHandle, Children.size(), Children.data());
      if (EFI_ERROR(Status)) {
        Result = Status;
        continue;
      }
    }
    if (StopController && IsHandle(ControllerHandle) &&
        ChildrenOf(ControllerHandle, Driver).empty()) {
      EFI_STATUS Status = Binding->Stop(Binding, ControllerHandle, 0, nullptr);
      if (EFI_ERROR(Status)) {
        Result = Status;
      }
    }
  }
  return Result;
}

} // namespace platform::handles
