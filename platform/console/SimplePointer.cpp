// The console's simple pointer protocol: a terminal reports no pointer movement, so the state is
// never ready and the wait event never signals; present so that programs that look for a
// pointer on the console find a well-behaved one.
#include "platform/console/ConsoleInternal.h"

namespace platform::console {
namespace {

ConsoleState *From(EFI_SIMPLE_POINTER_PROTOCOL *This) {
  return StateOf<&ConsoleRecord::Pointer>(This);
}

EFI_STATUS EFIAPI PointerReset(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN) {
  return From(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetState(EFI_SIMPLE_POINTER_PROTOCOL *This, EFI_SIMPLE_POINTER_STATE *State) {
  if (From(This) == nullptr || State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_NOT_READY;
}

VOID EFIAPI NeverReady(EFI_EVENT, VOID *) {}

} // namespace

void InstallSimplePointer(ConsoleState &S, EFI_BOOT_SERVICES &Bs) {
  S.Record.Pointer = {
      .Reset = PointerReset,
      .GetState = GetState,
      .WaitForInput = nullptr,
      .Mode = &S.Record.PointerMode,
  };
  // One count per millimetre on X and Y (no wheel), two buttons.
  S.Record.PointerMode = {1, 1, 0, TRUE, TRUE};
  Bs.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, NeverReady, nullptr, &S.Record.Pointer.WaitForInput);
}

} // namespace platform::console
