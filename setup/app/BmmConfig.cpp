// The boot maintenance manager's record and configuration access. The browser edits Current;
// Saved is the copy last applied. RouteConfig reads the submitted data into a scratch copy first
// (a malformed configuration applies nothing), then walks the fields in a fixed order and turns
// each difference from Saved into variable writes; the first failing step ends the walk with
// Progress at that field, and Saved is only replaced once every step succeeded, so the next
// submission compares the rest again.
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "setup/app/Bmm.h"
#include "setup/app/BmmForms.h"
#include "setup/app/BmmStrings.h"
#include "setup/helpers/SetupHelpers.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/HiiConfigRouting.h"

namespace {

// These functions connect the forms browser to one static record, gBmmPrivate, through the HII
// configuration access protocol embedded in it. The callback fetches the browser's buffer into
// Current, lets the handler for the question build a page or adjust fields, and stores Current
// back. Extraction reads Current; routing compares it with Saved to find what has to be written.
// InitializeBmm must publish the forms and build the menus before FillBmmData, which derives the
// starting values from those menus. ReleaseBmm takes the same pieces down again.
EFI_STATUS EFIAPI BmmExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                   const EFI_STRING Request, EFI_STRING *Progress,
                                   EFI_STRING *Results);
EFI_STATUS EFIAPI BmmRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                 const EFI_STRING Configuration, EFI_STRING *Progress);
EFI_STATUS EFIAPI BmmCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION_REQUEST *ActionRequest);

#pragma pack(push, 1)
// Packed so that the end node follows the vendor node directly: 20 bytes and 4 bytes make the 24
// asserted below.
struct BmmDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(BmmDevicePath) == 24);

// Each node length is stored as a low and a high byte; both sizes are below 256, so the high byte
// is 0. The path stays installed on the driver handle until ReleaseBmm, so it has to have static
// storage.
BmmDevicePath gBmmDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kBmmDevicePathGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// The zeroed block behind the new-option context: the load-option context, then a file context,
// a handle context and a scratch entry that nothing reads.
struct BmmContextBlock {
  // BmmPrivate::NewOption points at this member, so it is valid only as long as the whole block
  // is.
  BmmLoadOptionContext NewOption;
  UINT8 FileContext[64];
  BmmHandleContext HandleContext;
  BmmListItem ScratchItem;
};
BmmContextBlock *gContextBlock = nullptr;

BOOLEAN gMenusBuilt = FALSE;
// Makes the callback build the main page and refresh the boot options on the first opening only;
// InitializeBmm resets it.
BOOLEAN gMainPageBuilt = FALSE;

// Steps back from the embedded ConfigAccess member to the record that contains it. This works only
// for the interface inside a BmmPrivate; the callers turn a null result into
// EFI_INVALID_PARAMETER.
BmmPrivate *PrivateOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return RecordFromInterface<BmmPrivate, &BmmPrivate::ConfigAccess>(
      const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
}

BOOLEAN Differs(const VOID *A, const VOID *B, UINTN Size) {
  return CompareBytes(A, B, Size) != 0;
}

// Every boot (or driver) position below the menu count whose mark is set without a CHANGED
// callback having seen it loses the mark in Current and Saved.
VOID DropUnseenMarks(BmmPrivate *Private, BmmList *Menu, UINT8 *CurrentMarks, UINT8 *SavedMarks,
                     const UINT8 *Seen) {
  // The menu may hold more entries than the 100 the form data has room for, so both limits apply.
  for (UINTN I = 0; I < Menu->Count && I < kBmmMaxEntries; ++I) {
    // With mark 3 set and Seen[3] zero, position 3 is cleared in both copies and ApplyBmmChanges
    // finds no difference there. Clearing only Current could itself look like a change if Saved
    // held the mark.
    if (CurrentMarks[I] != 0 && Seen[I] == 0) {
      CurrentMarks[I] = 0;
      SavedMarks[I] = 0;
    }
  }
  (VOID) Private;
}

// Run before a submission. The delete page the user has just left is exempt: its marks count even
// when no CHANGED callback recorded them. On every other page a mark needs its Seen flag.
// PreviousPageId is the page left, because the CHANGING callback for the commit question has
// already made the main form the current page.
VOID KeepConfirmedDeleteMarks(BmmPrivate *Private) {
  BmmData &C = Private->Current;
  BmmData &S = Private->Saved;
  if (Private->PreviousPageId != kBmmDeleteBootFormId) {
    DropUnseenMarks(Private, &gBootOptionMenu, C.BootDeleteMarks, S.BootDeleteMarks,
                    C.BootDeleteSeen);
  }
  if (Private->PreviousPageId != kBmmDeleteDriverFormId) {
    DropUnseenMarks(Private, &gDriverOptionMenu, C.DriverDeleteMarks, S.DriverDeleteMarks,
                    C.DriverDeleteSeen);
  }
}

