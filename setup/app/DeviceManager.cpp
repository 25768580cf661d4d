// The device manager's life in the setup application: a driver handle with its vendor device
// path and configuration access, the package list (the forms package is built here from the
// form-building library's opcodes, the strings come from DeviceManager.strings), and the
// callbacks of the gotos that open the network pages. The device manager has no storage:
// extraction and routing always answer not found.
#include "setup/app/DeviceManager.h"

#include "commonlib/hii/HiiStrings.h"
#include "commonlib/hii/PackageList.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "setup/app/DeviceManagerStrings.h"
#include "setup/app/FrontPage.h"
#include "setup/bootmanager/BootManagerLib.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/HiiConfigAccess.h"

// Publishes the setup application's device manager formset and answers the choices made in it. The
// constructor installs the protocols on a new handle, publishes forms that hold just fixed lines
// and an empty gap between two labels, connects the controllers and then has
// BuildDeviceManagerPage fill the first page's gap. Choosing a network line enters
// DeviceManagerCallback, which has the target page refilled. The handle below is shared with the
// page and network code, which store and look up their strings through it; it is null until the
// list is published and again after the destructor.
EFI_HII_HANDLE gDeviceManagerHiiHandle = nullptr;

namespace {

#pragma pack(push, 1)
// Packed because a device path is walked by node lengths, so the 4-byte end node must start right
// behind the 20-byte vendor node.
struct DeviceManagerDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(DeviceManagerDevicePath) == 24);

DeviceManagerDevicePath gDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x102579a0, 0x3686, 0x466e, {0xac, 0xd8, 0x80, 0xc0, 0x87, 0x04, 0x4f, 0x4a}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

EFI_HANDLE gDriverHandle = nullptr;

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  return DeviceManagerCallback(Action, QuestionId, Value, ActionRequest);
}

EFI_HII_CONFIG_ACCESS_PROTOCOL gConfigAccess = {
    .ExtractConfig = NoStorageExtractConfig,
    .RouteConfig = NoStorageRouteConfig,
    .Callback = Callback,
};

// The fixed frame of one page, in the order BuildFormsBlock emits it: title, subtitle, label pair,
// empty lines, exit line.
struct StaticForm {
  EFI_FORM_ID FormId;
  EFI_STRING_ID Title;
  EFI_STRING_ID Before;  // the subtitle before the start label
  UINTN EmptyLinesAfter; // empty subtitles after the end label
};

constexpr StaticForm kForms[] = {
    {kDeviceManagerFormId, STR_DEVICE_MANAGER_TITLE, STR_DEVICES_LIST, 2},
    {kNetworkDeviceListFormId, STR_FORM_NETWORK_DEVICE_LIST_TITLE, STR_NETWORK_DEVICE_LIST_SUBTITLE,
     1},
    {kNetworkDeviceFormId, STR_FORM_NETWORK_DEVICE_TITLE, STR_NETWORK_DEVICE_SUBTITLE, 1},
};

// Room for the block length and the package header in front of the opcodes.
constexpr UINTN kBlockHead = sizeof(UINT32) + sizeof(EFI_HII_PACKAGE_HEADER);

