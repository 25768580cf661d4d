// The form loop: SendForm finds the formset, loads its storage and shows one form at a time
// through the renderer's PresentForm, then acts on what the renderer wrote back (a value, a
// selected goto or action, a hot key's action, leaving the form). Gotos into another formset
// run a nested session; the sessions form a stack whose innermost one BrowserCallback serves,
// so a SendForm from inside a callback leaves the outer formset's buffers as they were.
//
// Callbacks follow the UEFI order: FORM_OPEN to every callback question of a form, suppressed
// ones too, then RETRIEVE; CHANGING before a value is taken (an error other than EFI_UNSUPPORTED
// keeps the old value, and keeps a goto from opening), CHANGED after; SUBMITTED after a
// submission; FORM_CLOSE when the form is left. A form its owner changed during a callback is
// parsed again before it is shown.
#include "platform/forms/Browser.h"

#include "platform/hii/PackageList.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/DevicePathFromText.h"

#include <cstring>

namespace platform::forms {
namespace {

// An empty circular list is a head that points at itself, and InsertTail counts on that. The heads
// sit inside objects that are used again for each view, so they are set anew before every
// relinking.
void InitHead(ListLink &Head) {
  Head.Next = Head.Prev = &Head;
}

// Links Entry just before the head, so walking Next from the head gives insertion order. The old
// tail is reached through Head.Prev, which is why that pointer is overwritten last. Entry isn't
// unlinked from an earlier list; its old links are simply replaced.
void InsertTail(ListLink &Head, ListLink &Entry) {
  Entry.Prev = Head.Prev;
  Entry.Next = &Head;
  Head.Prev->Next = &Entry;
  Head.Prev = &Entry;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

bool IsZeroGuid(const EFI_GUID &G) {
  return SameGuid(G, EFI_GUID{});
}

// Copies instead of casting, because opcode and package fields may lie at odd addresses. It checks
// no bounds: the caller has to know that sizeof(T) bytes are there.
template <typename T> T Read(const UINT8 *P) {
  T V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

// Looks the renderer up on each call. SendForm and RunSession turn a null result into
// EFI_UNSUPPORTED.
FORM_RENDERING_PROTOCOL *Renderer() {
  VOID *R = nullptr;
  if (EFI_ERROR(Browser().Bs->LocateProtocol(&FORM_RENDERING_PROTOCOL_GUID, nullptr, &R))) {
    return nullptr;
  }
  return static_cast<FORM_RENDERING_PROTOCOL *>(R);
}

// The forms packages of a package list, each as a copy of its bytes.
std::vector<std::vector<UINT8>> FormsPackagesOf(EFI_HII_HANDLE Handle) {
  std::vector<std::vector<UINT8>> Out;
  HiiServices H = Hii();
  if (H.Database == nullptr) {
    return Out;
  }
  // Usual two-call pattern: a size of zero makes the database answer EFI_BUFFER_TOO_SMALL with the
  // size needed. Any other answer to the first call gives an empty result, the same as a handle
  // without forms.
  UINTN Size = 0;
  if (H.Database->ExportPackageLists(H.Database, Handle, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return Out;
  }
  std::vector<UINT8> List(Size);
  if (EFI_ERROR(H.Database->ExportPackageLists(
          H.Database, Handle, &Size,
          reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())))) {
    return Out;
  }
  size_t Pos = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (Pos + 4 <= List.size()) {
    // The header is four bytes, with the length in the low 24 bits and the type in the top 8:
    // 0x02000120 is a package of type 2 that is 0x120 bytes long, header included.
    UINT32 Header = Read<UINT32>(&List[Pos]);
    size_t Length = Header & 0xFFFFFF;
    UINT8 Type = UINT8(Header >> 24);
    // A length below 4 could stop Pos from advancing, and one beyond the rest of the list would
    // copy past its end. The loop condition keeps Pos within the list, so the subtraction can't
    // wrap. Packages collected before the break are still returned.
    if (Length < 4 || Length > List.size() - Pos || Type == EFI_HII_PACKAGE_END) {
      break;
    }
    if (Type == EFI_HII_PACKAGE_FORMS) {
      Out.emplace_back(List.begin() + Pos, List.begin() + Pos + Length);
    }
    Pos += Length;
  }
  return Out;
}

bool Matches(const FormSet &Set, const EFI_GUID *Guid) {
  // With a GUID, either the formset's own GUID or one of its class GUIDs may match. Without one,
  // only the class GUIDs are compared, with the platform-setup class.
  const EFI_GUID &Wanted = Guid != nullptr ? *Guid : EFI_HII_PLATFORM_SETUP_FORMSET_GUID;
  if (Guid != nullptr && SameGuid(Set.Guid, Wanted)) {
    return true;
  }
  for (const EFI_GUID &C : Set.ClassGuids) {
    if (SameGuid(C, Wanted)) {
      return true;
    }
  }
  return false;
}

// A session for the first formset of Handles matching Guid (NULL: the platform-setup class).
// EFI_NOT_FOUND when none matches; the parser's status when a package that might have held it
// is malformed.
EFI_STATUS OpenSession(EFI_HII_HANDLE *Handles, UINTN Count, const EFI_GUID *Guid,
                       std::unique_ptr<Session> &Out) {
  HiiServices H = Hii();
  // A malformed package doesn't end the search. Its status is remembered, a later failure replaces
  // it, and it is returned only if no formset matches in the end.
  EFI_STATUS Bad = EFI_NOT_FOUND;
  for (UINTN I = 0; I < Count; ++I) {
    for (std::vector<UINT8> &Package : FormsPackagesOf(Handles[I])) {
      std::vector<std::unique_ptr<FormSet>> Sets;
      EFI_STATUS S = ParseFormsPackage(Package.data(), Package.size(), Sets);
      if (EFI_ERROR(S)) {
        Bad = S;
        continue;
      }
      for (auto &Set : Sets) {
        if (!Matches(*Set, Guid)) {
          continue;
        }
        auto New = std::make_unique<Session>();
        New->Handle = Handles[I];
        // The raw pointer is taken before Sets moves into the session. Each FormSet is a separate
        // heap object, so moving the vector leaves its address unchanged. The loop over Sets isn't
        // resumed after the move, since this branch returns.
        New->Set = Set.get();
        New->Sets = std::move(Sets);
        // The bytes the formset was parsed from; ReloadIfUpdated compares them with the current
        // package to find out whether the owner replaced it.
        New->Snapshot = std::move(Package);
        if (H.Database != nullptr) {
          H.Database->GetPackageListHandle(H.Database, New->Handle, &New->DriverHandle);
        }
        VOID *Access = nullptr;
        if (New->DriverHandle != nullptr &&
            !EFI_ERROR(Browser().Bs->HandleProtocol(
                New->DriverHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Access))) {
          New->Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
        }
        Out = std::move(New);
        return EFI_SUCCESS;
      }
    }
  }
  return Bad;
}

// Every package list of the database, for gotos that leave the caller's handles.
std::vector<EFI_HII_HANDLE> AllHandles() {
  HiiServices H = Hii();
  std::vector<EFI_HII_HANDLE> Out;
  if (H.Database == nullptr) {
    return Out;
  }
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = nullptr;
  // Size starts at zero, so a database with lists to report answers EFI_BUFFER_TOO_SMALL. On any
  // other answer the one-element Probe is used only if Size says that exactly one handle was
  // written.
  if (H.Database->ListPackageLists(H.Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size, &Probe) !=
      EFI_BUFFER_TOO_SMALL) {
    if (Size == sizeof(EFI_HII_HANDLE)) {
      Out.push_back(Probe);
    }
    return Out;
  }
  // Size counts bytes: with 8-byte handles, 24 bytes make three entries.
  Out.resize(Size / sizeof(EFI_HII_HANDLE));
  if (EFI_ERROR(H.Database->ListPackageLists(H.Database, EFI_HII_PACKAGE_FORMS, nullptr, &Size,
                                             Out.data()))) {
    Out.clear();
  }
  return Out;
}

// How a session ended. FormLoop fills it through a reference, Nested hands an ExitBrowser on to
// the outer session, and SendForm reports Request to its caller. Leaving just one formset sets
// nothing here.
struct Outcome {
  bool ExitBrowser = false;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
};

// Declared ahead because the two call each other: RunSession creates a FormLoop, and
// FormLoop::Nested runs another session.
EFI_STATUS RunSession(Session &S, EFI_FORM_ID FormId, EFI_QUESTION_ID Qid,
                      const EFI_SCREEN_DESCRIPTOR *Screen, Outcome &Out);

EFI_STATUS EFIAPI PasswordCheck(FormViewData *Form, FormViewStatement *View, CHAR16 *Password);

// Runs one session. Run presents a form and passes the answer to Act, whose handlers change
// Current, History and the session's values. They end the loop by setting Leave or
// Out.ExitBrowser, so code that goes on after a callback's request was handled must test both.
// Forms are remembered by ID, because a reload replaces the Form objects.
class FormLoop {
public:
  FormLoop(Session &S, FORM_RENDERING_PROTOCOL *R, const EFI_SCREEN_DESCRIPTOR *Screen,
           Outcome &Out)
      : S(S), R(R), Out(Out) {
    // A copy is kept because the view needs a pointer that can be written through and nested
    // sessions are given the same dimensions.
    if (Screen != nullptr) {
      ScreenCopy = *Screen;
      HasScreen = true;
    }
  }

  EFI_STATUS Run(EFI_FORM_ID FormId, EFI_QUESTION_ID Qid) {
    // Form ID 0 means the first form of the formset. An unknown ID returns EFI_NOT_FOUND before
    // any callback runs, and Nested shows that to the operator as a missing form.
    Form *F = FormId == 0 ? (S.Set->Forms.empty() ? nullptr : S.Set->Forms.front().get())
                          : S.Set->FindForm(FormId);
    if (F == nullptr) {
      return EFI_NOT_FOUND;
    }
    Current = F->FormId;
    HighlightQid = Qid;
    OpenForm(*F);
    while (!Leave && !Out.ExitBrowser) {
      // Formsets replaced during the previous turn are freed only here, where no Form or Statement
      // pointer from that turn is used again. Clearing them earlier would leave handlers still on
      // the stack with dangling pointers.
      S.Retired.clear();
      ReloadIfUpdated();
      // Looked up again on every turn, since Act may have moved to another form and a reload may
      // have replaced the objects.
      F = S.Set->FindForm(Current);
      if (F == nullptr) {
        ShowStatus(BROWSER_STATUS_FORM_NOT_FOUND, nullptr);
        // The current form has vanished from the formset. Back goes to the form before it; if that
        // one is gone too, the next turn comes here again, until History is empty and the session
        // ends.
        if (!Back()) {
          Leave = true;
        }
        continue;
      }
      FormViewInput Input{};
      // Act takes a type that is still undefined after the call to mean that no value was entered.
      Input.InputValue.Type = EFI_IFR_TYPE_UNDEFINED;
      EFI_EVENT Refresh = RefreshEventFor(*F);
      BuildView(*F, 0, nullptr);
      View.FormRefreshEvent = Refresh;
      EFI_STATUS Status = R->PresentForm(&View, &Input);
      if (Refresh != nullptr) {
        Browser().Bs->CloseEvent(Refresh);
      }
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Act(*F, Input);
      // The renderer may hand back one of the session's own view buffers, which must not be freed.
      // Any other buffer is pool memory that is freed here, after being zeroed because it can hold
      // a typed password.
      if (Input.InputValue.Buffer != nullptr && !IsViewBuffer(Input.InputValue.Buffer)) {
        std::memset(Input.InputValue.Buffer, 0, Input.InputValue.BufferLen);
        Browser().Bs->FreePool(Input.InputValue.Buffer);
      }
    }
    // Done after the loop, when no further callbacks of this session's forms follow. The
    // controller is disconnected first and then connected recursively; a missing driver handle or
    // a failure of either step shows the failed status.
    if (S.Reconnect) {
      ShowStatus(BROWSER_STATUS_RECONNECT_REQUIRED, nullptr);
      EFI_BOOT_SERVICES *Bs = Browser().Bs;
      if (S.DriverHandle == nullptr ||
          EFI_ERROR(Bs->DisconnectController(S.DriverHandle, nullptr, nullptr)) ||
          EFI_ERROR(Bs->ConnectController(S.DriverHandle, nullptr, nullptr, TRUE))) {
        ShowStatus(BROWSER_STATUS_RECONNECT_FAILED, nullptr);
      }
    }
    return EFI_SUCCESS;
  }

private:
  Session &S;
  FORM_RENDERING_PROTOCOL *R;
  Outcome &Out;
  EFI_SCREEN_DESCRIPTOR ScreenCopy{};
  bool HasScreen = false;
  FormViewData View{};
  EFI_FORM_ID Current = 0;
  // The question to highlight when no statement is named explicitly; 0 means none.
  EFI_QUESTION_ID HighlightQid = 0;
  // The forms left by gotos, most recent last, each with the question to highlight when the
  // operator comes back.
  std::vector<std::pair<EFI_FORM_ID, EFI_QUESTION_ID>> History;
  // Ends this session only. Out.ExitBrowser ends the sessions around it as well.
  bool Leave = false;

  // Compares addresses, not contents: the question is who owns the buffer.
  bool IsViewBuffer(const UINT8 *P) const {
    for (const auto &[Id, B] : S.ViewBuffers) {
      if (B.data() == P) {
        return true;
      }
    }
    return false;
  }

  bool Holds(const Condition &C) { return ExpressionHolds(*S.Set, C.Expr, LookupIn(S)); }

  // One true suppress-if or disable-if is enough; other conditions, such as gray-out-if, don't
  // count. Questions, options and whole forms all use this test.
  bool Hidden(const std::vector<const Condition *> &Conditions) {
    for (const Condition *C : Conditions) {
      if ((C->OpCode == EFI_IFR_SUPPRESS_IF_OP || C->OpCode == EFI_IFR_DISABLE_IF_OP) &&
          Holds(*C)) {
        return true;
      }
    }
    return false;
  }

  bool GrayedOut(const Statement &Q) {
    for (const Condition *C : Q.Conditions) {
      if (C->OpCode == EFI_IFR_GRAY_OUT_IF_OP && Holds(*C)) {
        return true;
      }
    }
    return false;
  }

  Form *FormOf(const Statement &Q) const {
    for (const auto &F : S.Set->Forms) {
      for (const Statement *Each : F->Statements) {
        if (Each == &Q) {
          return F.get();
        }
      }
    }
    return nullptr;
  }

  // Maps what the renderer selected back to its statement. The view is embedded in the statement,
  // so its address identifies it; a null or foreign pointer gives null.
  Statement *RecordOf(const FormViewStatement *V) const {
    for (const auto &Q : S.Set->Statements) {
      if (&Q->View == V) {
        return Q.get();
      }
    }
    return nullptr;
  }

  std::vector<Statement *> QuestionsOf(const Form &F) const {
    std::vector<Statement *> Out;
    for (Statement *Q : F.Statements) {
      // Questions of width 0 have no value bytes to submit, discard or reset to a default.
      if (Q->IsQuestion && Q->Width != 0) {
        Out.push_back(Q);
      }
    }
    return Out;
  }

  // Links Q, its visible options and its children into the view. A hidden statement returns before
  // the recursion, so its children disappear with it even if their own conditions would show them.
  void AddVisible(Statement &Q, ListLink &Head, const Form &F) {
    if (Hidden(Q.Conditions)) {
      return;
    }
    FormViewStatement &V = Q.View;
    V.Signature = FORM_VIEW_STATEMENT_SIGNATURE;
    V.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(const_cast<UINT8 *>(S.Set->At(Q.Op)));
    // The view was linked by the previous BuildView and still holds those nested entries, so both
    // lists start empty again.
    InitHead(V.NestedStatementListHead);
    InitHead(V.OptionListHead);
    V.Attribute = 0;
    if (GrayedOut(Q)) {
      V.Attribute |= FORM_VIEW_STATEMENT_GRAY_OUT;
    }
    if (Q.Locked || F.Locked) {
      V.Attribute |= FORM_VIEW_STATEMENT_LOCKED;
    }
    if (Q.QuestionFlags & EFI_IFR_FLAG_READ_ONLY) {
      V.Attribute |= FORM_VIEW_STATEMENT_READ_ONLY;
    }
    // Only password questions get the function; the renderer sees null for all others.
    V.PasswordCheck = Q.OpCode == EFI_IFR_PASSWORD_OP ? PasswordCheck : nullptr;
    FillViewValue(S, Q, V.CurrentValue);
    for (auto &O : Q.Options) {
      if (!Hidden(O->Conditions)) {
        InsertTail(V.OptionListHead, O->View.Link);
      }
    }
    InsertTail(Head, V.Link);
    for (Statement *C : Q.Children) {
      AddVisible(*C, V.NestedStatementListHead, F);
    }
  }

  // Builds the whole view afresh, evaluating every condition against the present values. The list
  // links live inside the statements and hot keys, so one view is valid at a time: building one
  // for a status message relinks the entries of the view shown before it.
  void BuildView(Form &F, UINT32 Status, FormViewStatement *Highlight) {
    View = FormViewData{};
    InitHead(View.StatementListHead);
    InitHead(View.StatementListOutsideForm);
    InitHead(View.HotKeyListHead);
    for (Statement *Q : F.Statements) {
      // Nested statements are also in F.Statements; they are skipped here because AddVisible adds
      // them beneath their parents.
      if (Q->Parent == nullptr) {
        AddVisible(*Q, View.StatementListHead, F);
      }
    }
    for (auto &O : S.Set->Outside) {
      O->View.Signature = FORM_VIEW_STATEMENT_SIGNATURE;
      InitHead(O->View.NestedStatementListHead);
      InitHead(O->View.OptionListHead);
      InsertTail(View.StatementListOutsideForm, O->View.Link);
    }
    for (auto &H : Browser().HotKeys) {
      InsertTail(View.HotKeyListHead, H->View.Link);
    }
    View.ScreenDimensions = HasScreen ? &ScreenCopy : nullptr;
    View.FormSetGuid = S.Set->Guid;
    View.HiiHandle = S.Handle;
    View.FormId = F.FormId;
    View.FormTitle = F.Title;
    View.Attribute = (F.Modal ? FORM_VIEW_FORM_MODAL : 0) | (F.Locked ? FORM_VIEW_FORM_LOCKED : 0);
    View.SettingsChanged = HasPendingChanges(S) ? 1 : 0;
    View.BrowserStatus = Status;
    View.HighlightedStatement = Highlight;
    // A statement passed by the caller, such as a failed check, takes precedence over the
    // remembered question.
    if (Highlight == nullptr && HighlightQid != 0) {
      for (Statement *Q : F.Statements) {
        if (Q->IsQuestion && Q->QuestionId == HighlightQid) {
          View.HighlightedStatement = &Q->View;
        }
      }
    }
  }

  // A browser status shown on the current form; the renderer's answer (a decision's action).
  UINT32 ShowStatus(UINT32 Status, FormViewStatement *Highlight) {
    Form *F = S.Set->FindForm(Current);
    // If the current form no longer exists, the status is shown over an empty form, so the message
    // still reaches the operator.
    Form Empty;
    BuildView(F != nullptr ? *F : Empty, Status, Highlight);
    FormViewInput Input{};
    Input.InputValue.Type = EFI_IFR_TYPE_UNDEFINED;
    R->PresentForm(&View, &Input);
    // Stays 0 when the renderer writes no answer, and callers treat anything but the action they
    // test for as the other choice. A value entered meanwhile is ignored.
    return Input.Action;
  }

  EFI_EVENT RefreshEventFor(const Form &F) {
    // One timer serves the whole form, at its shortest nonzero interval: questions with 5, 0 and 3
    // give 3. With no interval at all, or if the event can't be created, the form is shown without
    // refresh.
    UINT8 Interval = 0;
    for (const Statement *Q : F.Statements) {
      if (Q->RefreshInterval != 0 && (Interval == 0 || Q->RefreshInterval < Interval)) {
        Interval = Q->RefreshInterval;
      }
    }
    EFI_EVENT Event = nullptr;
    if (Interval == 0 ||
        EFI_ERROR(Browser().Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Event))) {
      return nullptr;
    }
    // Timer periods are in units of 100 ns, so an interval of 3 seconds becomes 30,000,000. Run
    // closes the event once PresentForm returns.
    Browser().Bs->SetTimer(Event, TimerPeriodic, UINT64(Interval) * 10000000);
    return Event;
  }

  // Calls the owner for every callback question of F with Action (FORM_OPEN, FORM_CLOSE,
  // RETRIEVE); RETRIEVE answers become the values of questions the browser keeps.
  void Notify(Form &F, EFI_BROWSER_ACTION Action) {
    for (Statement *Q : F.Statements) {
      if (!Q->IsQuestion || !(Q->QuestionFlags & EFI_IFR_FLAG_CALLBACK)) {
        continue;
      }
      UINT8 Type;
      EFI_IFR_TYPE_VALUE Value;
      EFI_BROWSER_ACTION_REQUEST Request;
      CallbackValueOf(S, *Q, QuestionBytes(S, *Q), Type, Value);
      EFI_STATUS Status = CallOwner(S, *Q, Action, Type, Value, Request);
      // Only questions without a variable store take the answer here. Both copies are set to it,
      // so that a value just read from the owner doesn't look like an edit waiting to be
      // submitted.
      if (Action == EFI_BROWSER_ACTION_RETRIEVE && !EFI_ERROR(Status) && Q->VarStoreId == 0 &&
          Q->Width != 0) {
        std::vector<UINT8> Bytes;
        BytesOfCallbackValue(S, *Q, Value, Bytes);
        LocalValue &L = S.Locals[Q->QuestionId];
        L.Pending = Bytes;
        L.Committed = Bytes;
      }
    }
  }

  void OpenForm(Form &F) {
    // The ID is saved first because the FORM_OPEN callbacks may lead the owner to replace the
    // package. The reload then retires F, and RETRIEVE has to go to the questions of the new form.
    const EFI_FORM_ID Id = F.FormId;
    Notify(F, EFI_BROWSER_ACTION_FORM_OPEN);
    ReloadIfUpdated();
    if (Form *Again = S.Set->FindForm(Id)) {
      Notify(*Again, EFI_BROWSER_ACTION_RETRIEVE);
    }
  }

  void CloseForm(EFI_FORM_ID Id) {
    if (Form *F = S.Set->FindForm(Id)) {
      Notify(*F, EFI_BROWSER_ACTION_FORM_CLOSE);
    }
  }

  // Parses the formset again when its owner replaced the forms package; the storage stays.
  void ReloadIfUpdated() {
    // Nothing is parsed while the package still equals the snapshot, so calling this on every turn
    // is cheap. A package that fails to parse is passed over and the formset in use stays.
    for (std::vector<UINT8> &Package : FormsPackagesOf(S.Handle)) {
      if (Package == S.Snapshot) {
        return;
      }
      std::vector<std::unique_ptr<FormSet>> Sets;
      if (EFI_ERROR(ParseFormsPackage(Package.data(), Package.size(), Sets))) {
        continue;
      }
      for (auto &Set : Sets) {
        // The replacement must carry the same formset GUID. One that declares an unsupported store
        // isn't adopted, in line with RunSession, which refuses to start with such a formset.
        if (SameGuid(Set->Guid, S.Set->Guid) && !Set->UnsupportedVarStore()) {
          // Stores already known by ID keep their contents, and with them the operator's unsaved
          // edits. Only new ones are added, with both buffers zeroed.
          for (const VarStore &V : Set->VarStores) {
            bool Known = false;
            for (const Store &St : S.Stores) {
              Known = Known || St.Id == V.Id;
            }
            if (!Known) {
              S.Stores.push_back(
                  {V.Id, V.Guid, V.Name, std::vector<UINT8>(V.Size), std::vector<UINT8>(V.Size)});
            }
          }
          // S.Set is switched before Sets is moved. The old formsets go to Retired instead of
          // being destroyed, because callers up the stack may still hold pointers into them; Run
          // frees them at the top of its next turn.
          S.Set = Set.get();
          for (auto &Old : S.Sets) {
            S.Retired.push_back(std::move(Old));
          }
          S.Sets = std::move(Sets);
          // Without the new snapshot, every later call would parse and replace the same package
          // again.
          S.Snapshot = std::move(Package);
          return;
        }
      }
    }
  }

  // Returns false, changing nothing, when the session is at its first form; the caller then
  // decides whether to leave. Otherwise the form being left gets FORM_CLOSE before Current
  // changes, and the earlier form is opened again with its callbacks.
  bool Back() {
    if (History.empty()) {
      return false;
    }
    CloseForm(Current);
    Current = History.back().first;
    HighlightQid = History.back().second;
    History.pop_back();
    // A form that has disappeared still counts as a step back: Run reports it on its next turn and
    // steps back further.
    if (Form *F = S.Set->FindForm(Current)) {
      OpenForm(*F);
    }
    return true;
  }

  // A missing or suppressed target is refused before anything is changed, so the operator stays
  // where they were. From is the goto's own question, kept for the highlight on return.
  void GoTo(EFI_FORM_ID Id, EFI_QUESTION_ID Qid, EFI_QUESTION_ID From) {
    Form *F = S.Set->FindForm(Id);
    if (F == nullptr) {
      ShowStatus(BROWSER_STATUS_FORM_NOT_FOUND, nullptr);
      return;
    }
    if (Hidden(F->Conditions)) {
      ShowStatus(BROWSER_STATUS_FORM_SUPPRESSED, nullptr);
      return;
    }
    // A goto within the same form only moves the highlight; it adds no history and sends no
    // FORM_OPEN.
    if (Id == Current) {
      HighlightQid = Qid;
      return;
    }
    History.push_back({Current, From});
    Current = Id;
    HighlightQid = Qid;
    OpenForm(*F);
  }

  // Submits Questions (the formset when empty) after their no-submit-if checks; Leaving picks
  // the statuses that offer to discard. False when the operator stays to correct something.
  bool Submit(const std::vector<Statement *> &Questions, bool Leaving) {
    // Scope spells out an empty list as all statements, for the checks and the SUBMITTED
    // callbacks. SubmitQuestions and DiscardQuestions are given Questions itself, empty or not.
    const std::vector<Statement *> Scope =
        Questions.empty() ? [&] {
          std::vector<Statement *> All;
          for (auto &Q : S.Set->Statements) {
            All.push_back(Q.get());
          }
          return All;
        }()
                          : Questions;
    // All checks run before anything is written, so a failing one leaves nothing partly submitted.
    // The first that holds decides the outcome.
    for (Statement *Q : Scope) {
      for (auto &C : Q->Checks) {
        if (C->OpCode != EFI_IFR_NO_SUBMIT_IF_OP ||
            !ExpressionHolds(*S.Set, C->Expr, LookupIn(S))) {
          continue;
        }
        if (!Leaving) {
          ShowStatus(BROWSER_STATUS_NO_SUBMIT_IF, &C->View);
          return false;
        }
        // On the way out the operator has two choices: go to the failing question, which cancels
        // leaving, or anything else, which drops the edits and returns true so that leaving goes
        // on.
        if (ShowStatus(BROWSER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF, &C->View) == BROWSER_ACTION_GOTO) {
          StayAt(*Q);
          return false;
        }
        DiscardQuestions(S, Questions);
        return true;
      }
    }
    if (!SubmitQuestions(S, Questions)) {
      // Storage refused the values. Choosing goto keeps the edits pending and returns false.
      // Otherwise they are discarded, and the result is true only when leaving, so a plain submit
      // still counts as failed.
      if (ShowStatus(BROWSER_STATUS_SUBMIT_FAIL, nullptr) == BROWSER_ACTION_GOTO) {
        return false;
      }
      DiscardQuestions(S, Questions);
      return Leaving;
    }
    for (Statement *Q : Scope) {
      if (Q->IsQuestion && (Q->QuestionFlags & EFI_IFR_FLAG_CALLBACK)) {
        UINT8 Type;
        EFI_IFR_TYPE_VALUE Value;
        EFI_BROWSER_ACTION_REQUEST Request;
        CallbackValueOf(S, *Q, QuestionBytes(S, *Q), Type, Value);
        CallOwner(S, *Q, EFI_BROWSER_ACTION_SUBMITTED, Type, Value, Request);
      }
    }
    return true;
  }

  // Shows the form of Q with Q highlighted, for the operator to correct it.
  void StayAt(const Statement &Q) {
    // A question on another form is reached through GoTo, which adds the present form to the
    // history; on the same form only the highlight moves.
    Form *F = FormOf(Q);
    if (F != nullptr && F->FormId != Current) {
      GoTo(F->FormId, Q.QuestionId, HighlightQid);
    }
    HighlightQid = Q.QuestionId;
  }

  bool ChangedNeedsReconnect() {
    for (const auto &Q : S.Set->Statements) {
      if (!(Q->QuestionFlags & EFI_IFR_FLAG_RECONNECT_REQUIRED)) {
        continue;
      }
      const UINT8 *P = QuestionBytes(S, *Q), *C = QuestionBytes(S, *Q, true);
      // Compares the two stored copies of each question marked as needing a reconnect. A question
      // without bytes in either copy can't have changed and is skipped.
      if (P != nullptr && C != nullptr && std::memcmp(P, C, Q->Width) != 0) {
        return true;
      }
    }
    return false;
  }

  // Escape: back to the previous form, or out of the formset after asking about changes.
  void LeaveForm() {
    // While there is a form to go back to, nothing is asked and the edits stay pending. Only
    // leaving the formset's first form raises the question of saving.
    if (Back()) {
      return;
    }
    if (HasPendingChanges(S)) {
      // Edits that need a reconnect have their own prompt: goto submits them, any other answer
      // discards them. Other edits go to AskSaveChanges, where an answer that is neither submit
      // nor discard keeps the operator on the form.
      if (ChangedNeedsReconnect()) {
        if (ShowStatus(BROWSER_STATUS_RECONNECT_ASK, nullptr) == BROWSER_ACTION_GOTO) {
          // False means the operator chose to correct something, so the form stays open.
          if (!Submit({}, true)) {
            return;
          }
        } else {
          DiscardQuestions(S, {});
        }
      } else {
        UINTN Answer = R->AskSaveChanges();
        if (Answer == BROWSER_ACTION_SUBMIT) {
          if (!Submit({}, true)) {
            return;
          }
        } else if (Answer == BROWSER_ACTION_DISCARD) {
          DiscardQuestions(S, {});
        } else {
          return;
        }
      }
    }
    CloseForm(Current);
    Leave = true;
  }

  // Leave isn't set, as the loop in Run also tests Out.ExitBrowser. Pending edits are not touched
  // here; callers discard them first.
  void ExitBrowser(EFI_BROWSER_ACTION_REQUEST Request) {
    CloseForm(Current);
    Out.ExitBrowser = true;
    Out.Request = Request;
  }

  // Carries out what the owner asked for in a callback. It can end the session or move to another
  // form, so callers check Out.ExitBrowser and Leave before going on.
  void HandleRequest(EFI_BROWSER_ACTION_REQUEST Request, Form &F, Statement *Q) {
    switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      DiscardQuestions(S, {});
      ExitBrowser(Request);
      break;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      Submit({}, false);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      // The form is left only if the submission went through. Back has already sent FORM_CLOSE
      // when it returns true, so CloseForm is needed only when there was no earlier form.
      if (Submit(QuestionsOf(F), false) && !Back()) {
        CloseForm(Current);
        Leave = true;
      }
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      DiscardQuestions(S, QuestionsOf(F));
      if (!Back()) {
        CloseForm(Current);
        Leave = true;
      }
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      Submit(QuestionsOf(F), false);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      DiscardQuestions(S, QuestionsOf(F));
      break;
    case EFI_BROWSER_ACTION_REQUEST_RECONNECT:
      // Only noted here: disconnecting now would pull the driver away while its form is still in
      // use. Run does it after the loop.
      S.Reconnect = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
      if (Q != nullptr) {
        Submit({Q}, false);
      }
      break;
    default:
      break;
    }
  }

  // CHANGING for a selected goto or action; false when the owner refused it.
  bool AskOwner(Statement &Q, EFI_BROWSER_ACTION Action, UINT8 Type, EFI_IFR_TYPE_VALUE &Value,
                Form &F) {
    EFI_BROWSER_ACTION_REQUEST Request;
    EFI_STATUS Status = CallOwner(S, Q, Action, Type, Value, Request);
    // The request is handled even if the owner refused the change. EFI_UNSUPPORTED counts as
    // consent, since it says the owner doesn't handle this action.
    HandleRequest(Request, F, &Q);
    return !EFI_ERROR(Status) || Status == EFI_UNSUPPORTED;
  }

  void SelectGoto(Statement &Q, Form &F) {
    const UINT8 *P = S.Set->At(Q.Op);
    // The low seven bits are the opcode's length and the top bit marks a scope, so 0x8F means 15
    // bytes.
    const size_t Length = P[1] & 0x7F;
    EFI_HII_REF Target{};
    // The goto opcodes share a prefix and differ in length: the form ID is at 13, the question ID
    // at 15, the formset GUID at 17 and the device path string at 33. A 17-byte opcode therefore
    // names a form and a question, and the rest of Target stays zero.
    if (Length < sizeof(EFI_IFR_REF)) {
      if (const UINT8 *Bytes = QuestionBytes(S, Q)) {
        std::memcpy(&Target, Bytes, sizeof Target); // REF5: the question's value names it
      }
    } else {
      Target.FormId = Read<UINT16>(P + 13);
      if (Length >= sizeof(EFI_IFR_REF2)) {
        Target.QuestionId = Read<UINT16>(P + 15);
      }
      if (Length >= sizeof(EFI_IFR_REF3)) {
        Target.FormSetGuid = Read<EFI_GUID>(P + 17);
      }
      if (Length >= sizeof(EFI_IFR_REF4)) {
        Target.DevicePath = Read<UINT16>(P + 33);
      }
    }
    EFI_IFR_TYPE_VALUE Value{};
    Value.ref = Target;
    // The owner is asked before anything opens. Even after its consent, a request it made may have
    // ended the session, in which case the goto is dropped.
    if (!AskOwner(Q, EFI_BROWSER_ACTION_CHANGING, EFI_IFR_TYPE_REF, Value, F) || Out.ExitBrowser ||
        Leave) {
      return;
    }
    if (!AskOwner(Q, EFI_BROWSER_ACTION_CHANGED, EFI_IFR_TYPE_REF, Value, F) || Out.ExitBrowser ||
        Leave) {
      return;
    }
    // The widest target wins: a device path first, then a different formset, then a form of this
    // one. If all are zero, only the callbacks take place.
    if (Target.DevicePath != 0) {
      GotoDevice(Target);
    } else if (!IsZeroGuid(Target.FormSetGuid) && !SameGuid(Target.FormSetGuid, S.Set->Guid)) {
      std::vector<EFI_HII_HANDLE> Handles = AllHandles();
      // The session's own package list is searched first, so it takes precedence over another list
      // with the same formset GUID. That AllHandles may list it a second time doesn't matter, as
      // the first match ends the search.
      Handles.insert(Handles.begin(), S.Handle);
      Nested(Handles, Target);
    } else if (Target.FormId != 0) {
      GoTo(Target.FormId, Target.QuestionId, Q.QuestionId);
    }
  }

  // A goto into the formset of the device whose path is the text of string DevicePath.
  void GotoDevice(const EFI_HII_REF &Target) {
    std::u16string Text = GetString(S, Target.DevicePath);
    VOID *Interface = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    if (!EFI_ERROR(Browser().Bs->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr,
                                                &Interface)) &&
        !Text.empty()) {
      auto *FromText = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(Interface);
      // The converted path is pool memory owned by this function and freed after the search. It
      // stays null if the protocol is missing or the string is empty.
      Path = FromText->ConvertTextToDevicePath(Text.c_str());
    }
    if (Path == nullptr) {
      ShowStatus(BROWSER_STATUS_DEVICE_PATH_FAIL, nullptr);
      return;
    }
    std::vector<EFI_HII_HANDLE> Matching;
    HiiServices H = Hii();
    for (EFI_HII_HANDLE Handle : AllHandles()) {
      EFI_HANDLE Driver = nullptr;
      VOID *Other = nullptr;
      if (H.Database == nullptr ||
          EFI_ERROR(H.Database->GetPackageListHandle(H.Database, Handle, &Driver)) ||
          EFI_ERROR(Browser().Bs->HandleProtocol(Driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Other))) {
        continue;
      }
      size_t Size = hii::MeasureDevicePath(reinterpret_cast<const UINT8 *>(Path), 0x10000);
      // The sizes must agree before the bytes are compared, which keeps memcmp within both paths
      // and means that a path which only begins with the wanted one doesn't match. A size of 0
      // never matches.
      if (Size != 0 && hii::MeasureDevicePath(static_cast<const UINT8 *>(Other), Size) == Size &&
          std::memcmp(Other, Path, Size) == 0) {
        Matching.push_back(Handle);
      }
    }
    Browser().Bs->FreePool(Path);
    if (Matching.empty()) {
      ShowStatus(BROWSER_STATUS_FORM_NOT_FOUND, nullptr);
      return;
    }
    Nested(Matching, Target);
  }

