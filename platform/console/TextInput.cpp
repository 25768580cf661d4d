// The console's simple text input and input-ex protocols: one queue of keys from the console's
// key source, the WaitForKey events, the toggle state, and key notifications, which run at
// TPL_CALLBACK when a matching key arrives.
#include "platform/console/ConsoleInternal.h"
#include "platform/console/KeyDecoder.h"
#include "platform/core/Events.h"

#include <algorithm>

namespace platform::console {
namespace {

// A terminal can deliver more keys than anyone reads; beyond this the oldest are dropped.
constexpr size_t kQueueLimit = 256;

// StateOf leads from the protocol structure an image passes back to the console state around it. A
// null pointer or a record without the right signature gives null, so the protocol functions check
// the result before they use it.
ConsoleState *From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  return StateOf<&ConsoleRecord::Input>(This);
}
ConsoleState *From(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This) {
  return StateOf<&ConsoleRecord::InputEx>(This);
}

// True for a key with neither a scan code nor a character. Such a key can fire a notification, but
// Arrive keeps it out of the queue, so no reader is handed it.
bool IsIncomplete(const EFI_KEY_DATA &K) {
  return K.Key.ScanCode == SCAN_NULL && K.Key.UnicodeChar == CHAR_NULL;
}

// Takes one key from the source: stamps it, notes the notifications it matches, then queues it.
// The toggle state goes in first because KeyNotifyMatches compares it; the key is a copy, so the
// caller's stays as it was.
void Arrive(ConsoleState &S, EFI_KEY_DATA Key) {
  Key.KeyState.KeyToggleState = S.Toggle;
  bool Notified = false;
  for (const auto &N : S.Notifies) {
    if (KeyNotifyMatches(N->Key, Key)) {
      // The entry holds a plain pointer and its own copy of the key, so a reader may take the key
      // from the queue before the notification runs.
      S.PendingNotifies.push_back({N.get(), Key});
      Notified = true;
    }
  }
  if (!IsIncomplete(Key)) {
    // Tested before the push, so the queue holds at most 256 keys: key 257 pushes out key 1. A
    // dropped key still has its pending notifications.
    if (S.Queue.size() == kQueueLimit) {
      S.Queue.pop_front();
    }
    S.Queue.push_back(Key);
  }
  // One signal is enough for several matches, since RunKeyNotifications works through the whole
  // pending list.
  if (Notified && S.NotifyEvent != nullptr) {
    SignalEvent(S.NotifyEvent);
  }
}

// Takes the next key for a reader: polls the source and lets due timers run first.
bool TakeKey(ConsoleState &S, EFI_KEY_DATA &Key) {
  // A notification signalled by this poll can run before the reader has its key, provided the
  // caller's task priority is below TPL_CALLBACK.
  PollKeys(S);
  DispatchTimers();
  if (S.Queue.empty()) {
    return false;
  }
  Key = S.Queue.front();
  S.Queue.pop_front();
  return true;
}

VOID EFIAPI RunKeyNotifications(EFI_EVENT, VOID *Context) {
  auto *S = static_cast<ConsoleState *>(Context);
  // The list is moved out before any function is called. A function may itself read keys, and
  // Arrive would then add to PendingNotifies while this loop walks it.
  auto Pending = std::move(S->PendingNotifies);
  S->PendingNotifies.clear();
  for (auto &[Registration, Key] : Pending) {
    // A notification may unregister others that are still pending.
    bool Live = std::any_of(S->Notifies.begin(), S->Notifies.end(),
                            [R = Registration](const auto &N) { return N.get() == R; });
    if (Live) {
      // Registration is not touched after this call, because the function may have unregistered
      // itself and so freed it.
      Registration->Function(&Key);
    }
  }
}

// The notify function of both wait events, run when one of them is waited for or checked. It
// leaves the key in the queue, so a read through either protocol takes away the reason for both
// events to be signalled.
VOID EFIAPI CheckForKey(EFI_EVENT Event, VOID *Context) {
  auto *S = static_cast<ConsoleState *>(Context);
  PollKeys(*S);
  if (!S->Queue.empty()) {
    SignalEvent(Event);
  }
}

// The Reset of either input protocol: drops the keys that were not read yet.
EFI_STATUS ClearQueue(ConsoleState *S) {
  if (S == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Notifications already pending, the registrations and the toggle state all survive a reset.
  S->Queue.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  return ClearQueue(From(This));
}

// The simple view of a key: SimpleKeyOf folds the shift state into the character, so Ctrl+c,
// queued as 'c' with a control bit, is read as 0x03. The caller's key stays unwritten when nothing
// is queued.
EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  ConsoleState *S = From(This);
  if (S == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_KEY_DATA Data;
  if (!TakeKey(*S, Data)) {
    return EFI_NOT_READY;
  }
  *Key = SimpleKeyOf(Data);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InputExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  return ClearQueue(From(This));
}

EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *Key) {
  ConsoleState *S = From(This);
  if (S == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return TakeKey(*S, *Key) ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                           EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  ConsoleState *S = From(This);
  if (S == nullptr || KeyToggleState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Without the valid bit the other bits mean nothing, so the request is refused and the old state
  // stays.
  if ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  // Bits outside this mask are dropped. The new state is stamped on keys that arrive from now on;
  // keys already queued keep the state they came with.
  S->Toggle = EFI_KEY_TOGGLE_STATE(
      *KeyToggleState & (EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED | EFI_SCROLL_LOCK_ACTIVE |
                         EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE));
  return EFI_SUCCESS;
}

// Compares each field exactly, unlike KeyNotifyMatches, where a missing valid bit matches any
// state. So 'c' with no shift state and 'c' with left Ctrl are two registrations, and one Ctrl+c
// can fire both.
bool SameRegistration(const KeyNotify &N, const EFI_KEY_DATA &Key,
                      EFI_KEY_NOTIFY_FUNCTION Function) {
  return N.Function == Function && N.Key.Key.ScanCode == Key.Key.ScanCode &&
         N.Key.Key.UnicodeChar == Key.Key.UnicodeChar &&
         N.Key.KeyState.KeyShiftState == Key.KeyState.KeyShiftState &&
         N.Key.KeyState.KeyToggleState == Key.KeyState.KeyToggleState;
}

EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                    EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle) {
  ConsoleState *S = From(This);
  if (S == nullptr || KeyData == nullptr || Function == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Registering the same key and function again gives the registration that exists.
  for (const auto &N : S->Notifies) {
    if (SameRegistration(*N, *KeyData, Function)) {
      *NotifyHandle = N.get();
      return EFI_SUCCESS;
    }
  }
  auto N = std::make_unique<KeyNotify>();
  N->Key = *KeyData;
  N->Function = Function;
  *NotifyHandle = N.get();
  // The handle was taken from N above because this move leaves N null. The registration itself
  // stays at the same address on the heap, so the handle holds until it is unregistered.
  S->Notifies.push_back(std::move(N));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                      VOID *NotificationHandle) {
  ConsoleState *S = From(This);
  if (S == nullptr || NotificationHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The handle is compared as an address and not followed, so a stale or foreign one is refused
  // without being read.
  auto It =
      std::find_if(S->Notifies.begin(), S->Notifies.end(),
                   [NotificationHandle](const auto &N) { return N.get() == NotificationHandle; });
  if (It == S->Notifies.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // Frees the registration. Pending entries may still hold its address, which is why
  // RunKeyNotifications looks it up before calling.
  S->Notifies.erase(It);
  return EFI_SUCCESS;
}

} // namespace

bool KeyNotifyMatches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Key) {
  if (Registered.Key.ScanCode != Key.Key.ScanCode ||
      Registered.Key.UnicodeChar != Key.Key.UnicodeChar) {
    return false;
  }
  const EFI_KEY_STATE &R = Registered.KeyState;
  // A valid bit asks for the whole shift state to be equal, not just for the wanted bits to be
  // set: left Ctrl (80000008) does not match left Ctrl with left Alt (80000028).
  if ((R.KeyShiftState & EFI_SHIFT_STATE_VALID) && R.KeyShiftState != Key.KeyState.KeyShiftState) {
    return false;
  }
  if ((R.KeyToggleState & EFI_TOGGLE_STATE_VALID) &&
      R.KeyToggleState != Key.KeyState.KeyToggleState) {
    return false;
  }
  return true;
}

// Moves keys from the source into the queue. OnTick selects the source's NextOnTick, for polls
// made by the clock and not by a reader.
void PollKeys(ConsoleState &S, bool OnTick) {
  if (S.Keys == nullptr) {
    return;
  }
  EFI_KEY_DATA Key;
  // An unpaced source is drained completely. A paced one is asked when the queue is empty, so its
  // next key waits until the last has been read.
  while ((!S.Keys->Paced() || S.Queue.empty()) &&
         (OnTick ? S.Keys->NextOnTick(Key) : S.Keys->Next(Key))) {
    Arrive(S, Key);
    // The queue test alone would not stop a paced source after an incomplete key, which leaves the
    // queue empty.
    if (S.Keys->Paced()) {
      break;
    }
  }
}

void InstallTextInput(ConsoleState &S, EFI_BOOT_SERVICES &Bs) {
  S.Queue.clear();
  S.Notifies.clear();
  S.PendingNotifies.clear();
  // The valid bit alone: the toggle state is known and no lock is on.
  S.Toggle = EFI_TOGGLE_STATE_VALID;
  S.Record.Input = {
      .Reset = InputReset,
      .ReadKeyStroke = ReadKeyStroke,
      .WaitForKey = nullptr,
  };
  S.Record.InputEx = {
      .Reset = InputExReset,
      .ReadKeyStrokeEx = ReadKeyStrokeEx,
      .WaitForKeyEx = nullptr,
      .SetState = SetState,
      .RegisterKeyNotify = RegisterKeyNotify,
      .UnregisterKeyNotify = UnregisterKeyNotify,
  };
  // The events are created after the structures are filled, as those assignments set both event
  // fields to null. S is their context, so it has to outlive them.
  Bs.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckForKey, &S, &S.Record.Input.WaitForKey);
  Bs.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckForKey, &S, &S.Record.InputEx.WaitForKeyEx);
  Bs.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RunKeyNotifications, &S, &S.NotifyEvent);
}

} // namespace platform::console
