// String look-up and storage over the HII string protocol.
#include "commonlib/hii/HiiStrings.h"

#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/pool/Language.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/Variables.h"
#include "commonlib/strings/NarrowString.h"

namespace {

// Reads and writes strings of a package list through ModuleHiiString, which must have been located
// first. A look-up fetches the list's languages, picks one with the help of the platform language,
// and reads the string in it; storing walks a language list and writes the same text under each
// entry. Temporary buffers are held by PoolPointer, so early returns free them, and Release hands
// a result to the caller.
constexpr const CHAR8 *kPrivateLanguagePrefix = "x-UEFI";
constexpr UINTN kPrivateLanguagePrefixLength = 6;

// The platform language as a terminated pool string; NULL when the variable is missing. The
// variable's value need not carry a NUL (an operating system may store it without one).
CHAR8 *ReadPlatformLanguage() {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableIntoPool(u"PlatformLang", &Value, &Size))) {
    return nullptr;
  }
  // The extra byte is for the NUL. Nothing here writes it, so the function depends on ResizePool
  // returning the added byte as zero.
  VOID *Terminated = ResizePool(Size, Size + 1, Value);
  if (Terminated == nullptr) {
    ReleasePool(Value);
  }
  return static_cast<CHAR8 *>(Terminated);
}

// Compares the first six characters only, so a longer name such as "x-UEFI-ns" also counts as
// private.
bool IsPrivateLanguage(const CHAR8 *Language) {
  return CompareNarrowCount(Language, kPrivateLanguagePrefix, kPrivateLanguagePrefixLength) == 0;
}

} // namespace

CHAR8 *ListHiiLanguages(EFI_HII_HANDLE HiiHandle) {
  UINTN Size = 0;
  // Asking with no buffer and size 0 should fail with EFI_BUFFER_TOO_SMALL and set Size. Another
  // status, success included, means there is nothing to fetch.
  if (ModuleHiiString->GetLanguages(ModuleHiiString, HiiHandle, nullptr, &Size) !=
      EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  PoolPointer<CHAR8> Languages(ObtainZeroedPool(Size));
  if (!Languages || EFI_ERROR(ModuleHiiString->GetLanguages(ModuleHiiString, HiiHandle,
                                                            Languages.Get(), &Size))) {
    return nullptr;
  }
  return Languages.Release();
}

CHAR16 *LookUpHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language8) {
  PoolPointer<CHAR8> Supported(ListHiiLanguages(HiiHandle));
  if (!Supported) {
    return nullptr;
  }
  PoolPointer<CHAR8> Platform(ReadPlatformLanguage());
  // Candidates are tried in order up to the closing nullptr. A missing language is therefore
  // replaced by a non-null string, as a null would end the candidates early. Supported comes again
  // at the end so that its first language is the last resort.
  PoolPointer<CHAR8> Best(
      PickBestLanguage(Supported.Get(), FALSE, Language8 != nullptr ? Language8 : "",
                       Platform ? Platform.Get() : "", Supported.Get(), nullptr));
  if (!Best) {
    return nullptr;
  }
  UINTN Size = 0;
  if (ModuleHiiString->GetString(ModuleHiiString, Best.Get(), HiiHandle, StringId, nullptr, &Size,
                                 nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  PoolPointer<CHAR16> String(ObtainZeroedPool(Size));
  if (!String || EFI_ERROR(ModuleHiiString->GetString(ModuleHiiString, Best.Get(), HiiHandle,
                                                      StringId, String.Get(), &Size, nullptr))) {
    return nullptr;
  }
  return String.Release();
}

EFI_STRING_ID StoreHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                             const CHAR16 *String16, const CHAR8 *Languages8) {
  bool FromPackageList = Languages8 == nullptr;
  // Either way List is a private, writable copy, which the loop needs because it cuts the text at
  // each ';'.
  PoolPointer<CHAR8> List(FromPackageList
                              ? ListHiiLanguages(HiiHandle)
                              : DuplicateIntoPool(MeasureNarrowString(Languages8), Languages8));
  if (!List) {
    return 0;
  }
  auto *String = const_cast<CHAR16 *>(String16);
  EFI_STATUS Status = EFI_NOT_FOUND; // stays so when no language is used
  CHAR8 *Language = List.Get();
  while (true) {
    CHAR8 *End = Language;
    while (*End != 0 && *End != ';') {
      ++End;
    }
    // Has to be read before the separator is overwritten, since afterwards both cases look like a
    // NUL.
    bool Last = *End == 0;
    *End = 0;
    // Empty entries are skipped, and private languages only when the list came from the package; a
    // caller who names one gets it.
    if (*Language != 0 && !(FromPackageList && IsPrivateLanguage(Language))) {
      // NewString fills in StringId, which moves later rounds to SetString. With id 0 and
      // "en-US;fr-FR", the first language creates the string and the second adds to it.
      Status = StringId == 0 ? ModuleHiiString->NewString(ModuleHiiString, HiiHandle, &StringId,
                                                          Language, nullptr, String, nullptr)
                             : ModuleHiiString->SetString(ModuleHiiString, HiiHandle, StringId,
                                                          Language, String, nullptr);
      // Languages stored before the failure are not undone, although the caller gets 0.
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    if (Last) {
      break;
    }
    Language = End + 1;
  }
  return EFI_ERROR(Status) ? 0 : StringId;
}
