// Device test driver: binds the bus driver's first child only, opening its marker BY_DRIVER and its
// device path BY_DRIVER | EXCLUSIVE and installing the started marker there. Its component name
// (current form, "en-US" only) is longer than the drivers table's name column and names no
// controller. It has the older driver configuration protocol only, and can be unloaded.
#include "commonlib/runtime/ImageEntry.h"
#include "tests/driver1/Driver1TestDrivers.h"
#include "tests/runtime-services/images/ImageOutput.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/DriverConfiguration.h"
#include "uefi/protocol/LoadedImage.h"

// The image publishes its driver tables on its own handle and from then on runs through the
// callbacks in them. ImageMain must come first, as it sets gST, which the boot service calls and
// console writes here read. Start takes two protocol opens and a marker on the child and Stop
// gives them back, while Supported makes the first open as a probe. gManaged ties the parts
// together: Start sets it, Stop clears it, the configuration calls compare against it, and Unload
// disconnects when it is set.
IMAGE_WITHOUT_LIBRARIES();

using namespace driver1test;

namespace {

EFI_SYSTEM_TABLE *gST;
// Its address serves as the marker's interface, and Stop has to pass the same address to remove
// it.
UINT32 gStarted;
EFI_HANDLE gManaged; // the child it runs on, NULL while stopped

EFI_BOOT_SERVICES *BS() {
  return gST->BootServices;
}

// On success the marker stays open BY_DRIVER and the caller has to close it. A second BY_DRIVER
// open by the same driver fails with EFI_ALREADY_STARTED, so a child it already runs on is turned
// down here.
EFI_STATUS OpenChild(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  VOID *Interface = nullptr;
  EFI_STATUS Status =
      BS()->OpenProtocol(Controller, &kBusChildGuid, &Interface, This->DriverBindingHandle,
                         Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (static_cast<ChildMarker *>(Interface)->Index != 1) {
    BS()->CloseProtocol(Controller, &kBusChildGuid, This->DriverBindingHandle, Controller);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_STATUS Status = OpenChild(This, Controller);
  if (!EFI_ERROR(Status)) {
    // The probe has to leave nothing open, or the open in Start would fail with
    // EFI_ALREADY_STARTED.
    BS()->CloseProtocol(Controller, &kBusChildGuid, This->DriverBindingHandle, Controller);
  }
  return Status;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_STATUS Status = OpenChild(This, Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Path = nullptr;
  Status = BS()->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path,
                              This->DriverBindingHandle, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE);
  if (!EFI_ERROR(Status)) {
    Status = BS()->InstallProtocolInterface(&Controller, &kDeviceStartedGuid, EFI_NATIVE_INTERFACE,
                                            &gStarted);
    // A failed start keeps the old value, so a child already managed is not forgotten.
    gManaged = EFI_ERROR(Status) ? gManaged : Controller;
    if (EFI_ERROR(Status)) {
      BS()->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle,
                          Controller);
    }
  }
  // Reached by a failed path open and by a failed marker install; the latter has closed the path
  // above, so just the first open is left to undo.
  if (EFI_ERROR(Status)) {
    BS()->CloseProtocol(Controller, &kBusChildGuid, This->DriverBindingHandle, Controller);
  }
  return Status;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN,
                       EFI_HANDLE *) {
  // The marker goes first: if its removal is refused, both opens and gManaged are untouched and
  // the driver still counts as running.
  EFI_STATUS Status = BS()->UninstallProtocolInterface(Controller, &kDeviceStartedGuid, &gStarted);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BS()->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, This->DriverBindingHandle,
                      Controller);
  gManaged = nullptr;
  return BS()->CloseProtocol(Controller, &kBusChildGuid, This->DriverBindingHandle, Controller);
}

EFI_DRIVER_BINDING_PROTOCOL gBinding = {
    .Supported = Supported, .Start = Start, .Stop = Stop, .Version = 0x10};

EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *Language, CHAR16 **Text) {
  if (Language == nullptr || Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!SameAscii(Language, "en-US")) {
    return EFI_UNSUPPORTED;
  }
  *Text = const_cast<CHAR16 *>(u"Driver1 test device driver for the first child");
  return EFI_SUCCESS;
}

// No controller gets a name from here, so the listings' name for the first child has to come from
// another driver.
EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE, EFI_HANDLE,
                                 const CHAR8 *, CHAR16 **) {
  return EFI_UNSUPPORTED;
}

EFI_COMPONENT_NAME2_PROTOCOL gNames = {DriverName, ControllerName, "en-US"};

// Forcing defaults of type 0 to 3 asks for the action of that number afterwards. Each call is
// written to the console.
void Record(const CHAR16 *What, UINT64 Value) {
  image::Print(gST, u"drv1dev: ");
  image::Print(gST, What);
  image::Print(gST, u" ");
  image::PrintDecimal(gST, Value);
  image::Print(gST, u"\r\n");
}

EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE,
                             const CHAR8 *Language,
                             EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  // While the driver is stopped gManaged is NULL, so a real handle logs 0. Action is written even
  // when the language is refused.
  Record(u"config-set", Controller == gManaged ? 1 : 0);
  *Action = EfiDriverConfigurationActionNone;
  return SameAscii(Language, "eng") ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION_PROTOCOL *, EFI_HANDLE Controller,
                               EFI_HANDLE) {
  Record(u"config-valid", Controller == gManaged ? 1 : 0);
  return Controller == gManaged ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION_PROTOCOL *, EFI_HANDLE, EFI_HANDLE,
                                UINT32 DefaultType,
                                EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  Record(u"config-defaults", DefaultType);
  // The type is unsigned, so the upper bound is enough: 3 passes, while 0xABC is refused with
  // Action left unwritten.
  if (DefaultType > EfiDriverConfigurationActionRestartPlatform) {
    return EFI_UNSUPPORTED;
  }
  *Action = EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED(DefaultType);
  return EFI_SUCCESS;
}

EFI_DRIVER_CONFIGURATION_PROTOCOL gConfiguration = {SetOptions, OptionsValid, ForceDefaults, "eng"};

// Unloading stops the driver on its child first.
EFI_STATUS EFIAPI Unload(EFI_HANDLE ImageHandle) {
  if (gManaged != nullptr) {
    // The image handle is also the binding handle, so it names this driver; the call reaches Stop,
    // which clears gManaged. An error ends the unload with the protocols still installed.
    EFI_STATUS Status = BS()->DisconnectController(gManaged, ImageHandle, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Takes off the same three tables ImageMain installed; they lie in the image's memory, so they
  // must be gone before it is freed.
  return BS()->UninstallMultipleProtocolInterfaces(
      ImageHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gBinding, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
      &gNames, &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, &gConfiguration, nullptr);
}

} // namespace

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *St) {
  gST = St;
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status = BS()->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                           reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Image->Unload = Unload;
  return BS()->InstallMultipleProtocolInterfaces(
      &gBinding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &gBinding,
      &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &gNames, &EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID,
      &gConfiguration, nullptr);
}
