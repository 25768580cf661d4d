// The front page's life within one run: its driver handle with a vendor device path and the
// configuration access protocol, its package list, one SendForm, and the callbacks of its three
// questions. The front page has no storage: extraction and routing always answer not found.
#include "setup/app/FrontPage.h"

#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Record.h"
#include "commonlib/pool/ServiceTables.h"
#include "setup/app/FrontPageStrings.h"
#include "setup/app/LanguageNamesStrings.h"
#include "setup/app/Setup.h"
#include "setup/helpers/SetupHelpers.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/DevicePath.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/FormBrowser2.h"

// Other files reach the package list through this copy of gPrivate.HiiHandle. The banner, language
// and goto code all read it, so it must be set before any of them runs. ReleaseFrontPage sets it
// back to null.
EFI_HII_HANDLE gFrontPageHiiHandle = nullptr;

namespace {

#pragma pack(push, 1)
// Packed so that End starts right after Vendor: 20 + 4 = 24 bytes. Code walking a device path
// steps from node to node by each node's Length, so padding here would break the walk.
struct FrontPageDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(FrontPageDevicePath) == 24);

FrontPageDevicePath gDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x8e6d99ee, 0x7531, 0x48f8, {0x87, 0x45, 0x7f, 0x61, 0x44, 0x46, 0x8f, 0xf2}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

// Callback receives only a pointer to ConfigAccess and works back to this record from it, so the
// protocol must stay embedded here by value.
struct FrontPagePrivate {
  static constexpr UINT32 SignatureValue = 'F' | ('P' << 8) | ('C' << 16) | (UINT32('B') << 24);
  UINT32 Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
};

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Ids 0x1000 to 0x1002 pass. The gotos, numbered from 0x2000, are turned away here.
  if (RecordFromInterface<FrontPagePrivate, &FrontPagePrivate::ConfigAccess>(
          const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This)) == nullptr ||
      QuestionId < kContinueQuestionId || QuestionId > kLanguageQuestionId) {
    return EFI_UNSUPPORTED;
  }
  // Only the selector has a value to supply: the index AppendLanguageOneOf found for the current
  // language, or the last one picked.
  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    if (QuestionId != kLanguageQuestionId || Value == nullptr) {
      return EFI_UNSUPPORTED;
    }
    Value->u8 = gSelectedLanguage;
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (QuestionId) {
  // The exit request ends SendForm in ShowFrontPageForm without asking for a reset.
  case kContinueQuestionId:
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    return EFI_SUCCESS;
  case kResetQuestionId:
    ModuleRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  // After the range check only the language question is left. Its value is an index into the
  // language codes: with "en;fr;en-US;fr-FR", 2 stores "en-US".
  default:
    return ApplyLanguageSelection(Value->u8);
  }
}

FrontPagePrivate gPrivate = {
    .Signature = FrontPagePrivate::SignatureValue,
    .HiiHandle = nullptr,
    .DriverHandle = nullptr,
    .ConfigAccess =
        {
            .ExtractConfig = NoStorageExtractConfig,
            .RouteConfig = NoStorageRouteConfig,
            .Callback = Callback,
        },
};

EFI_FORM_BROWSER2_PROTOCOL *gFormBrowser = nullptr;

} // namespace

CHAR16 *GetSetupString(EFI_STRING_ID Id) {
  return LookUpHiiString(gSetupStringsHandle, Id, nullptr);
}

// The order matters: the package list is published on the driver handle, and the banner and form
// builders then write into that list. Without a browser it returns before installing anything.
EFI_STATUS InitializeFrontPage() {
  VOID *Browser = nullptr;
  EFI_STATUS Status =
      ModuleBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &Browser);
  if (EFI_ERROR(Status)) {
    gFormBrowser = nullptr;
    return Status;
  }
  gFormBrowser = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Browser);
  // A null handle makes the install call create a new one.
  gPrivate.DriverHandle = nullptr;
  Status = ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gPrivate.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gDevicePath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gPrivate.ConfigAccess, nullptr);
  gPrivate.HiiHandle = PublishHiiPackageList(
      &kFrontPageFormSetGuid, gPrivate.DriverHandle, FrontPageFormsBlock(),
      reinterpret_cast<const HiiPackageBlock *>(FrontPageStringPackages),
      reinterpret_cast<const HiiPackageBlock *>(LanguageNamesStringPackages), nullptr);
  gFrontPageHiiHandle = gPrivate.HiiHandle;
  UpdateBannerStrings();
  BuildFrontPageForm();
  return Status;
}

VOID ShowFrontPageForm() {
  // Without a browser or a package list there is nothing to show.
  if (gFormBrowser == nullptr || gPrivate.HiiHandle == nullptr) {
    return;
  }
  if (CheckProgressCodeReportingOn()) {
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_PC_INPUT_WAIT);
  }
  // Starts at NONE so that a SendForm that fails without writing it asks for no reset.
  EFI_BROWSER_ACTION_REQUEST ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_GUID FormSet = kFrontPageFormSetGuid;
  // Form id 0 opens the formset's first form. The call returns once the user leaves the browser.
  gFormBrowser->SendForm(gFormBrowser, &gPrivate.HiiHandle, 1, &FormSet, 0, nullptr,
                         &ActionRequest);
  if (ActionRequest == EFI_BROWSER_ACTION_REQUEST_RESET) {
    gResetRequired = TRUE;
  }
}

// Uninstalling needs the same handle and interface pointers that were installed. Cleared handles
// make a second call do nothing, and ShowFrontPageForm then returns at once.
VOID ReleaseFrontPage() {
  if (gPrivate.DriverHandle != nullptr) {
    ModuleBootServices->UninstallMultipleProtocolInterfaces(
        gPrivate.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gDevicePath,
        &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gPrivate.ConfigAccess, nullptr);
    gPrivate.DriverHandle = nullptr;
  }
  if (gPrivate.HiiHandle != nullptr) {
    WithdrawHiiPackageList(gPrivate.HiiHandle);
    gPrivate.HiiHandle = nullptr;
  }
  gFrontPageHiiHandle = nullptr;
}