// Reverts only what belongs to the page the user left; pending edits on other pages stay. Order
// lists go back to the copy last applied, while delete marks simply become zero.
VOID DiscardBmmPage(BmmPrivate *Private) {
  BmmData &C = Private->Current;
  switch (Private->PreviousPageId) {
  case kBmmDeleteBootFormId:
    for (UINTN I = 0; I < gBootOptionMenu.Count && I < kBmmMaxEntries; ++I) {
      C.BootDeleteMarks[I] = 0;
    }
    break;
  case kBmmBootOrderFormId:
    MoveBytes(C.BootOrderList, Private->Saved.BootOrderList, sizeof C.BootOrderList);
    break;
  case kBmmDeleteDriverFormId:
    for (UINTN I = 0; I < gDriverOptionMenu.Count && I < kBmmMaxEntries; ++I) {
      C.DriverDeleteMarks[I] = 0;
    }
    break;
  case kBmmDriverOrderFormId:
    MoveBytes(C.DriverOrderList, Private->Saved.DriverOrderList, sizeof C.DriverOrderList);
    break;
  default:
    break;
  }
}

// Copies the delete check boxes of the menu into the entries' Deleted flags and clears them.
VOID TakeDeleteMarks(BmmList *Menu, UINT8 *Marks, UINT8 *Seen) {
  for (UINTN I = 0; I < Menu->Count && I < kBmmMaxEntries; ++I) {
    BmmListItem *Item = GetBmmListItem(Menu, I);
    // Option() casts Context without a check, so the kind has to be tested first.
    if (Item != nullptr && Item->ContextKind == BmmContextLoadOption) {
      Item->Option()->Deleted = Marks[I] != 0;
    }
    // The request now lives in the entry's Deleted flag. The boxes go by position, so they are
    // cleared even where no entry was found, and Saved later receives zeros.
    Marks[I] = 0;
    Seen[I] = 0;
  }
}

// The first terminal attribute array that differs at any terminal, or 0 when none does.
UINT16 ChangedTerminalField(const BmmData &C, const BmmData &S) {
  struct Field {
    UINT16 Offset;
    const UINT8 *Current;
    const UINT8 *Saved;
  };
  const Field Fields[] = {
      {BMM_OFFSET(TermBaudRow), C.TermBaudRow, S.TermBaudRow},
      {BMM_OFFSET(TermDataBitsRow), C.TermDataBitsRow, S.TermDataBitsRow},
      {BMM_OFFSET(TermStopBitsRow), C.TermStopBitsRow, S.TermStopBitsRow},
      {BMM_OFFSET(TermParityRow), C.TermParityRow, S.TermParityRow},
      {BMM_OFFSET(TermTypeRow), C.TermTypeRow, S.TermTypeRow},
      {BMM_OFFSET(TermFlowControl), C.TermFlowControl, S.TermFlowControl},
  };
  for (const Field &F : Fields) {
    // The array order decides before the terminal order: a baud rate change at terminal 5 is
    // reported ahead of a parity change at terminal 0.
    for (UINTN T = 0; T < gTerminalMenu.Count && T < kBmmMaxEntries; ++T) {
      if (F.Current[T] != F.Saved[T]) {
        return F.Offset;
      }
    }
  }
  // Zero can mean "none" because offset 0 belongs to Timeout, which is not a terminal field.
  return 0;
}

