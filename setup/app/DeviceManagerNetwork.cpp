// The device manager's network interfaces: MAC texts from device paths, the list of MAC texts
// the network device list shows, and the test that tells a network interface's formsets from
// the others. A formset belongs to an interface when the path of its package list's driver
// handle holds a MAC node, or, for a form published on a PCI controller, when a child that
// opened the controller's PCI I/O by child controller has one. Paths are walked node by node up
// to the end node, and a node shorter than its header ends the walk.
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/format/Format.h"
#include "commonlib/hii/HiiProtocols.h"
#include "commonlib/hii/HiiStrings.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ServiceTables.h"
#include "commonlib/strings/WideString.h"
#include "setup/app/DeviceManager.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/PciIo.h"

namespace {

constexpr UINTN kMacListStep = 10;
constexpr UINTN kShortMacBytes = 6;
constexpr UINTN kMacTextPrefix = 4; // "MAC:"
constexpr UINTN kVlanTextChars = 5; // "\" and four digits

MacListEntry *gMacList = nullptr;
UINTN gMacCount = 0;
UINTN gMacCapacity = 0;
CHAR16 *gSelectedMacText = nullptr;

BOOLEAN IsNodeOf(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN Size) {
  return GetNodeType(Node) == Type && GetNodeSubType(Node) == SubType &&
         GetNodeLength(Node) >= Size;
}

// The node after Node; NULL at the end of the path or at a node too short to step over.
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (IsEndTypeNode(Node) || GetNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Next = StepToNextNode(Node);
  return IsEndTypeNode(Next) ? nullptr : Next;
}

// The first node of Path that is not an end node, or NULL.
const EFI_DEVICE_PATH_PROTOCOL *FirstNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path == nullptr || IsEndTypeNode(Path) ? nullptr : Path;
}

// The id of the last VLAN node with a non-zero id after MacNode; 0 without one.
UINT16 VlanAfter(const EFI_DEVICE_PATH_PROTOCOL *MacNode) {
  UINT16 Vlan = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = NextNode(MacNode); Node != nullptr;
       Node = NextNode(Node)) {
    if (IsNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(VLAN_DEVICE_PATH))) {
      const UINT16 Id = LoadUnaligned16(reinterpret_cast<const UINT8 *>(Node) + 4);
      if (Id != 0) {
        Vlan = Id;
      }
    }
  }
  return Vlan;
}

BOOLEAN GrowMacList() {
  const UINTN NewCapacity = gMacCapacity + kMacListStep;
  auto *Grown =
      static_cast<MacListEntry *>(gMacCount == 0 && gMacList == nullptr
                                      ? ObtainPool(NewCapacity * sizeof(MacListEntry))
                                      : ResizePool(gMacCapacity * sizeof(MacListEntry),
                                                   NewCapacity * sizeof(MacListEntry), gMacList));
  if (Grown == nullptr) {
    return FALSE;
  }
  gMacList = Grown;
  gMacCapacity = NewCapacity;
  return TRUE;
}

} // namespace

BOOLEAN FormatMacText(const EFI_DEVICE_PATH_PROTOCOL *MacNode, CHAR16 **Text) {
  const auto *Mac = reinterpret_cast<const MAC_ADDR_DEVICE_PATH *>(MacNode);
  const UINT8 IfType = Mac->IfType;
  const UINTN Bytes = IfType == 0 || IfType == 1 ? kShortMacBytes : sizeof(EFI_MAC_ADDRESS);
  const UINTN Chars = kMacTextPrefix + Bytes * 3 - 1 + kVlanTextChars + 1;
  auto *Out = static_cast<CHAR16 *>(ObtainZeroedPool(Chars * sizeof(CHAR16)));
  if (Out == nullptr) {
    return FALSE;
  }
  UINTN At = FormatToBuffer(Out, Chars * sizeof(CHAR16), u"MAC:");
  const UINT8 *Address = reinterpret_cast<const UINT8 *>(MacNode) + 4;
  for (UINTN I = 0; I < Bytes; ++I) {
    if (I != 0) {
      Out[At++] = u':';
    }
    ConvertValueToWideText(Out + At, (Chars - At) * sizeof(CHAR16),
                           VALUE_TEXT_ZERO_PAD | VALUE_TEXT_HEX, Address[I], 2);
    At += 2;
  }
  const UINT16 Vlan = VlanAfter(MacNode);
  if (Vlan != 0) {
    Out[At++] = u'\\';
    ConvertValueToWideText(Out + At, (Chars - At) * sizeof(CHAR16),
                           VALUE_TEXT_ZERO_PAD | VALUE_TEXT_HEX, Vlan, 4);
  }
  *Text = Out;
  return TRUE;
}

