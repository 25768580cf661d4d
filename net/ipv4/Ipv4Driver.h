// The IPv4 driver's records and the routines its parts share: one service record per network
// controller (the service binding, the configuration service, the link interfaces and timers),
// the link interfaces over the managed network and ARP, and the children.
//
// Addresses are host order (Ip4HostAddress) unless a field says network order. Every record
// behind a published interface starts with its signature and is found from the interface with
// RecordFromInterface; records reached only through the driver's own pointers are checked with
// the same signatures where a pointer comes back from a completion.
#pragma once

#include "commonlib/pool/TplLock.h"
#include "net/ipv4/route/RouteTable.h"
#include "net/support/KeyValueMap.h"
#include "net/support/PacketBuffer.h"
#include "uefi/protocol/Arp.h"
#include "uefi/protocol/ComponentName.h"
#include "uefi/protocol/Dhcp4.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/Ip4.h"
#include "uefi/protocol/Ip4Config2.h"
#include "uefi/protocol/Ipsec2.h"
#include "uefi/protocol/ManagedNetwork.h"

struct Ipv4ServiceRecord;
struct Ipv4ChildInstance;
struct Ipv4LinkInterface;
struct Ipv4SettingsState;
struct FrameReceiveToken;

inline constexpr UINT32 kIpv4ServiceSignature = SIGNATURE_32('I', 'P', '4', 'S');
inline constexpr UINT32 kIpv4ChildSignature = SIGNATURE_32('I', 'P', '4', 'P');
inline constexpr UINT32 kIpv4InterfaceSignature = SIGNATURE_32('I', 'P', 'I', 'F');
inline constexpr UINT32 kIpv4SettingsSignature = SIGNATURE_32('I', 'P', 'C', '2');

// Service states.
inline constexpr INTN kIpv4Unstarted = 0;
inline constexpr INTN kIpv4AutoConfiguring = 1;
inline constexpr INTN kIpv4Configured = 2;
inline constexpr INTN kIpv4Destroying = 3;

inline constexpr UINTN kReassemblyBuckets = 31;
inline constexpr UINT32 kIpv4HeadRoom = 60; // the largest IPv4 header
inline constexpr UINT32 kAllOnes = 0xFFFFFFFF;

// Link flags of a received frame.
inline constexpr UINT32 kLinkBroadcast = 1;
inline constexpr UINT32 kLinkMulticast = 2;
inline constexpr UINT32 kLinkPromiscuous = 4;

// What a sent or received frame completes with: the child it belongs to (NULL for the driver's
// own), the packet (NULL when a receive failed), the status and the link flags.
using Ipv4FrameCallback = VOID (*)(Ipv4ChildInstance *Child, PacketBuffer *Packet,
                                   EFI_STATUS Status, UINT32 LinkFlags, VOID *Context);

// The driver's view of one IP address on a controller: the address, the ARP child that resolves
// next hops for it, the frames waiting for ARP or the managed network, the receive request.
struct Ipv4LinkInterface {
  static constexpr UINT32 SignatureValue = kIpv4InterfaceSignature;
  UINT32 Signature;
  ListLink Link; // in the service's interface list
  INT32 RefCount;
  UINT32 Address;
  UINT32 Mask;
  UINT32 SubnetBroadcast;
  UINT32 NetBroadcast;
  BOOLEAN Configured;
  EFI_HANDLE Controller;
  EFI_HANDLE Image;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_ARP_PROTOCOL *Arp; // NULL while the address is 0
  EFI_HANDLE ArpHandle;
  ListLink ArpQueues;  // ArpWaitQueue
  ListLink SentFrames; // FrameSendToken handed to the managed network
  FrameReceiveToken *ReceiveRequest;
  EFI_MAC_ADDRESS Mac;
  EFI_MAC_ADDRESS BroadcastMac;
  UINT32 HwAddressSize;
  ListLink Children; // Ipv4ChildInstance::InterfaceLink
  BOOLEAN Promiscuous;
};

// An IPv4 header as it lies in a packet; the input converts the multi-byte fields to host order
// in place (ConvertIpv4HeaderToHost), and the output's header descriptions are host order too.
#pragma pack(push, 1)
struct Ipv4Head {
  UINT8 VersionLength; // version in the high nibble, header length in 32-bit words in the low
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  UINT16 Fragment; // flags and offset in 8-byte units
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  UINT32 Source;
  UINT32 Destination;
};
#pragma pack(pop)
static_assert(sizeof(Ipv4Head) == 20);

