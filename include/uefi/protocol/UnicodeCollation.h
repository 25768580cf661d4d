// The Unicode collation protocols: case-insensitive comparison, pattern matching, case
// conversion and FAT short-name conversion. The original protocol names its language in ISO 639-2
// ("eng"), the second in RFC 4646 ("en").
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL_GUID = {
    0x1d85cd7f, 0xf43d, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL2_GUID = {
    0xa4c751fc, 0x23ae, 0x4c3e, {0x92, 0xe9, 0x49, 0x64, 0xcf, 0x63, 0xf3, 0x49}};

struct EFI_UNICODE_COLLATION_PROTOCOL;
using EFI_UNICODE_COLLATION2_PROTOCOL = EFI_UNICODE_COLLATION_PROTOCOL;

using EFI_UNICODE_COLLATION_STRICOLL = INTN(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                      const CHAR16 *Str1, const CHAR16 *Str2);
using EFI_UNICODE_COLLATION_METAIMATCH = BOOLEAN(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                           const CHAR16 *String,
                                                           const CHAR16 *Pattern);
using EFI_UNICODE_COLLATION_STRLWR = VOID(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                    CHAR16 *Str);
using EFI_UNICODE_COLLATION_STRUPR = VOID(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                    CHAR16 *Str);
using EFI_UNICODE_COLLATION_FATTOSTR = VOID(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                      UINTN FatSize, const CHAR8 *Fat,
                                                      CHAR16 *String);
// TRUE when a character had no FAT form and was replaced with '_'.
using EFI_UNICODE_COLLATION_STRTOFAT = BOOLEAN(EFIAPI *)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                         const CHAR16 *String, UINTN FatSize,
                                                         CHAR8 *Fat);

struct EFI_UNICODE_COLLATION_PROTOCOL {
  EFI_UNICODE_COLLATION_STRICOLL StriColl;
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  EFI_UNICODE_COLLATION_STRLWR StrLwr;
  EFI_UNICODE_COLLATION_STRUPR StrUpr;
  EFI_UNICODE_COLLATION_FATTOSTR FatToStr;
  EFI_UNICODE_COLLATION_STRTOFAT StrToFat;
  // ';'-separated language codes.
  const CHAR8 *SupportedLanguages;
};
