// Device paths to and from their text form through the platform's text protocols, each looked
// up on the first call that needs it and kept once found.
#pragma once

#include "uefi/protocol/DevicePathFromText.h"
#include "uefi/protocol/DevicePathToText.h"

extern EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ModuleDevicePathToText;
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *ModuleDevicePathFromText;

// The text of Path as a new pool string (the caller releases it); NULL when the to-text
// protocol is not installed or cannot convert the path.
CHAR16 *RenderDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly,
                             BOOLEAN AllowShortcuts);

// The path of Text16 as a new pool buffer (the caller releases it); NULL when the from-text
// protocol is not installed or cannot parse the text.
EFI_DEVICE_PATH_PROTOCOL *ParseDevicePathText(const CHAR16 *Text16);
