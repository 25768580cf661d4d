// NIC identity: address classes, the MAC address from the simple network or managed network
// protocol, its text and the VLAN id along a device path.
#include "net/support/NicIdentity.h"

#include "commonlib/devicepath/HandlePaths.h"
#include "commonlib/devicepath/NodeAccess.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Unaligned.h"
#include "commonlib/netaddr/NetMedia.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/support/DriverModel.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/ManagedNetwork.h"

// Answers questions about a network interface and its address. The MAC text is built from two
// separate reads: the address, taken from the simple network mode or from a short-lived managed
// network child, and the VLAN id, found by walking the handle's device path. The address class
// needs neither and depends on the number alone.
UINTN ClassifyIp4Address(UINT32 Ip4HostAddress) {
  UINT8 Top = UINT8(Ip4HostAddress >> 24);
  if (Top < 0x80) {
    return 1;
  }
  if ((Top & 0xC0) == 0x80) {
    return 2;
  }
  if ((Top & 0xE0) == 0xC0) {
    return 3;
  }
  if ((Top & 0xF0) == 0xE0) {
    return 4;
  }
  return 5;
}

EFI_STATUS ReadNicMacAddress(EFI_HANDLE Handle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize) {
  if (MacAddress == nullptr || AddressSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  if (FindSnpHandle(Handle, &Snp) != nullptr && Snp != nullptr) {
    *AddressSize = Snp->Mode->HwAddressSize;
    MoveBytes(MacAddress, &Snp->Mode->CurrentAddress, *AddressSize);
    return EFI_SUCCESS;
  }
  // Without a simple network protocol the mode has to come from a managed network instance, which
  // exists only as a child of the service binding.
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = CreateChildThroughBinding(
      Handle, ModuleImageHandle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_SIMPLE_NETWORK_MODE Mode{};
  Status = ModuleBootServices->HandleProtocol(Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                              reinterpret_cast<VOID **>(&Mnp));
  if (!EFI_ERROR(Status)) {
    Status = Mnp->GetModeData(Mnp, nullptr, &Mode);
    if (Status == EFI_NOT_STARTED) {
      Status = EFI_SUCCESS; // an unconfigured child still reports the interface's mode
    }
  }
  // The child goes before the status is looked at, so a failed protocol or mode read does not
  // leave it behind. Mode is a local copy and outlives it.
  DestroyChildThroughBinding(Handle, ModuleImageHandle,
                             &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, Child);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *AddressSize = Mode.HwAddressSize;
  MoveBytes(MacAddress, &Mode.CurrentAddress, *AddressSize);
  return EFI_SUCCESS;
}

EFI_STATUS FormatNicMacString(EFI_HANDLE Controller, EFI_HANDLE ImageHandle, CHAR16 **String) {
  (void)ImageHandle; // a temporary managed-network child is made for this image anyway
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_MAC_ADDRESS Mac{};
  UINTN Size = 0;
  EFI_STATUS Status = ReadNicMacAddress(Controller, &Mac, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size > sizeof(Mac.Addr)) {
    Size = sizeof(Mac.Addr);
  }
  // Two digits per byte, then room for the backslash, four VLAN digits and the terminator: a
  // six-byte address gets 18 characters, whether or not a VLAN follows.
  auto *Text = static_cast<CHAR16 *>(ObtainPool((Size * 2 + 6) * sizeof(CHAR16)));
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  CHAR16 *Out = Text;
  for (UINTN I = 0; I < Size; ++I) {
    *Out++ = kDigits[Mac.Addr[I] >> 4];
    *Out++ = kDigits[Mac.Addr[I] & 0xF];
  }
  // Id 0 means no VLAN and adds nothing; id 100 is 0x0064 and adds a backslash and "0064".
  if (UINT16 Vlan = FindVlanIdOfHandle(Controller); Vlan != 0) {
    *Out++ = u'\\';
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      *Out++ = kDigits[(Vlan >> Shift) & 0xF];
    }
  }
  *Out = 0;
  *String = Text;
  return EFI_SUCCESS;
}

UINT16 FindVlanIdOfHandle(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = GetHandleDevicePath(Handle);
  if (Node == nullptr) {
    return 0;
  }
  // A node shorter than its header would never end the walk.
  for (; !IsEndOfPath(Node) && GetNodeLength(Node) >= 4; Node = StepToNextNode(Node)) {
    if (GetNodeType(Node) == MESSAGING_DEVICE_PATH && GetNodeSubType(Node) == MSG_VLAN_DP &&
        GetNodeLength(Node) >= sizeof(VLAN_DEVICE_PATH)) {
      // The id follows the 4-byte node header; nodes are packed, so it may sit at an odd address.
      return LoadUnaligned16(reinterpret_cast<const UINT8 *>(Node) + 4);
    }
  }
  return 0;
}
