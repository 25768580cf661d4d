// The managed network protocol: shared access to one network interface by several children,
// each with its own EtherType filter, receive and transmit queues and multicast groups.
#pragma once

#include "uefi/protocol/ServiceBinding.h"
#include "uefi/protocol/SimpleNetwork.h"

// Lets several protocol drivers send and receive frames through one interface. The service binding
// GUID finds the object that creates children, and each child carries the managed network
// protocol. A child must be configured before it can transmit or receive. Both operations are
// asynchronous: the caller hands over a token, and its event is signalled once Status and the
// packet are ready. A received frame stays on loan until the receiver signals its recycle event.
inline constexpr EFI_GUID EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID = {
    0xf36ff770, 0xa7e1, 0x42cf, {0x9e, 0xd2, 0x56, 0xf0, 0xf2, 0x71, 0xf4, 0x4c}};
inline constexpr EFI_GUID EFI_MANAGED_NETWORK_PROTOCOL_GUID = {
    0x7ab33a91, 0xace5, 0x4326, {0xb5, 0x72, 0xe7, 0xee, 0x33, 0xd3, 0x9f, 0x16}};

// Passed to Configure, where a NULL pointer instead resets the child and drops its pending tokens.
// The fields take 17 bytes and are padded to 20 by the alignment of UINT32.
struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  UINT32 ReceivedQueueTimeoutValue; // microseconds; 0: never
  UINT32 TransmitQueueTimeoutValue;
  // Given in host byte order, for example 0x0800 to receive IPv4 only.
  UINT16 ProtocolTypeFilter; // 0: every EtherType
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);

struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  EFI_EVENT RecycleEvent; // signalled by the receiver when it is done with the frame
  // Header and data together: an Ethernet frame with a 14-byte header and 46 bytes of data gives
  // 60.
  UINT32 PacketLength;
  UINT32 HeaderLength;
  // Size of each of the two addresses below, 6 for Ethernet.
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  // This and the next three pointers lead into the received frame, so they must not be used after
  // RecycleEvent is signalled.
  VOID *DestinationAddress;
  VOID *SourceAddress;
  VOID *MediaHeader;
  VOID *PacketData;
};
static_assert(__builtin_offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, PacketLength) == 24);
static_assert(__builtin_offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, ProtocolType) == 44);
static_assert(sizeof(EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80);

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) == 16);

struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  EFI_MAC_ADDRESS *DestinationAddress; // NULL: the first fragment holds the media header
  EFI_MAC_ADDRESS *SourceAddress;
  UINT16 ProtocolType;
  // Leaves out the media header. The fragment lengths must add up to HeaderLength plus DataLength:
  // a 14-byte header and 100 bytes of data need fragments totalling 114.
  UINT32 DataLength;
  // Must be 0 when DestinationAddress is given, because the header is then built for the caller.
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  // Really FragmentCount entries long. With the table at offset 32 and 16 bytes per entry, three
  // fragments need 32 + 3 * 16 = 80 bytes, more than sizeof reports.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};
static_assert(__builtin_offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, DataLength) == 20);
static_assert(__builtin_offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32);

// The caller must keep the token and what it points to alive until Event is signalled.
struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // Receive fills in RxData, while Transmit reads TxData; the operation alone tells which member
  // is valid.
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData;
  } Packet;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24);

struct EFI_MANAGED_NETWORK_PROTOCOL;

using EFI_MANAGED_NETWORK_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
    EFI_SIMPLE_NETWORK_MODE *SnpModeData);
using EFI_MANAGED_NETWORK_CONFIGURE = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
using EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC = EFI_STATUS(EFIAPI *)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                                 BOOLEAN Ipv6Flag,
                                                                 EFI_IP_ADDRESS *IpAddress,
                                                                 EFI_MAC_ADDRESS *MacAddress);
using EFI_MANAGED_NETWORK_GROUPS = EFI_STATUS(EFIAPI *)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                        BOOLEAN JoinFlag,
                                                        EFI_MAC_ADDRESS *MacAddress);
using EFI_MANAGED_NETWORK_TRANSMIT = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
using EFI_MANAGED_NETWORK_RECEIVE = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
using EFI_MANAGED_NETWORK_CANCEL = EFI_STATUS(EFIAPI *)(
    EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
using EFI_MANAGED_NETWORK_POLL = EFI_STATUS(EFIAPI *)(EFI_MANAGED_NETWORK_PROTOCOL *This);

struct EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_MANAGED_NETWORK_GET_MODE_DATA GetModeData;
  EFI_MANAGED_NETWORK_CONFIGURE Configure;
  EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC McastIpToMac;
  EFI_MANAGED_NETWORK_GROUPS Groups;
  EFI_MANAGED_NETWORK_TRANSMIT Transmit;
  EFI_MANAGED_NETWORK_RECEIVE Receive;
  EFI_MANAGED_NETWORK_CANCEL Cancel;
  EFI_MANAGED_NETWORK_POLL Poll;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_PROTOCOL) == 8 * 8);
