// The boot maintenance manager's dynamic pages: each is built into the start stream (labelled
// with the page's form id) when the operator opens it, framed by a goto back to the main page
// or the commit and discard actions, and put between the form's labels in the HII database.
// The main page is built once, at the first opening of the formset.
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/ServiceTables.h"
#include "setup/app/Bmm.h"
#include "setup/app/BmmStrings.h"
#include "setup/app/BmmTerminals.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/protocol/SimpleText.h"

namespace {

// Turns the menu lists and BmmData into form opcodes. A page builder sets PageHasCommit, calls
// BeginBmmPage to restart the shared gBmmStartOps, appends its questions and calls EndBmmPage to
// publish them, so CurrentPageId has to be right beforehand. If the stream cannot be made,
// gBmmStartOps is null, the questions are skipped and the form is not updated. Check boxes use a
// base plus the list index for question id and storage offset alike, which ties each box to one
// array byte. The main page uses streams of its own.
constexpr UINT8 kFlagCallback = EFI_IFR_FLAG_CALLBACK;
constexpr UINT8 kFlagResetRequired = 0x10;
constexpr UINT8 kOptionDefault = EFI_IFR_OPTION_DEFAULT;

ListLink *HeadOf(BmmList *Menu) {
  return StaticListHead(&Menu->Head);
}

// Check boxes of the delete page of Menu over Marks and Seen (Current and Saved's marks).
VOID AppendDeleteChecks(BmmPrivate *Private, BmmList *Menu, UINT8 *Marks, UINT8 *SavedMarks,
                        const UINT8 *Seen, EFI_QUESTION_ID QuestionBase, UINT16 OffsetBase,
                        BOOLEAN SkipLegacy) {
  UINTN I = 0;
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(Menu))) {
    if (I >= kBmmMaxEntries) {
      break;
    }
    BmmLoadOptionContext *Option = Item.Option();
    if (SkipLegacy && Option->IsLegacy) {
      ++I;
      continue;
    }
    // DeleteMarkedOptions goes by this flag, so one left from an earlier visit must not survive
    // the building of the page.
    Option->Deleted = FALSE;
    // A mark whose Seen byte is 0 is dropped from both copies, so the box starts empty and Current
    // and Saved agree on it.
    if (Marks[I] != 0 && Seen[I] == 0) {
      Marks[I] = 0;
      SavedMarks[I] = 0;
    }
    AppendCheckBoxOp(gBmmStartOps, static_cast<EFI_QUESTION_ID>(QuestionBase + I), kBmmVarStoreId,
                     static_cast<UINT16>(OffsetBase + I), Item.DisplayStringId, Item.HelpStringId,
                     kFlagCallback, 0, nullptr);
    ++I;
  }
  (VOID) Private;
}

// A check box per console entry, then one per terminal selected by Selected.
VOID AppendConsoleChecks(BmmList *Menu, UINT8 *Checks, EFI_QUESTION_ID QuestionBase,
                         UINT16 OffsetBase, BOOLEAN BmmTerminalContext::*Selected) {
  // K runs on through both loops because consoles and terminals share one array: with 2 console
  // entries and 3 terminals, the terminals use bytes 2 to 4.
  UINTN K = 0;
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(Menu))) {
    if (K >= kBmmMaxEntries) {
      return;
    }
    // The contexts are the source: each build overwrites Checks, and the default flag repeats the
    // same state.
    Checks[K] = static_cast<BmmConsoleContext *>(Item.Context)->IsActive ? 1 : 0;
    AppendCheckBoxOp(gBmmStartOps, static_cast<EFI_QUESTION_ID>(QuestionBase + K), kBmmVarStoreId,
                     static_cast<UINT16>(OffsetBase + K), Item.DisplayStringId, Item.HelpStringId,
                     kFlagCallback, Checks[K] != 0 ? EFI_IFR_CHECKBOX_DEFAULT : 0, nullptr);
    ++K;
  }
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gTerminalMenu))) {
    if (K >= kBmmMaxEntries) {
      return;
    }
    Checks[K] = static_cast<BmmTerminalContext *>(Item.Context)->*Selected ? 1 : 0;
    AppendCheckBoxOp(gBmmStartOps, static_cast<EFI_QUESTION_ID>(QuestionBase + K), kBmmVarStoreId,
                     static_cast<UINT16>(OffsetBase + K), Item.DisplayStringId,
                     Item.DisplayStringId, kFlagCallback,
                     Checks[K] != 0 ? EFI_IFR_CHECKBOX_DEFAULT : 0, nullptr);
    ++K;
  }
}

} // namespace

