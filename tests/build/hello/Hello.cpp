// Test image: prints a line through ConOut, reached through relocated static data, and returns a
// status chosen by a byte in its data so that the runner's status mapping can be checked.
#include "commonlib/runtime/ImageEntry.h"
#include "uefi/protocol/SimpleText.h"

IMAGE_WITHOUT_LIBRARIES();

namespace {
const CHAR16 kGreeting[] = u"Hello from a UEFI image\r\n";
} // namespace

// A pointer in initialised data: the image only prints if base relocations were applied.
extern const CHAR16 *gGreeting;
const CHAR16 *gGreeting = kGreeting;

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  return SystemTable->ConOut->OutputString(SystemTable->ConOut, gGreeting);
}
