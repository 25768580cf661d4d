// Dumps not built yet: they describe nothing.
#include "shell/core/support/protoinfo/ProtocolDumps.h"

// Answers each of these dump requests with NULL whatever the handle or the Verbose flag, opening
// no protocol and taking no pool memory, so a caller has nothing to release.
CHAR16 *EFIAPI DumpGraphicsModes(EFI_HANDLE, BOOLEAN) {
  return nullptr;
}
CHAR16 *EFIAPI DumpEdidDiscovered(EFI_HANDLE, BOOLEAN) {
  return nullptr;
}
CHAR16 *EFIAPI DumpEdidActive(EFI_HANDLE, BOOLEAN) {
  return nullptr;
}
CHAR16 *EFIAPI DumpRootBridgeResources(EFI_HANDLE, BOOLEAN) {
  return nullptr;
}
CHAR16 *EFIAPI DumpPciFunction(EFI_HANDLE, BOOLEAN) {
  return nullptr;
}
CHAR16 *EFIAPI DumpUsbInterface(EFI_HANDLE, BOOLEAN) {
  return nullptr;
}
CHAR16 *EFIAPI DumpFirmwareImages(EFI_HANDLE, BOOLEAN) {
  return nullptr;
}
CHAR16 *EFIAPI DumpAdapterInformation(EFI_HANDLE, BOOLEAN) {
  return nullptr;
}
