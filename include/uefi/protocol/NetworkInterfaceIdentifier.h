// The network interface identifier protocol, revision 3.1: which kind of network interface an
// adapter has and where its UNDI entry lies.
#pragma once

#include "uefi/SystemTable.h"

inline constexpr EFI_GUID EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_GUID_31 = {
    0x1aced566, 0x76ed, 0x4218, {0xbc, 0x81, 0x76, 0x7f, 0x1f, 0x97, 0x7a, 0x89}};
inline constexpr UINT64 EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_REVISION = 0x00010000;

enum EFI_NETWORK_INTERFACE_TYPE : UINT8 {
  EfiNetworkInterfaceUndi = 1,
};

struct EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL {
  UINT64 Revision;
  UINT64 Id; // address of the UNDI's !PXE structure, 0 when there is none
  UINT64 ImageAddr;
  UINT32 ImageSize;
  CHAR8 StringId[4];
  UINT8 Type;
  UINT8 MajorVer;
  UINT8 MinorVer;
  BOOLEAN Ipv6Supported;
  UINT16 IfNum;
};
static_assert(__builtin_offsetof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL, StringId) == 28);
static_assert(__builtin_offsetof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL, IfNum) == 36);
static_assert(sizeof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL) == 40);
