// The HII protocols of the platform, located once at image entry. The string and database
// protocols are required by the package and string helpers; the others may be absent (NULL).
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiFont.h"
#include "uefi/protocol/HiiImage.h"
#include "uefi/protocol/HiiString.h"

extern EFI_HII_STRING_PROTOCOL *ModuleHiiString;
extern EFI_HII_DATABASE_PROTOCOL *ModuleHiiDatabase;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *ModuleHiiConfigRouting;
extern EFI_HII_FONT_PROTOCOL *ModuleHiiFont;
extern EFI_HII_IMAGE_PROTOCOL *ModuleHiiImage;

// Library constructor: locates the five HII protocols; one that is absent leaves its global
// NULL. Always EFI_SUCCESS.
EFI_STATUS EFIAPI FindHiiProtocols(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
