// The HII string protocol: strings looked up, added and changed by package list, id and
// language in the string packages of the database.
#include "platform/hii/HiiDatabase.h"

#include "platform/hii/HiiBytes.h"
#include "platform/hii/StringPackage.h"

namespace platform::hii {
namespace {

// Packages in the database were checked on the way in, so decoding them cannot fail.
DecodedStrings DecodeStrings(const PackageListRecord &List) {
  // Tables and Index run in parallel: Index[K] is the position in List.Packages of the package
  // decoded into Tables[K]. The two differ as soon as packages of other types lie between the
  // string packages.
  DecodedStrings D;
  for (size_t I = 0; I < List.Packages.size(); ++I) {
    const Package &P = List.Packages[I];
    if (PackageType(P.data()) != EFI_HII_PACKAGE_STRINGS) {
      continue;
    }
    StringTable T;
    // Table and index are added together or not at all, so a package that gave no table could not
    // shift the pairing.
    if (!EFI_ERROR(DecodeStringPackage(P.data(), P.size(), T))) {
      D.Tables.push_back(std::move(T));
      D.Index.push_back(I);
    }
  }
  return D;
}

// The list's decoded strings, from the cache while the list is unchanged.
const DecodedStrings &StringsOf(PackageListRecord &List) {
  // Decoding happens on the first request and the list owns the result. The reference is to that
  // object, so it must not be used after List.Strings is reset or replaced.
  if (!List.Strings) {
    List.Strings = std::make_unique<const DecodedStrings>(DecodeStrings(List));
  }
  return *List.Strings;
}

// The first table whose primary language is Language; -1 when none.
int FindLanguage(const DecodedStrings &D, const CHAR8 *Language) {
  for (size_t I = 0; I < D.Tables.size(); ++I) {
    // Secondary languages are not considered: a table for "en-US;fr" is found as "en-US" but not
    // as "fr".
    if (SameLanguage(PrimaryLanguage(D.Tables[I].Language), Language)) {
      return int(I);
    }
  }
  return -1;
}

// The package list PackageList of Db, its strings decoded into D, and the index of the table
// whose primary language is Language: EFI_NOT_FOUND for an unknown package list, NoTable when
// no table has the language.
EFI_STATUS FindLanguageTable(HiiDatabase &Db, EFI_HII_HANDLE PackageList, const CHAR8 *Language,
                             EFI_STATUS NoTable, PackageListRecord *&List, DecodedStrings &D,
                             size_t &Target) {
  List = FindPackageList(Db, PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // This assignment copies the cached tables, so the caller may change D without touching what
  // readers of the cache see.
  D = StringsOf(*List);
  int Found = FindLanguage(D, Language);
  if (Found < 0) {
    return NoTable;
  }
  Target = size_t(Found);
  return EFI_SUCCESS;
}

// Encodes the tables whose flag is set back into the list.
EFI_STATUS StoreTables(PackageListRecord &List, const DecodedStrings &D,
                       const std::vector<bool> &Changed) {
  // Encoding goes into separate buffers first. If one table fails, for example with too many
  // fonts, the function returns before any package of the list was replaced. Changed needs one
  // flag for each table.
  std::vector<Package> Encoded(D.Tables.size());
  for (size_t I = 0; I < D.Tables.size(); ++I) {
    if (Changed[I]) {
      EFI_STATUS S = EncodeStringPackage(D.Tables[I], Encoded[I]);
      if (EFI_ERROR(S)) {
        return S;
      }
    }
  }
  for (size_t I = 0; I < D.Tables.size(); ++I) {
    if (Changed[I]) {
      // Index leads back to the package the table came from; packages of other types keep their
      // place and bytes.
      List.Packages[D.Index[I]] = std::move(Encoded[I]);
    }
  }
  // Called after the new packages are in place, since strings decoded from the old ones no longer
  // match the list.
  PackagesChanged(List);
  return EFI_SUCCESS;
}

// Replaces the entry as a whole: without a Font an earlier font is dropped, and an entry that was
// absent becomes present. The text is copied up to its NUL.
void SetEntry(StringEntry &E, const CHAR16 *Text, const EFI_FONT_INFO *Font) {
  E.Present = true;
  E.Text = Text;
  E.HasFont = Font != nullptr;
  E.Font = Font != nullptr ? FontFromInfo(*Font) : FontRecord{};
}

// Answers a size-probed copy of Size bytes at Data into Buffer (*BufferSize bytes).
EFI_STATUS CopyOut(const VOID *Data, UINTN Size, VOID *Buffer, UINTN *BufferSize) {
  // The capacity is read before *BufferSize is overwritten with the size needed, which the caller
  // gets on success and failure alike. The callers here count a terminator in Size, so a null
  // Buffer with size 0 ends in EFI_BUFFER_TOO_SMALL and does not reach the copy.
  UINTN Available = *BufferSize;
  *BufferSize = Size;
  if (Available < Size) {
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Data, Size);
  return EFI_SUCCESS;
}

// Adds the string to a copy of the decoded tables, creating a table when the language is new, and
// stores all tables again. The list's packages change only once everything has been encoded.
EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID *StringId, const CHAR8 *Language,
                            const CHAR16 *LanguageName, const EFI_STRING String,
                            const EFI_FONT_INFO *StringFontInfo) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || StringId == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = FindPackageList(*Db, PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  DecodedStrings D = StringsOf(*List); // a copy to change
  int Target = FindLanguage(D, Language);
  bool Created = Target < 0;
  if (Created) {
    StringTable T;
    T.Language = Language;
    D.Tables.push_back(std::move(T));
    // This is the position the empty package appended further down will have, so StoreTables puts
    // the new table there.
    D.Index.push_back(List->Packages.size());
    Target = int(D.Tables.size() - 1);
  }
  // Taken after the push_back above, which may move the tables; D.Tables does not grow again while
  // the reference is used.
  StringTable &Table = D.Tables[size_t(Target)];
  // A name is added only to a table that has none yet; for a language already named, LanguageName
  // is ignored.
  bool WithName = LanguageName != nullptr && Table.LanguageName == 0;
  // The new id is above every id any language uses, so that it is free in all of them.
  size_t Used = 0;
  for (const StringTable &T : D.Tables) {
    Used = T.Strings.size() > Used ? T.Strings.size() : Used;
  }
  // With 10 ids in use and a name to add, Needed is 12: the string gets id 11 and the language
  // name id 12.
  size_t Needed = Used + 1 + (WithName ? 1 : 0);
  if (Needed > 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The other tables grow too, with absent entries that are encoded as skips. This reserves the
  // new ids in each language and lets SetString fill them in later.
  for (StringTable &T : D.Tables) {
    T.Strings.resize(Needed);
  }
  SetEntry(Table.Strings[Used], String, StringFontInfo);
  if (WithName) {
    SetEntry(Table.Strings[Used + 1], LanguageName, nullptr);
    Table.LanguageName = EFI_STRING_ID(Used + 2);
  }
  // Appended only after the id limit was checked, so that the early return above leaves the list
  // as it was.
  if (Created) {
    List->Packages.emplace_back(); // filled by StoreTables below
  }
  // All tables are flagged because the reserved ids have to reach each package, not just the one
  // that got the string.
  EFI_STATUS S = StoreTables(*List, D, std::vector<bool>(D.Tables.size(), true));
  if (EFI_ERROR(S)) {
    if (Created) {
      // StoreTables replaced nothing when it failed, so removing the empty package restores the
      // list.
      List->Packages.pop_back();
    }
    return S;
  }
  *StringId = EFI_STRING_ID(Used + 1);
  if (Created) {
    // A copy, so the package handed on stays valid even if List->Packages is changed during the
    // notification.
    Package Added = List->Packages.back();
    NotifyPackage(*Db, *List, Added, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                            EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                            UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
  HiiDatabase *Db = DatabaseOf(This);
  // A null String is accepted with a size of 0, which is how a caller asks for the size needed.
  if (Db == nullptr || Language == nullptr || StringSize == nullptr ||
      (*StringSize != 0 && String == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = FindPackageList(*Db, PackageList);
  // Id 0 is refused here because entries are reached at StringId - 1.
  if (List == nullptr || StringId == 0) {
    return EFI_NOT_FOUND;
  }
  const DecodedStrings &D = StringsOf(*List);
  const StringEntry *Found = nullptr;
  bool Elsewhere = false;
  // The search covers all tables, as two may share a language: the first one with this language
  // that has the id wins. Elsewhere records that the id was seen in some other table.
  for (const StringTable &T : D.Tables) {
    if (StringId > T.Strings.size() || !T.Strings[StringId - 1].Present) {
      continue;
    }
    if (Found == nullptr && SameLanguage(PrimaryLanguage(T.Language), Language)) {
      Found = &T.Strings[StringId - 1];
    } else {
      Elsewhere = true;
    }
  }
  if (Found == nullptr) {
    // An id that exists in another language gives EFI_INVALID_LANGUAGE, an id without a text in
    // any table EFI_NOT_FOUND.
    return Elsewhere ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
  }
  const std::u16string &Text = Found->Text;
  // Sizes are in bytes with the terminator, so "Hi" needs 6.
  EFI_STATUS S = CopyOut(Text.c_str(), (Text.size() + 1) * sizeof(CHAR16), String, StringSize);
  // A size query ends here, before any font description is allocated.
  if (EFI_ERROR(S) || StringFontInfo == nullptr) {
    return S;
  }
  *StringFontInfo = nullptr;
  if (Found->HasFont) {
    const FontRecord &F = Found->Font;
    // The name extends past the end of the declared structure, so the size is counted from the
    // offset of FontName plus the characters and their terminator.
    UINTN Size = offsetof(EFI_FONT_INFO, FontName) + (F.Name.size() + 1) * sizeof(CHAR16);
    std::vector<UINT8> Info(Size);
    auto *I = reinterpret_cast<EFI_FONT_INFO *>(Info.data());
    I->FontStyle = F.Style;
    I->FontSize = F.Size;
    std::memcpy(Info.data() + offsetof(EFI_FONT_INFO, FontName), F.Name.c_str(),
                (F.Name.size() + 1) * sizeof(CHAR16));
    *StringFontInfo = static_cast<EFI_FONT_INFO *>(PoolCopy(*Db, Info.data(), Size));
    // At this point the text has already been copied to the caller's buffer; only the font
    // description is missing.
    if (*StringFontInfo == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

// Changes an id already in range for the language and does not extend the table; new ids come from
// NewString.
EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID StringId, const CHAR8 *Language, const EFI_STRING String,
                            const EFI_FONT_INFO *StringFontInfo) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = nullptr;
  DecodedStrings D;
  size_t Target = 0;
  EFI_STATUS Status = FindLanguageTable(*Db, PackageList, Language, EFI_NOT_FOUND, List, D, Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  StringTable &Table = D.Tables[Target];
  // An id reserved by NewString in another language is in range here and may be set.
  if (StringId == 0 || StringId > Table.Strings.size()) {
    return EFI_NOT_FOUND;
  }
  SetEntry(Table.Strings[StringId - 1], String, StringFontInfo);
  // Just the changed table is encoded again, as no id was added and the other languages are
  // unaffected.
  std::vector<bool> Changed(D.Tables.size(), false);
  Changed[Target] = true;
  return StoreTables(*List, D, Changed);
}

// The primary languages of the tables, ';'-separated, each once.
std::string PrimaryLanguages(const DecodedStrings &D) {
  std::string Out;
  std::vector<std::string> Seen;
  for (const StringTable &T : D.Tables) {
    std::string L = PrimaryLanguage(T.Language);
    bool Known = false;
    // Case is ignored and the first spelling stays: tables for "en-US;fr", "EN-us" and "de" give
    // "en-US;de".
    for (const std::string &S : Seen) {
      Known |= SameLanguage(S, L.c_str());
    }
    if (!Known) {
      Seen.push_back(L);
      Out += (Out.empty() ? "" : ";") + L;
    }
  }
  return Out;
}

EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                               CHAR8 *Languages, UINTN *LanguagesSize) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || LanguagesSize == nullptr || (*LanguagesSize != 0 && Languages == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = FindPackageList(*Db, PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A list without string packages gives an empty text with success, so the size needed is then 1.
  std::string Out = PrimaryLanguages(StringsOf(*List));
  return CopyOut(Out.c_str(), Out.size() + 1, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This,
                                        EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguageTag,
                                        CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize) {
  HiiDatabase *Db = DatabaseOf(This);
  if (Db == nullptr || PrimaryLanguageTag == nullptr || SecondaryLanguagesSize == nullptr ||
      (*SecondaryLanguagesSize != 0 && SecondaryLanguages == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageListRecord *List = nullptr;
  DecodedStrings D;
  size_t Target = 0;
  EFI_STATUS Status = FindLanguageTable(*Db, PackageList, PrimaryLanguageTag, EFI_INVALID_LANGUAGE,
                                        List, D, Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const std::string &Field = D.Tables[Target].Language;
  size_t Semicolon = Field.find(';');
  // All that follows the first ';' is returned as it stands: "en-US;fr;de" gives "fr;de". A
  // language without secondaries gives an empty text, not an error.
  std::string Out = Semicolon == std::string::npos ? "" : Field.substr(Semicolon + 1);
  return CopyOut(Out.c_str(), Out.size() + 1, SecondaryLanguages, SecondaryLanguagesSize);
}

} // namespace

// The assignment replaces the whole structure. The functions find their database through the
// protocol pointer they are called with, so the same table of functions serves any database.
void FillStringProtocol(EFI_HII_STRING_PROTOCOL &P) {
  P = {
      .NewString = NewString,
      .GetString = GetString,
      .SetString = SetString,
      .GetLanguages = GetLanguages,
      .GetSecondaryLanguages = GetSecondaryLanguages,
  };
}

} // namespace platform::hii
