// IGMP host, versions 1 and 2: the all-systems membership made with the service, joins and
// leaves for the children with the managed network's multicast filter kept in step, reports
// and leaves, delayed answers to queries, suppression by other hosts' reports, and the
// per-second timers.
//
// The all-systems group is never reported and never left (RFC 2236 section 6), and a query's
// answer waits a random time up to its maximum so that one host's report can suppress the rest.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/NetRandom.h"

namespace {

constexpr UINT32 kAllSystems = 0xE0000001; // 224.0.0.1
constexpr UINT32 kAllRouters = 0xE0000002; // 224.0.0.2
constexpr UINT8 kQuery = 0x11;
constexpr UINT8 kReportV1 = 0x12;
constexpr UINT8 kReportV2 = 0x16;
constexpr UINT8 kLeave = 0x17;
constexpr INTN kV1QuerierLife = 400; // seconds a version 1 querier is remembered
constexpr INT32 kUnsolicitedDelay = 10;
const UINT8 kRouterAlert[] = {0x94, 0x04, 0x00, 0x00};

VOID ReleaseMessage(Ipv4ChildInstance *, PacketBuffer *Packet, EFI_STATUS, UINT32, VOID *) {
  ReleasePacketBuffer(Packet);
}

EFI_STATUS SendIgmpMessage(Ipv4ServiceRecord *Service, UINT32 Destination, UINT8 Type,
                           UINT32 Group) {
  PacketBuffer *Packet = AllocatePacketBuffer(kIpv4HeadRoom + 8);
  if (Packet == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ReservePacketHeadRoom(Packet, kIpv4HeadRoom);
  UINT8 *Message = AllocatePacketSpace(Packet, 8, FALSE);
  EFI_IPv4_ADDRESS Wire = HostToNet32(Group);
  Message[0] = Type;
  Message[1] = 0;
  Message[2] = 0;
  Message[3] = 0;
  MoveBytes(Message + 4, Wire.Addr, 4);
  UINT16 Checksum = UINT16(~ChecksumBlock16(Message, 8));
  MoveBytes(Message + 2, &Checksum, sizeof(Checksum));
  Ipv4Head Header = {};
  Header.TimeToLive = 1;
  Header.Protocol = 2;
  Header.Destination = Destination;
  EFI_STATUS Status = SendIpv4Datagram(Service, nullptr, Packet, &Header, kRouterAlert,
                                       sizeof(kRouterAlert), 0, ReleaseMessage, nullptr);
  if (EFI_ERROR(Status)) {
    ReleasePacketBuffer(Packet);
  }
  return Status;
}

EFI_STATUS SendIgmpReport(Ipv4ServiceRecord *Service, UINT32 Group) {
  return SendIgmpMessage(Service, Group, Service->IgmpV1Countdown > 0 ? kReportV1 : kReportV2,
                         Group);
}

IgmpMembership *FindMembership(Ipv4ServiceRecord *Service, UINT32 Group) {
  for (IgmpMembership &Member :
       ListRange<IgmpMembership, &IgmpMembership::Link>(&Service->IgmpGroups)) {
    if (Member.Group == Group) {
      return &Member;
    }
  }
  return nullptr;
}

// Seconds in [1, Max].
INT32 RandomDelay(INT32 Max) {
  UINT32 Random = 0;
  if (Max <= 1 || EFI_ERROR(GetRandomUint32(&Random))) {
    return Max < 1 ? 1 : Max;
  }
  return INT32(1 + Random % UINT32(Max));
}

VOID AnswerQuery(Ipv4ServiceRecord *Service, UINT8 MaxResponse, UINT32 Group) {
  if (MaxResponse == 0) {
    Service->IgmpV1Countdown = kV1QuerierLife;
    MaxResponse = 100;
  }
  if (Group == kAllSystems) {
    return;
  }
  INT32 Max = MaxResponse / 10;
  Max = Max < 1 ? 1 : Max;
  for (IgmpMembership &Member :
       ListRange<IgmpMembership, &IgmpMembership::Link>(&Service->IgmpGroups)) {
    if (Member.Group == kAllSystems || (Group != 0 && Member.Group != Group)) {
      continue;
    }
    if (Member.Delay == 0 || Member.Delay > Max) {
      Member.Delay = RandomDelay(Max);
    }
  }
}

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

EFI_STATUS JoinIgmpGroup(Ipv4ChildInstance *Child, UINT32 Group) {
  Ipv4ServiceRecord *Service = Child->Service;
  if (IgmpMembership *Member = FindMembership(Service, Group); Member != nullptr) {
    ++Member->RefCount;
    return EFI_SUCCESS;
  }
  auto *Member = static_cast<IgmpMembership *>(ObtainZeroedPool(sizeof(IgmpMembership)));
  if (Member == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Member->RefCount = 1;
  Member->Group = Group;
  Member->Delay = kUnsolicitedDelay;
  Member->ReportedByUs = TRUE;
  EFI_IP_ADDRESS Address = {};
  Address.v4 = HostToNet32(Group);
  EFI_STATUS Status = Service->Mnp->McastIpToMac(Service->Mnp, FALSE, &Address, &Member->Mac);
  if (!EFI_ERROR(Status)) {
    Status = SendIgmpReport(Service, Group);
  }
  if (!EFI_ERROR(Status)) {
    Status = Service->Mnp->Groups(Service->Mnp, TRUE, &Member->Mac);
    Status = Status == EFI_ALREADY_STARTED ? EFI_SUCCESS : Status;
  }
  if (EFI_ERROR(Status)) {
    ReleasePool(Member);
    return Status;
  }
  LinkAtFront(&Service->IgmpGroups, &Member->Link);
  return EFI_SUCCESS;
}

EFI_STATUS LeaveIgmpGroup(Ipv4ChildInstance *Child, UINT32 Group) {
  Ipv4ServiceRecord *Service = Child->Service;
  IgmpMembership *Member = FindMembership(Service, Group);
  if (Member == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Group == kAllSystems) {
    // The service's own membership stays whatever the children do.
    Member->RefCount -= Member->RefCount > 1 ? 1 : 0;
    return EFI_SUCCESS;
  }
  if (--Member->RefCount > 0) {
    return EFI_SUCCESS;
  }
  UINT32 SameMac = 0;
  for (IgmpMembership &Other :
       ListRange<IgmpMembership, &IgmpMembership::Link>(&Service->IgmpGroups)) {
    SameMac += CompareBytes(&Other.Mac, &Member->Mac, sizeof(Member->Mac)) == 0 ? 1 : 0;
  }
  if (SameMac == 1) {
    EFI_STATUS Status = Service->Mnp->Groups(Service->Mnp, FALSE, &Member->Mac);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      ++Member->RefCount;
      return Status;
    }
  }
  if (Member->ReportedByUs && Service->IgmpV1Countdown <= 0) {
    SendIgmpMessage(Service, kAllRouters, kLeave, Group);
  }
  UnlinkNode(&Member->Link);
  ReleasePool(Member);
  return EFI_SUCCESS;
}

EFI_STATUS HandleIgmpInput(Ipv4ServiceRecord *Service, Ipv4Head *Header, PacketBuffer *Packet) {
  UINT8 Message[8] = {};
  if (Packet->TotalSize < sizeof(Message) || ChecksumPacket16(Packet) != 0xFFFF) {
    ReleasePacketBuffer(Packet);
    return EFI_INVALID_PARAMETER;
  }
  CopyPacketBytes(Packet, 0, sizeof(Message), Message);
  ReleasePacketBuffer(Packet);
  UINT32 Group = NetToHost32(*reinterpret_cast<const EFI_IPv4_ADDRESS *>(Message + 4));
  switch (Message[0]) {
  case kReportV1:
  case kReportV2:
    if (FindInterfaceByAddress(Service, Header->Source) == nullptr) {
      IgmpMembership *Member = FindMembership(Service, Group);
      if (Member != nullptr && Member->Delay > 0) {
        Member->Delay = 0;
        Member->ReportedByUs = FALSE;
      }
    }
    break;
  case kQuery:
    AnswerQuery(Service, Message[1], Group);
    break;
  default:
    break;
  }
  return EFI_SUCCESS;
}

VOID RunIgmpTick(Ipv4ServiceRecord *Service) {
  if (Service->IgmpV1Countdown > 0) {
    --Service->IgmpV1Countdown;
  }
  for (IgmpMembership &Member :
       ListRange<IgmpMembership, &IgmpMembership::Link>(&Service->IgmpGroups)) {
    if (Member.Delay > 0 && --Member.Delay == 0 && Member.Group != kAllSystems) {
      SendIgmpReport(Service, Member.Group);
      Member.ReportedByUs = TRUE;
    }
  }
}

EFI_IPv4_ADDRESS *AppendGroupAddress(const EFI_IPv4_ADDRESS *Array, UINT32 Count,
                                     EFI_IPv4_ADDRESS Group) {
  auto *Grown =
      static_cast<EFI_IPv4_ADDRESS *>(ObtainPool((UINTN(Count) + 1) * sizeof(EFI_IPv4_ADDRESS)));
  if (Grown == nullptr) {
    return nullptr;
  }
  if (Count != 0) {
    MoveBytes(Grown, Array, Count * sizeof(EFI_IPv4_ADDRESS));
  }
  Grown[Count] = Group;
  return Grown;
}

VOID RemoveGroupAddress(EFI_IPv4_ADDRESS *Array, UINT32 Count, EFI_IPv4_ADDRESS Group) {
  for (UINT32 I = 0; I < Count; ++I) {
    if (NetToHost32(Array[I]) == NetToHost32(Group)) {
      if (I + 1 < Count) {
        MoveBytes(Array + I, Array + I + 1, (Count - I - 1) * sizeof(EFI_IPv4_ADDRESS));
      }
      return;
    }
  }
}