// Leaves gBmmStartOps either holding just the label or null, which is why the page builders test
// it before appending. The label comes first because the form update finds its place by it.
BOOLEAN RestartBmmStartOps(UINT16 Label) {
  if (gBmmStartOps != nullptr) {
    DestroyIfrOpStream(gBmmStartOps);
  }
  gBmmStartOps = CreateIfrOpStream();
  if (gBmmStartOps == nullptr) {
    return FALSE;
  }
  if (AppendLabelOp(gBmmStartOps, Label) == nullptr) {
    DestroyIfrOpStream(gBmmStartOps);
    gBmmStartOps = nullptr;
    return FALSE;
  }
  return TRUE;
}

// A stream with nothing but its label empties the space between the form's labels. The form is
// chosen by FormId, not by CurrentPageId.
VOID ClearBmmPage(EFI_FORM_ID FormId, BmmPrivate *Private) {
  if (RestartBmmStartOps(FormId) && gBmmEndOps != nullptr) {
    ReplaceFormOpsBetweenLabels(Private->HiiHandle, &kBmmFormSetGuid, FormId, gBmmStartOps,
                                gBmmEndOps);
  }
}

// PageHasCommit must be set before this call, as it decides whether the page gets the goto to the
// main form.
VOID BeginBmmPage(BmmPrivate *Private) {
  if (!RestartBmmStartOps(Private->CurrentPageId)) {
    return;
  }
  if (!Private->PageHasCommit) {
    AppendGotoOp(gBmmStartOps, kBmmMainFormId, STR_FORM_GOTO_MAIN, STR_FORM_GOTO_MAIN, 0,
                 kBmmMainFormId);
  }
}

// The discard action is added in either case, the save action only with PageHasCommit. Without
// both streams nothing is published.
VOID EndBmmPage(BmmPrivate *Private) {
  if (gBmmStartOps == nullptr || gBmmEndOps == nullptr) {
    return;
  }
  if (Private->PageHasCommit) {
    AppendSubtitleOp(gBmmStartOps, STR_SPACE, 0, 0, 0);
    AppendActionOp(gBmmStartOps, kBmmCommitId, STR_SAVE_AND_EXIT, STR_SPACE, kFlagCallback, 0);
  }
  AppendActionOp(gBmmStartOps, kBmmDiscardId, STR_NO_SAVE_AND_EXIT, STR_SPACE, kFlagCallback, 0);
  ReplaceFormOpsBetweenLabels(Private->HiiHandle, &kBmmFormSetGuid, Private->CurrentPageId,
                              gBmmStartOps, gBmmEndOps);
}

VOID BuildDeleteBootOptionPage(BmmPrivate *Private) {
  Private->PageHasCommit = TRUE;
  BeginBmmPage(Private);
  if (gBmmStartOps != nullptr) {
    // The last argument leaves legacy entries without a box, so they cannot be marked on this
    // page.
    AppendDeleteChecks(Private, &gBootOptionMenu, Private->Current.BootDeleteMarks,
                       Private->Saved.BootDeleteMarks, Private->Current.BootDeleteSeen,
                       kBmmBootDeleteCheckId, BMM_OFFSET(BootDeleteMarks), TRUE);
  }
  EndBmmPage(Private);
}

