// The device manager's three pages, rebuilt between their labels from every package list of the
// HII database: each formset of the platform-setup class becomes a goto into that formset,
// except those of network interfaces, which the first page gathers under "Network Device List",
// the list page shows as one line per MAC text and each MAC page shows for its own interface.
// The class GUIDs of a formset are only those that lie inside its opcode, whatever its flags
// claim, so a short opcode cannot make the walk read the bytes after it.
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/strings/WideString.h"
#include "setup/app/DeviceManager.h"
#include "setup/app/DeviceManagerStrings.h"
#include "setup/app/FrontPage.h"
#include "setup/hiiforms/HiiForms.h"
#include "uefi/protocol/FormBrowser2.h"

namespace {

constexpr UINTN kFormSetFixedSize = sizeof(EFI_IFR_FORM_SET);

// A stream destroyed with its scope.
class OwnedOpStream {
public:
  OwnedOpStream() : Ops(CreateIfrOpStream()) {}
  ~OwnedOpStream() {
    if (Ops != nullptr) {
      DestroyIfrOpStream(Ops);
    }
  }
  OwnedOpStream(const OwnedOpStream &) = delete;
  OwnedOpStream &operator=(const OwnedOpStream &) = delete;
  IfrOpStream *Get() const { return Ops; }

private:
  IfrOpStream *Ops;
};

// TRUE when one of the class GUIDs inside the FORM_SET opcode Op (Length bytes) is ClassGuid.
BOOLEAN FormSetHasClass(const UINT8 *Op, UINTN Length, const EFI_GUID *ClassGuid) {
  if (Length < kFormSetFixedSize) {
    return FALSE;
  }
  const UINTN Claimed = Op[kFormSetFixedSize - 1] & 3;
  const UINTN Inside = (Length - kFormSetFixedSize) / sizeof(EFI_GUID);
  for (UINTN I = 0; I < Claimed && I < Inside; ++I) {
    EFI_GUID Class;
    MoveBytes(&Class, Op + kFormSetFixedSize + I * sizeof(EFI_GUID), sizeof Class);
    if (IsSameGuid(&Class, ClassGuid)) {
      return TRUE;
    }
  }
  return FALSE;
}

// String Id of HiiHandle's list, or "Missing String", as a new device manager string; 0 when
// it cannot be stored.
EFI_STRING_ID CopyStringOf(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Id) {
  PoolPointer<CHAR16> Text(LookUpHiiString(HiiHandle, Id, nullptr));
  if (!Text) {
    Text.Reset(LookUpHiiString(gDeviceManagerHiiHandle, STR_DM_MISSING_STRING, nullptr));
  }
  return Text ? StoreHiiString(gDeviceManagerHiiHandle, 0, Text.Get(), nullptr) : 0;
}

// The text of the device path of HiiHandle's driver handle, as a new device manager string; 0
// when it has none.
EFI_STRING_ID DevicePathStringOf(EFI_HII_HANDLE HiiHandle) {
  PoolPointer<CHAR16> Text(DescribeHiiHandleDevicePath(HiiHandle));
  return Text ? StoreHiiString(gDeviceManagerHiiHandle, 0, Text.Get(), nullptr) : 0;
}

// The goto into the formset of FORM_SET opcode Op of package list H (index Index).
VOID AppendFormSetGoto(IfrOpStream *Ops, EFI_HII_HANDLE H, UINTN Index, const UINT8 *Op) {
  const EFI_STRING_ID Title = CopyStringOf(H, LoadUnaligned16(Op + 18));
  const EFI_STRING_ID Help = CopyStringOf(H, LoadUnaligned16(Op + 20));
  EFI_GUID FormSet;
  MoveBytes(&FormSet, Op + 2, sizeof FormSet);
  AppendGotoExOp(Ops, 0, Title, Help, 0,
                 static_cast<EFI_QUESTION_ID>(kFirstFormSetQuestionId + Index), 0, &FormSet,
                 DevicePathStringOf(H));
}

// The entries package list H (index Index) contributes to page FormId.
VOID AppendEntriesOf(IfrOpStream *Ops, EFI_HII_HANDLE H, UINTN Index, EFI_FORM_ID FormId,
                     BOOLEAN *ListGotoAdded) {
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(CollectFormSetOpcodes(H, &Buffer, &Size))) {
    if (Buffer != nullptr) {
      ReleasePool(Buffer);
    }
    return;
  }
  PoolPointer<UINT8> Collected(Buffer);
  for (UINTN At = 0; At + 2 <= Size;) {
    const UINT8 *Op = Buffer + At;
    const UINTN Length = Op[1] & 0x7F;
    if (Length < 2 || Length > Size - At) {
      break;
    }
    At += Length;
    if (!FormSetHasClass(Op, Length, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID)) {
      continue;
    }
    const UINTN MacCountBefore = MacListCount();
    UINTN NewMacCount = 0;
    const BOOLEAN Network = IsNetworkDeviceForm(H, FormId, &NewMacCount);
    if (FormId == kDeviceManagerFormId) {
      if (!Network) {
        AppendFormSetGoto(Ops, H, Index, Op);
      } else if (!*ListGotoAdded) {
        AppendGotoOp(Ops, kNetworkDeviceListFormId, STR_FORM_NETWORK_DEVICE_LIST_TITLE,
                     STR_NETWORK_DEVICE_LIST_HELP, EFI_IFR_FLAG_CALLBACK,
                     kNetworkDeviceListQuestionId);
        *ListGotoAdded = TRUE;
      }
    } else if (FormId == kNetworkDeviceListFormId) {
      // The MAC texts the test added are the last entries of the list.
      const MacListEntry *Entries = MacListEntries();
      for (UINTN N = MacCountBefore; Network && N < MacCountBefore + NewMacCount; ++N) {
        AppendGotoOp(Ops, kNetworkDeviceFormId, Entries[N].StringId, STR_NETWORK_DEVICE_HELP,
                     EFI_IFR_FLAG_CALLBACK, Entries[N].QuestionId);
      }
    } else if (Network) {
      AppendFormSetGoto(Ops, H, Index, Op);
    }
  }
}

