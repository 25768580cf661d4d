// Hostile test driver: a driver binding that takes nothing, and at entry it makes a root controller
// with one child A, and records in the handle database that A and a third controller B are each
// other's child (the device path of each opened BY_DRIVER and BY_CHILD_CONTROLLER for the other), a
// loop no sound bus driver makes.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/driver1/Driver1TestDrivers.h"
#include "uefi/protocol/DriverBinding.h"

IMAGE_WITHOUT_LIBRARIES();

using namespace driver1test;

namespace {

constexpr UINTN kRoot = 0;
constexpr UINTN kA = 1;
constexpr UINTN kB = 2;

EFI_HANDLE gHandles[3];
VendorPath gPaths[3];
UINT32 gMarkers[3];

// It takes no controller it is offered: its relations are made at entry.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) {
  return EFI_DEVICE_ERROR;
}

EFI_DRIVER_BINDING_PROTOCOL gBinding = {
    .Supported = Supported, .Start = Start, .Stop = Stop, .Version = 0x1};

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *St) {
  EFI_BOOT_SERVICES *BS = St->BootServices;
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  EFI_STATUS Installed =
      BS->InstallProtocolInterface(&gBinding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                   EFI_NATIVE_INTERFACE, &gBinding);
  if (EFI_ERROR(Installed)) {
    return Installed;
  }
  for (UINTN I = 0; I < 3; ++I) {
    BuildVendorPath(gPaths[I], kLoopControllerGuid, I != kRoot, UINT32(I));
    EFI_STATUS Status = BS->InstallMultipleProtocolInterfaces(
        &gHandles[I], &EFI_DEVICE_PATH_PROTOCOL_GUID, &gPaths[I], &kLoopControllerGuid,
        &gMarkers[I], nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Parent, child: the root over A, A over B and B over A.
  const UINTN Links[][2] = {{kRoot, kA}, {kA, kB}, {kB, kA}};
  for (const auto &Link : Links) {
    VOID *Path = nullptr;
    EFI_HANDLE Parent = gHandles[Link[0]];
    EFI_STATUS Status = BS->OpenProtocol(Parent, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path, ImageHandle,
                                         Parent, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = BS->OpenProtocol(Parent, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path, ImageHandle,
                              gHandles[Link[1]], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