VOID BuildDeleteDriverOptionPage(BmmPrivate *Private) {
  Private->PageHasCommit = TRUE;
  BeginBmmPage(Private);
  if (gBmmStartOps != nullptr) {
    AppendDeleteChecks(Private, &gDriverOptionMenu, Private->Current.DriverDeleteMarks,
                       Private->Saved.DriverDeleteMarks, Private->Current.DriverDeleteSeen,
                       kBmmDriverDeleteCheckId, BMM_OFFSET(DriverDeleteMarks), FALSE);
  }
  EndBmmPage(Private);
}

// A FormId other than kBmmBootOrderFormId is treated as the driver order.
VOID BuildOptionOrderPage(BmmPrivate *Private, EFI_FORM_ID FormId) {
  const BOOLEAN Boot = FormId == kBmmBootOrderFormId;
  BmmList *Menu = Boot ? &gBootOptionMenu : &gDriverOptionMenu;
  UINT32 *Array = Boot ? Private->Current.BootOrderList : Private->Current.DriverOrderList;
  const UINT32 *SavedArray = Boot ? Private->Saved.BootOrderList : Private->Saved.DriverOrderList;
  Private->PageHasCommit = TRUE;
  BeginBmmPage(Private);
  if (gBmmStartOps == nullptr) {
    return;
  }
  // Equal arrays mean there is no unsaved reordering, so the list is taken afresh from the menu.
  // Otherwise the operator's pending order in Array is kept and shown.
  if (CompareBytes(Array, SavedArray, kBmmMaxEntries * sizeof(UINT32)) == 0) {
    Boot ? FillBootOptionOrder(Private) : FillDriverOptionOrder(Private);
  }
  IfrOpStream *Options = CreateIfrOpStream();
  if (Options == nullptr) {
    return;
  }
  // The array gives the sequence and the menu gives the texts. Each option keeps its array value,
  // the number plus 1, since 0 would end the list; a value with no matching entry is left out.
  for (UINTN I = 0; I < kBmmMaxEntries && Array[I] != 0; ++I) {
    for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(Menu))) {
      if (Item.OptionNumber + 1 == Array[I]) {
        AppendOneOfOptionOp(Options, Item.DisplayStringId, 0, EFI_IFR_TYPE_NUM_SIZE_32, Array[I]);
        break;
      }
    }
  }
  // With an empty menu the page holds just its actions.
  if (Menu->Count != 0) {
    AppendOrderedListOp(
        gBmmStartOps, Boot ? kBmmBootOrderQuestionId : kBmmDriverOrderQuestionId, kBmmVarStoreId,
        Boot ? BMM_OFFSET(BootOrderList) : BMM_OFFSET(DriverOrderList), STR_CHANGE_ORDER,
        STR_CHANGE_ORDER, 0, 0, EFI_IFR_TYPE_NUM_SIZE_32, kBmmMaxEntries, Options, nullptr);
  }
  DestroyIfrOpStream(Options);
  EndBmmPage(Private);
}

VOID BuildConsolePage(BmmPrivate *Private, EFI_FORM_ID FormId) {
  Private->PageHasCommit = TRUE;
  BeginBmmPage(Private);
  if (gBmmStartOps != nullptr) {
    BmmData &C = Private->Current;
    switch (FormId) {
    case kBmmConInFormId:
      AppendConsoleChecks(&gConInMenu, C.InputConsoleMarks, kBmmConInCheckId,
                          BMM_OFFSET(InputConsoleMarks), &BmmTerminalContext::IsConIn);
      break;
    case kBmmConOutFormId:
      AppendConsoleChecks(&gConOutMenu, C.OutputConsoleMarks, kBmmConOutCheckId,
                          BMM_OFFSET(OutputConsoleMarks), &BmmTerminalContext::IsConOut);
      break;
    default:
      AppendConsoleChecks(&gErrOutMenu, C.ErrorConsoleMarks, kBmmErrOutCheckId,
                          BMM_OFFSET(ErrorConsoleMarks), &BmmTerminalContext::IsStdErr);
      break;
    }
  }
  EndBmmPage(Private);
}

