// Delivery of received datagrams to children: every accepting child of every configured
// interface gets its own reference on its queue, and the queue drains into the child's receive
// tokens. Each token carries a receive data record that the consumer hands back through its
// recycle signal, which releases the datagram.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/NicIdentity.h"

namespace {

// DemultiplexDatagram first queues a datagram with the children that accept it and then runs
// DeliverToChild, which pairs queued packets with receive tokens until either runs out. Queued
// headers are in host order and are swapped back in place for children that do not take raw data,
// so a packet with another holder is copied first. Delivery, recycling and DropQueuedDatagrams all
// change a child's Delivered list, and do so under its RecycleLock. The cast type in the shared
// packet's receive info is set for one interface at a time and then put back.
constexpr UINT32 kNeverReceive = 0xFFFFFFFF;

// Ties a consumer's receive data to the packet behind it. It is freed by RecycleReceived and may
// outlive the child, in which case Child is null.
struct ReceiveWrapper {
  ListLink Link; // in the child's delivered list
  Ipv4ChildInstance *Child;
  PacketBuffer *Packet;
  EFI_IP4_RECEIVE_DATA RxData; // its fragment table runs on behind the record
};

PacketBuffer *QueuedPacket(ListLink *Link) {
  return ListRecord<PacketBuffer, &PacketBuffer::Link>(Link);
}

// ICMP messages of these types quote the header of the datagram that caused them, which is what
// lets ChildAcceptsDatagram look up the original protocol.
BOOLEAN IsIcmpError(UINT8 Type) {
  return Type == 3 || Type == 4 || Type == 5 || Type == 11 || Type == 12;
}

// The tests run in order: a child that never receives, a promiscuous child that takes everything,
// then the protocol, then the cast type. Packet holds the payload without the IPv4 header, and its
// cast type must already be the one for this child's interface.
BOOLEAN ChildAcceptsDatagram(Ipv4ChildInstance *Child, const Ipv4Head *Header,
                             PacketBuffer *Packet) {
  const EFI_IP4_CONFIG_DATA &Config = Child->ConfigData;
  if (Config.ReceiveTimeout == kNeverReceive) {
    return FALSE;
  }
  if (Config.AcceptPromiscuous) {
    return TRUE;
  }
  UINT8 Protocol = Header->Protocol;
  // An ICMP error is meant for the protocol that sent the quoted datagram. A child with protocol
  // 17 that accepts errors gets a type 3 message when byte 17 of the payload is 17; an echo reply,
  // type 0, keeps protocol 1 and is refused below.
  if (Protocol == 1 && !Config.AcceptAnyProtocol && Config.DefaultProtocol != 1) {
    UINT8 Type = 0;
    CopyPacketBytes(Packet, 0, 1, &Type);
    if (IsIcmpError(Type)) {
      if (!Config.AcceptIcmpErrors) {
        return FALSE;
      }
      // The quoted header's protocol (ICMP header 8 bytes, protocol at 9 in the header).
      CopyPacketBytes(Packet, 8 + 9, 1, &Protocol);
    }
  }
  if (!Config.AcceptAnyProtocol && Protocol != Config.DefaultProtocol) {
    return FALSE;
  }
  INT32 Cast = ReceiveInfoOf(Packet)->CastType;
  // This relies on the numeric order of the cast types: 4, 5 and 6 are the three kinds of
  // broadcast.
  if (Cast > kCastMulticast) {
    return Config.AcceptBroadcast;
  }
  // A child with an address must have joined the group. One configured with station address 0 and
  // no default address skips this test and takes any multicast that passed the protocol test.
  if (Cast == kCastMulticast &&
      (Config.UseDefaultAddress || NetToHost32(Config.StationAddress) != 0)) {
    for (UINT32 I = 0; I < Child->GroupCount; ++I) {
      if (NetToHost32(Child->Groups[I]) == Header->Destination) {
        return TRUE;
      }
    }
    return FALSE;
  }
  return TRUE;
}

// Queues a reference to Packet for Child: a clone, or for a raw-data child a copy of its own
// with the header rebuilt in front of the data (the shared packet must stay as the other
// children see it).
EFI_STATUS EnqueueForChild(Ipv4ChildInstance *Child, const Ipv4Head *Header, PacketBuffer *Packet,
                           const UINT8 *Options, UINT32 OptionsLength) {
  if (Child->State != 1) {
    return EFI_NOT_STARTED;
  }
  if (!ChildAcceptsDatagram(Child, Header, Packet)) {
    return EFI_INVALID_PARAMETER;
  }
  PacketBuffer *Queued = nullptr;
  if (Child->ConfigData.RawData) {
    // The head room of 60 bytes fits the largest header, which BuildIpv4Header then puts in front
    // of the payload.
    Queued = DuplicatePacketBuffer(Packet, nullptr, kIpv4HeadRoom);
    if (Queued != nullptr && EFI_ERROR(BuildIpv4Header(Queued, Header, Options, OptionsLength))) {
      ReleasePacketBuffer(Queued);
      Queued = nullptr;
    }
  } else {
    Queued = ClonePacketBuffer(Packet);
  }
  if (Queued == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Microseconds are rounded up to whole seconds, so 1500000 gives 2 and 1 gives 1. A time-out of
  // 0 stays 0, which means no limit. The sum is made in 64 bits because it could wrap in 32.
  ReceiveInfoOf(Queued)->Life =
      UINT32((UINT64(Child->ConfigData.ReceiveTimeout) + 999999) / 1000000);
  LinkAtBack(&Child->Received, &Queued->Link);
  return EFI_SUCCESS;
}

// Returns how many children took the datagram. The cast type is worked out again for this
// interface, since one destination can be local to one interface and foreign to another.
UINT32 EnqueueOnInterface(Ipv4ServiceRecord *Service, const Ipv4Head *Header, PacketBuffer *Packet,
                          const UINT8 *Options, UINT32 OptionsLength,
                          Ipv4LinkInterface *Interface) {
  Ipv4ReceiveInfo *Info = ReceiveInfoOf(Packet);
  INT32 Saved = Info->CastType;
  INT32 Cast = Saved;
  // Multicast and local broadcast mean the same on every interface, so only the other types are
  // recomputed.
  if (Cast != kCastMulticast && Cast != kCastLocalBroadcast) {
    // An interface without an address has nothing to compare the destination with, so it treats
    // the datagram as its own.
    if (Interface->Address == 0) {
      Cast = kCastLocalHost;
    } else {
      Cast = CastTypeOnInterface(Header->Destination, Interface);
      if (Cast == kCastNone) {
        if (!Interface->Promiscuous) {
          return 0;
        }
        Cast = kCastPromiscuous;
      }
    }
  }
  (void)Service;
  Info->CastType = Cast;
  UINT32 Taken = 0;
  for (Ipv4ChildInstance &Child :
       ListRange<Ipv4ChildInstance, &Ipv4ChildInstance::InterfaceLink>(&Interface->Children)) {
    if (!EFI_ERROR(EnqueueForChild(&Child, Header, Packet, Options, OptionsLength))) {
      ++Taken;
    }
  }
  // The packet goes on to the next interface, which must start from the original classification.
  Info->CastType = Saved;
  return Taken;
}

// Notification of the recycle signal. A null Child means that DropQueuedDatagrams has already
// unlinked the wrapper, so there is no list or lock to touch.
VOID EFIAPI RecycleReceived(EFI_EVENT, VOID *Context) {
  auto *Wrapper = static_cast<ReceiveWrapper *>(Context);
  Ipv4ChildInstance *Child = Wrapper->Child;
  if (Child != nullptr) {
    TakeTplLock(&Child->RecycleLock);
    UnlinkNode(&Wrapper->Link);
    DropTplLock(&Child->RecycleLock);
  }
  ReleasePacketBuffer(Wrapper->Packet);
  // The event handle lies inside the wrapper, so it has to be closed before the wrapper is freed.
  ModuleBootServices->CloseEvent(Wrapper->RxData.RecycleSignal);
  ReleasePool(Wrapper);
}

// The receive data for Packet, which this child alone holds.
ReceiveWrapper *WrapForChild(Ipv4ChildInstance *Child, PacketBuffer *Packet) {
  UINT32 Spans = Packet->SpanCount;
  auto *Wrapper = static_cast<ReceiveWrapper *>(
      ObtainZeroedPool(sizeof(ReceiveWrapper) + Spans * sizeof(EFI_IP4_FRAGMENT_DATA)));
  // Both failure exits come before the header is converted, so a packet that stays queued still
  // has its header in host order for the next attempt.
  if (Wrapper == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleReceived,
                                                Wrapper, &Wrapper->RxData.RecycleSignal))) {
    ReleasePool(Wrapper);
    return nullptr;
  }
  Wrapper->Child = Child;
  Wrapper->Packet = Packet;
  EFI_IP4_RECEIVE_DATA &Rx = Wrapper->RxData;
  // Raw-data children find the header in the data itself; for them Header, Options and both
  // lengths keep the zeros of the allocation.
  if (!Child->ConfigData.RawData) {
    auto *Header = reinterpret_cast<Ipv4Head *>(Packet->NetworkHeader);
    UINT32 Length = HeaderBytes(Header);
    ConvertIpv4HeaderToHost(Header); // back to network order
    Rx.Header = reinterpret_cast<EFI_IP4_HEADER *>(Header);
    Rx.HeaderLength = Length;
    // A header of 24 bytes leaves 4 bytes of options behind the fixed 20.
    Rx.OptionsLength = Length - sizeof(Ipv4Head);
    Rx.Options = Rx.OptionsLength != 0 ? Packet->NetworkHeader + sizeof(Ipv4Head) : nullptr;
  }
  Rx.DataLength = Packet->TotalSize;
  // Count goes in as the room in the table and comes back as the number of fragments written.
  UINT32 Count = Spans;
  ExportPacketFragments(Packet, reinterpret_cast<PacketFragment *>(Rx.FragmentTable), &Count);
  Rx.FragmentCount = Count;
  return Wrapper;
}

