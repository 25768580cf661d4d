// The break and pause keys: Ctrl-C and Ctrl-S registered as key notifications with the console's
// input-ex protocol, and the notification that signals the execution break or pauses output.
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "shell/core/ShellCoreStrings.h"
#include "shell/core/ShellState.h"
#include "shell/core/instance/ShellProtocolInstance.h"

namespace {

// Registers Ctrl-C and Ctrl-S with the console and reacts when they are pressed. Each start
// function passes its letter, control character and handle array to RegisterCtrlKey, which makes
// four registrations that all lead to OnBreakOrPauseKey. That notification only signals the
// ExecutionBreak event or sets the paused flag in CurrentShellState. The event must exist before
// either monitor starts, and removal hands the stored handles back to the protocol.
constexpr UINT32 LeftCtrl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 RightCtrl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
// A control character is the letter's code with only the low five bits kept: 'c' is 0x63 and gives
// 0x03, 's' is 0x73 and gives 0x13.
constexpr CHAR16 CtrlCChar = 0x03;
constexpr CHAR16 CtrlSChar = 0x13;

// Opened with GET_PROTOCOL, which needs no matching close, so the interface is simply looked up
// again at each use.
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ConsoleInputEx() {
  VOID *InputEx = nullptr;
  EFI_STATUS Status = ModuleBootServices->OpenProtocol(
      ModuleSystemTable->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &InputEx,
      ModuleImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(Status) ? nullptr : static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(InputEx);
}

// Registers the letter and its control character, each with the left and then the right Ctrl
// key, into Handles; each registration only after the previous one succeeded.
EFI_STATUS RegisterCtrlKey(CHAR16 Letter, CHAR16 Control,
                           VOID *(&Handles)[BreakKeyRegistrationCount]) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = ConsoleInputEx();
  // A console without input-ex is not an error: the shell goes on without these keys. The notice
  // is left out when the string package or the string is not there.
  if (InputEx == nullptr) {
    EFI_HII_HANDLE Strings = CurrentShellState.HiiHandle;
    PoolPointer<CHAR16> Text(
        Strings != nullptr ? LookUpHiiString(Strings, STR_SHELL_NO_INPUT_EX, nullptr) : nullptr);
    if (Text) {
      PrintToConsole(Text.Get());
    }
    return EFI_SUCCESS;
  }
  // Checked for the pause keys too, so both monitors can start only after
  // InstallShellProtocolInstance has created the event.
  if (ShellProtocolInstance.ExecutionBreak == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const EFI_KEY_DATA Keys[BreakKeyRegistrationCount] = {
      {{SCAN_NULL, Letter}, {LeftCtrl, 0}},
      {{SCAN_NULL, Letter}, {RightCtrl, 0}},
      {{SCAN_NULL, Control}, {LeftCtrl, 0}},
      {{SCAN_NULL, Control}, {RightCtrl, 0}},
  };
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN I = 0; I < BreakKeyRegistrationCount && !EFI_ERROR(Status); ++I) {
    // The protocol takes a pointer to non-const key data, so it gets a copy of the constant entry.
    EFI_KEY_DATA Key = Keys[I];
    Status = InputEx->RegisterKeyNotify(InputEx, &Key, OnBreakOrPauseKey, &Handles[I]);
  }
  return Status;
}

void UnregisterAll(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx,
                   VOID *(&Handles)[BreakKeyRegistrationCount]) {
  for (VOID *&Handle : Handles) {
    if (Handle != nullptr) {
      InputEx->UnregisterKeyNotify(InputEx, Handle);
      // Clearing the slot makes a second pass skip it instead of unregistering the same handle
      // twice.
      Handle = nullptr;
    }
  }
}

bool IsOneCtrlKey(UINT32 ShiftState) {
  // An exact comparison: both Ctrl keys together, or Ctrl with Shift, set further bits and match
  // neither value.
  return ShiftState == LeftCtrl || ShiftState == RightCtrl;
}

} // namespace

EFI_STATUS StartBreakKeyMonitor() {
  return RegisterCtrlKey(u'c', CtrlCChar, CurrentShellState.CtrlCNotifyHandles);
}

EFI_STATUS StartPauseKeyMonitor() {
  return RegisterCtrlKey(u's', CtrlSChar, CurrentShellState.CtrlSNotifyHandles);
}

EFI_STATUS EFIAPI OnBreakOrPauseKey(EFI_KEY_DATA *KeyData) {
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Char = KeyData->Key.UnicodeChar;
  UINT32 Shift = KeyData->KeyState.KeyShiftState;
  // The control character counts under any shift state, since the character itself already stands
  // for the Ctrl combination; the plain letter needs the Ctrl check.
  if ((Char == u'c' && IsOneCtrlKey(Shift)) || Char == CtrlCChar) {
    if (ShellProtocolInstance.ExecutionBreak == nullptr) {
      return EFI_UNSUPPORTED;
    }
    return ModuleBootServices->SignalEvent(ShellProtocolInstance.ExecutionBreak);
  }
  if ((Char == u's' && IsOneCtrlKey(Shift)) || Char == CtrlSChar) {
    CurrentShellState.Paused = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RemoveShellProtocolInstance(EFI_SHELL_PROTOCOL *Instance) {
  RestoreReplacedShells(Instance);
  if (Instance->ExecutionBreak != nullptr) {
    ModuleBootServices->CloseEvent(Instance->ExecutionBreak);
    // The key notifications are still registered at this point. With the field null, a Ctrl-C
    // arriving now gets EFI_UNSUPPORTED instead of signalling a closed event.
    Instance->ExecutionBreak = nullptr;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = ConsoleInputEx();
  if (InputEx == nullptr) {
    return EFI_SUCCESS;
  }
  UnregisterAll(InputEx, CurrentShellState.CtrlCNotifyHandles);
  UnregisterAll(InputEx, CurrentShellState.CtrlSNotifyHandles);
  return EFI_SUCCESS;
}