// All gotos lead to the same form, and the question id tells the terminals apart: the third one
// has kBmmTerminalGotoId plus 2.
VOID BuildTerminalListPage(BmmPrivate *Private) {
  Private->PageHasCommit = TRUE;
  BeginBmmPage(Private);
  UINTN T = 0;
  for (BmmListItem &Item : ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gTerminalMenu))) {
    if (gBmmStartOps != nullptr) {
      AppendGotoOp(gBmmStartOps, kBmmComAttributeFormId, Item.DisplayStringId, STR_SPACE,
                   kFlagCallback, static_cast<EFI_QUESTION_ID>(kBmmTerminalGotoId + T));
    }
    ++T;
  }
  EndBmmPage(Private);
}

VOID BuildComAttributePage(BmmPrivate *Private) {
  Private->PageHasCommit = TRUE;
  BeginBmmPage(Private);
  // CurrentTerminal counts from 0; a value past the menu leaves the page with its actions alone.
  if (gBmmStartOps != nullptr && Private->CurrentTerminal < gTerminalMenu.Count) {
    AppendComAttributeQuestions(gBmmStartOps, Private->CurrentTerminal);
  }
  EndBmmPage(Private);
}

VOID BuildConsoleModePage(BmmPrivate *Private) {
  Private->PageHasCommit = TRUE;
  BeginBmmPage(Private);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = ModuleSystemTable->ConOut;
  IfrOpStream *Options = CreateIfrOpStream();
  UINTN Modes = 0;
  // This first pass counts the modes QueryMode accepts, so that no question without options is
  // made. A null ConOut leaves Modes at 0, which keeps the second pass from using it.
  for (INT32 M = 0; ConOut != nullptr && M < ConOut->Mode->MaxMode; ++M) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    Modes += EFI_ERROR(ConOut->QueryMode(ConOut, static_cast<UINTN>(M), &Columns, &Rows)) ? 0 : 1;
  }
  if (Modes != 0 && Options != nullptr && gBmmStartOps != nullptr) {
    // Runs before the options are made, because they compare each mode with TextModeNumber to pick
    // the default.
    FillConsoleOutMode(Private);
    for (INT32 M = 0; M < ConOut->Mode->MaxMode; ++M) {
      UINTN Columns = 0;
      UINTN Rows = 0;
      if (EFI_ERROR(ConOut->QueryMode(ConOut, static_cast<UINTN>(M), &Columns, &Rows))) {
        continue;
      }
      CHAR16 Text[50];
      FormatToBuffer(Text, sizeof Text, u"%d x %d", Columns, Rows);
      const EFI_STRING_ID Id = StoreHiiString(Private->HiiHandle, 0, Text, nullptr);
      // The value is the mode number and not the option's place: if mode 1 is refused, the options
      // hold 0 and 2.
      AppendOneOfOptionOp(Options, Id,
                          UINT32(M) == Private->Current.TextModeNumber ? kOptionDefault : 0,
                          EFI_IFR_TYPE_NUM_SIZE_16, static_cast<UINT64>(M));
    }
    AppendOneOfOp(gBmmStartOps, kBmmConsoleModeId, kBmmVarStoreId, BMM_OFFSET(TextModeNumber),
                  STR_CON_MODE_SETUP, STR_CON_MODE_SETUP, kFlagResetRequired,
                  EFI_IFR_NUMERIC_SIZE_2, Options, nullptr);
  }
  if (Options != nullptr) {
    DestroyIfrOpStream(Options);
  }
  EndBmmPage(Private);
}

// Form ids serve as question ids here. Clearing goes by QuestionId but building by CurrentPageId,
// so the two must be equal, or one page is emptied and another filled. Other ids change nothing.
VOID RefreshBmmPage(EFI_QUESTION_ID QuestionId, BmmPrivate *Private) {
  switch (QuestionId) {
  case kBmmBootOrderFormId:
  case kBmmDriverOrderFormId:
    ClearBmmPage(QuestionId, Private);
    BuildOptionOrderPage(Private, QuestionId);
    break;
  case kBmmConInFormId:
  case kBmmConOutFormId:
  case kBmmErrOutFormId:
    ClearBmmPage(QuestionId, Private);
    BuildConsolePage(Private, QuestionId);
    break;
  default:
    break;
  }
}

