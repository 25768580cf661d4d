// Case-insensitive name comparison through the Unicode collation protocol.
#include "commonlib/memory/NameCompare.h"

#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/CharClass.h"
#include "uefi/protocol/UnicodeCollation.h"

namespace {

// Compares names for a sort through the collation protocol, which SortCollation looks up and
// caches here; while the lookup fails, CompareFoldingAscii takes over.
EFI_UNICODE_COLLATION2_PROTOCOL *gSortCollation;

EFI_UNICODE_COLLATION2_PROTOCOL *SortCollation() {
  // A failed lookup leaves the cache null, so the next comparison tries again.
  if (gSortCollation == nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL2_GUID,
                                                      nullptr, &Interface))) {
      gSortCollation = static_cast<EFI_UNICODE_COLLATION2_PROTOCOL *>(Interface);
    }
  }
  return gSortCollation;
}

INTN CompareFoldingAscii(const CHAR16 *A, const CHAR16 *B) {
  // Testing A alone for the end is enough: if B ends first, its NUL differs from A's character and
  // stops the loop.
  while (*A != 0 && UpcaseAsciiLetter(*A) == UpcaseAsciiLetter(*B)) {
    ++A;
    ++B;
  }
  return INTN(UpcaseAsciiLetter(*A)) - INTN(UpcaseAsciiLetter(*B));
}

} // namespace

INTN EFIAPI CompareWideEntriesNoCase(const VOID *StringA, const VOID *StringB) {
  // The sort passes addresses of array slots, so one dereference yields the string pointer.
  auto *A = *static_cast<const CHAR16 *const *>(StringA);
  auto *B = *static_cast<const CHAR16 *const *>(StringB);
  EFI_UNICODE_COLLATION2_PROTOCOL *Collation = SortCollation();
  if (Collation == nullptr) {
    return CompareFoldingAscii(A, B);
  }
  return Collation->StriColl(Collation, A, B);
}