BOOLEAN AddMacToList(const CHAR16 *Text) {
  for (UINTN I = 0; I < gMacCount; ++I) {
    PoolPointer<CHAR16> Listed(
        LookUpHiiString(gDeviceManagerHiiHandle, gMacList[I].StringId, nullptr));
    if (Listed && CompareWide(Listed.Get(), Text) == 0) {
      return FALSE;
    }
  }
  if (gMacCount == gMacCapacity && !GrowMacList()) {
    return FALSE;
  }
  const EFI_STRING_ID Id = StoreHiiString(gDeviceManagerHiiHandle, 0, Text, nullptr);
  if (Id == 0) {
    return FALSE;
  }
  gMacList[gMacCount].StringId = Id;
  gMacList[gMacCount].QuestionId = static_cast<EFI_QUESTION_ID>(kFirstMacQuestionId + gMacCount);
  ++gMacCount;
  return TRUE;
}

BOOLEAN CheckMacPath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_FORM_ID FormId,
                     BOOLEAN *Matches) {
  *Matches = FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = FirstNode(DevicePath); Node != nullptr;
       Node = NextNode(Node)) {
    if (!IsNodeOf(Node, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH))) {
      continue;
    }
    if (FormId == kDeviceManagerFormId) {
      *Matches = TRUE;
      return TRUE;
    }
    CHAR16 *Text = nullptr;
    if (!FormatMacText(Node, &Text)) {
      return TRUE;
    }
    PoolPointer<CHAR16> Owned(Text);
    if (FormId == kNetworkDeviceListFormId) {
      *Matches = AddMacToList(Text);
    } else if (FormId == kNetworkDeviceFormId) {
      *Matches = gSelectedMacText != nullptr && CompareWide(Text, gSelectedMacText) == 0;
    }
    return TRUE;
  }
  return FALSE;
}

BOOLEAN IsNetworkDeviceForm(EFI_HII_HANDLE HiiHandle, EFI_FORM_ID FormId, UINTN *NewMacCount) {
  *NewMacCount = 0;
  EFI_HANDLE Driver = nullptr;
  VOID *Interface = nullptr;
  if (ModuleHiiDatabase == nullptr ||
      EFI_ERROR(ModuleHiiDatabase->GetPackageListHandle(ModuleHiiDatabase, HiiHandle, &Driver)) ||
      EFI_ERROR(
          ModuleBootServices->HandleProtocol(Driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface))) {
    return FALSE;
  }
  auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
  BOOLEAN Matches = FALSE;
  if (CheckMacPath(Path, FormId, &Matches)) {
    if (FormId == kNetworkDeviceListFormId && Matches) {
      *NewMacCount = 1;
    }
    return Matches;
  }

  // A form of a controller: its children's paths hold the MAC.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Controller = nullptr;
  if (EFI_ERROR(ModuleBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining,
                                                     &Controller)) ||
      !IsEndTypeNode(Remaining)) {
    return FALSE;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(ModuleBootServices->OpenProtocolInformation(Controller, &EFI_PCI_IO_PROTOCOL_GUID,
                                                            &Entries, &Count))) {
    return FALSE;
  }
  PoolPointer<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Owned(Entries);
  for (UINTN I = 0; I < Count; ++I) {
    VOID *ChildPath = nullptr;
    if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0 ||
        EFI_ERROR(ModuleBootServices->OpenProtocol(
            Entries[I].ControllerHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &ChildPath,
            ModuleImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    if (!CheckMacPath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ChildPath), FormId, &Matches)) {
      continue;
    }
    if (FormId != kNetworkDeviceListFormId) {
      return Matches;
    }
    if (Matches) {
      ++*NewMacCount;
    }
  }
  // On the list page a controller whose later child was listed already still brings the MACs
  // its earlier children added.
  return FormId == kNetworkDeviceListFormId ? *NewMacCount != 0 : FALSE;
}

VOID EmptyMacList() {
  gMacCount = 0;
}

UINTN MacListCount() {
  return gMacCount;
}

const MacListEntry *MacListEntries() {
  return gMacList;
}

const CHAR16 *SelectedMacText() {
  return gSelectedMacText;
}

VOID TakeSelectedMacText(CHAR16 *Text) {
  if (gSelectedMacText != nullptr) {
    ReleasePool(gSelectedMacText);
  }
  gSelectedMacText = Text;
}

VOID ReleaseMacList() {
  if (gMacList != nullptr) {
    ReleasePool(gMacList);
  }
  gMacList = nullptr;
  gMacCount = gMacCapacity = 0;
  TakeSelectedMacText(nullptr);
}
