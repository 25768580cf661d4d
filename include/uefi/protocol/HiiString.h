// The HII string protocol: strings of the string packages in the HII database, by package list,
// string id and language.
#pragma once

#include "uefi/Hii.h"

// Gives access to the text behind string ids, so that forms and code can carry a 16-bit id and
// leave the language to be chosen at run time. NewString adds a text and returns its id, SetString
// replaces the text of an existing id, and GetString reads it back. GetLanguages tells which
// languages a package list offers. An id means something only together with its package list
// handle.
inline constexpr EFI_GUID EFI_HII_STRING_PROTOCOL_GUID = {
    0x0fd96974, 0x23aa, 0x4cdc, {0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a}};

struct EFI_HII_STRING_PROTOCOL;

using EFI_HII_NEW_STRING = EFI_STATUS(EFIAPI *)(const EFI_HII_STRING_PROTOCOL *This,
                                                EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                                                const CHAR8 *Language, const CHAR16 *LanguageName,
                                                const EFI_STRING String,
                                                const EFI_FONT_INFO *StringFontInfo);
using EFI_HII_GET_STRING = EFI_STATUS(EFIAPI *)(const EFI_HII_STRING_PROTOCOL *This,
                                                const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                                EFI_STRING_ID StringId, EFI_STRING String,
                                                UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
using EFI_HII_SET_STRING = EFI_STATUS(EFIAPI *)(const EFI_HII_STRING_PROTOCOL *This,
                                                EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                                const CHAR8 *Language, const EFI_STRING String,
                                                const EFI_FONT_INFO *StringFontInfo);
using EFI_HII_GET_LANGUAGES = EFI_STATUS(EFIAPI *)(const EFI_HII_STRING_PROTOCOL *This,
                                                   EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                                   UINTN *LanguagesSize);
using EFI_HII_GET_2ND_LANGUAGES = EFI_STATUS(EFIAPI *)(const EFI_HII_STRING_PROTOCOL *This,
                                                       EFI_HII_HANDLE PackageList,
                                                       const CHAR8 *PrimaryLanguage,
                                                       CHAR8 *SecondaryLanguages,
                                                       UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  // The new id comes back through StringId; the caller does not choose it.
  EFI_HII_NEW_STRING NewString;
  // StringSize is in bytes and includes the terminator: "Boot" needs (4 + 1) * 2 = 10. If the
  // buffer is too small, the call returns EFI_BUFFER_TOO_SMALL and puts the needed size there, so
  // the usual sequence is ask, allocate, ask again.
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  // Languages are returned as one string of codes separated by semicolons, with LanguagesSize in
  // bytes.
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