// Applies every difference between Current and Saved in the fixed order. On a failure *Field is
// the offset that names the failing step in the configuration.
EFI_STATUS ApplyBmmChanges(BmmPrivate *Private, UINT16 *Field) {
  BmmData &C = Private->Current;
  BmmData &S = Private->Saved;
  EFI_STATUS Status = EFI_SUCCESS;
  // Every step sets Field before it tries its write, so a failure can be traced to the
  // configuration element. Nothing is rolled back: variables written by earlier steps keep their
  // new values when a later one fails.
  if (C.BootNext != S.BootNext) {
    *Field = BMM_OFFSET(BootNext);
    if (EFI_ERROR(Status = UpdateBootNext(Private))) {
      return Status;
    }
  }
  if (Differs(C.BootDeleteMarks, S.BootDeleteMarks, sizeof C.BootDeleteMarks)) {
    *Field = BMM_OFFSET(BootDeleteMarks);
    // Must come after the comparison above, since it zeroes the marks being compared, and before
    // the deletion, which gets no arguments and depends on the entry flags.
    TakeDeleteMarks(&gBootOptionMenu, C.BootDeleteMarks, C.BootDeleteSeen);
    if (EFI_ERROR(Status = DeleteMarkedBootOptions())) {
      return Status;
    }
  }
  if (Differs(C.BootOrderList, S.BootOrderList, sizeof C.BootOrderList)) {
    *Field = BMM_OFFSET(BootOrderList);
    if (EFI_ERROR(Status = UpdateBootOrder(Private))) {
      return Status;
    }
  }
  if (C.Timeout != S.Timeout) {
    *Field = BMM_OFFSET(Timeout);
    Status = ModuleRuntimeServices->SetVariable(
        const_cast<CHAR16 *>(u"Timeout"), &EFI_GLOBAL_VARIABLE,
        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
        sizeof C.Timeout, &C.Timeout);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Recorded at once rather than with the final copy, so if a later step fails the next
    // submission does not write the same time-out again.
    S.Timeout = C.Timeout;
  }
  if (Differs(C.DriverDeleteMarks, S.DriverDeleteMarks, sizeof C.DriverDeleteMarks)) {
    *Field = BMM_OFFSET(DriverDeleteMarks);
    TakeDeleteMarks(&gDriverOptionMenu, C.DriverDeleteMarks, C.DriverDeleteSeen);
    if (EFI_ERROR(Status = DeleteMarkedDriverOptions())) {
      return Status;
    }
  }
  if (Differs(C.DriverOrderList, S.DriverOrderList, sizeof C.DriverOrderList)) {
    *Field = BMM_OFFSET(DriverOrderList);
    if (EFI_ERROR(Status = UpdateDriverOrder(Private))) {
      return Status;
    }
  }
  if (C.TextModeNumber != S.TextModeNumber) {
    *Field = BMM_OFFSET(TextModeNumber);
    if (EFI_ERROR(Status = UpdateConsoleOutMode(Private))) {
      return Status;
    }
  }
  // Only the first differing array is named, but one difference is enough to rewrite all three
  // console variables, since the comparison does not tell which consoles use the terminal.
  const UINT16 Terminal = ChangedTerminalField(C, S);
  if (Terminal != 0) {
    *Field = Terminal;
    // The chain stops at the first failure with its code in Status; the remaining console
    // variables are then left as they were.
    if (EFI_ERROR(Status = RewriteConsoleVariable(u"ConIn", &gConInMenu, kBmmConInFormId)) ||
        EFI_ERROR(Status = RewriteConsoleVariable(u"ConOut", &gConOutMenu, kBmmConOutFormId)) ||
        EFI_ERROR(Status = RewriteConsoleVariable(u"ErrOut", &gErrOutMenu, kBmmErrOutFormId))) {
      return Status;
    }
  }
  struct ConsoleStep {
    const UINT8 *Current;
    const UINT8 *Saved;
    UINT16 Offset;
    const CHAR16 *Name;
    BmmList *Menu;
    EFI_FORM_ID FormId;
  };
  const ConsoleStep Consoles[] = {
      {C.InputConsoleMarks, S.InputConsoleMarks, BMM_OFFSET(InputConsoleMarks), u"ConIn",
       &gConInMenu, kBmmConInFormId},
      {C.OutputConsoleMarks, S.OutputConsoleMarks, BMM_OFFSET(OutputConsoleMarks), u"ConOut",
       &gConOutMenu, kBmmConOutFormId},
      {C.ErrorConsoleMarks, S.ErrorConsoleMarks, BMM_OFFSET(ErrorConsoleMarks), u"ErrOut",
       &gErrOutMenu, kBmmErrOutFormId},
  };
  for (const ConsoleStep &Step : Consoles) {
    // The marks are single bytes, so the entry count is also the size in bytes to compare.
    if (Differs(Step.Current, Step.Saved, kBmmMaxEntries)) {
      *Field = Step.Offset;
      if (EFI_ERROR(Status = RewriteConsoleVariable(Step.Name, Step.Menu, Step.FormId))) {
        return Status;
      }
    }
  }
  const BOOLEAN BootDescription =
      Differs(C.NewBootDescription, S.NewBootDescription, sizeof C.NewBootDescription);
  // A change to either text is what requests a new option; there is no separate flag for it. The
  // description takes precedence as the reported field when both differ.
  if (BootDescription ||
      Differs(C.NewBootOptionalData, S.NewBootOptionalData, sizeof C.NewBootOptionalData)) {
    *Field = BootDescription ? BMM_OFFSET(NewBootDescription) : BMM_OFFSET(NewBootOptionalData);
    Status = AddBootOption(Private);
    // Cleared before the status is examined, so the page stops counting as edited even when the
    // option could not be added.
    C.BootPageEdited = 0;
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The menu was read before the new option existed, so it is built again to include it.
    BuildBootOptionMenu(Private);
  }
  const BOOLEAN DriverDescription =
      Differs(C.NewDriverDescription, S.NewDriverDescription, sizeof C.NewDriverDescription);
  if (DriverDescription ||
      Differs(C.NewDriverOptionalData, S.NewDriverOptionalData, sizeof C.NewDriverOptionalData)) {
    *Field =
        DriverDescription ? BMM_OFFSET(NewDriverDescription) : BMM_OFFSET(NewDriverOptionalData);
    Status = AddDriverOption(Private, Private->HiiHandle, C.NewDriverOptionalData,
                             C.NewDriverDescription, C.NewDriverReconnect);
    C.DriverPageEdited = 0;
    // Back to the value FillBmmData starts with, but only after AddDriverOption has received the
    // user's choice.
    C.NewDriverReconnect = 1;
    if (EFI_ERROR(Status)) {
      return Status;
    }
    BuildDriverOptionMenu(Private);
  }
  return EFI_SUCCESS;
}

