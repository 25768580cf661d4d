// Case-insensitive name and device path comparison through the Unicode collation protocol.
#include "commonlib/sortarray/NameCompare.h"

#include "commonlib/devicepath/DevicePathText.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/CharClass.h"
#include "uefi/protocol/UnicodeCollation.h"

namespace {

// Null until a look-up succeeds, then kept and reused by both comparisons without locating the
// protocol again.
EFI_UNICODE_COLLATION2_PROTOCOL *gSortCollation;

// A failed look-up is tried again on the next comparison.
EFI_UNICODE_COLLATION2_PROTOCOL *SortCollation() {
  if (gSortCollation == nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(ModuleBootServices->LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL2_GUID,
                                                      nullptr, &Interface))) {
      gSortCollation = static_cast<EFI_UNICODE_COLLATION2_PROTOCOL *>(Interface);
    }
  }
  return gSortCollation;
}

INTN CompareNoCase(const CHAR16 *A, const CHAR16 *B) {
  EFI_UNICODE_COLLATION2_PROTOCOL *Collation = SortCollation();
  if (Collation != nullptr) {
    return Collation->StriColl(Collation, A, B);
  }
  // Testing only A for the terminator is enough: if B ends first, its NUL differs from A's
  // character and stops the loop.
  while (*A != 0 && UpcaseAsciiLetter(*A) == UpcaseAsciiLetter(*B)) {
    ++A;
    ++B;
  }
  // Both units are widened to signed INTN first, so a smaller A gives a negative result. "ALP"
  // against "Alpha" stops at NUL and H, giving 0 - 72 = -72.
  return INTN(UpcaseAsciiLetter(*A)) - INTN(UpcaseAsciiLetter(*B));
}

// A pool string released when it goes out of scope.
struct PoolText {
  CHAR16 *Text;
  ~PoolText() {
    if (Text != nullptr) {
      ReleasePool(Text);
    }
  }
};

} // namespace

// The sort passes the addresses of array slots, so each argument is dereferenced once to reach the
// string pointer.
INTN EFIAPI CompareWideEntriesNoCase(const VOID *StringA, const VOID *StringB) {
  return CompareNoCase(*static_cast<const CHAR16 *const *>(StringA),
                       *static_cast<const CHAR16 *const *>(StringB));
}

INTN EFIAPI CompareDevicePathsByText(const VOID *PathA, const VOID *PathB) {
  auto *A = *static_cast<const EFI_DEVICE_PATH_PROTOCOL *const *>(PathA);
  auto *B = *static_cast<const EFI_DEVICE_PATH_PROTOCOL *const *>(PathB);
  if (A == nullptr || B == nullptr) {
    return A == B ? 0 : (A == nullptr ? -1 : 1);
  }
  // Both texts are held by PoolText, so every return below releases whichever of them was made.
  PoolText TextA{RenderDevicePathText(A, FALSE, FALSE)};
  PoolText TextB{RenderDevicePathText(B, FALSE, FALSE)};
  if (TextA.Text == nullptr) {
    return -1;
  }
  if (TextB.Text == nullptr) {
    return 1;
  }
  return CompareNoCase(TextA.Text, TextB.Text);
}
