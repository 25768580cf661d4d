// Test image: rewrites the variable "Torn" for ever with values whose length and contents change
// with a counter, so that a test can kill the platform in the middle of a write.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/SystemTable.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {

constexpr EFI_GUID kTestVendor = {
    0x2d7f0c51, 0x8a36, 0x4b1e, {0x9f, 0x40, 0x13, 0x6c, 0x2a, 0x75, 0xe0, 0xd8}};
constexpr UINTN kLargest = 4 + 1000 + 6 * 3000;

UINT8 gValue[kLargest];

} // namespace

// Value N: the counter's four bytes, then 1000 + (N % 7) * 3000 bytes of its low byte.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *St) {
  for (UINT32 N = 0;; ++N) {
    UINTN Size = 4 + 1000 + (N % 7) * 3000;
    for (UINTN I = 0; I < Size; ++I) {
      gValue[I] = I < 4 ? UINT8(N >> (8 * I)) : UINT8(N);
    }
    EFI_STATUS Status = St->RuntimeServices->SetVariable(
        u"Torn", &kTestVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Size,
        gValue);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}