inline constexpr UINT16 kIpv4DontFragment = 0x4000;
inline constexpr UINT16 kIpv4MoreFragments = 0x2000;
inline constexpr UINT16 kIpv4OffsetMask = 0x1FFF;
inline constexpr UINT32 kIpv4MaxOptions = 40;

inline UINT32 HeaderBytes(const Ipv4Head *Head) {
  return UINT32(Head->VersionLength & 0x0F) * 4;
}

// Cast types of a destination, in increasing order.
inline constexpr INT32 kCastNone = 0;
inline constexpr INT32 kCastPromiscuous = 1;
inline constexpr INT32 kCastLocalHost = 2;
inline constexpr INT32 kCastMulticast = 3;
inline constexpr INT32 kCastLocalBroadcast = 4;
inline constexpr INT32 kCastSubnetBroadcast = 5;
inline constexpr INT32 kCastNetBroadcast = 6;

// What input keeps in a received packet's protocol data; it travels with the datagram.
struct Ipv4ReceiveInfo {
  UINT32 LinkFlags;
  INT32 CastType;
  INT32 Start; // the fragment's payload within the datagram
  INT32 End;
  INT32 Length;
  UINT32 Life; // seconds; 0 unlimited
  EFI_STATUS Status;
};
static_assert(sizeof(Ipv4ReceiveInfo) <= kPacketProtocolDataSize);

inline Ipv4ReceiveInfo *ReceiveInfoOf(PacketBuffer *Packet) {
  return reinterpret_cast<Ipv4ReceiveInfo *>(Packet->ProtocolData);
}

// Configuration items --------------------------------------------------------------------------

inline constexpr UINT8 kItemFixed = 1;    // data copied into a buffer of the state
inline constexpr UINT8 kItemVolatile = 2; // not saved in the variable
inline constexpr UINTN kIpv4InterfaceInfoSize = 128;

using Ipv4ItemSetter = EFI_STATUS (*)(Ipv4SettingsState *State, UINTN DataSize, VOID *Data);
using Ipv4ItemGetter = EFI_STATUS (*)(Ipv4SettingsState *State, UINTN *DataSize, VOID *Data);

struct Ipv4SettingItem {
  Ipv4ItemSetter Set; // NULL: read-only
  Ipv4ItemGetter Get; // NULL: the data is copied
  EFI_STATUS Status;  // EFI_NOT_FOUND without data, EFI_NOT_READY while being applied
  UINT8 Flags;
  KeyValueMap Notify; // events signalled on a change
  VOID *Data;
  UINTN DataSize;
};

// Until the configuration form is built the context only holds its place in the state.
struct Ipv4FormContext {
  EFI_HANDLE ChildHandle;
};

struct Ipv4SettingsState {
  static constexpr UINT32 SignatureValue = kIpv4SettingsSignature;
  UINT32 Signature;
  BOOLEAN Initialised;
  ListLink Link; // the module's states, by index
  UINT16 Index;
  EFI_IP4_CONFIG2_PROTOCOL Config2;
  EFI_IP4_CONFIG2_INTERFACE_INFO InterfaceInfo;
  UINT32 Policy;
  Ipv4SettingItem Items[Ip4Config2DataTypeMaximum];
  EFI_EVENT Dhcp4Watch;
  VOID *Dhcp4WatchRegistration;
  EFI_HANDLE Dhcp4Handle;
  EFI_DHCP4_PROTOCOL *Dhcp4;
  BOOLEAN DhcpDone;
  EFI_EVENT Dhcp4Event;
  Ipv4FormContext Form;
};
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == kIpv4InterfaceInfoSize);

// An IGMP group this host belongs to.
struct IgmpMembership {
  ListLink Link;
  INT32 RefCount;
  UINT32 Group;
  INT32 Delay;
  BOOLEAN ReportedByUs;
  EFI_MAC_ADDRESS Mac;
};

