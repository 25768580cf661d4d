// The browser-status message of a presentation: which text (the check opcode's own message, the
// browser's error string or the status's fixed message), then a decision dialog, a dialog that
// waits for Enter, or the warning dialog that counts its time-out down on a one-second timer.
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "formrender/FormRender.h"
#include "formrender/decoration/Decoration.h"

namespace {

constexpr UINT64 kOneSecond = 10000000; // in 100 ns units

struct StatusMessage {
  UINT32 Status;
  EFI_STRING_ID Message;
};

// ChooseMessage searches this table only when the browser gave no ErrorString. A status with no
// row here keeps the STR_BROWSER_ERROR text set before the search.
constexpr StatusMessage kMessages[] = {
    {BROWSER_STATUS_SUBMIT_FAIL, STR_SAVE_FAILED},
    {BROWSER_STATUS_FORM_NOT_FOUND, STR_FORM_NOT_FOUND},
    {BROWSER_STATUS_FORM_SUPPRESSED, STR_FORM_SUPPRESSED},
    {BROWSER_STATUS_DEVICE_PATH_FAIL, STR_DEVICE_PATH_FAILED},
    {BROWSER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF, STR_NO_SUBMIT_IF_FAILED},
    {BROWSER_STATUS_RECONNECT_REQUIRED, STR_RECONNECT_REQUIRED},
    {BROWSER_STATUS_RECONNECT_FAILED, STR_RECONNECT_FAILED},
    {BROWSER_STATUS_RECONNECT_ASK, STR_RECONNECT_CONFIRM},
};

// The key strings supply only their first character, compared without regard to case, so the two
// of one row must begin with different letters. If both matched, discard would win.
struct Decision {
  UINT32 Status;
  EFI_STRING_ID Prompt;
  EFI_STRING_ID DiscardKey; // answers BROWSER_ACTION_DISCARD
  EFI_STRING_ID GotoKey;    // answers BROWSER_ACTION_GOTO
};

// In the last row the key for no answers discard and the key for yes answers BROWSER_ACTION_GOTO.
constexpr Decision kDecisions[] = {
    {BROWSER_STATUS_SUBMIT_FAIL, STR_DISCARD_OR_GOTO, STR_KEY_DISCARD, STR_KEY_GOTO},
    {BROWSER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF, STR_DISCARD_OR_CHECK, STR_KEY_DISCARD, STR_KEY_CHECK},
    {BROWSER_STATUS_RECONNECT_ASK, STR_SAVE_OR_DISCARD, STR_KEY_NO, STR_KEY_YES},
};

// The highlight statement's opcode when it is a check of the kind Op, at least Length bytes.
const UINT8 *CheckOpCode(const FormViewData *Form, UINT8 Op, UINTN Length) {
  const FormViewStatement *S = Form->HighlightedStatement;
  // A null result leaves the caller's Id at 0, and the text then comes from ErrorString or the
  // fixed messages.
  if (S == nullptr || S->Signature != FORM_VIEW_STATEMENT_SIGNATURE || S->OpCode == nullptr) {
    return nullptr;
  }
  const auto *P = reinterpret_cast<const UINT8 *>(S->OpCode);
  // Bit 7 of the length byte is the scope flag, hence the mask: 0x85 counts as 5 bytes, just
  // enough for a warning's time-out at P[4].
  return P[0] == Op && UINTN(P[1] & 0x7F) >= Length ? P : nullptr;
}

// IFR fields are little-endian and may lie at odd addresses, so the value is built byte by byte:
// 0x34, 0x12 gives 0x1234.
UINT16 Read16(const UINT8 *P) {
  return UINT16(P[0] | (P[1] << 8));
}

// The message as a new pool string, and the warning's time-out in seconds.
CHAR16 *ChooseMessage(const FormViewData *Form, UINT8 &Timeout) {
  Timeout = 0;
  EFI_STRING_ID Id = 0;
  if (Form->BrowserStatus == BROWSER_STATUS_WARNING_IF) {
    if (const UINT8 *P = CheckOpCode(Form, EFI_IFR_WARNING_IF_OP, 5)) {
      Id = Read16(P + 2);
      // A warning without a text id gets no time-out either, so ShowBrowserStatus waits for Enter
      // instead of counting down.
      Timeout = Id != 0 ? P[4] : 0;
    }
  } else if (Form->BrowserStatus == BROWSER_STATUS_NO_SUBMIT_IF) {
    if (const UINT8 *P = CheckOpCode(Form, EFI_IFR_NO_SUBMIT_IF_OP, 4)) {
      Id = Read16(P + 2);
    }
  } else if (Form->BrowserStatus == BROWSER_STATUS_INCONSISTENT_IF) {
    if (const UINT8 *P = CheckOpCode(Form, EFI_IFR_INCONSISTENT_IF_OP, 4)) {
      Id = Read16(P + 2);
    }
  }
  if (Id != 0) {
    CHAR16 *Text = LookUpHiiString(Form->HiiHandle, Id, nullptr);
    return Text != nullptr ? Text : static_cast<CHAR16 *>(DuplicateIntoPool(sizeof u"!", u"!"));
  }
  const CHAR16 *Text = Form->ErrorString;
  if (Text == nullptr) {
    Text = EngineText(STR_BROWSER_ERROR);
    for (const StatusMessage &M : kMessages) {
      if (M.Status == Form->BrowserStatus) {
        Text = EngineText(M.Message);
      }
    }
  }
  // Bytes grows by two for each CHAR16: "OK" stops at 4, and the 2 added below take in the
  // terminator. A copy is made because the caller releases the result, while ErrorString and the
  // engine strings are not its to free.
  UINTN Bytes = 0;
  while (Text[Bytes / 2] != 0) {
    Bytes += 2;
  }
  return static_cast<CHAR16 *>(DuplicateIntoPool(Bytes + 2, Text));
}

bool NoKey(const EFI_INPUT_KEY &Key) {
  return Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_NULL;
}

// Lives on WarnWithTimeout's stack and reaches Tick as the event context, so the timer must be
// closed before that function returns.
struct Countdown {
  EFI_EVENT WaitEvent;
  UINTN Remaining;
  const CHAR16 *Message;
};

// CreateEvent rejects EVT_NOTIFY_WAIT without a notify function. Tick signals the event itself, so
// there is nothing to do here.
VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

// One second of the warning: the dialog with the seconds left, or, at 0, the end of the wait.
VOID EFIAPI Tick(EFI_EVENT Timer, VOID *Context) {
  auto *C = static_cast<Countdown *>(Context);
  // The number is drawn before it is lowered: a time-out of 3 shows 3, 2, 1, and the fourth call
  // ends the wait.
  if (C->Remaining == 0) {
    ModuleBootServices->SetTimer(Timer, TimerCancel, 0);
    ModuleBootServices->SignalEvent(C->WaitEvent);
    return;
  }
  CHAR16 Seconds[24];
  UINTN N = 0;
  CHAR16 Digits[24];
  // Digits come out lowest first and are reversed below: 105 is collected as 5, 0, 1.
  for (UINTN V = C->Remaining; V != 0 || N == 0; V /= 10) {
    Digits[N++] = CHAR16(u'0' + V % 10);
  }
  for (UINTN I = 0; I < N; ++I) {
    Seconds[I] = Digits[N - 1 - I];
  }
  Seconds[N] = 0;
  ShowDialogBox(nullptr, EngineText(STR_EMPTY), C->Message, EngineText(STR_PRESS_ENTER),
                EngineText(STR_EMPTY), static_cast<const CHAR16 *>(Seconds));
  --C->Remaining;
}

void WarnWithTimeout(const CHAR16 *Message, UINT8 Timeout) {
  EFI_BOOT_SERVICES *Bs = ModuleBootServices;
  Countdown C = {nullptr, Timeout, Message};
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, Nothing, nullptr, &C.WaitEvent))) {
    return;
  }
  if (EFI_ERROR(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Tick, &C, &Timer))) {
    Bs->CloseEvent(C.WaitEvent);
    return;
  }
  // Signalling the timer event by hand runs Tick at once; otherwise the dialog would first appear
  // after a full second.
  Bs->SignalEvent(Timer);
  Bs->SetTimer(Timer, TimerPeriodic, kOneSecond);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ModuleSystemTable->ConIn;
  for (;;) {
    EFI_INPUT_KEY Key = {};
    EFI_STATUS Status = In != nullptr ? In->ReadKeyStroke(In, &Key) : EFI_NOT_READY;
    if (!EFI_ERROR(Status)) {
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
        break;
      }
      continue;
    }
    if (Bs->CheckEvent(C.WaitEvent) == EFI_SUCCESS) {
      break;
    }
    // Index 0 is the end of the countdown. Index 1 only says that a key may be ready, so the loop
    // goes round to read it.
    EFI_EVENT Events[2] = {C.WaitEvent, In != nullptr ? In->WaitForKey : nullptr};
    UINTN Index = 0;
    if (EFI_ERROR(Bs->WaitForEvent(In != nullptr ? 2 : 1, Events, &Index)) || Index == 0) {
      break;
    }
  }
  // The timer is closed first, because Tick uses both C and the wait event.
  Bs->CloseEvent(Timer);
  Bs->CloseEvent(C.WaitEvent);
}

} // namespace

