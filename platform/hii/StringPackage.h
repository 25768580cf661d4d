// String packages decoded into a table of strings by id, and encoded back to UCS-2 string
// blocks after a change.
#pragma once

#include "uefi/Hii.h"

#include <string>
#include <vector>

namespace platform::hii {

struct FontRecord {
  UINT8 Id = 0;
  UINT16 Size = 0;
  EFI_HII_FONT_STYLE Style = 0;
  std::u16string Name;
};

struct StringEntry {
  bool Present = false; // false: the id is reserved or skipped in this language
  std::u16string Text;
  bool HasFont = false;
  FontRecord Font;
};

struct StringTable {
  std::string Language; // the header's field: primary language, then ';'-separated secondaries
  UINT16 LanguageName = 0;
  CHAR16 LanguageWindow[16] = {};
  std::vector<StringEntry> Strings; // the entry of id N at N - 1; the size is the ids used
};

// The font record of a caller's font description (its id is given when encoding).
FontRecord FontFromInfo(const EFI_FONT_INFO &Font);

// The primary language of a string package's language field (the text before any ';').
std::string PrimaryLanguage(const std::string &Field);

// Case-insensitive comparison of two language tags.
bool SameLanguage(const std::string &A, const char *B);

// Decodes the string package at Data (Size bytes, header included). Fails with
// EFI_INVALID_PARAMETER when the header, a block or a text runs past the package, a block type
// is unknown, or no end block comes; EFI_UNSUPPORTED for compressed strings under a
// package-specific window setting.
EFI_STATUS DecodeStringPackage(const UINT8 *Data, UINTN Size, StringTable &Out);

// Encodes Table as a string package (a font block for each distinct font of the strings, UCS-2
// string blocks, skips for absent ids, the end block). Fails with EFI_OUT_OF_RESOURCES when the
// package would not fit its 24-bit length or names more than 256 fonts.
EFI_STATUS EncodeStringPackage(const StringTable &Table, std::vector<UINT8> &Out);

// Decodes a NUL-terminated string in the standard compression scheme for Unicode from Data
// (at most Limit bytes) into Out; Used receives the bytes consumed, terminator included. Fails
// when the text is cut short, uses a reserved tag, or leaves the basic plane.
bool DecodeScsu(const UINT8 *Data, UINTN Limit, std::u16string &Out, UINTN &Used);

} // namespace platform::hii