  // Opens the target formset in a session of its own and runs it to its end; the outer form then
  // continues. Handles are tried in order.
  void Nested(std::vector<EFI_HII_HANDLE> &Handles, const EFI_HII_REF &Target) {
    std::unique_ptr<Session> Inner;
    const EFI_GUID *Guid = IsZeroGuid(Target.FormSetGuid) ? nullptr : &Target.FormSetGuid;
    if (Guid == nullptr) {
      // No formset named: the device's first formset.
      for (EFI_HII_HANDLE Handle : Handles) {
        for (std::vector<UINT8> &Package : FormsPackagesOf(Handle)) {
          std::vector<std::unique_ptr<FormSet>> Sets;
          if (!EFI_ERROR(ParseFormsPackage(Package.data(), Package.size(), Sets)) &&
              !Sets.empty()) {
            // The GUID is copied out and passed to OpenSession, which parses the package again and
            // keeps its own copy. The formsets parsed here are only for finding that GUID and die
            // with the loop body.
            EFI_GUID First = Sets.front()->Guid;
            OpenSession(&Handle, 1, &First, Inner);
            break;
          }
        }
        if (Inner) {
          break;
        }
      }
    } else {
      OpenSession(Handles.data(), Handles.size(), Guid, Inner);
    }
    if (!Inner) {
      ShowStatus(BROWSER_STATUS_FORM_NOT_FOUND, nullptr);
      return;
    }
    // The inner session gets an outcome of its own. Leaving it normally returns to this form; only
    // a request to exit the whole browser is copied outward.
    Outcome InnerOut;
    EFI_STATUS Status = RunSession(*Inner, Target.FormId, Target.QuestionId,
                                   HasScreen ? &ScreenCopy : nullptr, InnerOut);
    if (Status == EFI_NOT_FOUND) {
      ShowStatus(BROWSER_STATUS_FORM_NOT_FOUND, nullptr);
    }
    if (InnerOut.ExitBrowser) {
      Out = InnerOut;
    }
    // Callbacks of the inner session may have led to this formset's package being replaced
    // meanwhile.
    ReloadIfUpdated();
  }