struct Ipv4ServiceRecord {
  static constexpr UINT32 SignatureValue = kIpv4ServiceSignature;
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  INTN State;
  UINTN NumberOfChildren;
  ListLink Children;   // Ipv4ChildInstance::Link
  ListLink Interfaces; // Ipv4LinkInterface::Link
  Ipv4LinkInterface *DefaultInterface;
  PrefixRouteTable *DefaultRouteTable;
  ListLink Reassembly[kReassemblyBuckets];
  UINT32 ReassemblySlots; // slots in the table and the payload bytes they hold, both bounded
  UINT32 ReassemblyBytes;
  UINT64 ReassemblySerial; // creation order of the slots, to find the oldest
  INTN IgmpV1Countdown;
  ListLink IgmpGroups;
  EFI_HANDLE Image; // the driver binding handle
  EFI_HANDLE Controller;
  EFI_HANDLE MnpChildHandle;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig;
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_EVENT SecondTimer;
  EFI_EVENT MediaTimer;
  EFI_EVENT ReconfigEvent;
  BOOLEAN Reconfiguring;
  BOOLEAN MediaPresent;
  Ipv4SettingsState Settings;
  CHAR16 *MacText; // the configuration variable's name
  UINT32 MaxPacketSize;
  UINT32 PreviousMaxPacketSize;
};

struct Ipv4ChildInstance {
  static constexpr UINT32 SignatureValue = kIpv4ChildSignature;
  UINT32 Signature;
  EFI_IP4_PROTOCOL Ip4;
  EFI_HANDLE Handle;
  UINT32 State; // 0 unconfigured, 1 configured
  BOOLEAN Destroying;
  Ipv4ServiceRecord *Service;
  ListLink Link; // in the service's child list
  KeyValueMap RxTokens;
  KeyValueMap TxTokens;
  ListLink Received;
  ListLink Delivered;
  TplLock RecycleLock;
  Ipv4LinkInterface *Interface;
  ListLink InterfaceLink;
  PrefixRouteTable *RouteTable;
  Ip4RouteEntry *RouteArray;
  UINT32 RouteCount;
  EFI_IPv4_ADDRESS *Groups;
  UINT32 GroupCount;
  EFI_IP4_CONFIG_DATA ConfigData;
};

// Module-wide state ------------------------------------------------------------------------------

extern EFI_DRIVER_BINDING_PROTOCOL gIpv4DriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL gIpv4ComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL gIpv4ComponentName2;
extern EFI_IPSEC2_PROTOCOL *gIpv4Ipsec;
extern BOOLEAN gIpv4IpsecPresent;
extern UINT16 gIpv4Identification;

inline Ipv4ServiceRecord *ServiceOfSettings(Ipv4SettingsState *State) {
  return reinterpret_cast<Ipv4ServiceRecord *>(reinterpret_cast<UINT8 *>(State) -
                                               __builtin_offsetof(Ipv4ServiceRecord, Settings));
}

// Service record (Ipv4Service.cpp) ---------------------------------------------------------------

// A new record for Controller with everything Start needs below the installed protocols.
EFI_STATUS BuildIpv4ServiceRecord(EFI_HANDLE Controller, EFI_HANDLE ImageHandle,
                                  Ipv4ServiceRecord **Out);
// Releases what the record holds (not the record); a failure leaves State 3.
EFI_STATUS ReleaseIpv4ServiceRecord(Ipv4ServiceRecord *Service);
// MNP Configure when the children's promiscuous wish changed, or always with Force.
EFI_STATUS ConfigureIpv4Mnp(Ipv4ServiceRecord *Service, BOOLEAN Force);
// Drops the default interface and route table for new empty ones and restarts reception there.
// EFI_OUT_OF_RESOURCES, with the old ones kept, when the new ones cannot be made.
EFI_STATUS ReplaceDefaultInterface(Ipv4ServiceRecord *Service);
// Restarts frame reception on the default interface; EFI_ALREADY_STARTED counts as success.
EFI_STATUS StartDefaultReception(Ipv4ServiceRecord *Service);
EFI_STATUS EFIAPI Ipv4CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI Ipv4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

// Link interfaces (Ipv4Interface.cpp) ------------------------------------------------------------

Ipv4LinkInterface *CreateIpv4LinkInterface(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller,
                                           EFI_HANDLE ImageHandle);
EFI_STATUS SetIpv4InterfaceAddress(Ipv4LinkInterface *Interface, UINT32 Address, UINT32 Mask);
EFI_STATUS SendIpv4Frame(Ipv4LinkInterface *Interface, Ipv4ChildInstance *Child,
                         PacketBuffer *Packet, UINT32 NextHop, Ipv4FrameCallback Callback,
                         VOID *Context, Ipv4ServiceRecord *Service);