// The forms package as a block for PublishHiiPackageList, in a stream whose bytes start with the
// block's length; NULL when memory runs out.
IfrOpStream *BuildFormsBlock() {
  IfrOpStream *Ops = CreateIfrOpStream();
  if (Ops == nullptr) {
    return nullptr;
  }
  // The head is reserved first because its lengths are known only once the opcodes are in. From
  // here on Built turns false at the first failure, and the && chains skip the later appends.
  BOOLEAN Built = ReserveIfrOpStreamBytes(Ops, kBlockHead) != nullptr;
  UINT8 FormSet[sizeof(EFI_IFR_FORM_SET)] = {};
  MoveBytes(FormSet + 2, &kDeviceManagerFormSetGuid, sizeof(EFI_GUID));
  StoreUnaligned16(FormSet + 18, STR_DEVICE_MANAGER_TITLE);
  StoreUnaligned16(FormSet + 20, STR_DEVICE_MANAGER_HELP);
  FormSet[22] = 1; // one class GUID
  // The opcode takes 23 fixed bytes plus 16 for the class GUID, which is copied in behind the
  // fixed part below. The final 1 opens the formset's scope, which the last AppendEndOp closes
  // after the forms have closed their own.
  UINT8 *Op = Built ? AppendIfrOpcode(Ops, FormSet, EFI_IFR_FORM_SET_OP, sizeof FormSet,
                                      sizeof(EFI_GUID), 1)
                    : nullptr;
  Built = Op != nullptr;
  if (Built) {
    MoveBytes(Op + sizeof FormSet, &kFrontPageClassGuid, sizeof(EFI_GUID));
  }
  const UINT16 DefaultIds[] = {EFI_HII_DEFAULT_CLASS_STANDARD, EFI_HII_DEFAULT_CLASS_MANUFACTURING};
  for (UINT16 DefaultId : DefaultIds) {
    UINT8 Store[sizeof(EFI_IFR_DEFAULTSTORE)] = {};
    StoreUnaligned16(Store + 4, DefaultId);
    Built = Built && AppendPlainIfrOpcode(Ops, Store, EFI_IFR_DEFAULTSTORE_OP, sizeof Store);
  }
  for (const StaticForm &F : kForms) {
    UINT8 Form[sizeof(EFI_IFR_FORM)] = {};
    StoreUnaligned16(Form + 2, F.FormId);
    StoreUnaligned16(Form + 4, F.Title);
    // The start label differs per form, 0x1000 + 0x100 = 0x1100 for the first one, and must equal
    // the label BuildDeviceManagerPage computes, since the dynamic lines are placed by it.
    Built = Built && AppendIfrOpcode(Ops, Form, EFI_IFR_FORM_OP, sizeof Form, 0, 1) &&
            AppendSubtitleOp(Ops, F.Before, 0, 0, 0) &&
            AppendLabelOp(Ops, static_cast<UINT16>(F.FormId + kDeviceManagerLabelOffset)) &&
            AppendLabelOp(Ops, kIfrEndLabel);
    for (UINTN I = 0; I < F.EmptyLinesAfter; ++I) {
      Built = Built && AppendSubtitleOp(Ops, STR_DM_EMPTY_STRING, 0, 0, 0);
    }
    Built = Built && AppendSubtitleOp(Ops, STR_EXIT_STRING, 0, 0, 0) && AppendEndOp(Ops);
  }
  Built = Built && AppendEndOp(Ops);
  if (!Built) {
    DestroyIfrOpStream(Ops);
    return nullptr;
  }
  // The block length counts itself, the package length does not, and the package type sits in the
  // top byte. With 500 bytes used, the first word is 500 and the length in the second is 496.
  StoreUnaligned32(Ops->Bytes, static_cast<UINT32>(Ops->Used));
  StoreUnaligned32(Ops->Bytes + sizeof(UINT32), static_cast<UINT32>(Ops->Used - sizeof(UINT32)) |
                                                    (UINT32(EFI_HII_PACKAGE_FORMS) << 24));
  return Ops;
}

} // namespace

EFI_STATUS DeviceManagerCallback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                 EFI_IFR_TYPE_VALUE *Value,
                                 EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (QuestionId >= kFirstMacQuestionId && QuestionId <= kLastMacQuestionId) {
    const MacListEntry *Entries = MacListEntries();
    CHAR16 *Text = nullptr;
    // Question ids follow list positions, so 0x2003 is entry 3. Without a matching entry Text
    // stays null, which clears the selection.
    for (UINTN I = 0; I < MacListCount(); ++I) {
      if (Entries[I].QuestionId == QuestionId) {
        if (Text != nullptr) {
          ReleasePool(Text);
        }
        Text = LookUpHiiString(gDeviceManagerHiiHandle, Entries[I].StringId, nullptr);
      }
    }
    // Ownership of Text passes on here. The selection must be set before the page is built,
    // because both the page's title and its choice of formsets depend on it.
    TakeSelectedMacText(Text);
    BuildDeviceManagerPage(kNetworkDeviceFormId);
  } else if (QuestionId == kNetworkDeviceListQuestionId) {
    BuildDeviceManagerPage(kNetworkDeviceListFormId);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConstructDeviceManager(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // A null handle makes the firmware create a new one for these protocols.
  gDriverHandle = nullptr;
  ModuleBootServices->InstallMultipleProtocolInterfaces(
      &gDriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gDevicePath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gConfigAccess, nullptr);
  IfrOpStream *Forms = BuildFormsBlock();
  if (Forms != nullptr) {
    gDeviceManagerHiiHandle = PublishHiiPackageList(
        &kDeviceManagerFormSetGuid, gDriverHandle,
        reinterpret_cast<const HiiPackageBlock *>(Forms->Bytes),
        reinterpret_cast<const HiiPackageBlock *>(DeviceManagerStringPackages), nullptr);
    DestroyIfrOpStream(Forms);
  }
  // Every driver must have published its forms before the list is built.
  ConnectAllControllers();
  // Building needs the published list, as it stores its strings there and replaces opcodes in its
  // forms.
  if (gDeviceManagerHiiHandle != nullptr) {
    BuildDeviceManagerPage(kDeviceManagerFormId);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestructDeviceManager(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Uninstalling matches on the interface pointers, so these must be the same objects the
  // constructor installed.
  ModuleBootServices->UninstallMultipleProtocolInterfaces(
      gDriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gDevicePath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &gConfigAccess, nullptr);
  if (gDeviceManagerHiiHandle != nullptr) {
    WithdrawHiiPackageList(gDeviceManagerHiiHandle);
    gDeviceManagerHiiHandle = nullptr;
  }
  ReleaseMacList();
  return EFI_SUCCESS;
}
