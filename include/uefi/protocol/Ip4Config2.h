// The IPv4 configuration protocol, second revision: the interface information, policy, manual
// address, gateways and DNS servers of one network interface, with change notification.
#pragma once

#include "uefi/protocol/Ip4.h"

// Gives callers one pair of functions, SetData and GetData, for all IPv4 settings of a network
// interface. The buffer is untyped, so the data type value selects its layout and DataSize must
// fit that layout. The policy decides who owns the addresses: they can be set by hand only while
// it is static. A change may complete after SetData returns, so a caller that needs the outcome
// registers an event for the same data type and reads the data again when it fires.
inline constexpr EFI_GUID EFI_IP4_CONFIG2_PROTOCOL_GUID = {
    0x5b446ed1, 0xe30b, 0x4faa, {0x87, 0x1a, 0x36, 0x54, 0xec, 0xa3, 0x60, 0x80}};

enum EFI_IP4_CONFIG2_DATA_TYPE : UINT32 {
  // Can only be read; SetData does not accept this type.
  Ip4Config2DataTypeInterfaceInfo = 0,
  Ip4Config2DataTypePolicy = 1,
  // Needs the static policy first, as do the gateway and DNS server lists when they are set.
  Ip4Config2DataTypeManualAddress = 2,
  Ip4Config2DataTypeGateway = 3,
  Ip4Config2DataTypeDnsServer = 4,
  Ip4Config2DataTypeMaximum = 5
};

inline constexpr UINTN EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE = 32;

struct EFI_IP4_CONFIG2_INTERFACE_INFO {
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  // Bytes of HwAddress in use, 6 for Ethernet; the array takes 32 bytes regardless.
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  // Counts entries of RouteTable, not bytes.
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE *RouteTable;
};
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddressSize) == 68);
// HwAddress starts at 72 and is 32 bytes long, so the station address follows at 104.
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104);
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == 120);
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128);

enum EFI_IP4_CONFIG2_POLICY : UINT32 {
  Ip4Config2PolicyStatic = 0,
  Ip4Config2PolicyDhcp = 1,
  Ip4Config2PolicyMax = 2
};

// GetData and SetData exchange this for the manual address type; the mask must be contiguous.
struct EFI_IP4_CONFIG2_MANUAL_ADDRESS {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8);

struct EFI_IP4_CONFIG2_PROTOCOL;

using EFI_IP4_CONFIG2_SET_DATA = EFI_STATUS(EFIAPI *)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                      EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                      UINTN DataSize, VOID *Data);
using EFI_IP4_CONFIG2_GET_DATA = EFI_STATUS(EFIAPI *)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                      EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                      UINTN *DataSize, VOID *Data);
using EFI_IP4_CONFIG2_REGISTER_NOTIFY = EFI_STATUS(EFIAPI *)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                             EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                             EFI_EVENT Event);
using EFI_IP4_CONFIG2_UNREGISTER_NOTIFY = EFI_STATUS(EFIAPI *)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                               EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                               EFI_EVENT Event);

struct EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP4_CONFIG2_UNREGISTER_NOTIFY UnregisterDataNotify;
};
static_assert(sizeof(EFI_IP4_CONFIG2_PROTOCOL) == 4 * 8);