EFI_STATUS ReceiveIpv4Frames(Ipv4LinkInterface *Interface, Ipv4ChildInstance *Child,
                             Ipv4FrameCallback Callback, VOID *Context);
VOID StopIpv4Receive(Ipv4LinkInterface *Interface);
struct FrameSendToken;
using Ipv4FrameFilter = BOOLEAN (*)(FrameSendToken *Token, VOID *Context);
VOID CancelIpv4Frames(Ipv4LinkInterface *Interface, EFI_STATUS Status, Ipv4FrameFilter Filter,
                      VOID *Context);
VOID CancelIpv4PacketFrames(Ipv4LinkInterface *Interface, PacketBuffer *Packet, EFI_STATUS Status);
EFI_STATUS FreeIpv4LinkInterface(Ipv4LinkInterface *Interface, Ipv4ChildInstance *Child);

// Output (Ipv4Output.cpp) ------------------------------------------------------------------------

// Sends Packet (the payload, with head room for a header) as one or more frames; Header gives
// the values (host order; for raw-data children the caller's own). Callback(Child, Packet,
// Status, 0, Context) runs once the packet has been sent or cancelled.
EFI_STATUS SendIpv4Datagram(Ipv4ServiceRecord *Service, Ipv4ChildInstance *Child,
                            PacketBuffer *Packet, Ipv4Head *Header, const UINT8 *Options,
                            UINT32 OptionsLength, UINT32 Gateway, Ipv4FrameCallback Callback,
                            VOID *Context);
// Prepends the header and the options that apply to this fragment into the packet's head room
// and sets its network header; EFI_BAD_BUFFER_SIZE without room.
EFI_STATUS BuildIpv4Header(PacketBuffer *Packet, const Ipv4Head *Header, const UINT8 *Options,
                           UINT32 OptionsLength);
// Copies the options that a fragment carries (all of them on the first, those with the copy bit
// on the others), padded to a multiple of 4; *BufferLength gets the padded length.
// EFI_BUFFER_TOO_SMALL when Buffer is NULL or shorter.
EFI_STATUS CopyIpv4Options(const UINT8 *Options, UINT32 Length, BOOLEAN FirstFragment,
                           UINT8 *Buffer, UINT32 *BufferLength);
BOOLEAN ValidateIpv4Options(const UINT8 *Options, UINT32 Length, BOOLEAN Received);
INT32 ClassifyIpv4Destination(Ipv4ServiceRecord *Service, UINT32 Destination, UINT32 Source);
INT32 CastTypeOnInterface(UINT32 Address, const Ipv4LinkInterface *Interface);
Ipv4LinkInterface *FindInterfaceByAddress(Ipv4ServiceRecord *Service, UINT32 Address);
Ipv4LinkInterface *FindInterfaceBySubnet(Ipv4ServiceRecord *Service, UINT32 Address);
Ipv4LinkInterface *FindInterfaceByAddressAndMask(Ipv4ServiceRecord *Service, UINT32 Address,
                                                 UINT32 Mask);
VOID ConvertIpv4HeaderToHost(Ipv4Head *Header);

// Input (Ipv4Input.cpp) --------------------------------------------------------------------------

// The delivery routine of the default interface's reception (Context: the service).
VOID HandleReceivedFrame(Ipv4ChildInstance *Child, PacketBuffer *Packet, EFI_STATUS Status,
                         UINT32 LinkFlags, VOID *Context);
// Frees every reassembly slot of the service.
VOID ClearReassemblyTable(Ipv4ServiceRecord *Service);
// One second of reassembly ageing.
VOID AgeReassemblyTable(Ipv4ServiceRecord *Service);
// The IPsec hook: Direction 0 inbound, 1 outbound. With IPsec present the packet may be
// replaced (*Packet) and the header and options with it. A failure means: drop.
EFI_STATUS RunIpsecHook(Ipv4ServiceRecord *Service, Ipv4Head **Header, PacketBuffer **Packet,
                        UINT8 **Options, UINT32 *OptionsLength, UINT32 Direction);

// ICMP (Ipv4Icmp.cpp), IGMP input, delivery to children -----------------------------------------

