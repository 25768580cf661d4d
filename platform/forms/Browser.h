// The forms browser's state: the formsets being shown (one session each, innermost last), their
// pending and submitted storage, the hot keys the renderer registered, and the operations the
// form loop (Browser.cpp) builds on: storage (Storage.cpp), question values (Values.cpp) and the
// owner's callbacks.
#pragma once

#include "platform/forms/Expression.h"
#include "platform/forms/Ifr.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/FormBrowser2.h"
#include "uefi/protocol/FormRendering.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiString.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::forms {

// A buffer varstore's bytes: Pending is what the operator and the owner edit, Committed what
// the owner last extracted or accepted.
struct Store {
  EFI_VARSTORE_ID Id = 0;
  EFI_GUID Guid{};
  std::u16string Name;
  std::vector<UINT8> Pending, Committed;
};

// The value of a question without storage, kept by the browser.
struct LocalValue {
  std::vector<UINT8> Pending, Committed;
};

// One formset being shown.
struct Session {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_HANDLE DriverHandle = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  std::vector<UINT8> Snapshot; // the forms package the formset was parsed from
  std::vector<std::unique_ptr<FormSet>> Sets;
  FormSet *Set = nullptr;
  // Formsets replaced while the form loop acts on a form: what it still refers to stays valid
  // until the loop comes round.
  std::vector<std::unique_ptr<FormSet>> Retired;
  std::vector<Store> Stores;
  std::map<EFI_QUESTION_ID, LocalValue> Locals;
  // What the renderer sees of string and buffer values, kept until the next presentation.
  std::map<EFI_QUESTION_ID, std::vector<UINT8>> ViewBuffers;
  std::map<EFI_QUESTION_ID, EFI_STRING_ID> ViewStrings;
  bool Reconnect = false; // a reconnect was asked for or a reconnect-required change submitted
};

struct HotKeyRecord {
  FormViewHotKey View{};
  EFI_INPUT_KEY Key{};
  std::u16string Help;
};

struct HiiServices {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
};

struct BrowserState {
  EFI_FORM_BROWSER2_PROTOCOL Protocol{};
  BROWSER_CONTROL_PROTOCOL Control{};
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_RUNTIME_SERVICES *Rs = nullptr;
  std::vector<std::unique_ptr<HotKeyRecord>> HotKeys;
  std::vector<Session *> Sessions; // innermost last
  bool ResetPending = false;
};

// The browser of the current platform.
BrowserState &Browser();
HiiServices Hii();

// Storage (Storage.cpp) ----------------------------------------------------------------------

// The "GUID=...&NAME=...&PATH=..." header of a varstore of S's owner.
std::u16string ConfigHeaderOf(const Session &S, const Store &St);

// Fills every store and local value of S: buffer varstores from the owner's ExtractConfig
// (standard defaults where it has none), storage-less dates and times from the clock, other
// storage-less questions from their standard defaults.
void LoadStorage(Session &S);

// Sends the pending bytes of Questions (all of the formset when empty) to their owner: one
// RouteConfig per varstore that changed, then the storage-less values (dates and times to the
// clock). False when the owner refused a varstore; what it accepted stays submitted.
bool SubmitQuestions(Session &S, const std::vector<Statement *> &Questions);

// Puts the submitted bytes of Questions (all of the formset when empty) back.
void DiscardQuestions(Session &S, const std::vector<Statement *> &Questions);

bool HasPendingChanges(const Session &S);

// Reads a store's pending bytes as block elements, or writes them (BrowserCallback).
EFI_STATUS ExchangeStoreText(Store &St, UINTN *Size, EFI_STRING Text, bool Retrieve);

// The Width bytes of Q's value in S, pending or committed; NULL for a statement without one.
UINT8 *QuestionBytes(Session &S, const Statement &Q, bool Committed = false);

// Values (Values.cpp) ------------------------------------------------------------------------

// Q's value as an expression value (numbers and booleans).
bool QuestionNumber(Session &S, const Statement &Q, IfrValue &V);
QuestionLookup LookupIn(Session &S);

// Q's current value as the renderer sees it, in Out.
void FillViewValue(Session &S, Statement &Q, FormViewValue &Out);

// The storage bytes of a value the renderer or an owner gave for Q; false when it does not fit.
bool BytesOfInput(Session &S, const Statement &Q, const FormViewValue &In,
                  std::vector<UINT8> &Bytes);

// The callback form of Q's value bytes: its type and EFI_IFR_TYPE_VALUE.
void CallbackValueOf(Session &S, Statement &Q, const UINT8 *Bytes, UINT8 &Type,
                     EFI_IFR_TYPE_VALUE &Value);
// The value an owner's callback left, as storage bytes.
void BytesOfCallbackValue(Session &S, const Statement &Q, const EFI_IFR_TYPE_VALUE &Value,
                          std::vector<UINT8> &Bytes);

// Q's IFR default for DefaultId; false when it has none.
bool IfrDefault(Session &S, const Statement &Q, UINT16 DefaultId, std::vector<UINT8> &Bytes);

// The text of string Id of S's package list; empty when missing.
std::u16string GetString(const Session &S, EFI_STRING_ID Id);
// Sets string Id (or a new one when 0) of S's package list; the id, or 0.
EFI_STRING_ID SetString(const Session &S, EFI_STRING_ID Id, const std::u16string &Text);

// Calls the owner's Callback for Q with Action; EFI_UNSUPPORTED when it has none.
EFI_STATUS CallOwner(Session &S, Statement &Q, EFI_BROWSER_ACTION Action, UINT8 Type,
                     EFI_IFR_TYPE_VALUE &Value, EFI_BROWSER_ACTION_REQUEST &Request);

// The callback action that asks for the defaults of DefaultId.
EFI_BROWSER_ACTION DefaultAction(UINT16 DefaultId);

// Loads the defaults of DefaultId into the pending values of Questions: the owner's answer for
// a callback question, else the IFR default; a question with neither keeps its value.
void LoadDefaults(Session &S, const std::vector<Statement *> &Questions, UINT16 DefaultId);

} // namespace platform::forms
