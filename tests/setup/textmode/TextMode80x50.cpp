// Test driver: puts the console into its 80 x 50 text mode (mode 1) before the application
// starts, as a boot-time mode other than setup's.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/SimpleText.h"

IMAGE_WITHOUT_LIBRARIES();

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  return SystemTable->ConOut->SetMode(SystemTable->ConOut, 1);
}