  void SelectAction(Statement &Q, Form &F) {
    const UINT8 *P = S.Set->At(Q.Op);
    EFI_IFR_TYPE_VALUE Value{};
    // The short form of the opcode has no configuration string; the ID then stays 0 and nothing is
    // routed.
    if ((P[1] & 0x7F) >= sizeof(EFI_IFR_ACTION)) {
      Value.string = Read<UINT16>(P + 13);
    }
    // The owner can refuse here, before its configuration is routed; CHANGED follows only
    // afterwards.
    if (!AskOwner(Q, EFI_BROWSER_ACTION_CHANGING, EFI_IFR_TYPE_ACTION, Value, F) ||
        Out.ExitBrowser || Leave) {
      return;
    }
    // The action's configuration string goes to its owner as it stands.
    if (Value.string != 0) {
      std::u16string Config = GetString(S, Value.string);
      HiiServices H = Hii();
      EFI_STRING Progress = nullptr;
      if (!Config.empty() && H.Routing != nullptr) {
        H.Routing->RouteConfig(H.Routing, Config.data(), &Progress);
      }
    }
    AskOwner(Q, EFI_BROWSER_ACTION_CHANGED, EFI_IFR_TYPE_ACTION, Value, F);
  }

  void ChangeValue(Statement &Q, Form &F, const FormViewValue &In) {
    std::vector<UINT8> New;
    // Input is dropped without a message when the question has no storage or the value can't be
    // turned into its bytes.
    if (QuestionBytes(S, Q) == nullptr || !BytesOfInput(S, Q, In, New)) {
      return;
    }
    const bool Secret = Q.OpCode == EFI_IFR_PASSWORD_OP;
    const bool Callback = (Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK) != 0;
    if (Secret && In.Value.string != 0) {
      SetString(S, In.Value.string, u""); // the renderer's copy of the new password, read
    }
    // Kept so that an inconsistent-if can put the previous value back.
    std::vector<UINT8> Old(QuestionBytes(S, Q), QuestionBytes(S, Q) + Q.Width);
    if (Callback) {
      UINT8 Type;
      EFI_IFR_TYPE_VALUE Value;
      EFI_BROWSER_ACTION_REQUEST Request;
      CallbackValueOf(S, Q, New.data(), Type, Value);
      EFI_STATUS Status = CallOwner(S, Q, EFI_BROWSER_ACTION_CHANGING, Type, Value, Request);
      if (Secret) {
        // The owner has read the new password: its HII string goes empty at once.
        SetString(S, Value.string, u"");
      } else if (!EFI_ERROR(Status)) {
        // During CHANGING the owner may adjust the value, and on success its version replaces what
        // was entered. Passwords are excluded, because there Value carries only a string ID.
        BytesOfCallbackValue(S, Q, Value, New);
      }
      if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
        HandleRequest(Request, F, &Q);
        std::memset(New.data(), 0, New.size());
        return;
      }
      HandleRequest(Request, F, &Q);
      // If the request ended the session, the new value isn't stored.
      if (Out.ExitBrowser || Leave) {
        return;
      }
    }
    // A password with a callback belongs to its owner; the browser keeps no copy.
    if (!(Secret && Callback)) {
      std::memcpy(QuestionBytes(S, Q), New.data(), Q.Width);
    }
    std::memset(New.data(), 0, New.size());
    // Expressions read the session's stored values, so the new value has to be in place before
    // they can be tested. If one holds, the old bytes are restored and CHANGED isn't sent.
    for (auto &C : Q.Checks) {
      if (C->OpCode == EFI_IFR_INCONSISTENT_IF_OP &&
          ExpressionHolds(*S.Set, C->Expr, LookupIn(S))) {
        std::memcpy(QuestionBytes(S, Q), Old.data(), Q.Width);
        ShowStatus(BROWSER_STATUS_INCONSISTENT_IF, &C->View);
        return;
      }
    }
    if (Callback) {
      UINT8 Type;
      EFI_IFR_TYPE_VALUE Value;
      EFI_BROWSER_ACTION_REQUEST Request;
      CallbackValueOf(S, Q, QuestionBytes(S, Q), Type, Value);
      CallOwner(S, Q, EFI_BROWSER_ACTION_CHANGED, Type, Value, Request);
      if (Secret) {
        SetString(S, Value.string, u"");
      }
      HandleRequest(Request, F, &Q);
      if (Out.ExitBrowser || Leave) {
        return;
      }
    }
    // A warning only informs: the value stays, and every warning that applies is shown in turn.
    for (auto &C : Q.Checks) {
      if (C->OpCode == EFI_IFR_WARNING_IF_OP && ExpressionHolds(*S.Set, C->Expr, LookupIn(S))) {
        ShowStatus(BROWSER_STATUS_WARNING_IF, &C->View);
      }
    }
  }