// Answers from Current, so edits not yet applied are included. A null request, or one with a
// header but no OFFSET element, is widened to the whole of BmmData; any other request is passed on
// as it stands.
EFI_STATUS EFIAPI BmmExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                   const EFI_STRING Request, EFI_STRING *Progress,
                                   EFI_STRING *Results) {
  BmmPrivate *Private = PrivateOf(This);
  if (Progress == nullptr || Results == nullptr || Private == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  // On a mismatch Progress already points at the start of Request, which marks the header as the
  // part that failed.
  if (Request != nullptr && !TestConfigHeaderMatch(Request, &kBmmFormSetGuid, kBmmVarStoreName)) {
    return EFI_NOT_FOUND;
  }
  const BOOLEAN Whole = Request == nullptr || FindWideSubstring(Request, u"OFFSET") == nullptr;
  PoolPointer<CHAR16> Built;
  if (Whole) {
    PoolPointer<CHAR16> Header(
        ComposeConfigHeader(&kBmmFormSetGuid, kBmmVarStoreName, Private->DriverHandle));
    if (!Header) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Room for the text after the header: "&OFFSET=0&WIDTH=" is 16 characters, the width is 16
    // hexadecimal digits, and the NUL makes 33. The width of 3576 bytes comes out as
    // 0000000000000DF8.
    const UINTN Chars = CountWideChars(Header.Get()) + 33;
    Built.Reset(static_cast<CHAR16 *>(ObtainZeroedPool(Chars * sizeof(CHAR16))));
    if (!Built) {
      return EFI_OUT_OF_RESOURCES;
    }
    FormatToBuffer(Built.Get(), Chars * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%016LX", Header.Get(),
                   UINT64(sizeof(BmmData)));
  }
  if (ModuleHiiConfigRouting == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_STATUS Status = ModuleHiiConfigRouting->BlockToConfig(
      ModuleHiiConfigRouting, Whole ? Built.Get() : Request,
      reinterpret_cast<const UINT8 *>(&Private->Current), sizeof(BmmData), Results, Progress);
  // For a widened request the conversion reports its progress within Built, which is freed on
  // return. Progress therefore has to be pointed back at the caller's string, or set to null when
  // there was none.
  if (Request == nullptr) {
    *Progress = nullptr;
  } else if (Whole) {
    *Progress = Request + CountWideChars(Request);
  }
  return Status;
}

EFI_STATUS EFIAPI BmmRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                 const EFI_STRING Configuration, EFI_STRING *Progress) {
  BmmPrivate *Private = PrivateOf(This);
  if (Progress == nullptr || Private == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!TestConfigHeaderMatch(Configuration, &kBmmFormSetGuid, kBmmVarStoreName)) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  EFI_STATUS Status = ModuleBootServices->LocateProtocol(
      &EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Routing));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The routing may write the elements before a malformed one; only a whole conversion counts.
  PoolPointer<BmmData> Submitted(
      static_cast<BmmData *>(DuplicateIntoPool(sizeof(BmmData), &Private->Current)));
  if (!Submitted) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The scratch copy starts out equal to Current, so fields that the configuration does not
  // mention keep their present values.
  UINTN Size = sizeof(BmmData);
  Status = Routing->ConfigToBlock(Routing, Configuration,
                                  reinterpret_cast<UINT8 *>(Submitted.Get()), &Size, Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // From here on Current holds the submitted values even if a step fails; Saved still holds the
  // old ones, and that difference is what makes a retry possible.
  MoveBytes(&Private->Current, Submitted.Get(), sizeof(BmmData));
  UINT16 Field = 0;
  Status = ApplyBmmChanges(Private, &Field);
  if (EFI_ERROR(Status)) {
    *Progress = FindFieldInConfig(Field, Configuration);
    // Callers see only two failure codes from the steps: running out of memory is passed through,
    // and any other error becomes EFI_NOT_FOUND.
    return Status == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }
  MoveBytes(&Private->Saved, &Private->Current, sizeof(BmmData));
  *Progress = Configuration + CountWideChars(Configuration);
  return EFI_SUCCESS;
}

// Prepares the page a goto leads to. A goto to a form uses the form's id as its question id, which
// is why form ids appear as case labels. The page is recorded first, so the builders and later
// commits see the updated page ids.
VOID BmmChanging(BmmPrivate *Private, EFI_QUESTION_ID QuestionId) {
  RecordBmmPage(Private, QuestionId);
  if (QuestionId >= 0x8000) {
    return;
  }
  switch (QuestionId) {
  case kBmmAddBootOptionId:
    // The chooser gets the function that handles the selected file, and that handler is the only
    // difference between the three file questions.
    RunBmmFileChooser(OpenBootOptionPage);
    return;
  case kBmmAddDriverOptionId:
    RunBmmFileChooser(OpenDriverOptionPage);
    return;
  case kBmmBootFromFileId:
    RunBmmFileChooser(BootFromFile);
    return;
  case kBmmDeleteBootFormId:
    ClearBmmPage(kBmmDeleteBootFormId, Private);
    BuildDeleteBootOptionPage(Private);
    return;
  case kBmmDeleteDriverFormId:
    ClearBmmPage(kBmmDeleteDriverFormId, Private);
    BuildDeleteDriverOptionPage(Private);
    return;
  case kBmmBootOrderFormId:
  case kBmmDriverOrderFormId:
  case kBmmConInFormId:
  case kBmmConOutFormId:
  case kBmmErrOutFormId:
    RefreshBmmPage(QuestionId, Private);
    return;
  case kBmmTerminalListFormId:
    ClearBmmPage(kBmmTerminalListFormId, Private);
    BuildTerminalListPage(Private);
    return;
  case kBmmConsoleModeFormId:
    ClearBmmPage(kBmmConsoleModeFormId, Private);
    BuildConsoleModePage(Private);
    return;
  default:
    break;
  }
  // The terminal's position is encoded in the id: 0x5003 selects terminal 3. CurrentTerminal must
  // be set before the page is built, and BmmChanged uses it later to recognise that page's
  // questions.
  if (QuestionId >= kBmmTerminalGotoId && QuestionId < kBmmTerminalGotoId + 0x1000) {
    Private->CurrentTerminal = QuestionId - kBmmTerminalGotoId;
    ClearBmmPage(kBmmComAttributeFormId, Private);
    BuildComAttributePage(Private);
  }
}

// Handles a value the user has changed. Edits to Current reach the browser when the callback
// stores the buffer afterwards; the commit and discard questions also tell the browser, through
// ActionRequest, to submit or drop the form and leave it.
VOID BmmChanged(BmmPrivate *Private, EFI_QUESTION_ID QuestionId, const EFI_IFR_TYPE_VALUE *Value,
                EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  BmmData &C = Private->Current;
  BmmData &S = Private->Saved;
  switch (QuestionId) {
  case kBmmBootDescriptionId:
  case kBmmBootOptionalDataId:
    C.BootPageEdited = 1;
    break;
  case kBmmDriverDescriptionId:
  case kBmmDriverOptionalDataId:
    C.DriverPageEdited = 1;
    break;
  case kBmmCommitBootPageId:
    // Has to happen before the submission is requested, because stray delete marks left in the
    // data would be applied along with the new option.
    KeepConfirmedDeleteMarks(Private);
    C.BootPageEdited = 0;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    break;
  case kBmmDiscardBootPageId:
    // Both copies are zeroed so that they agree. Clearing Current alone would leave a difference
    // whenever Saved held text, and ApplyBmmChanges would take that as a request for a new option.
    ZeroBytes(C.NewBootDescription, sizeof C.NewBootDescription);
    ZeroBytes(C.NewBootOptionalData, sizeof C.NewBootOptionalData);
    ZeroBytes(S.NewBootDescription, sizeof S.NewBootDescription);
    ZeroBytes(S.NewBootOptionalData, sizeof S.NewBootOptionalData);
    C.BootPageEdited = 0;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    break;
  case kBmmCommitDriverPageId:
    KeepConfirmedDeleteMarks(Private);
    C.DriverPageEdited = 0;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    break;
  case kBmmDiscardDriverPageId:
    ZeroBytes(C.NewDriverDescription, sizeof C.NewDriverDescription);
    ZeroBytes(C.NewDriverOptionalData, sizeof C.NewDriverOptionalData);
    ZeroBytes(S.NewDriverDescription, sizeof S.NewDriverDescription);
    ZeroBytes(S.NewDriverOptionalData, sizeof S.NewDriverOptionalData);
    C.DriverPageEdited = 0;
    C.NewDriverReconnect = 1;
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    break;
  case kBmmCommitId:
    KeepConfirmedDeleteMarks(Private);
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    break;
  case kBmmDiscardId:
    DiscardBmmPage(Private);
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    break;
  default:
    // The check boxes are numbered from a base by menu position: 0x185F is boot position 3. The
    // boot range of 100 ends at 0x18BF, directly below the driver base 0x18C0. Unchecking a box
    // clears its Seen flag again.
    if (QuestionId >= kBmmBootDeleteCheckId &&
        QuestionId < kBmmBootDeleteCheckId + kBmmMaxEntries) {
      C.BootDeleteSeen[QuestionId - kBmmBootDeleteCheckId] = Value->u8 != 0;
    } else if (QuestionId >= kBmmDriverDeleteCheckId &&
               QuestionId < kBmmDriverDeleteCheckId + kBmmMaxEntries) {
      C.DriverDeleteSeen[QuestionId - kBmmDriverDeleteCheckId] = Value->u8 != 0;
    }
    break;
  }
  const EFI_QUESTION_ID AttributeBases[] = {kBmmComBaudId,   kBmmComDataBitsId, kBmmComStopBitsId,
                                            kBmmComParityId, kBmmComTypeId,     kBmmComFlowId};
  for (EFI_QUESTION_ID Base : AttributeBases) {
    // Each attribute has its own block of ids, one per terminal: for terminal 2 the baud rate
    // question is 0x19EE. Only the terminal whose page was opened last is matched.
    if (QuestionId == Base + Private->CurrentTerminal) {
      ApplyComAttributes(&C);
      break;
    }
  }
  // Each range ends where the next base begins, so the id alone tells the console: 0x1473 is the
  // second ConOut box. The bounds depend on the order of these constants.
  if (QuestionId >= kBmmConInCheckId && QuestionId < kBmmConOutCheckId) {
    ApplyConsoleChecks(u"ConIn", &C);
  } else if (QuestionId >= kBmmConOutCheckId && QuestionId < kBmmErrOutCheckId) {
    ApplyConsoleChecks(u"ConOut", &C);
  } else if (QuestionId >= kBmmErrOutCheckId && QuestionId < kBmmBootOrderQuestionId) {
    ApplyConsoleChecks(u"ErrOut", &C);
  }
}

// Every accepted action is wrapped in a fetch and a store of the browser's buffer. A return
// between the two, as for a missing Value, leaves the browser's data untouched.
EFI_STATUS EFIAPI BmmCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  BmmPrivate *Private = PrivateOf(This);
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED &&
      Action != EFI_BROWSER_ACTION_FORM_OPEN) {
    return EFI_UNSUPPORTED;
  }
  if (Private == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Put off until the main form is first opened, so the boot options are enumerated only when
  // someone looks at them. The menu built at initialization is older than that refresh and is
  // therefore rebuilt.
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN && QuestionId == kBmmMainFormOpenId &&
      !gMainPageBuilt) {
    BuildBmmMainPage();
    RefreshBmmBootOptions();
    BuildBootOptionMenu(Private);
    gMainPageBuilt = TRUE;
  }
  // Without this the handlers would work on values from before the user's latest edits, and the
  // store at the end would overwrite those edits.
  FetchBrowserVarstoreData(&kBmmFormSetGuid, kBmmVarStoreName, sizeof(BmmData),
                           reinterpret_cast<UINT8 *>(&Private->Current));
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    if (Value == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    BmmChanging(Private, QuestionId);
  } else if (Action == EFI_BROWSER_ACTION_CHANGED) {
    if (Value == nullptr || ActionRequest == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    BmmChanged(Private, QuestionId, Value, ActionRequest);
  }
  StoreBrowserVarstoreData(&kBmmFormSetGuid, kBmmVarStoreName, sizeof(BmmData),
                           reinterpret_cast<const UINT8 *>(&Private->Current), nullptr);
  return EFI_SUCCESS;
}

} // namespace

