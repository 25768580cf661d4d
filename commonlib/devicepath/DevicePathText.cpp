// Device path text conversion over lazily found protocols.
#include "commonlib/devicepath/DevicePathText.h"

#include "commonlib/devicepath/HandlePaths.h"

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ModuleDevicePathToText;
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *ModuleDevicePathFromText;

namespace {

// Looks the protocol up while the global is empty; a failed look-up is tried again next time.
template <typename T> T *FoundOnce(T *&Global, const EFI_GUID &Guid) {
  if (Global == nullptr) {
    Global = static_cast<T *>(LocateProtocolOrNull(&Guid));
  }
  return Global;
}

} // namespace

CHAR16 *RenderDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly,
                             BOOLEAN AllowShortcuts) {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText =
      FoundOnce(ModuleDevicePathToText, EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID);
  if (ToText == nullptr) {
    return nullptr;
  }
  return ToText->ConvertDevicePathToText(Path, DisplayOnly, AllowShortcuts);
}

EFI_DEVICE_PATH_PROTOCOL *ParseDevicePathText(const CHAR16 *Text16) {
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText =
      FoundOnce(ModuleDevicePathFromText, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID);
  if (FromText == nullptr) {
    return nullptr;
  }
  return FromText->ConvertTextToDevicePath(Text16);
}
