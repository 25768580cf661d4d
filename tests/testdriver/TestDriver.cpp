// Load test driver: at entry creates a controller that carries the marker protocol and installs
// its driver binding; connecting the controller starts the driver, which installs the started
// protocol there.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/runtime-services/images/ImageOutput.h"
#include "tests/testdriver/TestDriverProtocols.h"
#include "uefi/protocol/DriverBinding.h"

// Entry publishes the driver binding first and the marked controller second, and starts nothing
// itself. When the firmware connects the controller, it calls Supported as a trial and then Start,
// which keeps the marker open for as long as the driver manages the controller. Stop reverses
// Start. The callbacks share the static system table and the static started interface, so entry
// must set the table before the binding is installed.
IMAGE_WITHOUT_LIBRARIES();

namespace {

EFI_SYSTEM_TABLE *gST;
EFI_HANDLE gImage;
EFI_HANDLE gController;
UINT32 gMarker;
TEST_LOAD_STARTED_PROTOCOL gStarted;

// Opens the marker of Controller for the driver, as a driver that manages it does.
EFI_STATUS OpenMarker(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  VOID *Marker = nullptr;
  // A BY_DRIVER open also claims the controller: while it is held, a second such open fails, so an
  // already managed controller is refused.
  return gST->BootServices->OpenProtocol(Controller, &TEST_LOAD_CONTROLLER_GUID, &Marker,
                                         This->DriverBindingHandle, Controller,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS CloseMarker(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  return gST->BootServices->CloseProtocol(Controller, &TEST_LOAD_CONTROLLER_GUID,
                                          This->DriverBindingHandle, Controller);
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_STATUS Status = OpenMarker(This, Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Supported must leave no claim behind, or the open in Start would fail.
  CloseMarker(This, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_STATUS Status = OpenMarker(This, Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Stop does not reset the count, so start, stop, start leaves it at 2.
  ++gStarted.Starts;
  // Controller is not null, so the protocol joins that existing handle instead of creating one.
  Status = gST->BootServices->InstallProtocolInterface(&Controller, &TEST_LOAD_STARTED_GUID,
                                                       EFI_NATIVE_INTERFACE, &gStarted);
  if (EFI_ERROR(Status)) {
    CloseMarker(This, Controller);
    return Status;
  }
  image::Print(gST, u"testdriver: started\r\n");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                       EFI_HANDLE *) {
  EFI_STATUS Status =
      gST->BootServices->UninstallProtocolInterface(Controller, &TEST_LOAD_STARTED_GUID, &gStarted);
  // The marker is released only after the uninstall succeeds; on failure the driver still holds
  // the controller.
  return EFI_ERROR(Status) ? Status : CloseMarker(This, Controller);
}

EFI_DRIVER_BINDING_PROTOCOL gBinding = {
    .Supported = Supported, .Start = Start, .Stop = Stop, .Version = 0x10};

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *St) {
  gST = St;
  gImage = ImageHandle;
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  EFI_STATUS Status = St->BootServices->InstallProtocolInterface(&gBinding.DriverBindingHandle,
                                                                 &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                                 EFI_NATIVE_INTERFACE, &gBinding);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // gController is static and starts null, which makes the firmware create a new handle and store
  // it there.
  Status = St->BootServices->InstallProtocolInterface(&gController, &TEST_LOAD_CONTROLLER_GUID,
                                                      EFI_NATIVE_INTERFACE, &gMarker);
  if (EFI_ERROR(Status)) {
    // An error from entry unloads the image, so a binding left installed would point into freed
    // memory.
    St->BootServices->UninstallProtocolInterface(ImageHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                 &gBinding);
    return Status;
  }
  image::Print(St, u"testdriver: entry\r\n");
  return EFI_SUCCESS;
}
