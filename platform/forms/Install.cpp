// The browser's protocols: SendForm (Browser.cpp), BrowserCallback on the innermost formset's
// pending storage, and the control protocol through which the renderer registers hot keys.
#include "platform/forms/FormsBrowser.h"

#include "platform/core/Platform.h"
#include "platform/forms/Browser.h"

#include <cstring>

namespace platform {
namespace forms {

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handles,
                           UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                           const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// The state is built on the first call and lives as long as the image. The protocol tables handed
// out by InstallFormsBrowser are members of it, so their addresses stay valid after that function
// returns.
BrowserState &Browser() {
  static BrowserState State;
  return State;
}

// Looks the protocols up afresh on each call. One that cannot be located leaves its member
// untouched, so callers compare the member with nullptr before using it. Browser().Bs must be set
// first.
HiiServices Hii() {
  HiiServices H;
  EFI_BOOT_SERVICES *Bs = Browser().Bs;
  VOID *I = nullptr;
  if (!EFI_ERROR(Bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, &I))) {
    H.Database = static_cast<EFI_HII_DATABASE_PROTOCOL *>(I);
  }
  if (!EFI_ERROR(Bs->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, nullptr, &I))) {
    H.Strings = static_cast<EFI_HII_STRING_PROTOCOL *>(I);
  }
  if (!EFI_ERROR(Bs->LocateProtocol(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, nullptr, &I))) {
    H.Routing = static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(I);
  }
  return H;
}

namespace {

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *, UINTN *ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                  const EFI_GUID *VariableGuid, const CHAR16 *VariableName) {
  if (ResultsDataSize == nullptr || (!RetrieveData && ResultsData == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Browser().Sessions.empty()) {
    return EFI_NOT_FOUND;
  }
  // The last session is the innermost one; stores of the sessions below it cannot be reached from
  // here.
  Session &S = *Browser().Sessions.back();
  for (Store &St : S.Stores) {
    // A NULL GUID or name matches any store, and the first match in varstore order wins. With both
    // NULL that is simply the first store.
    if ((VariableGuid == nullptr || SameGuid(*VariableGuid, St.Guid)) &&
        (VariableName == nullptr || St.Name == VariableName)) {
      // Text written this way lands in the pending copy, so it still has to be submitted to reach
      // the owner.
      return ExchangeStoreText(St, ResultsDataSize, ResultsData, RetrieveData != 0);
    }
  }
  return EFI_NOT_FOUND;
}

// A key already registered takes the new action and help.
EFI_STATUS EFIAPI AddHotKey(EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId,
                            CHAR16 *HelpString) {
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HotKeyRecord *Record = nullptr;
  for (auto &H : Browser().HotKeys) {
    if (H->Key.ScanCode == KeyData->ScanCode && H->Key.UnicodeChar == KeyData->UnicodeChar) {
      Record = H.get();
    }
  }
  if (Record == nullptr) {
    // Each record is its own heap object because its View points back into it; growing the vector
    // moves the owning pointers, not the records.
    Browser().HotKeys.push_back(std::make_unique<HotKeyRecord>());
    Record = Browser().HotKeys.back().get();
  }
  Record->Key = *KeyData;
  // The text is copied, so the caller's string need not outlive the call. Help must be assigned
  // before View.HelpString is taken below, as the assignment can replace its buffer.
  Record->Help = HelpString != nullptr ? std::u16string(HelpString) : std::u16string();
  Record->View.Signature = FORM_VIEW_HOT_KEY_SIGNATURE;
  Record->View.KeyData = &Record->Key;
  Record->View.Action = Action;
  Record->View.DefaultId = DefaultId;
  Record->View.HelpString = Record->Help.data();
  return EFI_SUCCESS;
}

// SubmitQuestions sets the flag when it stores a changed question that requires a reset.
BOOLEAN EFIAPI CheckResetPending() {
  return Browser().ResetPending ? TRUE : FALSE;
}

} // namespace
} // namespace forms

EFI_STATUS InstallFormsBrowser(Platform &P) {
  forms::BrowserState &B = forms::Browser();
  B.HotKeys.clear();
  B.Sessions.clear();
  B.ResetPending = false;
  // The service pointers have to be in place before the protocols are published, since the
  // protocol functions reach the services through this state.
  B.Bs = &P.BootServices;
  B.Rs = &P.RuntimeServices;
  B.Protocol = {
      .SendForm = forms::SendForm,
      .BrowserCallback = forms::BrowserCallback,
  };
  B.Control = {
      .AddHotKey = forms::AddHotKey,
      .CheckResetPending = forms::CheckResetPending,
  };
  // A null handle makes the first install create a new one; the second call then puts the control
  // protocol on that same handle.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS S = P.BootServices.InstallProtocolInterface(&Handle, &EFI_FORM_BROWSER2_PROTOCOL_GUID,
                                                         EFI_NATIVE_INTERFACE, &B.Protocol);
  if (EFI_ERROR(S)) {
    return S;
  }
  return P.BootServices.InstallProtocolInterface(&Handle, &BROWSER_CONTROL_PROTOCOL_GUID,
                                                 EFI_NATIVE_INTERFACE, &B.Control);
}

} // namespace platform
