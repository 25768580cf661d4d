// The DHCPv4 protocol: one client's lease exchange (discover, offers, request, acknowledgement),
// with a callback at each step, the reply's options and packet building helpers.
#pragma once

#include "uefi/protocol/ServiceBinding.h"

inline constexpr EFI_GUID EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID = {
    0x9d9a39d8, 0xbd42, 0x4a73, {0xa4, 0xd5, 0x8e, 0xe9, 0x4b, 0xe1, 0x13, 0x80}};
inline constexpr EFI_GUID EFI_DHCP4_PROTOCOL_GUID = {
    0x8a219718, 0x4ef5, 0x4761, {0x91, 0xc8, 0xc0, 0xf0, 0x4b, 0xda, 0x9e, 0x56}};

enum EFI_DHCP4_STATE : UINT32 {
  Dhcp4Stopped = 0x0,
  Dhcp4Init = 0x1,
  Dhcp4Selecting = 0x2,
  Dhcp4Requesting = 0x3,
  Dhcp4Bound = 0x4,
  Dhcp4Renewing = 0x5,
  Dhcp4Rebinding = 0x6,
  Dhcp4InitReboot = 0x7,
  Dhcp4Rebooting = 0x8
};

enum EFI_DHCP4_EVENT : UINT32 {
  Dhcp4SendDiscover = 0x01,
  Dhcp4RcvdOffer = 0x02,
  Dhcp4SelectOffer = 0x03,
  Dhcp4SendRequest = 0x04,
  Dhcp4RcvdAck = 0x05,
  Dhcp4RcvdNak = 0x06,
  Dhcp4SendDecline = 0x07,
  Dhcp4BoundCompleted = 0x08,
  Dhcp4EnterRenewing = 0x09,
  Dhcp4EnterRebinding = 0x0a,
  Dhcp4AddressLost = 0x0b,
  Dhcp4Fail = 0x0c
};

#pragma pack(push, 1)
struct EFI_DHCP4_PACKET_OPTION {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];
};

struct EFI_DHCP4_HEADER {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
};
static_assert(sizeof(EFI_DHCP4_HEADER) == 236);

// Size: bytes of the whole buffer including Size and Length; Length: bytes of Dhcp4 in use.
struct EFI_DHCP4_PACKET {
  UINT32 Size;
  UINT32 Length;
  struct {
    EFI_DHCP4_HEADER Header;
    UINT32 Magik;
    UINT8 Option[1];
  } Dhcp4;
};
#pragma pack(pop)
static_assert(__builtin_offsetof(EFI_DHCP4_PACKET, Dhcp4) == 8);
static_assert(sizeof(EFI_DHCP4_PACKET) == 8 + 236 + 4 + 1);

struct EFI_DHCP4_PROTOCOL;

// Called at each step. Packet: the one sent or received; *NewPacket (where NewPacket is not
// NULL) may name a packet to use instead. EFI_SUCCESS goes on; EFI_NOT_READY on an offer keeps
// collecting; EFI_ABORTED stops the exchange.
using EFI_DHCP4_CALLBACK = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, VOID *Context,
                                                EFI_DHCP4_STATE CurrentState,
                                                EFI_DHCP4_EVENT Dhcp4Event,
                                                EFI_DHCP4_PACKET *Packet,
                                                EFI_DHCP4_PACKET **NewPacket);

struct EFI_DHCP4_CONFIG_DATA {
  UINT32 DiscoverTryCount;
  UINT32 *DiscoverTimeout; // seconds, one per try
  UINT32 RequestTryCount;
  UINT32 *RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress; // non-zero: start in the init-reboot state
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  EFI_DHCP4_PACKET_OPTION **OptionList;
};
static_assert(sizeof(EFI_DHCP4_CONFIG_DATA) == 72);

struct EFI_DHCP4_MODE_DATA {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime; // seconds
  EFI_DHCP4_PACKET *ReplyPacket;
};
static_assert(__builtin_offsetof(EFI_DHCP4_MODE_DATA, ConfigData) == 8);
static_assert(__builtin_offsetof(EFI_DHCP4_MODE_DATA, ReplyPacket) == 136);

struct EFI_DHCP4_LISTEN_POINT {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
};

struct EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT *ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET *Packet;
  UINT32 ResponseCount;
  EFI_DHCP4_PACKET *ResponseList;
};

using EFI_DHCP4_GET_MODE_DATA = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This,
                                                     EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
using EFI_DHCP4_CONFIGURE = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This,
                                                 EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
// CompletionEvent NULL: returns when the exchange has ended.
using EFI_DHCP4_START = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
using EFI_DHCP4_RENEW_REBIND = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest,
                                                    EFI_EVENT CompletionEvent);
using EFI_DHCP4_RELEASE = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This);
using EFI_DHCP4_STOP = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This);
// *NewPacket is a new pool buffer that the caller frees.
using EFI_DHCP4_BUILD = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket,
                                             UINT32 DeleteCount, UINT8 *DeleteList,
                                             UINT32 AppendCount,
                                             EFI_DHCP4_PACKET_OPTION *AppendList[],
                                             EFI_DHCP4_PACKET **NewPacket);
using EFI_DHCP4_TRANSMIT_RECEIVE = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This,
                                                        EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
// The list points into Packet; *OptionCount too small gives EFI_BUFFER_TOO_SMALL and the count.
using EFI_DHCP4_PARSE = EFI_STATUS(EFIAPI *)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet,
                                             UINT32 *OptionCount,
                                             EFI_DHCP4_PACKET_OPTION *PacketOptionList[]);

struct EFI_DHCP4_PROTOCOL {
  EFI_DHCP4_GET_MODE_DATA GetModeData;
  EFI_DHCP4_CONFIGURE Configure;
  EFI_DHCP4_START Start;
  EFI_DHCP4_RENEW_REBIND RenewRebind;
  EFI_DHCP4_RELEASE Release;
  EFI_DHCP4_STOP Stop;
  EFI_DHCP4_BUILD Build;
  EFI_DHCP4_TRANSMIT_RECEIVE TransmitReceive;
  EFI_DHCP4_PARSE Parse;
};
static_assert(sizeof(EFI_DHCP4_PROTOCOL) == 9 * 8);