  // Runs when PresentForm returns with BROWSER_ACTION_NONE. Every refreshable callback question is
  // asked, whatever its own interval, since the form has a single timer set to the shortest one.
  void Refresh(Form &F) {
    for (Statement *Q : F.Statements) {
      if (Q->RefreshInterval == 0 || !(Q->QuestionFlags & EFI_IFR_FLAG_CALLBACK)) {
        continue;
      }
      UINT8 Type;
      EFI_IFR_TYPE_VALUE Value;
      EFI_BROWSER_ACTION_REQUEST Request;
      CallbackValueOf(S, *Q, QuestionBytes(S, *Q), Type, Value);
      if (!EFI_ERROR(CallOwner(S, *Q, EFI_BROWSER_ACTION_RETRIEVE, Type, Value, Request)) &&
          Q->VarStoreId == 0 && Q->Width != 0) {
        std::vector<UINT8> Bytes;
        BytesOfCallbackValue(S, *Q, Value, Bytes);
        LocalValue &L = S.Locals[Q->QuestionId];
        // As in Notify, both copies are set so that refreshed data isn't taken for an unsaved
        // edit.
        L.Pending = Bytes;
        L.Committed = Bytes;
      }
    }
  }

  void Act(Form &F, FormViewInput &Input) {
    Statement *Q = RecordOf(Input.SelectedStatement);
    if (Q != nullptr && Q->IsQuestion) {
      HighlightQid = Q->QuestionId;
    }
    const UINT32 Action = Input.Action;
    // Tested before the bit flags below, as is leaving the form. An action of 0 is different
    // again: it means a statement was selected or a value entered.
    if (Action == BROWSER_ACTION_NONE) {
      Refresh(F);
      return;
    }
    if (Action == BROWSER_ACTION_FORM_EXIT) {
      LeaveForm();
      return;
    }
    // Actions are bits that can be combined and run in this order. Default with submit, for
    // example, first loads the form's defaults and then submits them. Defaults cover the current
    // form, while discard and submit cover the formset.
    if (Action != 0) {
      if (Action & BROWSER_ACTION_DISCARD) {
        DiscardQuestions(S, {});
      }
      if (Action & BROWSER_ACTION_DEFAULT) {
        LoadDefaults(S, QuestionsOf(F), Input.DefaultId);
      }
      // A submission that didn't go through cancels a reset or exit combined with it, so the
      // operator can correct the values.
      if ((Action & BROWSER_ACTION_SUBMIT) && !Submit({}, false)) {
        return;
      }
      if (Action & BROWSER_ACTION_RESET) {
        // SendForm reads this flag after the session and reports it as a reset request.
        Browser().ResetPending = true;
      }
      if (Action & (BROWSER_ACTION_EXIT | BROWSER_ACTION_RESET)) {
        // Anything not submitted by now is dropped, so an exit alone doesn't save.
        DiscardQuestions(S, {});
        ExitBrowser(EFI_BROWSER_ACTION_REQUEST_NONE);
      }
      return;
    }
    if (Q == nullptr) {
      return;
    }
    switch (Q->OpCode) {
    case EFI_IFR_REF_OP:
      SelectGoto(*Q, F);
      return;
    case EFI_IFR_ACTION_OP:
      SelectAction(*Q, F);
      return;
    case EFI_IFR_RESET_BUTTON_OP: {
      std::vector<Statement *> All;
      for (auto &Each : S.Set->Statements) {
        if (Each->IsQuestion) {
          All.push_back(Each.get());
        }
      }
      // The default ID follows the two-byte opcode header and the prompt and help IDs, at offset
      // 6. Unlike a default hot key, the button resets the questions of all forms.
      LoadDefaults(S, All, Read<UINT16>(S.Set->At(Q->Op) + 6));
      return;
    }
    default:
      // Selecting a question without entering a value changes nothing.
      if (Q->IsQuestion && Input.InputValue.Type != EFI_IFR_TYPE_UNDEFINED) {
        ChangeValue(*Q, F, Input.InputValue);
      }
      return;
    }
  }
};

