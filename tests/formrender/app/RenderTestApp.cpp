// Test application for the form renderer: publishes the renderer test formsets with a
// configuration access protocol over the "RenderData" variable and shows them with SendForm,
// or hands the renderer records of its own making. Its arguments pick what it does:
//   show N [L R T B]       SendForm on formset N (0 normal, 1..3 front pages, F1 leaving
//                          them; 4 the menu fixture, 5 the values, 6 the numbers), in an area
//   hotkeys N              N hot keys in all (F1, F2, ... besides the renderer's F9 and F10)
//   direct N               PresentForm on a form of its own with N hot keys
//   status CODE [T] [foreign|error]
//                          PresentForm with browser status CODE: the highlight statement is
//                          the check of that status (a warning with time-out T), or a text
//                          statement (foreign), and the form may carry an error string
//   ask                    AskSaveChanges
//   change V               on opening formset 0 the owner writes V into the pending flag
//   popup STYLE TYPE TEXT [null]
//                          CreatePopup with the short, tall, wide or lines message (zero: id
//                          0, missing: an id the package lacks, nohandle: no package), and no
//                          selection pointer with null
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/List.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/print/Print.h"
#include "commonlib/runtime/ImageEntry.h"
#include "commonlib/strings/NumberParse.h"
#include "commonlib/strings/WideString.h"
#include "tests/formrender/app/RenderTestForms.h"
#include "tests/formrender/app/RenderTestStrings.h"
#include "uefi/DevicePath.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/FormRendering.h"
#include "uefi/protocol/HiiConfigAccess.h"
#include "uefi/protocol/HiiPopup.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

// One GUID does three jobs: it marks the vendor node of the device path, it is the namespace of
// the "RenderData" variable, and it names the storage in the BrowserCallback write. Changing it
// for one use means keeping the other two in step, and values stored under the old GUID are no
// longer found.
constexpr EFI_GUID kDataGuid = {
    0x3c6e2b1a, 0x5d4f, 0x4a8b, {0x9e, 0x7c, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d, 0x6e}};
constexpr UINTN kDataSize = 8;
// This is the size of the word array in ImageMain as well as the limit in SplitArguments, so the
// two must stay tied to this constant. The longest command, show with an area, takes six words.
constexpr UINTN kMaxWords = 8;

#pragma pack(push, 1)
// Packed because a reader of a device path steps from node to node by each node's length: End has
// to start right at byte 20, where the vendor node stops.
struct DevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// Each length is stored low byte first, here 20 and 4, so the high byte is 0. The path must be
// unique in the system, as installing a device path that is already there fails.
DevicePath gPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kDataGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Set by ImageMain once the packages are published. OwnForm and ShowPopup read it, so neither may
// run earlier.
EFI_HII_HANDLE gHii = nullptr;
EFI_FORM_BROWSER2_PROTOCOL *gBrowser = nullptr;
// Signed so that a negative number can mean "nothing to write" while 0 remains a value the change
// command can ask for.
INTN gPendingValue = -1; // written into the pending flag when formset 0 opens

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (Request == nullptr || Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  // Zeroed first because the variable may not exist yet: GetVariable then leaves the block alone
  // and the form starts out with zeros.
  UINT8 Data[kDataSize] = {};
  UINTN Size = kDataSize;
  UINT32 Attributes = 0;
  ModuleRuntimeServices->GetVariable(u"RenderData", &kDataGuid, &Attributes, &Size, Data);
  // BlockToConfig picks the offsets and widths named in Request out of the 8 bytes, allocates the
  // answer in Results and moves Progress on to show how far it got.
  return ModuleHiiConfigRouting->BlockToConfig(ModuleHiiConfigRouting, Request, Data, kDataSize,
                                               Results, Progress);
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *,
                              const EFI_STRING Configuration, EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Data[kDataSize] = {};
  UINTN Size = kDataSize;
  // ConfigToBlock is the reverse of the step in ExtractConfig. It changes Size on return, which is
  // why the variable is written with kDataSize and keeps its full 8 bytes.
  EFI_STATUS Status = ModuleHiiConfigRouting->ConfigToBlock(ModuleHiiConfigRouting, Configuration,
                                                            Data, &Size, Progress);
  if (!EFI_ERROR(Status)) {
    // The variable is non-volatile, so values saved in one run are what ExtractConfig hands out in
    // the next, even after a reset.
    Status = ModuleRuntimeServices->SetVariable(
        u"RenderData", &kDataGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
        kDataSize, Data);
  }
  PrintToConsole(u"route: %r\r\n", Status);
  return Status;
}

