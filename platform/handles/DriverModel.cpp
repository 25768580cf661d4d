// The driver model: ConnectController offers a controller to the driver binding instances in
// priority order (overrides first), DisconnectController stops them again, children before their
// parents.
#include "platform/handles/Database.h"

#include "uefi/protocol/DriverOverride.h"

#include <algorithm>

namespace platform::handles {
namespace {

// Bus hierarchies deeper than this are taken as a cycle of children. The depth travels as an
// argument, so that an image leaving through Exit in the middle of a connection leaves no count
// behind.
constexpr int kMaxDepth = 64;

bool BindingStillInstalled(EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> All = DriverBindings();
  return std::find(All.begin(), All.end(), Binding) != All.end();
}

// Appends the bindings that an override names (an image handle or a driver binding handle),
// once each.
void AddNamed(std::vector<EFI_DRIVER_BINDING_PROTOCOL *> &Ordered,
              const std::vector<EFI_DRIVER_BINDING_PROTOCOL *> &All, EFI_HANDLE Named) {
  for (EFI_DRIVER_BINDING_PROTOCOL *B : All) {
    if ((B->ImageHandle == Named || B->DriverBindingHandle == Named) &&
        std::find(Ordered.begin(), Ordered.end(), B) == Ordered.end()) {
      Ordered.push_back(B);
    }
  }
}

// Walks an override's GetDriver list; Next(&Handle) gives the driver after Handle. The walk is
// bounded, so an override that never says EFI_NOT_FOUND cannot hold the connection up.
template <typename NextDriver>
void AddOverrides(std::vector<EFI_DRIVER_BINDING_PROTOCOL *> &Ordered,
                  const std::vector<EFI_DRIVER_BINDING_PROTOCOL *> &All, NextDriver Next) {
  EFI_HANDLE Driver = nullptr;
  for (size_t Step = 0; Step <= All.size() + 16 && !EFI_ERROR(Next(&Driver)) && Driver != nullptr;
       ++Step) {
    AddNamed(Ordered, All, Driver);
  }
}

VOID *InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Services().HandleProtocol(Handle, &Protocol, &Interface))) {
    return nullptr;
  }
  return Interface;
}

// The candidates in the order they are offered the controller: the caller's driver list, the
// platform's override, drivers of a family (by family version), the bus's override for this
// controller, then every other instance, highest Version first, installation order among equals.
std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Candidates(EFI_HANDLE Controller,
                                                      EFI_HANDLE *DriverImageHandle) {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> All = DriverBindings();
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Ordered;
  for (EFI_HANDLE *Entry = DriverImageHandle; Entry != nullptr && *Entry != nullptr; ++Entry) {
    AddNamed(Ordered, All, *Entry);
  }

  VOID *Platform = nullptr;
  if (!EFI_ERROR(Services().LocateProtocol(&EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID, nullptr,
                                           &Platform))) {
    auto *Override = static_cast<EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL *>(Platform);
    AddOverrides(Ordered, All, [&](EFI_HANDLE *Driver) {
      return Override->GetDriver(Override, Controller, Driver);
    });
  }

  std::vector<std::pair<UINT32, EFI_DRIVER_BINDING_PROTOCOL *>> Family;
  for (EFI_DRIVER_BINDING_PROTOCOL *B : All) {
    auto *F = static_cast<EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL *>(
        InterfaceOn(B->DriverBindingHandle, EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID));
    if (F != nullptr) {
      Family.emplace_back(F->GetVersion(F), B);
    }
  }
  std::stable_sort(Family.begin(), Family.end(),
                   [](const auto &A, const auto &B) { return A.first > B.first; });
  for (const auto &Member : Family) {
    AddNamed(Ordered, All, Member.second->DriverBindingHandle);
  }

  auto *Bus = static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *>(
      InterfaceOn(Controller, EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID));
  if (Bus != nullptr) {
    AddOverrides(Ordered, All, [&](EFI_HANDLE *Driver) { return Bus->GetDriver(Bus, Driver); });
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
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Order = Candidates(Controller, DriverImageHandle);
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

EFI_STATUS Connect(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive, int Depth) {
  if (!IsHandle(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Depth >= kMaxDepth) {
    return EFI_NOT_FOUND;
  }
  bool Started = ConnectSingle(ControllerHandle, DriverImageHandle, RemainingDevicePath);
  if (Recursive && IsHandle(ControllerHandle)) {
    for (EFI_HANDLE Child : ChildrenOf(ControllerHandle, nullptr)) {
      if (IsHandle(Child)) {
        Connect(Child, nullptr, nullptr, TRUE, Depth + 1);
      }
    }
  }
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Disconnect(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                      EFI_HANDLE ChildHandle, int Depth) {
  if (!IsHandle(ControllerHandle) ||
      (DriverImageHandle != nullptr && !IsHandle(DriverImageHandle)) ||
      (ChildHandle != nullptr && !IsHandle(ChildHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  if (Depth >= kMaxDepth) {
    return EFI_DEVICE_ERROR;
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
    // Stopping a driver's last child stops the driver on the controller too.
    bool StopController =
        ChildHandle == nullptr || ChildrenOf(ControllerHandle, Driver).size() == 1;
    if (!Children.empty()) {
      // Whatever runs on a child goes before the child itself.
      for (EFI_HANDLE Child : Children) {
        if (IsHandle(Child)) {
          Disconnect(Child, nullptr, nullptr, Depth + 1);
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

} // namespace

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                    BOOLEAN Recursive) {
  return Connect(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive, 0);
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                       EFI_HANDLE ChildHandle) {
  return Disconnect(ControllerHandle, DriverImageHandle, ChildHandle, 0);
}
} // namespace platform::handles