// Runs an opened session to its end. Both refusals come before the storage is loaded and before
// the stack is touched.
EFI_STATUS RunSession(Session &S, EFI_FORM_ID FormId, EFI_QUESTION_ID Qid,
                      const EFI_SCREEN_DESCRIPTOR *Screen, Outcome &Out) {
  FORM_RENDERING_PROTOCOL *R = Renderer();
  if (R == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (S.Set->UnsupportedVarStore() != nullptr) {
    return EFI_UNSUPPORTED;
  }
  LoadStorage(S);
  // The stack borrows the pointer; the caller owns the session and must keep it until this
  // returns. Push and pop enclose Run completely, so nested sessions leave the enclosing one on
  // top again.
  Browser().Sessions.push_back(&S);
  FormLoop Loop(S, R, Screen, Out);
  EFI_STATUS Status = Loop.Run(FormId, Qid);
  Browser().Sessions.pop_back();
  return Status;
}

// Called by the renderer while a form is shown. The statement is found by its view's address in
// the innermost session, and the owner's answer to CHANGING is the verdict. An unknown view gives
// EFI_UNSUPPORTED.
EFI_STATUS EFIAPI PasswordCheck(FormViewData *, FormViewStatement *View, CHAR16 *Password) {
  if (Browser().Sessions.empty() || View == nullptr) {
    return EFI_UNSUPPORTED;
  }
  Session &S = *Browser().Sessions.back();
  for (const auto &Q : S.Set->Statements) {
    if (&Q->View != View) {
      continue;
    }
    if (!(Q->QuestionFlags & EFI_IFR_FLAG_CALLBACK) || S.Access == nullptr) {
      return EFI_UNSUPPORTED; // only the owner can judge a password
    }
    EFI_IFR_TYPE_VALUE Value{};
    if (Password != nullptr) {
      // Each question keeps one string ID for this, reused on later attempts, so repeated tries
      // don't keep adding strings. A null password leaves the ID at 0.
      EFI_STRING_ID &Id = S.ViewStrings[Q->QuestionId];
      Id = SetString(S, Id, Password);
      Value.string = Id;
    }
    EFI_BROWSER_ACTION_REQUEST Request;
    EFI_STATUS Status =
        CallOwner(S, *Q, EFI_BROWSER_ACTION_CHANGING, EFI_IFR_TYPE_STRING, Value, Request);
    if (Value.string != 0) {
      // The owner has read the attempt, so the text is emptied at once whatever the verdict.
      SetString(S, Value.string, u"");
    }
    return Status;
  }
  return EFI_UNSUPPORTED;
}

} // namespace