VOID BuildBmmMainPage() {
  BmmPrivate *Private = &gBmmPrivate;
  IfrOpStream *Start = CreateIfrOpStream();
  IfrOpStream *End = CreateIfrOpStream();
  IfrOpStream *Options = CreateIfrOpStream();
  // The streams are tested before a label is appended to them. If one of these steps fails, the
  // form is not updated.
  if (Start != nullptr && End != nullptr && Options != nullptr &&
      AppendLabelOp(Start, kBmmMainStartLabel) != nullptr &&
      AppendLabelOp(End, kBmmMainEndLabel) != nullptr) {
    AppendGotoOp(Start, kBmmBootOptionsFormId, STR_FORM_BOOT_SETUP_TITLE, STR_FORM_BOOT_SETUP_HELP,
                 kFlagCallback, kBmmBootOptionsFormId);
    AppendGotoOp(Start, kBmmDriverOptionsFormId, STR_FORM_DRIVER_SETUP_TITLE,
                 STR_FORM_DRIVER_SETUP_HELP, kFlagCallback, kBmmDriverOptionsFormId);
    AppendGotoOp(Start, kBmmConsoleOptionsFormId, STR_FORM_CON_MAIN_TITLE, STR_FORM_CON_MAIN_HELP,
                 kFlagCallback, kBmmConsoleOptionsFormId);
    // The goto leads to the main form itself, so choosing it changes no page; the callback flag
    // and kBmmBootFromFileId let the choice be told from the others.
    AppendGotoOp(Start, kBmmMainFormId, STR_BOOT_FROM_FILE, STR_BOOT_FROM_FILE_HELP, kFlagCallback,
                 kBmmBootFromFileId);
    AppendMaintenanceClassGotos(Private->HiiHandle, &kBootMaintenanceClassGuid, Start);
    AppendSubtitleOp(Start, STR_SPACE, 0, 0, 0);
    // gBootOptionMenu has to be filled before this runs, since an empty one leaves out the
    // boot-next question.
    if (gBootOptionMenu.Count != 0) {
      BOOLEAN AnyNext = FALSE;
      UINT32 Position = 0;
      for (BmmListItem &Item :
           ListRange<BmmListItem, &BmmListItem::Link>(HeadOf(&gBootOptionMenu))) {
        const BOOLEAN IsNext = Item.Option()->IsBootNext;
        AnyNext = AnyNext || IsNext;
        // The value is the menu position, which UpdateBootNext looks up with GetBmmListItem. With
        // three entries and the second flagged, the values are 0, 1 and 2, and 1 is the default.
        AppendOneOfOptionOp(Options, Item.DisplayStringId, IsNext ? kOptionDefault : 0,
                            EFI_IFR_TYPE_NUM_SIZE_32, Position++);
      }
      // UpdateBootNext answers this value by deleting the variable. It is the default when no
      // entry is flagged.
      AppendOneOfOptionOp(Options, STR_NONE, AnyNext ? 0 : kOptionDefault, EFI_IFR_TYPE_NUM_SIZE_32,
                          kBmmNoBootNext);
      AppendOneOfOp(Start, kBmmBootNextQuestionId, kBmmVarStoreId, BMM_OFFSET(BootNext),
                    STR_BOOT_NEXT, STR_BOOT_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_4, Options, nullptr);
    }
    // The limits 0 and 65535 are the full range of the 2-byte field.
    AppendNumericOp(Start, kBmmTimeoutQuestionId, kBmmVarStoreId, BMM_OFFSET(Timeout),
                    STR_NUM_AUTO_BOOT, STR_HLP_AUTO_BOOT, kFlagCallback,
                    EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 65535, 0, nullptr);
    ReplaceFormOpsBetweenLabels(Private->HiiHandle, &kBmmFormSetGuid, kBmmMainFormId, Start, End);
  }
  DestroyIfrOpStream(Options);
  DestroyIfrOpStream(End);
  DestroyIfrOpStream(Start);
}