// Members not named here start as zero. The address of the embedded ConfigAccess is what gets
// installed on the handle, so the record must not move or go away while the protocol is installed.
BmmPrivate gBmmPrivate = {
    .Signature = BmmPrivate::SignatureValue,
    .ConfigAccess =
        {
            .ExtractConfig = BmmExtractConfig,
            .RouteConfig = BmmRouteConfig,
            .Callback = BmmCallback,
        },
    .CurrentPageId = kBmmMainFormId,
    .PreviousPageId = kBmmMainFormId,
};
SetupConsoleModeState gBmmConsoleModeState = {};
IfrOpStream *gBmmStartOps = nullptr;
IfrOpStream *gBmmEndOps = nullptr;

VOID BuildBmmMenus() {
  BuildBootOptionMenu(&gBmmPrivate);
  BuildDriverOptionMenu(&gBmmPrivate);
  BuildDriverHandleMenu();
  BuildTerminalMenu();
  BuildConsoleMenus();
  // Set whatever the builders returned, so that FreeBmmMenus also releases menus that were only
  // partly built.
  gMenusBuilt = TRUE;
}

VOID FreeBmmMenus() {
  if (!gMenusBuilt) {
    return;
  }
  BmmList *const Menus[] = {&gBootOptionMenu, &gDriverOptionMenu, &gDriverHandleMenu, &gConOutMenu,
                            &gConInMenu,      &gErrOutMenu,       &gTerminalMenu};
  for (BmmList *Menu : Menus) {
    FreeBmmList(Menu);
  }
  gMenusBuilt = FALSE;
}

