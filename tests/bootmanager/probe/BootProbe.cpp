// The image the boot manager tests boot: one line naming "BootCurrent", the device and file it
// was loaded from and its load options (UCS-2 text), then it returns EFI_SUCCESS.
#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/PathUtilities.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/LoadedImage.h"

// Reports how the image was started. ImageMain reads the boot option number from the runtime
// services and the rest from the loaded image protocol on its own handle, then prints one line. An
// unreadable variable or a path without text still gives a line; a failing protocol lookup ends
// the run without one.
const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindDevicePathUtilities, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_GUID Global = EFI_GLOBAL_VARIABLE;
  UINT16 Current = 0xFFFF;
  UINTN Size = sizeof Current;
  if (EFI_ERROR(ModuleRuntimeServices->GetVariable(const_cast<CHAR16 *>(u"BootCurrent"), &Global,
                                                   nullptr, &Size, &Current))) {
    // A failed read may leave the buffer changed, so the value is set again; "ffff" in the line
    // means no number was read.
    Current = 0xFFFF;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image)))) {
    return EFI_LOAD_ERROR;
  }
  PoolPointer<CHAR16> Device(
      RenderDevicePathText(GetHandleDevicePath(Image->DeviceHandle), FALSE, FALSE));
  PoolPointer<CHAR16> File(RenderDevicePathText(Image->FilePath, FALSE, FALSE));
  CHAR16 Options[64] = {};
  // Bytes to characters, rounding down: 7 bytes give 3.
  UINTN Units = Image->LoadOptionsSize / sizeof(CHAR16);
  // Stopping at 63 leaves the last element zero from the initialisation, which ends the string for
  // %s.
  for (UINTN I = 0; I < Units && I < 63 && Image->LoadOptions != nullptr; ++I) {
    Options[I] = static_cast<const CHAR16 *>(Image->LoadOptions)[I];
  }
  PrintToConsole(u"probe: BootCurrent=%04x parent=%d device=%s file=%s options=%s\r\n", Current,
                 Image->ParentHandle == nullptr ? 0 : 1, Device ? Device.Get() : u"-",
                 File ? File.Get() : u"-", Options);
  return EFI_SUCCESS;
}