// Acts on two questions only: a change of 0x3010 and the form-open call for 0x2001. For the rest
// it returns EFI_UNSUPPORTED, including form-open calls when no write is pending.
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // The modal form's action ends the browser: nothing else leaves a modal form.
  if (QuestionId == 0x3010 && Action == EFI_BROWSER_ACTION_CHANGED && ActionRequest != nullptr) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_FORM_OPEN || QuestionId != 0x2001 || gPendingValue < 0) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 Text[48];
  // The string describes one byte at offset 0 in hex: "change 10" gives
  // "OFFSET=0&WIDTH=1&VALUE=0a". Even eight hex digits make 31 characters, which fit in the 48.
  FormatToBuffer(Text, sizeof Text, u"OFFSET=0&WIDTH=1&VALUE=%02x", UINT32(gPendingValue));
  UINTN Size = 0;
  EFI_STATUS Status =
      gBrowser->BrowserCallback(gBrowser, &Size, Text, FALSE, &kDataGuid, u"RenderData");
  PrintToConsole(u"pending write: %r\r\n", Status);
  gPendingValue = -1; // once: the form may open again
  return EFI_SUCCESS;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL gAccess = {
    .ExtractConfig = ExtractConfig,
    .RouteConfig = RouteConfig,
    .Callback = Callback,
};

// The words of the load options after the image name, in place.
UINTN SplitArguments(EFI_HANDLE ImageHandle, CHAR16 *Copy, UINTN Max, CHAR16 **Words) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(ModuleBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                   reinterpret_cast<VOID **>(&Image)))) {
    // Zero words makes ImageMain print the usage line and stop, the same as a command line with no
    // arguments.
    return 0;
  }
  const auto *Line = static_cast<const CHAR16 *>(Image->LoadOptions);
  // LoadOptionsSize counts bytes, hence the halving. The count is bounded because load options
  // need not end in a zero.
  UINTN Length = Line != nullptr ? CountWideCharsBounded(Line, Image->LoadOptionsSize / 2) : 0;
  UINTN N = 0;
  // Copies at most Max - 1 characters and sets a new terminator after each one. With no options
  // the loop never runs, so the caller must pass Copy already zeroed for the scan below to stop at
  // once.
  for (UINTN I = 0; I < Length && I + 1 < Max; ++I) {
    Copy[I] = Line[I];
    Copy[I + 1] = 0;
  }
  CHAR16 *P = Copy;
  bool First = true;
  while (*P != 0 && N < kMaxWords) {
    // Overwriting the spaces ends the word before them, so the entries in Words can point straight
    // into Copy. "app.efi show 0" returns 2, with "show" and "0"; Copy must outlive the words.
    while (*P == u' ') {
      *P++ = 0;
    }
    // Spaces at the end of the line lead here; without this test they would add an empty word.
    if (*P == 0) {
      break;
    }
    if (!First) {
      Words[N++] = P;
    }
    First = false;
    while (*P != 0 && *P != u' ') {
      ++P;
    }
  }
  return N;
}

// Reads "0x12" as 18 and "12" as 12. A null text gives 0.
UINT64 Number(const CHAR16 *Text) {
  UINT64 Value = 0;
  if (Text != nullptr && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    ParseWideHex(Text, nullptr, &Value);
  } else if (Text != nullptr) {
    ParseWideDecimal(Text, nullptr, &Value);
  }
  return Value;
}

// Returns null if no renderer is installed. ImageMain tests this before it runs a command, which
// is why the other callers use the result directly.
FORM_RENDERING_PROTOCOL *Renderer() {
  FORM_RENDERING_PROTOCOL *R = nullptr;
  ModuleBootServices->LocateProtocol(&FORM_RENDERING_PROTOCOL_GUID, nullptr,
                                     reinterpret_cast<VOID **>(&R));
  return R;
}

