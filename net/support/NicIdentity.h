// Who a network interface is: the IPv4 class of an address, the NIC's MAC address and its text
// (which names per-NIC variables), and the VLAN a handle sits on.
#pragma once

#include "uefi/SystemTable.h"

// 1 class A, 2 B, 3 C, 4 D (multicast), 5 E, by the top byte of a host-order address.
UINTN ClassifyIp4Address(UINT32 Ip4HostAddress);

// The current MAC address of the NIC behind Handle and its size: from the simple network
// protocol when the handle leads to one, else from a temporary managed-network child. The
// failure of the binding, the child or the mode data is returned.
EFI_STATUS ReadNicMacAddress(EFI_HANDLE Handle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize);

// A pool string for the caller to free: two upper-case hexadecimal digits per address byte,
// then "\" and the VLAN id as four digits when Controller is on a VLAN.
// EFI_OUT_OF_RESOURCES or the MAC read's failure.
EFI_STATUS FormatNicMacString(EFI_HANDLE Controller, EFI_HANDLE ImageHandle, CHAR16 **String);

// The id of the first VLAN node in Handle's device path; 0 when there is none.
UINT16 FindVlanIdOfHandle(EFI_HANDLE Handle);