// String 9, the title of the MAC page: "Network Device" and the selected MAC text. FALSE when
// string 8 cannot be read.
BOOLEAN RetitleNetworkDevicePage() {
  PoolPointer<CHAR16> Name(
      LookUpHiiString(gDeviceManagerHiiHandle, STR_NETWORK_DEVICE_STRING, nullptr));
  if (!Name) {
    return FALSE;
  }
  const CHAR16 *Mac = SelectedMacText() != nullptr ? SelectedMacText() : u"";
  const UINTN Chars = CountWideChars(Name.Get()) + 1 + CountWideChars(Mac) + 1;
  PoolPointer<CHAR16> Title(ObtainPool(Chars * sizeof(CHAR16)));
  if (!Title) {
    return FALSE;
  }
  FormatToBuffer(Title.Get(), Chars * sizeof(CHAR16), u"%s %s", Name.Get(), Mac);
  StoreHiiString(gDeviceManagerHiiHandle, STR_FORM_NETWORK_DEVICE_TITLE, Title.Get(), nullptr);
  return TRUE;
}

} // namespace

VOID BuildDeviceManagerPage(EFI_FORM_ID FormId) {
  if (FormId == kNetworkDeviceListFormId) {
    EmptyMacList();
  } else if (FormId == kNetworkDeviceFormId && !RetitleNetworkDevicePage()) {
    return;
  }
  OwnedOpStream Start;
  OwnedOpStream End;
  if (Start.Get() == nullptr || End.Get() == nullptr ||
      AppendLabelOp(Start.Get(), static_cast<UINT16>(FormId + kDeviceManagerLabelOffset)) ==
          nullptr ||
      AppendLabelOp(End.Get(), kIfrEndLabel) == nullptr) {
    return;
  }
  PoolPointer<EFI_HII_HANDLE> Handles(ListHiiHandles(nullptr));
  BOOLEAN ListGotoAdded = FALSE;
  for (UINTN H = 0; Handles && Handles[H] != nullptr; ++H) {
    AppendEntriesOf(Start.Get(), Handles[H], H, FormId, &ListGotoAdded);
  }
  ReplaceFormOpsBetweenLabels(gDeviceManagerHiiHandle, &kDeviceManagerFormSetGuid, FormId,
                              Start.Get(), End.Get());
}