// A form of the application's own, handed to the renderer without the browser.
struct OwnForm {
  // The list heads and hot keys link to each other by address, and the form and keys point at
  // other members. An OwnForm must therefore stay where it was built and not be copied.
  FormViewData Form{};
  FormViewStatement Check{};
  // Raw bytes of the opcode behind Check. Eight bytes hold the longest one used here, the text
  // statement.
  UINT8 Op[8] = {};
  // A hot key holds only pointers to its key and its help string, so KeyData and Help provide
  // storage that lives as long as the form.
  FormViewHotKey Keys[6] = {};
  EFI_INPUT_KEY KeyData[6] = {};
  CHAR16 Help[6][16] = {};
  CHAR16 Error[16] = u"Custom error";

  OwnForm(UINTN HotKeys) {
    // An empty list head points to itself, so zeroed memory is not an empty list. This must come
    // before LinkAtBack and before the renderer walks any list.
    MakeEmptyList(&Form.StatementListHead);
    MakeEmptyList(&Form.StatementListOutsideForm);
    MakeEmptyList(&Form.HotKeyListHead);
    MakeEmptyList(&Check.NestedStatementListHead);
    MakeEmptyList(&Check.OptionListHead);
    Form.FormSetGuid = RenderTestFormSetGuid0;
    Form.HiiHandle = gHii;
    Form.FormId = 1;
    Form.FormTitle = STR_MAIN_TITLE;
    Check.Signature = FORM_VIEW_STATEMENT_SIGNATURE;
    Check.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(Op);
    // Requests above six are cut to the six slots. F1 to F6 have consecutive scan codes, so slot 0
    // gets F1 with "F1=Extra" and slot 5 gets F6.
    for (UINTN I = 0; I < HotKeys && I < 6; ++I) {
      KeyData[I] = {UINT16(SCAN_F1 + I), 0};
      Keys[I].Signature = FORM_VIEW_HOT_KEY_SIGNATURE;
      Keys[I].KeyData = &KeyData[I];
      Keys[I].Action = BROWSER_ACTION_EXIT;
      FormatToBuffer(Help[I], sizeof Help[I], u"F%d=Extra", UINT32(I + 1));
      Keys[I].HelpString = Help[I];
      LinkAtBack(&Form.HotKeyListHead, &Keys[I].Link);
    }
  }
  void Present() {
    FormViewInput Input{};
    // A marker value: if the output shows action 12345, PresentForm left Action untouched.
    Input.Action = 0x12345;
    EFI_STATUS Status = Renderer()->PresentForm(&Form, &Input);
    PrintToConsole(u"present: %r action %x\r\n", Status, Input.Action);
  }
};

void ShowStatus(CHAR16 **W, UINTN N) {
  OwnForm Own(0);
  Own.Form.BrowserStatus = UINT32(Number(W[1]));
  // A status other than the warning and no-submit ones gets an inconsistent-if check.
  UINT8 Kind = Own.Form.BrowserStatus == BROWSER_STATUS_WARNING_IF     ? EFI_IFR_WARNING_IF_OP
               : Own.Form.BrowserStatus == BROWSER_STATUS_NO_SUBMIT_IF ? EFI_IFR_NO_SUBMIT_IF_OP
                                                                       : EFI_IFR_INCONSISTENT_IF_OP;
  EFI_STRING_ID Message = Kind == EFI_IFR_WARNING_IF_OP ? STR_WARNING : STR_NO_SUBMIT;
  // The third word is read as the time-out whatever it says, and options are looked for only after
  // it. To pass an option, give a time-out first, if only 0, as in "status CODE 0 error".
  UINT8 Timeout = N > 2 ? UINT8(Number(W[2])) : 0;
  // The bytes follow the IFR layout: opcode, length with the scope bit 0x80, message id low byte
  // first, time-out. 0x85 is a scoped length of 5 and 0x84 one of 4, so outside a warning the
  // time-out byte lies beyond the opcode's end.
  const UINT8 Check[] = {Kind, UINT8(Kind == EFI_IFR_WARNING_IF_OP ? 0x85 : 0x84), UINT8(Message),
                         UINT8(Message >> 8), Timeout};
  for (UINTN I = 0; I < sizeof Check; ++I) {
    Own.Op[I] = Check[I];
  }
  Own.Form.HighlightedStatement = &Own.Check;
  for (UINTN I = 3; I < N; ++I) {
    if (CompareWide(W[I], u"foreign") == 0) {
      // A text statement: its prompt id sits where a check keeps its message.
      Own.Op[0] = EFI_IFR_TEXT_OP;
      // A text opcode is 8 bytes long and opens no scope. Bytes 5 to 7 are still zero from the
      // initialiser.
      Own.Op[1] = 8;
    } else if (CompareWide(W[I], u"error") == 0) {
      Own.Form.ErrorString = Own.Error;
    } else if (CompareWide(W[I], u"none") == 0) {
      // The word "none" presents the status with no highlighted statement at all.
      Own.Form.HighlightedStatement = nullptr;
    }
  }
  Own.Present();
}

