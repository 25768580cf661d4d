// Strings of published package lists: their languages, a string in the best language for the
// platform, and a string stored in every language of a list.
#pragma once

#include "uefi/Hii.h"

// The package list's ';'-separated ASCII language list as a new pool string (the caller
// releases it); NULL when the list has none or memory runs out.
CHAR8 *ListHiiLanguages(EFI_HII_HANDLE HiiHandle);

// String StringId of the package list as a new pool string (the caller releases it), in the
// best language the list has for: Language8 (when given), else the "PlatformLang" variable,
// else the list's first language. NULL when the list, the language or the string is not found.
CHAR16 *LookUpHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language8);

// Stores String16 in each language of Languages8 (';'-separated), or of the package list itself
// when Languages8 is NULL (skipping its private "x-UEFI" languages): with StringId 0 a new string
// is created in the first language and its id used for the others. Stops at the first failure.
// Returns the string's id; 0 on failure or when no language was used.
EFI_STRING_ID StoreHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                             const CHAR16 *String16, const CHAR8 *Languages8);
