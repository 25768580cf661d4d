// EFI_IP4_PROTOCOL children: configuration (an own address on its own or a shared interface, or
// the default address), groups, routes, transmit with its token map and time-outs, receive,
// cancel and poll. Delivery of received datagrams is in Ipv4Deliver.cpp.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/netaddr/NetAddress.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ScopeGuards.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/DeferredCalls.h"
#include "net/support/NicIdentity.h"

namespace {

// The ICMP types and codes a child can see.
const EFI_IP4_ICMP_TYPE kIcmpTypes[] = {
    {0, 0}, {3, 0}, {3, 1}, {3, 2},  {3, 3},  {3, 4},  {3, 5},  {3, 6},
    {3, 7}, {3, 8}, {3, 9}, {3, 10}, {3, 11}, {3, 12}, {4, 0},  {5, 0},
    {5, 1}, {5, 2}, {5, 3}, {8, 0},  {11, 0}, {11, 1}, {12, 0},
};
static_assert(sizeof(kIcmpTypes) / sizeof(kIcmpTypes[0]) == 23);

struct TransmitWrapper {
  Ipv4ChildInstance *Child;
  EFI_IP4_COMPLETION_TOKEN *Token;
  EFI_EVENT IpsecRecycle;
  PacketBuffer *Packet;
  BOOLEAN Sent;
  UINT32 Life;
};

Ipv4ChildInstance *ChildOf(EFI_IP4_PROTOCOL *This) {
  return RecordFromInterface<Ipv4ChildInstance, &Ipv4ChildInstance::Ip4>(This);
}

UINT32 Seconds(UINT32 Microseconds) {
  return UINT32((UINT64(Microseconds) + 999999) / 1000000);
}

BOOLEAN IsBroadcastOf(UINT32 Address, const Ipv4LinkInterface &Interface) {
  return CastTypeOnInterface(Address, &Interface) > kCastMulticast;
}

BOOLEAN IsClassDOrE(UINT32 Address) {
  return Address >= 0xE0000000;
}

// EFI_NOT_STARTED, EFI_NO_MAPPING or EFI_SUCCESS.
EFI_STATUS Usable(const Ipv4ChildInstance *Child) {
  if (Child->State != 1) {
    return EFI_NOT_STARTED;
  }
  if (Child->ConfigData.UseDefaultAddress && Child->Interface->Address == 0) {
    return EFI_NO_MAPPING;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4GetModeData(EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  Ipv4ChildInstance *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplGuard Raised(TPL_CALLBACK);
  Ipv4ServiceRecord *Service = Child->Service;
  if (Ip4ModeData != nullptr) {
    ZeroBytes(Ip4ModeData, sizeof(*Ip4ModeData));
    Ip4ModeData->IsStarted = Child->State == 1;
    Ip4ModeData->MaxPacketSize = Service->MaxPacketSize;
    Ip4ModeData->ConfigData = Child->ConfigData;
    Ip4ModeData->IsConfigured = FALSE;
    Ip4ModeData->GroupCount = Child->GroupCount;
    Ip4ModeData->GroupTable = Child->Groups;
    Ip4ModeData->IcmpTypeCount = sizeof(kIcmpTypes) / sizeof(kIcmpTypes[0]);
    Ip4ModeData->IcmpTypeList = const_cast<EFI_IP4_ICMP_TYPE *>(kIcmpTypes);
    if (Child->State == 1) {
      Ip4ModeData->ConfigData.StationAddress = HostToNet32(Child->Interface->Address);
      Ip4ModeData->ConfigData.SubnetMask = HostToNet32(Child->Interface->Mask);
      Ip4ModeData->IsConfigured = Child->Interface->Configured;
      if (EFI_STATUS Status =
              BuildRouteArray(Child->RouteTable, &Child->RouteArray, &Child->RouteCount);
          EFI_ERROR(Status)) {
        return Status;
      }
      Ip4ModeData->RouteCount = Child->RouteCount;
      Ip4ModeData->RouteTable = reinterpret_cast<EFI_IP4_ROUTE_TABLE *>(Child->RouteArray);
    }
  }
  return Service->Mnp->GetModeData(Service->Mnp, MnpConfigData, SnpModeData);
}

// Transmit map ---------------------------------------------------------------------------------

EFI_STATUS EFIAPI CancelTransmitItem(KeyValueMap *, KeyValueItem *Item, VOID *Context) {
  auto *Token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(Context);
  if (Token != nullptr && Item->Key != Token) {
    return EFI_SUCCESS;
  }
  auto *Wrapper = static_cast<TransmitWrapper *>(Item->Value);
  CancelIpv4PacketFrames(Wrapper->Child->Interface, Wrapper->Packet, EFI_ABORTED);
  // A specific token ends the walk.
  return Token != nullptr ? EFI_ABORTED : EFI_SUCCESS;
}

EFI_STATUS EFIAPI CancelReceiveItem(KeyValueMap *Map, KeyValueItem *Item, VOID *Context) {
  auto *Token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(Context);
  if (Token != nullptr && Item->Key != Token) {
    return EFI_SUCCESS;
  }
  auto *Found = static_cast<EFI_IP4_COMPLETION_TOKEN *>(RemoveKeyValueItem(Map, Item, nullptr));
  Found->Status = EFI_ABORTED;
  Found->Packet.RxData = nullptr;
  ModuleBootServices->SignalEvent(Found->Event);
  return Token != nullptr ? EFI_ABORTED : EFI_SUCCESS;
}

EFI_STATUS CancelChildTokens(Ipv4ChildInstance *Child, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (Token != nullptr && FindKeyValueItem(&Child->TxTokens, Token) != nullptr) {
    IterateKeyValueMap(&Child->TxTokens, CancelTransmitItem, Token);
    return EFI_SUCCESS;
  }
  if (Token == nullptr) {
    IterateKeyValueMap(&Child->TxTokens, CancelTransmitItem, nullptr);
  }
  BOOLEAN Received = Token != nullptr && FindKeyValueItem(&Child->RxTokens, Token) != nullptr;
  IterateKeyValueMap(&Child->RxTokens, CancelReceiveItem, Token);
  DispatchQueuedDpcs();
  if (Token != nullptr) {
    return Received ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  return IsKeyValueMapEmpty(&Child->TxTokens) && IsKeyValueMapEmpty(&Child->RxTokens)
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}

// A token whose key or event is already in Map.
BOOLEAN TokenQueued(KeyValueMap *Map, const EFI_IP4_COMPLETION_TOKEN *Token) {
  for (KeyValueItem &Item : ListRange<KeyValueItem, &KeyValueItem::Link>(&Map->Used)) {
    auto *Held = static_cast<const EFI_IP4_COMPLETION_TOKEN *>(Item.Key);
    if (Held == Token || Held->Event == Token->Event) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID EFIAPI ReleaseTransmitted(VOID *Context) {
  auto *Wrapper = static_cast<TransmitWrapper *>(Context);
  if (Wrapper->IpsecRecycle != nullptr) {
    ModuleBootServices->SignalEvent(Wrapper->IpsecRecycle);
  }
  KeyValueItem *Item = FindKeyValueItem(&Wrapper->Child->TxTokens, Wrapper->Token);
  if (Item != nullptr) {
    RemoveKeyValueItem(&Wrapper->Child->TxTokens, Item, nullptr);
  }
  if (Wrapper->Sent) {
    ModuleBootServices->SignalEvent(Wrapper->Token->Event);
    DispatchQueuedDpcs();
  }
  ReleasePool(Wrapper);
}

VOID TransmitDone(Ipv4ChildInstance *, PacketBuffer *Packet, EFI_STATUS Status, UINT32,
                  VOID *Context) {
  static_cast<TransmitWrapper *>(Context)->Token->Status = Status;
  ReleasePacketBuffer(Packet);
}

EFI_STATUS CheckFragments(const EFI_IP4_TRANSMIT_DATA *Data) {
  if (Data->TotalDataLength == 0 || Data->FragmentCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Sum = 0;
  for (UINT32 I = 0; I < Data->FragmentCount; ++I) {
    if (Data->FragmentTable[I].FragmentBuffer == nullptr ||
        Data->FragmentTable[I].FragmentLength == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Sum += Data->FragmentTable[I].FragmentLength;
  }
  if (Sum != Data->TotalDataLength) {
    return EFI_INVALID_PARAMETER;
  }
  return Data->TotalDataLength > 65535 ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
}

EFI_STATUS CheckOverride(const Ipv4LinkInterface &Interface, const EFI_IP4_OVERRIDE_DATA *O) {
  UINT32 Source = NetToHost32(O->SourceAddress);
  UINT32 Gateway = NetToHost32(O->GatewayAddress);
  if (IsClassDOrE(Source) || Source == kAllOnes || IsBroadcastOf(Source, Interface)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Gateway != 0 && (IsClassDOrE(Gateway) || IsBroadcastOf(Gateway, Interface) ||
                       ((Gateway ^ Interface.Address) & Interface.Mask) != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS TransmitLocked(Ipv4ChildInstance *Child, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (EFI_STATUS Status = Usable(Child); EFI_ERROR(Status)) {
    return Status;
  }
  if (Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IP4_TRANSMIT_DATA *Data = Token->Packet.TxData;
  if (EFI_STATUS Status = CheckFragments(Data); EFI_ERROR(Status)) {
    return Status;
  }
  Ipv4ServiceRecord *Service = Child->Service;
  Ipv4LinkInterface &Interface = *Child->Interface;
  const EFI_IP4_CONFIG_DATA &Config = Child->ConfigData;
  Ipv4Head Header = {};
  const UINT8 *Options = nullptr;
  UINT32 OptionsLength = 0;
  UINT32 Gateway = 0;
  UINT32 RawLength = 0; // the caller's header, skipped in the first fragment while sending
  if (!Config.RawData) {
    OptionsLength = Data->OptionsLength;
    Options = static_cast<const UINT8 *>(Data->OptionsBuffer);
    if (OptionsLength > kIpv4MaxOptions || (Options == nullptr && OptionsLength != 0) ||
        (OptionsLength != 0 && !ValidateIpv4Options(Options, OptionsLength, FALSE))) {
      return EFI_INVALID_PARAMETER;
    }
    if (Data->OverrideData != nullptr) {
      if (EFI_STATUS Status = CheckOverride(Interface, Data->OverrideData); EFI_ERROR(Status)) {
        return Status;
      }
    }
    UINT32 HeaderLength = sizeof(Ipv4Head) + ((OptionsLength + 3) & ~3u);
    if (HeaderLength > kIpv4HeadRoom || HeaderLength + Data->TotalDataLength > 65535) {
      return EFI_BAD_BUFFER_SIZE;
    }
  }
  if (TokenQueued(&Child->TxTokens, Token)) {
    return EFI_ACCESS_DENIED;
  }
  if (!Config.RawData) {
    Header.Destination = NetToHost32(Data->DestinationAddress);
    BOOLEAN DontFragment = Config.DoNotFragment;
    if (const EFI_IP4_OVERRIDE_DATA *O = Data->OverrideData; O != nullptr) {
      Header.Source = NetToHost32(O->SourceAddress);
      Gateway = NetToHost32(O->GatewayAddress);
      Header.Protocol = O->Protocol;
      Header.TypeOfService = O->TypeOfService;
      Header.TimeToLive = O->TimeToLive;
      DontFragment = O->DoNotFragment;
    } else {
      Header.Source = Interface.Address;
      Header.Protocol = Config.DefaultProtocol;
      Header.TypeOfService = Config.TypeOfService;
      Header.TimeToLive = Config.TimeToLive;
    }
    if (DontFragment) {
      Header.Fragment = kIpv4DontFragment;
      if (OptionsLength + Data->TotalDataLength > Service->MaxPacketSize) {
        return EFI_BAD_BUFFER_SIZE;
      }
    }
  } else {
    // The caller's header leads the first fragment; a short fragment or a header longer than
    // the data would run the skip past the caller's buffer.
    const auto *Raw = static_cast<const UINT8 *>(Data->FragmentTable[0].FragmentBuffer);
    RawLength = UINT32(Raw[0] & 0x0F) * 4;
    if (RawLength <= 16 || Data->FragmentTable[0].FragmentLength < RawLength ||
        RawLength > Data->TotalDataLength) {
      return EFI_INVALID_PARAMETER;
    }
    MoveBytes(&Header, Raw, sizeof(Header));
    ConvertIpv4HeaderToHost(&Header);
    if ((Header.Fragment & kIpv4DontFragment) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (Data->TotalDataLength - RawLength > Service->MaxPacketSize) {
      return EFI_BAD_BUFFER_SIZE;
    }
    Options = Raw + sizeof(Ipv4Head);
    OptionsLength = RawLength - sizeof(Ipv4Head);
  }
  auto *Wrapper = static_cast<TransmitWrapper *>(ObtainZeroedPool(sizeof(TransmitWrapper)));
  if (Wrapper == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Wrapper->Child = Child;
  Wrapper->Token = Token;
  Wrapper->Life = Seconds(Config.TransmitTimeout);
  EFI_IP4_FRAGMENT_DATA First = Data->FragmentTable[0];
  Data->FragmentTable[0].FragmentBuffer = static_cast<UINT8 *>(First.FragmentBuffer) + RawLength;
  Data->FragmentTable[0].FragmentLength = First.FragmentLength - RawLength;
  // A raw header that fills the whole first fragment leaves it empty: start with the next.
  UINT32 Skip = Data->FragmentTable[0].FragmentLength == 0 ? 1 : 0;
  Wrapper->Packet = BuildPacketFromFragments(
      reinterpret_cast<const PacketFragment *>(Data->FragmentTable + Skip),
      Data->FragmentCount - Skip, kIpv4HeadRoom, 0, ReleaseTransmitted, Wrapper);
  Data->FragmentTable[0] = First;
  if (Wrapper->Packet == nullptr) {
    ReleasePool(Wrapper);
    return EFI_OUT_OF_RESOURCES;
  }
  Token->Status = EFI_NOT_READY;
  if (EFI_ERROR(InsertKeyValueItem(&Child->TxTokens, Token, Wrapper))) {
    ReleasePacketBuffer(Wrapper->Packet); // frees the wrapper; nothing is signalled
    return EFI_OUT_OF_RESOURCES;
  }
  Wrapper->Sent = TRUE;
  EFI_STATUS Status = SendIpv4Datagram(Service, Child, Wrapper->Packet, &Header, Options,
                                       OptionsLength, Gateway, TransmitDone, Wrapper);
  if (EFI_ERROR(Status)) {
    Wrapper->Sent = FALSE;
    ReleasePacketBuffer(Wrapper->Packet);
  }
  return Status;
}

EFI_STATUS EFIAPI Ip4Transmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  Ipv4ChildInstance *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplGuard Raised(TPL_CALLBACK);
  return TransmitLocked(Child, Token);
}

EFI_STATUS EFIAPI Ip4Receive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  Ipv4ChildInstance *Child = ChildOf(This);
  if (Child == nullptr || Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplGuard Raised(TPL_CALLBACK);
  if (Child->State != 1) {
    return EFI_NOT_STARTED;
  }
  if (TokenQueued(&Child->RxTokens, Token)) {
    return EFI_ACCESS_DENIED;
  }
  if (EFI_ERROR(InsertKeyValueItem(&Child->RxTokens, Token, nullptr))) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = DeliverToChild(Child);
  DispatchQueuedDpcs();
  return Status;
}

EFI_STATUS EFIAPI Ip4Cancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  Ipv4ChildInstance *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplGuard Raised(TPL_CALLBACK);
  if (EFI_STATUS Status = Usable(Child); EFI_ERROR(Status)) {
    return Status;
  }
  return CancelChildTokens(Child, Token);
}

EFI_STATUS EFIAPI Ip4Poll(EFI_IP4_PROTOCOL *This) {
  Ipv4ChildInstance *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Child->State != 1) {
    return EFI_NOT_STARTED;
  }
  return Child->Service->Mnp->Poll(Child->Service->Mnp);
}

// Groups and routes ------------------------------------------------------------------------------

EFI_STATUS GroupsLocked(Ipv4ChildInstance *Child, BOOLEAN Join, EFI_IPv4_ADDRESS *Address) {
  if ((Join && Address == nullptr) ||
      (Address != nullptr && ClassifyIp4Address(NetToHost32(*Address)) != 4)) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_STATUS Status = Usable(Child); EFI_ERROR(Status)) {
    return Status;
  }
  if (Join) {
    UINT32 Group = NetToHost32(*Address);
    for (UINT32 I = 0; I < Child->GroupCount; ++I) {
      if (NetToHost32(Child->Groups[I]) == Group) {
        return EFI_ALREADY_STARTED;
      }
    }
    EFI_IPv4_ADDRESS *Grown = AppendGroupAddress(Child->Groups, Child->GroupCount, *Address);
    if (Grown == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(JoinIgmpGroup(Child, Group))) {
      ReleasePool(Grown);
      return EFI_DEVICE_ERROR;
    }
    if (Child->Groups != nullptr) {
      ReleasePool(Child->Groups);
    }
    Child->Groups = Grown;
    ++Child->GroupCount;
    return EFI_SUCCESS;
  }
  BOOLEAN Found = FALSE;
  for (UINT32 I = Child->GroupCount; I-- > 0;) {
    EFI_IPv4_ADDRESS Group = Child->Groups[I];
    if (Address != nullptr && NetToHost32(Group) != NetToHost32(*Address)) {
      continue;
    }
    Found = TRUE;
    if (EFI_ERROR(LeaveIgmpGroup(Child, NetToHost32(Group)))) {
      return EFI_DEVICE_ERROR;
    }
    RemoveGroupAddress(Child->Groups, Child->GroupCount, Group);
    --Child->GroupCount;
  }
  if (Child->GroupCount == 0 && Child->Groups != nullptr) {
    ReleasePool(Child->Groups);
    Child->Groups = nullptr;
  }
  return Found || Address == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Ip4Groups(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag,
                            EFI_IPv4_ADDRESS *GroupAddress) {
  Ipv4ChildInstance *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplGuard Raised(TPL_CALLBACK);
  return GroupsLocked(Child, JoinFlag, GroupAddress);
}

EFI_STATUS EFIAPI Ip4Routes(EFI_IP4_PROTOCOL *This, BOOLEAN Delete, EFI_IPv4_ADDRESS *Subnet,
                            EFI_IPv4_ADDRESS *Mask, EFI_IPv4_ADDRESS *GatewayAddress) {
  Ipv4ChildInstance *Child = ChildOf(This);
  if (Child == nullptr || Subnet == nullptr || Mask == nullptr || GatewayAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplGuard Raised(TPL_CALLBACK);
  if (EFI_STATUS Status = Usable(Child); EFI_ERROR(Status)) {
    return Status;
  }
  const Ipv4LinkInterface &Interface = *Child->Interface;
  UINT32 Destination = NetToHost32(*Subnet);
  UINT32 Netmask = NetToHost32(*Mask);
  UINT32 Gateway = NetToHost32(*GatewayAddress);
  if (FindNetmaskPrefixLength(Netmask) == 33) {
    return EFI_INVALID_PARAMETER;
  }
  if (Gateway != 0 &&
      ((Interface.Mask != kAllOnes && ((Gateway ^ Interface.Address) & Interface.Mask) != 0) ||
       IsBroadcastOf(Gateway, Interface))) {
    return EFI_INVALID_PARAMETER;
  }
  return Delete ? DeleteRoute(Child->RouteTable, Destination, Netmask, Gateway)
                : AddRoute(Child->RouteTable, Destination, Netmask, Gateway);
}

// Configuration ----------------------------------------------------------------------------------

EFI_STATUS ConfigureFirst(Ipv4ChildInstance *Child, const EFI_IP4_CONFIG_DATA &Config) {
  Ipv4ServiceRecord *Service = Child->Service;
  PrefixRouteTable *Table = CreateRouteTable();
  if (Table == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Ipv4LinkInterface *Interface = nullptr;
  if (!Config.UseDefaultAddress) {
    UINT32 Address = NetToHost32(Config.StationAddress);
    UINT32 Mask = NetToHost32(Config.SubnetMask);
    Interface = FindInterfaceByAddressAndMask(Service, Address, Mask);
    if (Interface != nullptr) {
      ++Interface->RefCount;
    } else {
      Interface = CreateIpv4LinkInterface(Service->Mnp, Service->Controller, Service->Image);
      if (Interface == nullptr) {
        ReleaseRouteTable(Table);
        return EFI_OUT_OF_RESOURCES;
      }
      if (EFI_ERROR(SetIpv4InterfaceAddress(Interface, Address, Mask))) {
        FreeIpv4LinkInterface(Interface, nullptr);
        ReleaseRouteTable(Table);
        return EFI_DEVICE_ERROR;
      }
      LinkAtBack(&Service->Interfaces, &Interface->Link);
    }
    AddRoute(Table, Address & Mask, Mask, 0);
  } else {
    if (Service->State == kIpv4Unstarted && Service->Settings.Policy != Ip4Config2PolicyDhcp) {
      UINT32 Policy = Ip4Config2PolicyDhcp;
      EFI_STATUS Status = Config2SetData(&Service->Settings.Config2, Ip4Config2DataTypePolicy,
                                         sizeof(Policy), &Policy);
      if (EFI_ERROR(Status)) {
        ReleaseRouteTable(Table);
        return Status;
      }
    }
    Interface = Service->DefaultInterface;
    ++Interface->RefCount;
    ++Service->DefaultRouteTable->RefCount;
    Table->Parent = Service->DefaultRouteTable;
  }
  if (Interface->Arp != nullptr) {
    VOID *Arp = nullptr;
    EFI_STATUS Status = ModuleBootServices->OpenProtocol(
        Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID, &Arp, gIpv4DriverBinding.DriverBindingHandle,
        Child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      FreeIpv4LinkInterface(Interface, Child);
      if (Table->Parent != nullptr) {
        ReleaseRouteTable(Table->Parent);
      }
      ReleaseRouteTable(Table);
      return Status;
    }
  }
  Child->RouteTable = Table;
  Child->Interface = Interface;
  LinkAtBack(&Interface->Children, &Child->InterfaceLink);
  Child->ConfigData = Config;
  Child->State = 1;
  return Config.UseDefaultAddress && Interface->Address == 0 ? EFI_NO_MAPPING : EFI_SUCCESS;
}

EFI_STATUS ConfigureLocked(Ipv4ChildInstance *Child, EFI_IP4_CONFIG_DATA *Config) {
  if (Config == nullptr) {
    if (Child->State != 1) {
      return EFI_SUCCESS;
    }
    EFI_STATUS Status = CleanIpv4Child(Child);
    if (!EFI_ERROR(Status)) {
      Child->State = 0;
    }
    return Status;
  }
  UINT32 Address = NetToHost32(Config->StationAddress);
  UINT32 Mask = NetToHost32(Config->SubnetMask);
  if (!Config->UseDefaultAddress && !IsValidStationAddress(Address, Mask)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Child->State == 1) {
    const EFI_IP4_CONFIG_DATA &Old = Child->ConfigData;
    if (Old.UseDefaultAddress != Config->UseDefaultAddress ||
        (!Config->UseDefaultAddress &&
         (NetToHost32(Old.StationAddress) != Address || NetToHost32(Old.SubnetMask) != Mask))) {
      return EFI_ALREADY_STARTED;
    }
    if (Config->UseDefaultAddress && Child->Interface->Address == 0) {
      return EFI_NO_MAPPING;
    }
    if (EFI_ERROR(CancelChildTokens(Child, nullptr))) {
      return EFI_DEVICE_ERROR;
    }
    Child->ConfigData = *Config;
    return EFI_SUCCESS;
  }
  return ConfigureFirst(Child, *Config);
}

EFI_STATUS EFIAPI Ip4Configure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *Config) {
  Ipv4ChildInstance *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TplGuard Raised(TPL_CALLBACK);
  EFI_STATUS Status = ConfigureLocked(Child, Config);
  ConfigureIpv4Mnp(Child->Service, FALSE);
  return Status;
}

EFI_STATUS EFIAPI AgeTransmitItem(KeyValueMap *, KeyValueItem *Item, VOID *) {
  auto *Wrapper = static_cast<TransmitWrapper *>(Item->Value);
  if (Wrapper->Life > 0 && --Wrapper->Life == 0) {
    CancelIpv4PacketFrames(Wrapper->Child->Interface, Wrapper->Packet, EFI_ABORTED);
  }
  return EFI_SUCCESS;
}

} // namespace

VOID InitIpv4Child(Ipv4ServiceRecord *Service, Ipv4ChildInstance *Child) {
  Child->Signature = kIpv4ChildSignature;
  Child->Ip4 = {
      .GetModeData = Ip4GetModeData,
      .Configure = Ip4Configure,
      .Groups = Ip4Groups,
      .Routes = Ip4Routes,
      .Transmit = Ip4Transmit,
      .Receive = Ip4Receive,
      .Cancel = Ip4Cancel,
      .Poll = Ip4Poll,
  };
  Child->Service = Service;
  MakeEmptyList(&Child->Link);
  InitKeyValueMap(&Child->RxTokens);
  InitKeyValueMap(&Child->TxTokens);
  MakeEmptyList(&Child->Received);
  MakeEmptyList(&Child->Delivered);
  InitTplLock(&Child->RecycleLock, TPL_NOTIFY);
  MakeEmptyList(&Child->InterfaceLink);
}

EFI_STATUS CleanIpv4Child(Ipv4ChildInstance *Child) {
  if (Child->State == 1) {
    if (EFI_ERROR(CancelChildTokens(Child, nullptr)) ||
        EFI_ERROR(GroupsLocked(Child, FALSE, nullptr))) {
      return EFI_DEVICE_ERROR;
    }
  }
  DropQueuedDatagrams(Child);
  if (Child->Interface != nullptr) {
    UnlinkNode(&Child->InterfaceLink);
    MakeEmptyList(&Child->InterfaceLink);
    if (Child->Interface->Arp != nullptr && !Child->Destroying) {
      ModuleBootServices->CloseProtocol(Child->Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID,
                                        gIpv4DriverBinding.DriverBindingHandle, Child->Handle);
    }
    FreeIpv4LinkInterface(Child->Interface, Child);
    Child->Interface = nullptr;
  }
  if (Child->RouteTable != nullptr) {
    if (Child->RouteTable->Parent != nullptr) {
      ReleaseRouteTable(Child->RouteTable->Parent);
    }
    ReleaseRouteTable(Child->RouteTable);
    Child->RouteTable = nullptr;
  }
  if (Child->RouteArray != nullptr) {
    ReleasePool(Child->RouteArray);
    Child->RouteArray = nullptr;
    Child->RouteCount = 0;
  }
  if (Child->Groups != nullptr) {
    ReleasePool(Child->Groups);
    Child->Groups = nullptr;
    Child->GroupCount = 0;
  }
  CleanKeyValueMap(&Child->RxTokens);
  CleanKeyValueMap(&Child->TxTokens);
  return EFI_SUCCESS;
}

VOID AgeIpv4Children(Ipv4ServiceRecord *Service) {
  for (Ipv4ChildInstance &Child :
       ListRange<Ipv4ChildInstance, &Ipv4ChildInstance::Link>(&Service->Children)) {
    if (Child.State != 1) {
      continue;
    }
    AgeQueuedDatagrams(&Child);
    IterateKeyValueMap(&Child.TxTokens, AgeTransmitItem, nullptr);
  }
}