void ShowPopup(CHAR16 **W, UINTN N) {
  EFI_HII_POPUP_PROTOCOL *Popup = nullptr;
  ModuleBootServices->LocateProtocol(&EFI_HII_POPUP_PROTOCOL_GUID, nullptr,
                                     reinterpret_cast<VOID **>(&Popup));
  if (Popup == nullptr) {
    PrintToConsole(u"no popup protocol\r\n");
    return;
  }
  struct Named {
    const CHAR16 *Name;
    EFI_STRING_ID Id;
  } constexpr kTexts[] = {{u"short", STR_POPUP_SHORT},
                          {u"tall", STR_POPUP_TALL},
                          {u"wide", STR_POPUP_WIDE},
                          {u"lines", STR_POPUP_LINES},
                          {u"zero", 0},
                          {u"missing", 0x7FFF}};
  // A text not in the table keeps the short message. This includes "nohandle", which changes only
  // the handle below.
  EFI_STRING_ID Id = STR_POPUP_SHORT;
  for (const Named &T : kTexts) {
    if (CompareWide(W[3], T.Name) == 0) {
      Id = T.Id;
    }
  }
  EFI_HII_HANDLE Handle = CompareWide(W[3], u"nohandle") == 0 ? nullptr : gHii;
  // 99 is none of the defined selections, so seeing it in the output means CreatePopup wrote
  // nothing there. With null it is printed every time.
  EFI_HII_POPUP_SELECTION Selection = EFI_HII_POPUP_SELECTION(99);
  bool Null = N > 4 && CompareWide(W[4], u"null") == 0;
  EFI_STATUS Status =
      Popup->CreatePopup(Popup, EFI_HII_POPUP_STYLE(Number(W[1])), EFI_HII_POPUP_TYPE(Number(W[2])),
                         Handle, Id, Null ? nullptr : &Selection);
  PrintToConsole(u"popup: %r selection %d\r\n", Status, UINT32(Selection));
}

} // namespace

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindHiiProtocols, nullptr},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

