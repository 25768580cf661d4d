// Component-name tables: language support tests, look-up by language prefix and growth.
#include "net/support/NameTable.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/strings/NarrowString.h"
#include "commonlib/strings/WideString.h"

namespace {

// Finds and adds driver names by language. Both the look-up and the append first check the
// language against the supported list, then walk the table with a prefix match up to its
// null-language terminator. Appending builds a larger table in pool and puts it in place of the
// caller's old one. Such a table, whose strings are pool copies, is what the freeing walk expects.
bool IsSupported(const CHAR8 *Language, const CHAR8 *Supported, BOOLEAN Iso639Mode) {
  if (!Iso639Mode) {
    return !EFI_ERROR(IsLanguageInList(Supported, Language));
  }
  // Codes stand back to back without separators, so "engfra" is tested as "eng", then "fra"; a
  // tail of one or two characters is ignored.
  for (UINTN Length = CountNarrowChars(Supported); Length >= 3; Length -= 3, Supported += 3) {
    if (CompareIso639Codes(Supported, Language)) {
      return true;
    }
  }
  return false;
}

// TRUE when one ';'-separated part of List equals as many first characters of Language.
bool EntryMatches(const CHAR8 *List, const CHAR8 *Language) {
  UINTN LanguageLength = CountNarrowChars(Language);
  while (*List != '\0') {
    UINTN Part = 0;
    while (List[Part] != '\0' && List[Part] != ';') {
      ++Part;
    }
    // An empty part would match any language, so it is passed over. The length test keeps the
    // comparison within Language: "en" matches "en-US", but "en-US" does not match "en".
    if (Part != 0 && Part <= LanguageLength && CompareBytes(List, Language, Part) == 0) {
      return true;
    }
    List += Part;
    if (*List == ';') {
      ++List;
    }
  }
  return false;
}

} // namespace

BOOLEAN CompareIso639Codes(const CHAR8 *A, const CHAR8 *B) {
  // Byte by byte, so a shorter code ends the comparison at its NUL.
  for (UINTN I = 0; I < 3; ++I) {
    if (A[I] != B[I]) {
      return FALSE;
    }
    if (A[I] == '\0') {
      break;
    }
  }
  return TRUE;
}

EFI_STATUS IsLanguageInList(const CHAR8 *SupportedLanguages, const CHAR8 *Language) {
  UINTN Length = CountNarrowChars(Language);
  const CHAR8 *Entry = SupportedLanguages;
  while (*Entry != '\0') {
    UINTN Part = 0;
    while (Entry[Part] != '\0' && Entry[Part] != ';') {
      ++Part;
    }
    // The lengths must agree, so unlike in EntryMatches a prefix is not enough: "en" in the list
    // does not support "en-US".
    if (Part == Length && CompareBytes(Entry, Language, Part) == 0) {
      return EFI_SUCCESS;
    }
    Entry += Part;
    if (*Entry == ';') {
      ++Entry;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS LookupNameByLanguage(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                const NameTable *Table, CHAR16 **Name, BOOLEAN Iso639Mode) {
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == nullptr || Table == nullptr ||
      !IsSupported(Language, SupportedLanguages, Iso639Mode)) {
    return EFI_UNSUPPORTED;
  }
  for (; Table->Language != nullptr; ++Table) {
    if (EntryMatches(Table->Language, Language)) {
      *Name = Table->Name;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS AddNameForLanguage(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                              NameTable **Table, const CHAR16 *Name, BOOLEAN Iso639Mode) {
  if (Language == nullptr || Table == nullptr || Name == nullptr || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == nullptr || !IsSupported(Language, SupportedLanguages, Iso639Mode)) {
    return EFI_UNSUPPORTED;
  }
  UINTN Count = 0;
  if (*Table != nullptr) {
    for (; (*Table)[Count].Language != nullptr; ++Count) {
      if (EntryMatches((*Table)[Count].Language, Language)) {
        return EFI_ALREADY_STARTED;
      }
    }
  }
  // One slot is for the new entry and one for the terminator, which stays zero from the
  // allocation: with three entries, five slots are made, index 3 takes the new one and index 4
  // ends the table.
  auto *Grown = static_cast<NameTable *>(ObtainZeroedPool((Count + 2) * sizeof(NameTable)));
  auto *LanguageCopy =
      static_cast<CHAR8 *>(DuplicateIntoPool(MeasureNarrowString(Language), Language));
  auto *NameCopy = static_cast<CHAR16 *>(DuplicateIntoPool(MeasureWideString(Name), Name));
  // The old table is still untouched here, so a failed allocation only has to give back what was
  // obtained.
  if (Grown == nullptr || LanguageCopy == nullptr || NameCopy == nullptr) {
    VOID *Parts[] = {Grown, LanguageCopy, NameCopy};
    for (VOID *Part : Parts) {
      if (Part != nullptr) {
        ReleasePool(Part);
      }
    }
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    // Only pointers move: the strings now belong to the grown table, which is why the old array
    // alone is released.
    MoveBytes(Grown, *Table, Count * sizeof(NameTable));
  }
  Grown[Count] = {LanguageCopy, NameCopy};
  if (*Table != nullptr) {
    ReleasePool(*Table);
  }
  *Table = Grown;
  return EFI_SUCCESS;
}

VOID FreeNameTable(NameTable *Table) {
  if (Table == nullptr) {
    return;
  }
  for (NameTable *Entry = Table; Entry->Language != nullptr; ++Entry) {
    ReleasePool(Entry->Language);
    ReleasePool(Entry->Name);
  }
  ReleasePool(Table);
}
