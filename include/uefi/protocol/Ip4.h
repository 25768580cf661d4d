// The IPv4 protocol: one child's datagram service over a network interface (configuration,
// groups, routes, transmit, receive), made through the IPv4 service binding.
#pragma once

#include "uefi/protocol/ManagedNetwork.h"
#include "uefi/protocol/ServiceBinding.h"

// Describes an asynchronous IPv4 datagram service in which each user works through its own child.
// The service binding creates the child, Configure gives it an address and filters, and Transmit
// and Receive then queue completion tokens. A token's event announces the result, and Poll can
// speed up progress. Receive buffers are lent to the caller and go back through RecycleSignal. The
// offset assertions pin layouts that the caller and the network driver must agree on.
inline constexpr EFI_GUID EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID = {
    0xc51711e7, 0xb4bf, 0x404a, {0xbf, 0xb8, 0x0a, 0x04, 0x8e, 0xf1, 0xff, 0xe4}};
inline constexpr EFI_GUID EFI_IP4_PROTOCOL_GUID = {
    0x41d94cd2, 0x35b6, 0x455a, {0x82, 0x58, 0xd4, 0xe5, 0x13, 0x34, 0xaa, 0xdd}};

struct EFI_IP4_CONFIG_DATA {
  UINT8 DefaultProtocol;
  // When TRUE, packets of other protocols are delivered too and DefaultProtocol no longer filters
  // reception.
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  // When TRUE, the address comes from the interface's own configuration, and StationAddress and
  // SubnetMask are not used as input.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  BOOLEAN RawData;
  // Zero means that queued incoming packets are not dropped for age.
  UINT32 ReceiveTimeout;  // microseconds
  UINT32 TransmitTimeout; // microseconds
};
// Six single-byte members come first, and the address is byte-aligned here, so no padding
// separates them.
static_assert(__builtin_offsetof(EFI_IP4_CONFIG_DATA, StationAddress) == 6);
// The byte members end at offset 18; two bytes of padding align this UINT32 to 20.
static_assert(__builtin_offsetof(EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20);
static_assert(sizeof(EFI_IP4_CONFIG_DATA) == 28);

struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12);

struct EFI_IP4_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};

// A snapshot filled in by GetModeData. The three tables are separate pool buffers that the caller
// frees, each with its entry count just before it.
struct EFI_IP4_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  EFI_IPv4_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE *RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE *IcmpTypeList;
};
static_assert(__builtin_offsetof(EFI_IP4_MODE_DATA, ConfigData) == 8);
static_assert(__builtin_offsetof(EFI_IP4_MODE_DATA, GroupTable) == 48);
static_assert(__builtin_offsetof(EFI_IP4_MODE_DATA, IcmpTypeList) == 80);
static_assert(sizeof(EFI_IP4_MODE_DATA) == 88);

#pragma pack(push, 1)
struct EFI_IP4_HEADER {
  // Bit-fields fill from the low bits here, so this length is declared before Version although it
  // is the second nibble in print. A first byte of 0x45 gives Version 4 and HeaderLength 5, which
  // is 5 * 4 = 20 bytes.
  UINT8 HeaderLength : 4; // in 32-bit words
  UINT8 Version : 4;
  UINT8 TypeOfService;
  // Multi-byte header fields are big-endian on the wire, so a little-endian CPU must swap them.
  UINT16 TotalLength;
  UINT16 Identification;
  // Three flag bits, then a 13-bit offset in 8-byte units. In host order, 0x2001 means more
  // fragments follow and this one starts at byte 8.
  UINT16 Fragmentation;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS DestinationAddress;
};
#pragma pack(pop)
static_assert(sizeof(EFI_IP4_HEADER) == 20);

struct EFI_IP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_IP4_FRAGMENT_DATA) == 16);

struct EFI_IP4_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  // The caller signals this once it has finished with the packet; header, options and fragments
  // must not be touched afterwards.
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP4_HEADER *Header;
  UINT32 OptionsLength;
  VOID *Options;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Declared with one entry but holds FragmentCount of them, so sizeof covers just the first.
  // Three fragments take 64 + 3 * 16 = 112 bytes.
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(__builtin_offsetof(EFI_IP4_RECEIVE_DATA, FragmentTable) == 64);

struct EFI_IP4_OVERRIDE_DATA {
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT8 Protocol;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
};
static_assert(sizeof(EFI_IP4_OVERRIDE_DATA) == 12);

// The record and its fragment buffers must stay valid until the token completes. A NULL
// OverrideData keeps the configured values.
struct EFI_IP4_TRANSMIT_DATA {
  EFI_IPv4_ADDRESS DestinationAddress;
  EFI_IP4_OVERRIDE_DATA *OverrideData;
  UINT32 OptionsLength;
  VOID *OptionsBuffer;
  // Must equal the sum of the FragmentLength values: fragments of 8 and 100 bytes give 108.
  UINT32 TotalDataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(__builtin_offsetof(EFI_IP4_TRANSMIT_DATA, FragmentTable) == 40);

// Must outlive the call that queues it: Status and, for a receive, RxData are filled in later,
// before Event is signalled.
struct EFI_IP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP4_RECEIVE_DATA *RxData;
    EFI_IP4_TRANSMIT_DATA *TxData;
  } Packet;
};
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == 24);

struct EFI_IP4_PROTOCOL;

using EFI_IP4_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                                   EFI_IP4_MODE_DATA *Ip4ModeData,
                                                   EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                   EFI_SIMPLE_NETWORK_MODE *SnpModeData);
using EFI_IP4_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                               EFI_IP4_CONFIG_DATA *IpConfigData);
using EFI_IP4_GROUPS = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag,
                                            EFI_IPv4_ADDRESS *GroupAddress);
using EFI_IP4_ROUTES = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                            EFI_IPv4_ADDRESS *SubnetAddress,
                                            EFI_IPv4_ADDRESS *SubnetMask,
                                            EFI_IPv4_ADDRESS *GatewayAddress);
using EFI_IP4_TRANSMIT = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                              EFI_IP4_COMPLETION_TOKEN *Token);
using EFI_IP4_RECEIVE = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                             EFI_IP4_COMPLETION_TOKEN *Token);
using EFI_IP4_CANCEL = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This,
                                            EFI_IP4_COMPLETION_TOKEN *Token);
using EFI_IP4_POLL = EFI_STATUS(EFIAPI *)(EFI_IP4_PROTOCOL *This);

struct EFI_IP4_PROTOCOL {
  EFI_IP4_GET_MODE_DATA GetModeData;
  // A NULL configuration resets the child, so it must be configured again before further traffic.
  EFI_IP4_CONFIGURE Configure;
  EFI_IP4_GROUPS Groups;
  EFI_IP4_ROUTES Routes;
  EFI_IP4_TRANSMIT Transmit;
  EFI_IP4_RECEIVE Receive;
  // A NULL token cancels all of this child's pending transmits and receives.
  EFI_IP4_CANCEL Cancel;
  EFI_IP4_POLL Poll;
};
static_assert(sizeof(EFI_IP4_PROTOCOL) == 8 * 8);