// Finds the protocols first, so those early returns have nothing to undo, then installs the driver
// handle and its packages, runs one command and removes both. The result of a command shows only
// in the console output: once it has run, the return value is EFI_SUCCESS.
EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  CHAR16 Copy[256] = {};
  CHAR16 *W[kMaxWords] = {};
  UINTN N = SplitArguments(ImageHandle, Copy, 256, W);
  if (N == 0) {
    PrintToConsole(u"usage: show|hotkeys|direct|status|ask|change ...\r\n");
    return EFI_INVALID_PARAMETER;
  }
  ModuleBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr,
                                     reinterpret_cast<VOID **>(&gBrowser));
  if (gBrowser == nullptr || Renderer() == nullptr) {
    PrintToConsole(u"no browser or renderer\r\n");
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Driver = nullptr;
  // Driver starts as null, so a new handle is created. Passing that handle to
  // PublishHiiPackageList ties the forms to gAccess, which is how the browser reaches the three
  // access functions.
  EFI_STATUS Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &Driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
      &gAccess, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gHii = PublishHiiPackageList(&RenderTestPackageListGuid, Driver,
                               reinterpret_cast<const HiiPackageBlock *>(RenderTestStringPackages),
                               reinterpret_cast<const HiiPackageBlock *>(RenderTestFormsPackages),
                               nullptr);
  if (gHii == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The order is the numbering used by show, and entry 0 is also what hotkeys and change open.
  const EFI_GUID FormSets[] = {RenderTestFormSetGuid0, RenderTestFormSetGuid1,
                               RenderTestFormSetGuid2, RenderTestFormSetGuid3,
                               RenderTestFormSetGuid4, RenderTestFormSetGuid5,
                               RenderTestFormSetGuid6};
  // Stays at this value for commands that open no formset, and for an unknown word, which goes
  // straight to the clean-up.
  UINTN Show = UINTN(-1);
  EFI_SCREEN_DESCRIPTOR Area = {};
  const EFI_SCREEN_DESCRIPTOR *UseArea = nullptr;
  if (CompareWide(W[0], u"show") == 0 && N >= 2) {
    // The remainder keeps the index inside the seven entries: "show 9" opens formset 2.
    Show = UINTN(Number(W[1])) % (sizeof FormSets / sizeof FormSets[0]);
    if (Show >= 1 && Show <= 3) {
      // Escape only redraws a front page: F1 leaves it.
      BROWSER_CONTROL_PROTOCOL *Control = nullptr;
      ModuleBootServices->LocateProtocol(&BROWSER_CONTROL_PROTOCOL_GUID, nullptr,
                                         reinterpret_cast<VOID **>(&Control));
      EFI_INPUT_KEY Key = {SCAN_F1, 0};
      CHAR16 Help[] = u"F1=Leave";
      if (Control != nullptr) {
        Control->AddHotKey(&Key, BROWSER_ACTION_FORM_EXIT, 0, Help);
      }
    }
    // All four edges are needed, in the order left, right, top, bottom. With fewer words UseArea
    // stays null and the browser chooses the area.
    if (N >= 6) {
      Area = {UINTN(Number(W[2])), UINTN(Number(W[3])), UINTN(Number(W[4])), UINTN(Number(W[5]))};
      UseArea = &Area;
    }
  } else if (CompareWide(W[0], u"hotkeys") == 0 && N >= 2) {
    BROWSER_CONTROL_PROTOCOL *Control = nullptr;
    ModuleBootServices->LocateProtocol(&BROWSER_CONTROL_PROTOCOL_GUID, nullptr,
                                       reinterpret_cast<VOID **>(&Control));
    // Starts at 2 because F9 and F10 count towards the total: "hotkeys 4" adds F1 and F2, and 2 or
    // less adds none.
    for (UINTN I = 2; Control != nullptr && I < Number(W[1]); ++I) {
      EFI_INPUT_KEY Key = {UINT16(SCAN_F1 + I - 2), 0};
      CHAR16 Help[16];
      FormatToBuffer(Help, sizeof Help, u"F%d=Extra", UINT32(I - 1));
      Control->AddHotKey(&Key, BROWSER_ACTION_EXIT, 0, Help);
    }
    Show = 0;
  } else if (CompareWide(W[0], u"direct") == 0 && N >= 2) {
    // The temporary lives until the end of this statement, so its members are valid throughout
    // Present.
    OwnForm(UINTN(Number(W[1]))).Present();
  } else if (CompareWide(W[0], u"status") == 0 && N >= 2) {
    ShowStatus(W, N);
  } else if (CompareWide(W[0], u"ask") == 0) {
    PrintToConsole(u"ask: %x\r\n", UINT32(Renderer()->AskSaveChanges()));
  } else if (CompareWide(W[0], u"popup") == 0 && N >= 4) {
    ShowPopup(W, N);
  } else if (CompareWide(W[0], u"change") == 0 && N >= 2) {
    // Only stored here. Callback does the write once SendForm below has opened the form.
    gPendingValue = INTN(Number(W[1]));
    Show = 0;
  }
  if (Show != UINTN(-1)) {
    // A copy, since SendForm takes a pointer to a non-const GUID and FormSets is const.
    EFI_GUID FormSet = FormSets[Show];
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    Status = gBrowser->SendForm(gBrowser, &gHii, 1, &FormSet, 0, UseArea, &Request);
    PrintToConsole(u"SendForm: %r\r\n", Status);
  }
  // Reached only after SendForm or the other command has returned. The packages go first, while
  // the driver handle they were published with still carries its protocols.
  WithdrawHiiPackageList(gHii);
  ModuleBootServices->UninstallMultipleProtocolInterfaces(
      Driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
      &gAccess, nullptr);
  return EFI_SUCCESS;
}
