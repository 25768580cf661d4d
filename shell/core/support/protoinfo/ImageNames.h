// The user-interface name of an image loaded from a firmware volume.
#pragma once

#include "uefi/protocol/LoadedImage.h"

// The user-interface section of the firmware file that Image's file path names, read through
// the firmware volume 2 protocol of its device, as a new pool string; NULL when the path is not
// a firmware-file node or the section cannot be read.
CHAR16 *ImageNameFromFirmwareFile(const EFI_LOADED_IMAGE_PROTOCOL *Image);