// Needs the menus to exist already, because several fields are menu positions or are filled per
// menu entry.
VOID FillBmmData(BmmPrivate *Private) {
  BmmData &C = Private->Current;
  // BootNext holds a position in the boot menu, not an option number: 2 if the third entry is
  // next. The preset 0x10000 remains when no entry is flagged.
  C.BootNext = kBmmNoBootNext;
  UINT32 Position = 0;
  for (BmmListItem &Item :
       ListRange<BmmListItem, &BmmListItem::Link>(StaticListHead(&gBootOptionMenu.Head))) {
    if (Item.Option()->IsBootNext) {
      C.BootNext = Position;
      break;
    }
    ++Position;
  }
  C.Timeout = ReadPcdUint16(kPcdBootTimeout);
  FillBootOptionOrder(Private);
  FillDriverOptionOrder(Private);
  FillConsoleOutMode(Private);
  FillConsoleChecks(Private, u"ConIn");
  FillConsoleChecks(Private, u"ConOut");
  FillConsoleChecks(Private, u"ErrOut");
  FillComAttributes(Private);
  C.NewDriverReconnect = 1;
  // Has to be last. With both copies equal, submitting untouched forms finds no difference and
  // writes nothing.
  MoveBytes(&Private->Saved, &C, sizeof(BmmData));
}

