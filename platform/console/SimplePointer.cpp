// The console's simple pointer protocol. A terminal reports no pointer movement, so there the
// state is never ready; a key script moves the pointer with its pointer items, each read once by
// GetState; the script goes on at the next GetState, once the image has handled the movement.
#include "platform/console/ConsoleInternal.h"
#include "platform/core/Events.h"

namespace platform::console {
namespace {

ConsoleState *From(EFI_SIMPLE_POINTER_PROTOCOL *This) {
  return StateOf<&ConsoleRecord::Pointer>(This);
}

EFI_STATUS EFIAPI PointerReset(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN) {
  ConsoleState *S = From(This);
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  S->PointerPending = false;
  S->PointerHeld = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetState(EFI_SIMPLE_POINTER_PROTOCOL *This, EFI_SIMPLE_POINTER_STATE *State) {
  ConsoleState *S = From(This);
  if (S == nullptr || State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  S->PointerHeld = false;
  if (!S->PointerPending) {
    PollKeys(*S);
  }
  if (!S->PointerPending) {
    return EFI_NOT_READY;
  }
  *State = S->PointerState;
  S->PointerPending = false;
  S->PointerHeld = true;
  return EFI_SUCCESS;
}

VOID EFIAPI CheckForMovement(EFI_EVENT Event, VOID *Context) {
  auto *S = static_cast<ConsoleState *>(Context);
  if (!S->PointerPending) {
    PollKeys(*S);
  }
  if (S->PointerPending) {
    SignalEvent(Event);
  }
}

} // namespace

void InstallSimplePointer(ConsoleState &S, EFI_BOOT_SERVICES &Bs) {
  S.PointerPending = false;
  S.PointerHeld = false;
  S.Record.Pointer = {
      .Reset = PointerReset,
      .GetState = GetState,
      .WaitForInput = nullptr,
      .Mode = &S.Record.PointerMode,
  };
  // One count per millimetre on X and Y (no wheel), two buttons.
  S.Record.PointerMode = {1, 1, 0, TRUE, TRUE};
  Bs.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckForMovement, &S, &S.Record.Pointer.WaitForInput);
}

} // namespace platform::console
