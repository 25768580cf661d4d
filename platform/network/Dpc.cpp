// The deferred-procedure-call protocol: one queue per TPL; RunDeferredCalls drains every queue
// at or above the caller's TPL, highest first, raising to each call's TPL for it, and goes on
// until no call queued meanwhile is left.
#include "platform/network/Network.h"

#include "platform/core/Events.h"
#include "uefi/protocol/DeferredCall.h"

#include <deque>
#include <utility>

namespace platform::net {
namespace {

struct DeferredCall {
  EFI_DEFERRED_PROCEDURE Procedure;
  VOID *Context;
};

std::deque<DeferredCall> gQueues[TPL_HIGH_LEVEL + 1];

EFI_STATUS EFIAPI QueueDeferredCall(EFI_TPL Tpl, EFI_DEFERRED_PROCEDURE Procedure, VOID *Context) {
  if (Procedure == nullptr || Tpl <= TPL_APPLICATION || Tpl > TPL_HIGH_LEVEL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_TPL Old = RaiseTPL(TPL_HIGH_LEVEL);
  gQueues[Tpl].push_back({Procedure, Context});
  RestoreTPL(Old);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RunDeferredCalls() {
  EFI_TPL Caller = RaiseTPL(TPL_HIGH_LEVEL);
  bool Ran = false;
  for (EFI_TPL Tpl = TPL_HIGH_LEVEL; Tpl >= Caller && Tpl > TPL_APPLICATION; --Tpl) {
    while (!gQueues[Tpl].empty()) {
      DeferredCall Call = gQueues[Tpl].front();
      gQueues[Tpl].pop_front();
      RestoreTPL(Tpl);
      Call.Procedure(Call.Context);
      RaiseTPL(TPL_HIGH_LEVEL);
      Ran = true;
      Tpl = TPL_HIGH_LEVEL; // a call may have queued one above it
    }
  }
  RestoreTPL(Caller);
  return Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_DEFERRED_CALL_PROTOCOL gDeferredCalls = {
    .QueueDeferredCall = QueueDeferredCall,
    .RunDeferredCalls = RunDeferredCalls,
};

} // namespace

EFI_STATUS QueueDpc(EFI_TPL Tpl, EFI_DEFERRED_PROCEDURE Procedure, VOID *Context) {
  return QueueDeferredCall(Tpl, Procedure, Context);
}

void RunDpcs() {
  RunDeferredCalls();
}

EFI_STATUS InstallDeferredCalls(EFI_BOOT_SERVICES *BS) {
  for (auto &Queue : gQueues) {
    Queue.clear();
  }
  EFI_HANDLE Handle = nullptr;
  return BS->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEFERRED_CALL_PROTOCOL_GUID,
                                               &gDeferredCalls, nullptr);
}

} // namespace platform::net