EFI_STATUS HandleIcmpInput(Ipv4ServiceRecord *Service, Ipv4Head *Header, PacketBuffer *Packet);
EFI_STATUS HandleIgmpInput(Ipv4ServiceRecord *Service, Ipv4Head *Header, PacketBuffer *Packet);
// Offers the datagram to every child that accepts it; EFI_NOT_FOUND when none did. Consumes it.
EFI_STATUS DemultiplexDatagram(Ipv4ServiceRecord *Service, Ipv4Head *Header, PacketBuffer *Packet,
                               const UINT8 *Options, UINT32 OptionsLength);
// Hands queued datagrams to the child's receive tokens; EFI_OUT_OF_RESOURCES keeps them queued.
EFI_STATUS DeliverToChild(Ipv4ChildInstance *Child);
// Drops the datagrams waiting for a token and detaches the delivered ones from the child.
VOID DropQueuedDatagrams(Ipv4ChildInstance *Child);
// One second of the queued datagrams' receive time-outs.
VOID AgeQueuedDatagrams(Ipv4ChildInstance *Child);

// Addresses (Ipv4Address.cpp) --------------------------------------------------------------------

// With mask 0 only address 0; otherwise a contiguous mask and a class A, B or C unicast address.
BOOLEAN IsValidStationAddress(UINT32 Address, UINT32 Mask);
inline UINT32 NetToHost32(const EFI_IPv4_ADDRESS &A) {
  return (UINT32(A.Addr[0]) << 24) | (UINT32(A.Addr[1]) << 16) | (UINT32(A.Addr[2]) << 8) |
         A.Addr[3];
}
inline EFI_IPv4_ADDRESS HostToNet32(UINT32 V) {
  return {{UINT8(V >> 24), UINT8(V >> 16), UINT8(V >> 8), UINT8(V)}};
}

// IGMP (Ipv4Igmp.cpp) ----------------------------------------------------------------------------

EFI_STATUS StartIgmp(Ipv4ServiceRecord *Service);
VOID ReleaseIgmp(Ipv4ServiceRecord *Service);
VOID RunIgmpTick(Ipv4ServiceRecord *Service);
EFI_STATUS JoinIgmpGroup(Ipv4ChildInstance *Child, UINT32 Group);
EFI_STATUS LeaveIgmpGroup(Ipv4ChildInstance *Child, UINT32 Group);
// A new pool array of Count + 1 addresses, Group last; NULL when memory is short.
EFI_IPv4_ADDRESS *AppendGroupAddress(const EFI_IPv4_ADDRESS *Array, UINT32 Count,
                                     EFI_IPv4_ADDRESS Group);
// Removes the first Group by moving the later ones down; the caller drops its count.
VOID RemoveGroupAddress(EFI_IPv4_ADDRESS *Array, UINT32 Count, EFI_IPv4_ADDRESS Group);

// Children (Ipv4Child.cpp) -----------------------------------------------------------------------

VOID InitIpv4Child(Ipv4ServiceRecord *Service, Ipv4ChildInstance *Child);
// Gives back what a child holds; EFI_DEVICE_ERROR when its tokens or groups will not go.
EFI_STATUS CleanIpv4Child(Ipv4ChildInstance *Child);
// One second of the children's packet and token ageing.
VOID AgeIpv4Children(Ipv4ServiceRecord *Service);

// Configuration service (Ipv4Config2*.cpp) -------------------------------------------------------

EFI_STATUS InitConfig2State(Ipv4SettingsState *State);
VOID ReleaseConfig2State(Ipv4SettingsState *State);
EFI_STATUS LoadConfig2Variable(const CHAR16 *VariableName, Ipv4SettingsState *State);
EFI_STATUS SaveConfig2Variable(const CHAR16 *VariableName, Ipv4SettingsState *State);
EFI_STATUS StartConfig2Dhcp(Ipv4SettingsState *State);
EFI_STATUS StopConfig2Dhcp(Ipv4SettingsState *State);
// Stop of DHCP through the DHCP4 child's driver: DHCP stopped, the completion event closed.
EFI_STATUS StopConfig2DhcpChild(Ipv4SettingsState *State);
EFI_STATUS ApplyStationAddress(Ipv4ServiceRecord *Service, UINT32 Address, UINT32 Mask);
EFI_STATUS EFIAPI Config2SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                 UINTN DataSize, VOID *Data);

// The configuration form (built later): publication and withdrawal succeed without a form.
EFI_STATUS PublishIpv4Form(Ipv4SettingsState *State);
VOID WithdrawIpv4Form(Ipv4SettingsState *State);
