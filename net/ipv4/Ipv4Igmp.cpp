// IGMP host state of a service: the all-systems membership made when the record is built, with
// its MAC in the managed network's multicast filter. Joins, leaves, reports and queries come
// with the children.
#include "commonlib/memory/List.h"
#include "commonlib/pool/Pool.h"
#include "net/ipv4/Ipv4Driver.h"

namespace {
constexpr UINT32 kAllSystems = 0xE0000001; // 224.0.0.1
} // namespace

EFI_STATUS StartIgmp(Ipv4ServiceRecord *Service) {
  auto *Group = static_cast<IgmpMembership *>(ObtainZeroedPool(sizeof(IgmpMembership)));
  if (Group == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Group->RefCount = 1;
  Group->Group = kAllSystems;
  EFI_IP_ADDRESS Address = {};
  Address.v4 = HostToNet32(kAllSystems);
  EFI_STATUS Status = Service->Mnp->McastIpToMac(Service->Mnp, FALSE, &Address, &Group->Mac);
  if (!EFI_ERROR(Status)) {
    Status = Service->Mnp->Groups(Service->Mnp, TRUE, &Group->Mac);
  }
  if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
    ReleasePool(Group);
    return Status;
  }
  LinkAtBack(&Service->IgmpGroups, &Group->Link);
  return EFI_SUCCESS;
}

VOID ReleaseIgmp(Ipv4ServiceRecord *Service) {
  DrainList<IgmpMembership, &IgmpMembership::Link>(
      &Service->IgmpGroups, [](IgmpMembership *Group) { ReleasePool(Group); });
}

VOID RunIgmpTick(Ipv4ServiceRecord *Service) {
  if (Service->IgmpV1Countdown > 0) {
    --Service->IgmpV1Countdown;
  }
}

EFI_STATUS HandleIgmpInput(Ipv4ServiceRecord *, Ipv4Head *, PacketBuffer *Packet) {
  // Queries and reports are not answered yet.
  ReleasePacketBuffer(Packet);
  return EFI_UNSUPPORTED;
}
