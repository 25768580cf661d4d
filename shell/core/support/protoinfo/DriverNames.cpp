// Driver language choice and driver names.
#include "shell/core/support/protoinfo/DriverNames.h"

#include "commonlib/pool/Language.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"
#include "uefi/protocol/ComponentName.h"

// Chooses the language in which to ask a driver for names, and fetches driver names with it. The
// choice weighs the caller's language, then the platform's variable, then the driver's own list.
// GetComponentDriverName makes that choice anew for each name protocol it finds, since each has
// its own list of supported languages.
CHAR8 *ChooseDriverLanguage(const CHAR8 *SupportedLanguages8, const CHAR8 *Language8,
                            BOOLEAN Iso639Mode) {
  if (SupportedLanguages8 == nullptr) {
    return nullptr;
  }
  VOID *Platform = nullptr;
  UINTN Size = 0;
  ReadGlobalVariableIntoPool(Iso639Mode ? u"Lang" : u"PlatformLang", &Platform, &Size);
  // The variable may be stored without its NUL; a terminated copy is what the choice reads.
  PoolPointer<CHAR8> PlatformLanguage(ObtainZeroedPool(Size + 1));
  if (Platform != nullptr && PlatformLanguage) {
    // The buffer is zeroed and one byte longer than the variable, so "en" stored as two bytes is
    // followed by a NUL.
    for (UINTN I = 0; I < Size; ++I) {
      PlatformLanguage.Get()[I] = static_cast<const CHAR8 *>(Platform)[I];
    }
  }
  if (Platform != nullptr) {
    ReleasePool(Platform);
  }
  // An absent language becomes an empty string because the argument list below ends at its first
  // NULL, which would hide the candidates after it.
  const CHAR8 *Requested = Language8 != nullptr ? Language8 : "";
  const CHAR8 *FromVariable = PlatformLanguage ? PlatformLanguage.Get() : "";
  return PickBestLanguage(SupportedLanguages8, Iso639Mode, Requested, FromVariable,
                          SupportedLanguages8, nullptr);
}

const CHAR16 *GetComponentDriverName(EFI_HANDLE DriverHandle, const CHAR8 *Language8) {
  const EFI_GUID *Guids[] = {&EFI_COMPONENT_NAME2_PROTOCOL_GUID, &EFI_COMPONENT_NAME_PROTOCOL_GUID};
  for (const EFI_GUID *Guid : Guids) {
    // Both forms share one layout; both are asked in RFC 4646 mode.
    EFI_COMPONENT_NAME2_PROTOCOL *Name = nullptr;
    if (ModuleBootServices->OpenProtocol(DriverHandle, Guid, reinterpret_cast<VOID **>(&Name),
                                         ModuleImageHandle, nullptr,
                                         EFI_OPEN_PROTOCOL_GET_PROTOCOL) != EFI_SUCCESS ||
        Name == nullptr) {
      continue;
    }
    PoolPointer<CHAR8> Language(ChooseDriverLanguage(Name->SupportedLanguages, Language8, FALSE));
    CHAR16 *DriverName = nullptr;
    // When this form gives no name, the loop goes on to the older protocol, unlike AskDriver for
    // controller names, which stops at the first protocol it finds.
    if (Language && Name->GetDriverName(Name, Language.Get(), &DriverName) == EFI_SUCCESS &&
        DriverName != nullptr) {
      return DriverName;
    }
  }
  return nullptr;
}