void ShowBrowserStatus(FormViewData *Form, FormViewInput *Input) {
  if (Form->BrowserStatus == 0) {
    return;
  }
  UINT8 Timeout = 0;
  CHAR16 *Message = ChooseMessage(Form, Timeout);
  if (Message == nullptr) {
    return;
  }
  const Decision *Ask = nullptr;
  for (const Decision &D : kDecisions) {
    if (D.Status == Form->BrowserStatus) {
      Ask = &D;
    }
  }
  if (Ask != nullptr) {
    // Or-ing 0x20 folds A to Z to lower case: Y (0x59) and y (0x79) both compare as 0x79.
    const CHAR16 Discard = EngineText(Ask->DiscardKey)[0] | 0x20;
    const CHAR16 Goto = EngineText(Ask->GotoKey)[0] | 0x20;
    for (;;) {
      EFI_INPUT_KEY Key = {};
      ShowDialogBox(&Key, EngineText(STR_EMPTY), static_cast<const CHAR16 *>(Message),
                    EngineText(Ask->Prompt), EngineText(STR_EMPTY));
      const CHAR16 Answer = Key.UnicodeChar | 0x20;
      if (Answer == Discard || Answer == Goto) {
        if (Input != nullptr) {
          Input->Action = Answer == Discard ? BROWSER_ACTION_DISCARD : BROWSER_ACTION_GOTO;
        }
        break;
      }
      if (NoKey(Key)) {
        break; // no console input: nothing will ever answer
      }
    }
  } else if (Timeout == 0) {
    for (;;) {
      EFI_INPUT_KEY Key = {};
      ShowDialogBox(&Key, EngineText(STR_EMPTY), static_cast<const CHAR16 *>(Message),
                    EngineText(STR_PRESS_ENTER), EngineText(STR_EMPTY));
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN || NoKey(Key)) {
        break;
      }
    }
  } else {
    WarnWithTimeout(Message, Timeout);
  }
  // By now WarnWithTimeout has closed its timer, so Tick can no longer reach this string.
  ReleasePool(Message);
}
