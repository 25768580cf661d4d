// The form renderer driver: draws forms for the platform's forms browser. Entry publishes the
// engine strings, installs the form rendering protocol and the HII popup protocol on one handle
// and registers F10 (submit) and F9 (defaults) with the browser; PresentForm shows a form or
// the message of a browser status; CloseDisplay and AskSaveChanges serve the browser's exit.
//
// Values, their editors and the HII popup live in their own files.
#include "formrender/FormRender.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/runtime/ImageEntry.h"
#include "formrender/MenuLoop.h"
#include "formrender/MenuRows.h"
#include "formrender/Popup.h"
#include "formrender/decoration/Decoration.h"
#include "uefi/protocol/HiiPopup.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

constexpr UINT32 kRendererSignature = SIGNATURE_32('F', 'D', 'D', 'V');

EFI_STATUS EFIAPI PresentForm(FormViewData *Form, FormViewInput *Input);
VOID EFIAPI CloseDisplay();
UINTN EFIAPI AskSaveChanges();

// Both interfaces are installed by their address inside this static record, and RendererUnload
// must name the same addresses to remove them.
struct RendererPrivate {
  UINT32 Signature;
  EFI_HANDLE Handle;
  FORM_RENDERING_PROTOCOL Rendering;
  EFI_HII_POPUP_PROTOCOL Popup;
};

RendererPrivate gPrivate = {
    .Signature = kRendererSignature,
    .Handle = nullptr,
    .Rendering =
        {
            .PresentForm = PresentForm,
            .CloseDisplay = CloseDisplay,
            .AskSaveChanges = AskSaveChanges,
        },
    .Popup =
        {
            .Revision = EFI_HII_POPUP_PROTOCOL_REVISION,
            .CreatePopup = CreatePopup,
        },
};

// Form and Input are the caller's records, borrowed by PresentForm; nothing here frees them.
RendererState gState;
EFI_HII_HANDLE gEngineHii = nullptr;
// Pool strings indexed by string id and owned by this array. The ids of LookedUpOnDemand keep a
// null slot.
CHAR16 *gEngineStrings[STR_INFO + 1] = {};

CHAR16 *Bang() {
  return static_cast<CHAR16 *>(DuplicateIntoPool(sizeof u"!", u"!"));
}

// Engine string Id in the best language, or a copy of "!".
CHAR16 *LoadEngineString(EFI_STRING_ID Id) {
  CHAR16 *Text = gEngineHii != nullptr ? LookUpHiiString(gEngineHii, Id, nullptr) : nullptr;
  return Text != nullptr ? Text : Bang();
}

// EngineText answers "!" for these ids, so their text has to come from LookUpEngineString or
// LoadEngineString.
bool LookedUpOnDemand(EFI_STRING_ID Id) {
  return Id == STR_LANGUAGE_NAME || Id == STR_F9_DEFAULTS || Id == STR_F10_SAVE ||
         Id == STR_MORE_DOWN || Id == STR_MORE_UP || Id == STR_DATE_TIME_FAILED;
}

// Each slot is nulled after its release, so a second call frees nothing and EngineText falls back
// to "!".
void FreeEngineStrings() {
  for (CHAR16 *&Text : gEngineStrings) {
    if (Text != nullptr) {
      ReleasePool(Text);
      Text = nullptr;
    }
  }
}

void RegisterHotKey(BROWSER_CONTROL_PROTOCOL *Control, UINT16 Scan, UINT32 Action,
                    EFI_STRING_ID Help) {
  // A zero character makes this a pure scan-code key, the only kind of hot key that MapKey in the
  // menu loop looks for.
  EFI_INPUT_KEY Key = {Scan, 0};
  CHAR16 *Text = LoadEngineString(Help);
  Control->AddHotKey(&Key, Action, 0, Text);
  ReleasePool(Text);
}

