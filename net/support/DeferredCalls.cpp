// The deferred-call glue over the protocol located once at image entry.
#include "net/support/DeferredCalls.h"

namespace {
// Queues and runs deferred procedure calls through one shared protocol pointer; until
// LocateDeferredCalls has filled it in, the other two functions return EFI_NOT_READY.
EFI_DEFERRED_CALL_PROTOCOL *gDeferredCalls = nullptr;
} // namespace

EFI_STATUS EFIAPI LocateDeferredCalls(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  // With no registration key, LocateProtocol gives the first instance it finds.
  return SystemTable->BootServices->LocateProtocol(&EFI_DEFERRED_CALL_PROTOCOL_GUID, nullptr,
                                                   reinterpret_cast<VOID **>(&gDeferredCalls));
}

EFI_STATUS QueueDpcAtTpl(EFI_TPL Tpl, EFI_DEFERRED_PROCEDURE Procedure, VOID *Context) {
  if (gDeferredCalls == nullptr) {
    return EFI_NOT_READY;
  }
  return gDeferredCalls->QueueDeferredCall(Tpl, Procedure, Context);
}

EFI_STATUS DispatchQueuedDpcs() {
  if (gDeferredCalls == nullptr) {
    return EFI_NOT_READY;
  }
  return gDeferredCalls->RunDeferredCalls();
}
