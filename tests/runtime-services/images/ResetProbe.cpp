// Test image: asks for a shutdown with a reason text and binary data after it; returning from
// ResetSystem is an error.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/SystemTable.h"

IMAGE_WITHOUT_LIBRARIES();

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *St) {
  struct {
    CHAR16 Text[15];
    UINT8 Extra[2];
  } Data = {u"runtime reset", {0xC3, 0x5A}};
  St->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, sizeof(Data), &Data);
  return EFI_ABORTED;
}