EFI_STATUS EFIAPI PresentForm(FormViewData *Form, FormViewInput *Input) {
  if (Form == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  gState.Form = Form;
  gState.Input = Input;
  // A status message takes the place of the form: no page is drawn, and LastHiiHandle still names
  // the form shown before.
  if (Form->BrowserStatus != 0) {
    ShowBrowserStatus(Form, Input);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = DrawPageFrame(Form, &gState.FormArea);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The three widths add up to W - 3. For W = 80, T is 26, which gives 27 for the option, 23 for
  // the help and 27 for the prompt, 77 in all.
  const UINTN W = gState.FormArea.RightColumn - gState.FormArea.LeftColumn;
  const UINTN T = W / 3;
  gState.Columns.OptionWidth = UINT16(T + 1);
  gState.Columns.HelpWidth = UINT16(T - 3);
  gState.Columns.PromptWidth = UINT16(W - 1 - 2 * T);
  BuildMenuRows();
  Status = RunMenuLoop();
  // Set only after the loop, which compares the new form with these two values to decide whether
  // the whole area must be cleared first.
  gState.LastHiiHandle = Form->HiiHandle;
  AssignGuid(&gState.LastFormSetGuid, &Form->FormSetGuid);
  // The loop's top and highlight pointers refer to these rows, so they can go only once
  // RunMenuLoop has returned.
  FreeMenuRows();
  return Status;
}

VOID EFIAPI CloseDisplay() {
  ClearScreenRepaint();
}

UINTN EFIAPI AskSaveChanges() {
  return DecorationAskSaveChanges();
}

EFI_STATUS EFIAPI RendererUnload(EFI_HANDLE ImageHandle) {
  if (gEngineHii != nullptr) {
    WithdrawHiiPackageList(gEngineHii);
    // With a null handle LoadEngineString returns the "!" copy and no longer searches the
    // withdrawn list.
    gEngineHii = nullptr;
  }
  FreeEngineStrings();
  ClearHighlightMemory();
  ModuleBootServices->UninstallProtocolInterface(gPrivate.Handle, &FORM_RENDERING_PROTOCOL_GUID,
                                                 &gPrivate.Rendering);
  ModuleBootServices->UninstallProtocolInterface(gPrivate.Handle, &EFI_HII_POPUP_PROTOCOL_GUID,
                                                 &gPrivate.Popup);
  gPrivate.Handle = nullptr;
  return RunImageDestructors(ImageHandle, ModuleSystemTable);
}

} // namespace

RendererState &Renderer() {
  return gState;
}

CHAR16 *LookUpEngineString(EFI_STRING_ID Id) {
  return LoadEngineString(Id);
}

// The result belongs to gEngineStrings or is a literal and must not be released, unlike that of
// LookUpEngineString. Id is checked against the last slot before it is used as an index.
const CHAR16 *EngineText(EFI_STRING_ID Id) {
  const CHAR16 *Text = Id <= STR_INFO ? gEngineStrings[Id] : nullptr;
  return Text != nullptr ? Text : u"!";
}

const ImageLibrary gImageLibraries[] = {
    {CaptureServiceTables, nullptr},
    {CaptureRuntimeServices, nullptr},
    {FindHiiProtocols, nullptr},
    {DecorationConstructor, DecorationDestructor},
};
const UINTN gImageLibraryCount = sizeof gImageLibraries / sizeof gImageLibraries[0];

EFI_STATUS EFIAPI ImageMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_BOOT_SERVICES *Bs = ModuleBootServices;
  VOID *Loaded = nullptr;
  if (!EFI_ERROR(Bs->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Loaded))) {
    // Firmware refuses to unload a started driver that has no unload handler.
    static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Loaded)->Unload = RendererUnload;
  }
  // Has to come before the string loop and the hot keys below, which look their texts up through
  // this handle.
  gEngineHii =
      PublishHiiPackageList(&FormRenderPackageListGuid, ImageHandle, FormRenderStringPackages,
                            static_cast<const HiiPackageBlock *>(nullptr));
  // The null handle makes the firmware create a new one, and the second call then adds the popup
  // protocol to that same handle.
  Bs->InstallProtocolInterface(&gPrivate.Handle, &FORM_RENDERING_PROTOCOL_GUID,
                               EFI_NATIVE_INTERFACE, &gPrivate.Rendering);
  Bs->InstallProtocolInterface(&gPrivate.Handle, &EFI_HII_POPUP_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                               &gPrivate.Popup);
  for (EFI_STRING_ID Id = STR_BANG; Id <= STR_INFO; ++Id) {
    if (!LookedUpOnDemand(Id)) {
      gEngineStrings[Id] = LoadEngineString(Id);
    }
  }
  gState = RendererState{};
  ClearHighlightMemory();
  BROWSER_CONTROL_PROTOCOL *Control = nullptr;
  // Without the browser control protocol the driver still loads and draws forms, only without
  // these two hot keys.
  if (!EFI_ERROR(Bs->LocateProtocol(&BROWSER_CONTROL_PROTOCOL_GUID, nullptr,
                                    reinterpret_cast<VOID **>(&Control)))) {
    RegisterHotKey(Control, SCAN_F10, BROWSER_ACTION_SUBMIT, STR_F10_SAVE);
    RegisterHotKey(Control, SCAN_F9, BROWSER_ACTION_DEFAULT, STR_F9_DEFAULTS);
  }
  return EFI_SUCCESS;
}
