// Component-name tables by language, as every network driver's component-name members serve
// them.
#pragma once

#include "uefi/Base.h"

// One entry: a ';'-separated ASCII language list and the name in those languages. A table ends
// with an entry whose Language is NULL; tables grown by AddNameForLanguage own both strings.
struct NameTable {
  CHAR8 *Language;
  CHAR16 *Name;
};

// TRUE when the first three characters of A and B are equal (ISO 639-2 codes).
BOOLEAN CompareIso639Codes(const CHAR8 *A, const CHAR8 *B);

// EFI_SUCCESS when one ';'-separated entry of SupportedLanguages equals Language; else
// EFI_UNSUPPORTED.
EFI_STATUS IsLanguageInList(const CHAR8 *SupportedLanguages, const CHAR8 *Language);

// The name of the first entry one of whose languages begins Language ("en" serves "en" and
// "en-US"), once SupportedLanguages (3-letter codes in a row in ISO 639-2 mode, else a
// ';'-separated list) supports Language. EFI_INVALID_PARAMETER for a NULL Language or Name;
// EFI_UNSUPPORTED when the list or table is NULL, the language unsupported or no entry matches.
EFI_STATUS LookupNameByLanguage(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                const NameTable *Table, CHAR16 **Name, BOOLEAN Iso639Mode);

// Appends a copy of {Language, Name} to *Table (a new pool table replaces the old, which is
// freed). EFI_INVALID_PARAMETER for NULL arguments or an empty Name, EFI_UNSUPPORTED when the
// language is not supported, EFI_ALREADY_STARTED (table unchanged) when an entry already matches
// it, EFI_OUT_OF_RESOURCES.
EFI_STATUS AddNameForLanguage(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                              NameTable **Table, const CHAR16 *Name, BOOLEAN Iso639Mode);

// Frees every string of a grown table and the table; NULL is accepted.
VOID FreeNameTable(NameTable *Table);