EFI_STATUS EFIAPI InitializeBmm(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  BmmPrivate *Private = &gBmmPrivate;
  Private->DriverHandle = nullptr;
  // The null handle makes the boot services create a new one. The later steps use it to publish
  // the package list and to compose configuration headers.
  ModuleBootServices->InstallMultipleProtocolInterfaces(
      &Private->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gBmmDevicePath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Private->ConfigAccess, nullptr);
  Private->HiiHandle =
      PublishHiiPackageList(&kBmmFormSetGuid, Private->DriverHandle,
                            reinterpret_cast<const HiiPackageBlock *>(BmmFormsPackages),
                            reinterpret_cast<const HiiPackageBlock *>(BmmStringPackages), nullptr);
  Private->FormBrowser = nullptr;
  ModuleBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr,
                                     reinterpret_cast<VOID **>(&Private->FormBrowser));
  gContextBlock = static_cast<BmmContextBlock *>(ObtainZeroedPool(sizeof(BmmContextBlock)));
  // When the allocation fails NewOption is null and initialization still goes on, so code that
  // uses NewOption cannot assume it is set.
  Private->NewOption = gContextBlock != nullptr ? &gContextBlock->NewOption : nullptr;
  Private->ChosenItem = nullptr;
  Private->ChosenContext = nullptr;
  Private->CurrentPageId = kBmmMainFormId;
  Private->PreviousPageId = kBmmMainFormId;
  gMainPageBuilt = FALSE;
  // Comes after the package list is published, because menu entries register their strings in that
  // list.
  BuildBmmMenus();
  gBmmStartOps = CreateIfrOpStream();
  if (gBmmStartOps != nullptr) {
    AppendGuidOp(gBmmStartOps, &kIfrExtensionGuid, nullptr, kIfrLabelOpSize);
  }
  gBmmEndOps = CreateIfrOpStream();
  if (gBmmEndOps != nullptr) {
    AppendLabelOp(gBmmEndOps, kIfrEndLabel);
  }
  FillBmmData(Private);
  CaptureConsoleModes(&gBmmConsoleModeState);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReleaseBmm(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  BmmPrivate *Private = &gBmmPrivate;
  if (gBmmStartOps != nullptr) {
    DestroyIfrOpStream(gBmmStartOps);
    gBmmStartOps = nullptr;
  }
  if (gBmmEndOps != nullptr) {
    DestroyIfrOpStream(gBmmEndOps);
    gBmmEndOps = nullptr;
  }
  FreeBmmMenus();
  if (Private->HiiHandle != nullptr) {
    WithdrawHiiPackageList(Private->HiiHandle);
    Private->HiiHandle = nullptr;
  }
  // The interface pointers must be the same ones InitializeBmm installed, since the boot services
  // match them when removing a protocol.
  ModuleBootServices->UninstallMultipleProtocolInterfaces(
      Private->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gBmmDevicePath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Private->ConfigAccess, nullptr);
  if (gContextBlock != nullptr) {
    ReleasePool(gContextBlock);
    gContextBlock = nullptr;
  }
  // It pointed into the block just released, so it is cleared together with it.
  Private->NewOption = nullptr;
  Private->DriverHandle = nullptr;
  return EFI_SUCCESS;
}