// Entry point of the browser protocol. It opens a session for the first matching formset, runs it,
// and reports how it ended. It can be called again from inside a callback, so the state it shares
// with an outer call is saved and restored.
EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *Handles,
                           UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                           const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Handles == nullptr || HandleCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  FORM_RENDERING_PROTOCOL *R = Renderer();
  if (R == nullptr) {
    return EFI_UNSUPPORTED;
  }
  std::unique_ptr<Session> S;
  EFI_STATUS Status = OpenSession(Handles, HandleCount, FormSetGuid, S);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Read before RunSession pushes its session. A call made from a callback must not close the
  // display, because the outer form is still using it.
  const bool Outermost = Browser().Sessions.empty();
  // The flag is cleared for this run so that ResetNow reflects only what happened here, and is
  // merged back afterwards. If the outer run already had a reset pending and this one caused none,
  // this caller is told of no reset, but the flag is set again for the outer call.
  const bool ResetBefore = Browser().ResetPending;
  Browser().ResetPending = false;
  Outcome Out;
  Status = RunSession(*S, FormId, 0, ScreenDimensions, Out);
  const bool ResetNow = Browser().ResetPending;
  Browser().ResetPending = ResetBefore || ResetNow;
  if (Outermost) {
    R->CloseDisplay();
  }
  if (ActionRequest != nullptr) {
    // A reset that a submission made necessary outranks the way out the owner asked for (an
    // exit), so that the caller still learns of it.
    *ActionRequest = ResetNow ? EFI_BROWSER_ACTION_REQUEST_RESET : Out.Request;
  }
  return Status;
}

} // namespace platform::forms
