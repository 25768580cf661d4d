// Drivers' names in the language the user wants, through their component name protocols.
#pragma once

#include "uefi/SystemTable.h"

// The entry of SupportedLanguages8 that best matches, in order, Language8 (when given), the
// global variable "PlatformLang" ("Lang" in ISO 639-2 mode) and the list's first language, as a
// new pool string (the caller releases it); NULL when none matches.
CHAR8 *ChooseDriverLanguage(const CHAR8 *SupportedLanguages8, const CHAR8 *Language8,
                            BOOLEAN Iso639Mode);

// The name of the driver on DriverHandle (owned by the driver; do not release it) from its
// component name 2 protocol, else its component name protocol, in the chosen language; NULL
// when it has neither or gives no name.
const CHAR16 *GetComponentDriverName(EFI_HANDLE DriverHandle, const CHAR8 *Language8);
