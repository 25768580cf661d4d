// EFI_IP4_PROTOCOL children. A child is made and destroyed through the service binding and
// reports its mode data; configuring it, its groups, routes, transmit, receive, cancel and poll
// are not built yet and answer EFI_UNSUPPORTED (so a child never leaves the unconfigured state).
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/memory/Record.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ScopeGuards.h"
#include "net/ipv4/Ipv4Driver.h"

namespace {

// The ICMP types and codes a child can see.
const EFI_IP4_ICMP_TYPE kIcmpTypes[] = {
    {0, 0}, {3, 0}, {3, 1}, {3, 2},  {3, 3},  {3, 4},  {3, 5},  {3, 6},
    {3, 7}, {3, 8}, {3, 9}, {3, 10}, {3, 11}, {3, 12}, {4, 0},  {5, 0},
    {5, 1}, {5, 2}, {5, 3}, {8, 0},  {11, 0}, {11, 1}, {12, 0},
};
static_assert(sizeof(kIcmpTypes) / sizeof(kIcmpTypes[0]) == 23);

Ipv4ChildInstance *ChildOf(EFI_IP4_PROTOCOL *This) {
  return RecordFromInterface<Ipv4ChildInstance, &Ipv4ChildInstance::Ip4>(This);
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
  }
  return Service->Mnp->GetModeData(Service->Mnp, MnpConfigData, SnpModeData);
}

EFI_STATUS EFIAPI Ip4Configure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *) {
  return ChildOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Groups(EFI_IP4_PROTOCOL *This, BOOLEAN, EFI_IPv4_ADDRESS *) {
  return ChildOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Routes(EFI_IP4_PROTOCOL *This, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *,
                            EFI_IPv4_ADDRESS *) {
  return ChildOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Transmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *) {
  return ChildOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Receive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *) {
  return ChildOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Cancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *) {
  return ChildOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4Poll(EFI_IP4_PROTOCOL *This) {
  return ChildOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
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
  // An unconfigured child holds no interface, route table, group or token.
  CleanKeyValueMap(&Child->RxTokens);
  CleanKeyValueMap(&Child->TxTokens);
  return EFI_SUCCESS;
}

VOID AgeIpv4Children(Ipv4ServiceRecord *) {
  // Children queue no packets and hold no transmit tokens until they can be configured.
}

EFI_STATUS DemultiplexDatagram(Ipv4ServiceRecord *, Ipv4Head *, PacketBuffer *Packet, const UINT8 *,
                               UINT32) {
  // No child can receive yet: nobody takes the datagram.
  ReleasePacketBuffer(Packet);
  return EFI_NOT_FOUND;
}