// Keeps a history of two pages for the commit and discard logic. Going from the main form to
// 0x1003 and then pressing commit leaves PreviousPageId at 0x1003 and CurrentPageId at 0x1001.
VOID RecordBmmPage(BmmPrivate *Private, EFI_QUESTION_ID QuestionId) {
  UINT16 Page = QuestionId;
  if (QuestionId >= 0x7000 && QuestionId <= 0x7FFF) {
    Page = kBmmHandlePageFormId;
  } else if (QuestionId == kBmmCommitId || QuestionId == kBmmDiscardId) {
    Page = kBmmMainFormId;
  } else if (QuestionId >= 0x5000 && QuestionId <= 0x5FFF) {
    Page = kBmmComAttributeFormId;
  }
  // Ids outside this range are ordinary questions, not pages. Editing the description, 0x110F,
  // changes neither page id, so the history survives work within a page.
  if (Page >= 1 && Page <= 0x10FE) {
    Private->PreviousPageId = Private->CurrentPageId;
    Private->CurrentPageId = Page;
  }
}

EFI_STRING FindFieldInConfig(UINT16 FieldOffset, EFI_STRING Configuration) {
  // Eight characters of "&OFFSET=", four digits and the NUL: 13 in all.
  const UINTN Chars = CountWideChars(u"&OFFSET=") + 5;
  PoolPointer<CHAR16> Key(static_cast<CHAR16 *>(ObtainZeroedPool(Chars * sizeof(CHAR16))));
  if (!Key || Configuration == nullptr) {
    return nullptr;
  }
  FormatToBuffer(Key.Get(), Chars * sizeof(CHAR16), u"&OFFSET=%04x", UINTN(FieldOffset));
  EFI_STRING Found = FindWideSubstring(Configuration, Key.Get());
  // The digits may be spelled in either case: offset 828 can appear as 033C or 033c. Offsets
  // without letters, such as 0004, are settled by the first search.
  if (Found == nullptr) {
    LowerCaseConfigValues(Key.Get());
    Found = FindWideSubstring(Configuration, Key.Get());
  }
  // Points into Configuration, not into Key, so it stays valid after Key is freed and can serve as
  // a Progress value.
  return Found;
}
