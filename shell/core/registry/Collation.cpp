// Binding and use of the shell-wide Unicode collation.
#include "shell/core/registry/Collation.h"

#include "commonlib/pool/Language.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/pool/Variables.h"

// Searches the firmware's handles for a collation instance and keeps the choice in one global that
// both comparison functions read. StriColl tries to bind while the global is null and compares by
// folded ASCII if that fails; MetaiMatch gets there through StriColl. A failed binding leaves the
// global unchanged, so the next StriColl call searches again.
EFI_UNICODE_COLLATION2_PROTOCOL *gShellCollation;

namespace {

CHAR16 FoldAscii(CHAR16 Char) {
  return (Char >= u'A' && Char <= u'Z') ? Char + 0x20 : Char;
}

} // namespace

EFI_STATUS BindUnicodeCollation() {
  VOID *Value = nullptr;
  UINTN Size = 0;
  PoolPointer<CHAR8> PlatformLang;
  if (!EFI_ERROR(ReadGlobalVariableIntoPool(u"PlatformLang", &Value, &Size))) {
    // A stored value need not end in a NUL; make a terminated copy.
    PlatformLang.Reset(static_cast<CHAR8 *>(ResizePool(Size, Size + 1, Value)));
    if (!PlatformLang) {
      ReleasePool(Value);
    }
  }

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateHandleBuffer(
          ByProtocol, &EFI_UNICODE_COLLATION_PROTOCOL2_GUID, nullptr, &Count, &Handles))) {
    Count = 0;
    Handles = nullptr;
  }
  PoolPointer<EFI_HANDLE> HandleBuffer(Handles);

  EFI_UNICODE_COLLATION2_PROTOCOL *Chosen = nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(ModuleBootServices->OpenProtocol(
            Handles[Index], &EFI_UNICODE_COLLATION_PROTOCOL2_GUID, &Interface, ModuleImageHandle,
            nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    auto *Collation = static_cast<EFI_UNICODE_COLLATION2_PROTOCOL *>(Interface);
    // The first instance that opens is the fallback when no later one supports the platform
    // language.
    if (Chosen == nullptr) {
      Chosen = Collation;
    }
    // Without a language to match, that first instance is final.
    if (!PlatformLang) {
      break;
    }
    PoolPointer<CHAR8> Best(PickBestLanguage(Collation->SupportedLanguages, FALSE,
                                             PlatformLang.Get(), static_cast<CHAR8 *>(nullptr)));
    if (Best) {
      Chosen = Collation;
      break;
    }
  }
  if (Chosen == nullptr) {
    return EFI_UNSUPPORTED;
  }
  gShellCollation = Chosen;
  return EFI_SUCCESS;
}

INTN StriColl(const CHAR16 *A, const CHAR16 *B) {
  if (gShellCollation == nullptr) {
    BindUnicodeCollation();
  }
  if (gShellCollation != nullptr) {
    return gShellCollation->StriColl(gShellCollation, A, B);
  }
  // Testing A for its end is enough: if B ends first, its NUL differs from A's character and stops
  // the loop. "LS" against "ls" gives 0; "ab" against "abc" gives 0 - 99, so the shorter name
  // sorts first.
  while (*A != 0 && FoldAscii(*A) == FoldAscii(*B)) {
    ++A;
    ++B;
  }
  return INTN(FoldAscii(*A)) - INTN(FoldAscii(*B));
}

BOOLEAN MetaiMatch(const CHAR16 *Text, const CHAR16 *Pattern) {
  if (gShellCollation == nullptr) {
    return StriColl(Text, Pattern) == 0;
  }
  // The cast changes the pointer type alone; the instance is the same.
  auto *Collation = reinterpret_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(gShellCollation);
  return gShellCollation->MetaiMatch(Collation, Text, Pattern);
}
