// The device manager: the "Device Manager" formset of the front-page class, listing every
// formset that drivers publish with the platform-setup class. Forms of a network interface are
// gathered under "Network Device List", one line per MAC text (with its VLAN), and each MAC line
// opens a page with that interface's forms only. The first page is built once at construction;
// the network pages are rebuilt whenever the operator opens them.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/Hii.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/HiiConfigAccess.h"

inline constexpr EFI_GUID kDeviceManagerFormSetGuid = {
    0x3ebfa8e6, 0x511d, 0x4b5b, {0xa9, 0x5f, 0xfb, 0x38, 0x26, 0x0f, 0x1c, 0x27}};

inline constexpr EFI_FORM_ID kDeviceManagerFormId = 0x1000;
inline constexpr EFI_FORM_ID kNetworkDeviceListFormId = 0x1001;
inline constexpr EFI_FORM_ID kNetworkDeviceFormId = 0x1002;
// Each form's start label is its id plus this; all end with kIfrEndLabel.
inline constexpr UINT16 kDeviceManagerLabelOffset = 0x100;

inline constexpr EFI_QUESTION_ID kNetworkDeviceListQuestionId = 0x3FFF;
inline constexpr EFI_QUESTION_ID kFirstMacQuestionId = 0x2000;
inline constexpr EFI_QUESTION_ID kLastMacQuestionId = 0x2FFF;
inline constexpr EFI_QUESTION_ID kFirstFormSetQuestionId = 0x4000;

// The package list of the device manager while it exists.
extern EFI_HII_HANDLE gDeviceManagerHiiHandle;

// Library constructor: the driver handle with its vendor device path and configuration access,
// the package list, and the first page. Always EFI_SUCCESS.
EFI_STATUS EFIAPI ConstructDeviceManager(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Library destructor: the protocols uninstalled and the package list withdrawn. EFI_SUCCESS.
EFI_STATUS EFIAPI DestructDeviceManager(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Rebuilds the dynamic part of form FormId (one of the three above) from the package lists of
// the HII database. Failures leave the form as it was.
VOID BuildDeviceManagerPage(EFI_FORM_ID FormId);

// The CHANGING callback of the device manager's questions: a MAC line selects its interface and
// builds its page, "Network Device List" builds the list; EFI_UNSUPPORTED for other actions.
EFI_STATUS DeviceManagerCallback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                 EFI_IFR_TYPE_VALUE *Value,
                                 EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// Network interfaces (DeviceManagerNetwork.cpp) -------------------------------------------------

// "MAC:" and the address of MacNode (6 bytes for interface types 0 and 1, else all 32) as
// upper-case hexadecimal pairs joined by ':', then "\" and the VLAN id in four digits when a
// later node of the path is a VLAN node with a non-zero id (the last one counts). *Text is a new
// pool string; FALSE when memory runs out.
BOOLEAN FormatMacText(const EFI_DEVICE_PATH_PROTOCOL *MacNode, CHAR16 **Text);

// Adds a copy of Text to the MAC list as a new string of the device manager; TRUE when the text
// was not there yet and is now.
BOOLEAN AddMacToList(const CHAR16 *Text);

// Walks Path to its first MAC node; FALSE without one. With one, *Matches says for FormId:
// 0x1000 always, 0x1001 when its MAC text was new to the list, 0x1002 when it is the selected
// MAC text.
BOOLEAN CheckMacPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_FORM_ID FormId,
                     BOOLEAN *Matches);

// Whether the formsets of HiiHandle belong to a network interface for page FormId: by a MAC node
// in the path of the package list's driver handle, or in the path of a child that opened the
// controller's PCI I/O by child controller. For 0x1001, *NewMacCount is the number of MAC texts
// the test added to the list (the last entries).
BOOLEAN IsNetworkDeviceForm(EFI_HII_HANDLE HiiHandle, EFI_FORM_ID FormId, UINTN *NewMacCount);

// The MAC list (emptied before the list page is built; its storage is kept).
struct MacListEntry {
  EFI_STRING_ID StringId;     // the MAC text as a device manager string
  EFI_QUESTION_ID QuestionId; // kFirstMacQuestionId + the entry's index
};
VOID EmptyMacList();
UINTN MacListCount();
const MacListEntry *MacListEntries();
// The MAC text the operator chose last (NULL at first); TakeSelectedMacText takes ownership of
// a pool string.
const CHAR16 *SelectedMacText();
VOID TakeSelectedMacText(CHAR16 *Text);
// Releases the MAC list and the selected text.
VOID ReleaseMacList();
