// The boot manager menu's formset and its configuration access: the package list on a vendor
// device path of its own, the FORM_OPEN callback that builds the option lines, the CHANGED
// callback that boots the chosen one in the boot-time console mode, and the reset prompt.
//
// The menu keeps its own console modes, captured once by the constructor; a boot runs in the
// boot-time mode and the menu comes back in the setup mode. The browser is left as it is after a
// boot (no action request), so it shows the menu again and the FORM_OPEN rebuilds it.
#include "setup/app/BootManagerMenu.h"

#include "commonlib/hii/HiiStrings.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "setup/app/BootManagerMenuForms.h"
#include "setup/app/BootManagerMenuStrings.h"
#include "setup/app/Setup.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/helpers/SetupHelpers.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/FormRendering.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/HiiConfigAccess.h"

EFI_HII_HANDLE gBootManagerMenuHiiHandle = nullptr;

namespace {

constexpr EFI_QUESTION_ID kFormOpenQuestion = 0x1212;

#pragma pack(push, 1)
struct MenuVendorPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(MenuVendorPath) == 24);

MenuVendorPath gVendorPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x1dddbe15, 0x481d, 0x4d2b, {0x82, 0x77, 0xb1, 0x91, 0xea, 0xf6, 0x65, 0x25}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

EFI_HANDLE gDriverHandle = nullptr;
SetupConsoleModeState gMenuConsoleMode = {};

// The boot-time modes of the console output and the setup modes the menu switches to.
VOID CaptureMenuConsoleModes() {
  EFI_HANDLE Console = ModuleSystemTable->ConsoleOutHandle;
  VOID *Interface = nullptr;
  if (!EFI_ERROR(ModuleBootServices->HandleProtocol(Console, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                    &Interface))) {
    const auto *Info = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(Interface)->Mode->Info;
    gMenuConsoleMode.BootHorizontalResolution = Info->HorizontalResolution;
    gMenuConsoleMode.BootVerticalResolution = Info->VerticalResolution;
  }
  if (!EFI_ERROR(ModuleBootServices->HandleProtocol(Console, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                    &Interface))) {
    auto *Text = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
    UINTN Columns = 0;
    UINTN Rows = 0;
    Text->QueryMode(Text, static_cast<UINTN>(Text->Mode->Mode), &Columns, &Rows);
    gMenuConsoleMode.BootTextColumns = static_cast<UINT32>(Columns);
    gMenuConsoleMode.BootTextRows = static_cast<UINT32>(Rows);
  }
  gMenuConsoleMode.SetupHorizontalResolution = ReadPcdUint32(kPcdSetupHorizontalResolution);
  gMenuConsoleMode.SetupVerticalResolution = ReadPcdUint32(kPcdSetupVerticalResolution);
  gMenuConsoleMode.SetupTextColumns = gSetupTextGeometry.Columns;
  gMenuConsoleMode.SetupTextRows = gSetupTextGeometry.Rows;
  gMenuConsoleMode.Captured = TRUE;
}

// After a failed boot: the menu's line for it, then one key stroke.
VOID WaitAfterFailedBoot() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
  PoolPointer<CHAR16> Line(
      LookUpHiiString(gBootManagerMenuHiiHandle, STR_ANY_KEY_CONTINUE, nullptr));
  if (Line) {
    Out->OutputString(Out, Line.Get());
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = ModuleSystemTable->ConIn;
  EFI_INPUT_KEY Key;
  for (;;) {
    const EFI_STATUS Status = In->ReadKeyStroke(In, &Key);
    if (Status != EFI_NOT_READY) {
      return;
    }
    UINTN Index;
    ModuleBootServices->WaitForEvent(1, &In->WaitForKey, &Index);
  }
}

// Boots the option at Position of the boot options as they are now; nothing without one.
VOID BootOptionAt(UINTN Position) {
  UINTN Count = 0;
  LoadOptionRecord *Options = GetLoadOptionsOfKind(&Count, LoadOptionKindBoot);
  if (Position < Count) {
    LoadOptionRecord *Option = &Options[Position];
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = ModuleSystemTable->ConOut;
    Out->SetAttribute(Out, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
    Out->ClearScreen(Out);
    PromptResetIfPending();
    SwitchSetupConsoleMode(&gMenuConsoleMode, FALSE);
    BootLoadOption(Option);
    SwitchSetupConsoleMode(&gMenuConsoleMode, TRUE);
    if (EFI_ERROR(Option->BootStatus)) {
      WaitAfterFailedBoot();
    }
  }
  FreeLoadOptionArray(Options, Count);
}

EFI_STATUS EFIAPI MenuCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                               EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    if (QuestionId == kFormOpenQuestion) {
      BuildBootManagerMenu();
    }
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (QuestionId >= 1) {
    BootOptionAt(UINTN(QuestionId) - 1);
  }
  return EFI_SUCCESS;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL gConfigAccess = {.ExtractConfig = NoStorageExtractConfig,
                                                .RouteConfig = NoStorageRouteConfig,
                                                .Callback = MenuCallback};

} // namespace

VOID PromptResetIfPending() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateProtocol(&BROWSER_CONTROL_PROTOCOL_GUID, nullptr,
                                                   &Interface)) ||
      Interface == nullptr) {
    return;
  }
  if (!static_cast<BROWSER_CONTROL_PROTOCOL *>(Interface)->CheckResetPending()) {
    return;
  }
  // The same box and cold reset as at the end of setup, where a pending reset also leads.
  gResetRequired = TRUE;
  PromptResetIfRequired();
}

EFI_STATUS EFIAPI BootManagerMenuConstructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  gDriverHandle = nullptr;
  ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gDriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gVendorPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gConfigAccess, nullptr);
  gBootManagerMenuHiiHandle =
      PublishHiiPackageList(&BootManagerMenuFormSetGuid0, gDriverHandle,
                            BootManagerMenuFormsPackages, BootManagerMenuStringPackages, nullptr);
  if (!gMenuConsoleMode.Captured) {
    CaptureMenuConsoleModes();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootManagerMenuDestructor(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ModuleBootServices->UninstallMultipleProtocolInterfaces(
      gDriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gVendorPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gConfigAccess, nullptr);
  if (gBootManagerMenuHiiHandle != nullptr) {
    WithdrawHiiPackageList(gBootManagerMenuHiiHandle);
    gBootManagerMenuHiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}