// A copy of a shared datagram that only this child holds, its header in its own head room.
PacketBuffer *OwnCopy(Ipv4ChildInstance *Child, PacketBuffer *Packet) {
  BOOLEAN Raw = Child->ConfigData.RawData;
  PacketBuffer *Copy = DuplicatePacketBuffer(Packet, nullptr, Raw ? 0 : kIpv4HeadRoom);
  if (Copy == nullptr || Raw) {
    return Copy;
  }
  UINT32 Length = HeaderBytes(reinterpret_cast<const Ipv4Head *>(Packet->NetworkHeader));
  // The space is taken at the front only to place the header there. The trim below removes it from
  // the packet's data again, so TotalSize still counts just the payload while NetworkHeader points
  // at the copied bytes.
  UINT8 *Front = AllocatePacketSpace(Copy, Length, TRUE);
  if (Front == nullptr) {
    ReleasePacketBuffer(Copy);
    return nullptr;
  }
  MoveBytes(Front, Packet->NetworkHeader, Length);
  Copy->NetworkHeader = Front;
  TrimPacket(Copy, Length, TRUE);
  return Copy;
}

} // namespace

// Each round needs a packet and a token. All that can fail is done before the packet leaves the
// queue, so running out of memory loses neither of them.
EFI_STATUS DeliverToChild(Ipv4ChildInstance *Child) {
  while (!IsListVacant(&Child->Received) && !IsKeyValueMapEmpty(&Child->RxTokens)) {
    PacketBuffer *Packet = QueuedPacket(PeekListFront(&Child->Received));
    PacketBuffer *Own = Packet;
    // Either count above one means that someone else can still see the packet or its data, and
    // swapping the header in place would change it for them.
    if (Packet->RefCount >= 2 || Packet->Vector->RefCount >= 2) {
      Own = OwnCopy(Child, Packet);
      if (Own == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    ReceiveWrapper *Wrapper = WrapForChild(Child, Own);
    if (Wrapper == nullptr) {
      if (Own != Packet) {
        ReleasePacketBuffer(Own);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    UnlinkNode(&Packet->Link);
    // The token gets the private copy, so the queue's reference to the shared packet ends here.
    if (Own != Packet) {
      ReleasePacketBuffer(Packet);
    }
    // The wrapper must be on the list before the token is signalled, because the consumer may
    // recycle it at once and RecycleReceived unlinks it.
    TakeTplLock(&Child->RecycleLock);
    LinkAtFront(&Child->Delivered, &Wrapper->Link);
    DropTplLock(&Child->RecycleLock);
    auto *Token =
        static_cast<EFI_IP4_COMPLETION_TOKEN *>(RemoveKeyValueHead(&Child->RxTokens, nullptr));
    Token->Status = ReceiveInfoOf(Own)->Status;
    Token->Packet.RxData = &Wrapper->RxData;
    ModuleBootServices->SignalEvent(Token->Event);
  }
  return EFI_SUCCESS;
}

// The caller's packet is consumed whatever the result.
EFI_STATUS DemultiplexDatagram(Ipv4ServiceRecord *Service, Ipv4Head *Header, PacketBuffer *Packet,
                               const UINT8 *Options, UINT32 OptionsLength) {
  UINT32 Taken = 0;
  for (Ipv4LinkInterface &Interface :
       ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
    if (Interface.Configured) {
      Taken += EnqueueOnInterface(Service, Header, Packet, Options, OptionsLength, &Interface);
    }
  }
  // Released before delivery so that a clone queued with a single child is no longer shared and
  // can be handed over without a copy.
  ReleasePacketBuffer(Packet);
  if (Taken == 0) {
    return EFI_NOT_FOUND;
  }
  for (Ipv4LinkInterface &Interface :
       ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
    if (!Interface.Configured) {
      continue;
    }
    for (Ipv4ChildInstance &Child :
         ListRange<Ipv4ChildInstance, &Ipv4ChildInstance::InterfaceLink>(&Interface.Children)) {
      // A failure here is not reported; the datagram stays queued and later deliveries can take
      // it.
      DeliverToChild(&Child);
    }
  }
  return EFI_SUCCESS;
}

VOID DropQueuedDatagrams(Ipv4ChildInstance *Child) {
  while (!IsListVacant(&Child->Received)) {
    PacketBuffer *Packet = QueuedPacket(PeekListFront(&Child->Received));
    UnlinkNode(&Packet->Link);
    ReleasePacketBuffer(Packet);
  }
  // Data handed out stays the consumer's until it signals the recycle event, which may come
  // after the child is gone: the wrappers forget the child instead.
  TakeTplLock(&Child->RecycleLock);
  while (!IsListVacant(&Child->Delivered)) {
    auto *Wrapper =
        ListRecord<ReceiveWrapper, &ReceiveWrapper::Link>(PeekListFront(&Child->Delivered));
    UnlinkNode(&Wrapper->Link);
    MakeEmptyList(&Wrapper->Link);
    // RecycleReceived tests this pointer, so clearing it keeps a late recycle from using the lock
    // and list of a child that is gone.
    Wrapper->Child = nullptr;
  }
  DropTplLock(&Child->RecycleLock);
}

VOID AgeQueuedDatagrams(Ipv4ChildInstance *Child) {
  for (PacketBuffer &Packet : ListRange<PacketBuffer, &PacketBuffer::Link>(&Child->Received)) {
    Ipv4ReceiveInfo *Info = ReceiveInfoOf(&Packet);
    // A life of 2 drops to 1 on the first call and the packet is released on the second. A life of
    // 0 is never counted down, so such a packet waits without limit.
    if (Info->Life > 0 && --Info->Life == 0) {
      UnlinkNode(&Packet.Link);
      ReleasePacketBuffer(&Packet);
    }
  }
}
