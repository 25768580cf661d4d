// PCD access by token number through the vendor PCD protocol, located once and kept.
#include "commonlib/pool/ServiceTables.h"
#include "setup/helpers/SetupHelpers.h"

namespace {
// Reads and writes PCD values by token number through one protocol pointer, looked up at first use
// and then kept here. A failed lookup is not remembered, so the next call tries again. The
// accessors use the pointer directly, so the protocol must be installed before them.
VENDOR_PCD_PROTOCOL *gPcd = nullptr;
}

VENDOR_PCD_PROTOCOL *ObtainPcdInterface() {
  if (gPcd == nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(
            ModuleBootServices->LocateProtocol(&VENDOR_PCD_PROTOCOL_GUID, nullptr, &Interface))) {
      gPcd = static_cast<VENDOR_PCD_PROTOCOL *>(Interface);
    }
  }
  return gPcd;
}

UINT16 ReadPcdUint16(UINTN TokenNumber) {
  return ObtainPcdInterface()->Get16ByNumber(TokenNumber);
}

UINT32 ReadPcdUint32(UINTN TokenNumber) {
  return ObtainPcdInterface()->Get32ByNumber(TokenNumber);
}

BOOLEAN ReadPcdBoolean(UINTN TokenNumber) {
  return ObtainPcdInterface()->GetBoolByNumber(TokenNumber);
}

EFI_STATUS StorePcdUint32(UINTN TokenNumber, UINT32 Value) {
  return ObtainPcdInterface()->Set32ByNumber(TokenNumber, Value);
}
