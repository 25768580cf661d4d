// Datagram input of the default interface: header checks, reassembly, the IPsec hook and the
// hand-off to ICMP, IGMP or the children; reception is re-armed after every frame.
//
// Reassembly keeps, per (destination, source, identification, protocol), the fragments received
// so far in offset order without overlaps: a fragment only fills the gaps between the bytes
// already held (held bytes win), cut into pieces that share its data. The table is bounded (64
// slots, 1 MiB of payload); when a new fragment would pass a bound, the oldest slots go first.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/DeferredCalls.h"
#include "net/support/NicIdentity.h"

namespace {

constexpr UINT32 kReassemblyLife = 120; // seconds
constexpr UINT32 kMaxReassemblySlots = 64;
constexpr UINT32 kMaxReassemblyBytes = 1024 * 1024;
constexpr INT32 kDatagramLimit = 65536;

struct ReassemblySlot {
  ListLink Link;
  UINT32 Destination;
  UINT32 Source;
  UINT16 Identification;
  UINT8 Protocol;
  UINT32 TotalLength; // 0 until the last fragment came
  UINT32 Collected;
  ListLink Fragments;          // PacketBuffer::Link, by start offset
  UINT8 Header[kIpv4HeadRoom]; // the first fragment's header (host order) and options
  BOOLEAN HaveHeader;
  Ipv4ReceiveInfo Info;
  UINT32 Life;
  UINT64 Serial;
  Ipv4ServiceRecord *Service;
};

UINTN BucketOf(UINT32 Destination, UINT32 Source, UINT8 Protocol, UINT16 Identification) {
  return UINT32(Destination + Source + Protocol + (UINT32(Identification) << 16)) %
         kReassemblyBuckets;
}

VOID FreeSlotFragments(ReassemblySlot *Slot) {
  DrainList<PacketBuffer, &PacketBuffer::Link>(&Slot->Fragments,
                                               [](PacketBuffer *P) { ReleasePacketBuffer(P); });
}

// Takes a slot out of the table (its bytes no longer count against the bounds).
VOID UnlinkSlot(ReassemblySlot *Slot) {
  UnlinkNode(&Slot->Link);
  Slot->Service->ReassemblySlots -= 1;
  Slot->Service->ReassemblyBytes -= Slot->Collected;
}

VOID DropSlot(ReassemblySlot *Slot) {
  UnlinkSlot(Slot);
  FreeSlotFragments(Slot);
  ReleasePool(Slot);
}

// The datagram built over a slot's fragments is gone: so are they.
VOID EFIAPI ReleaseReassembled(VOID *Context) {
  auto *Slot = static_cast<ReassemblySlot *>(Context);
  FreeSlotFragments(Slot);
  ReleasePool(Slot);
}

ReassemblySlot *OldestSlot(Ipv4ServiceRecord *Service, const ReassemblySlot *Except) {
  ReassemblySlot *Oldest = nullptr;
  for (ListLink &Bucket : Service->Reassembly) {
    for (ReassemblySlot &Slot : ListRange<ReassemblySlot, &ReassemblySlot::Link>(&Bucket)) {
      if (&Slot != Except && (Oldest == nullptr || Slot.Serial < Oldest->Serial)) {
        Oldest = &Slot;
      }
    }
  }
  return Oldest;
}

ReassemblySlot *FindOrMakeSlot(Ipv4ServiceRecord *Service, const Ipv4Head *Header) {
  ListLink *Bucket = &Service->Reassembly[BucketOf(Header->Destination, Header->Source,
                                                   Header->Protocol, Header->Identification)];
  for (ReassemblySlot &Slot : ListRange<ReassemblySlot, &ReassemblySlot::Link>(Bucket)) {
    if (Slot.Destination == Header->Destination && Slot.Source == Header->Source &&
        Slot.Identification == Header->Identification && Slot.Protocol == Header->Protocol) {
      return &Slot;
    }
  }
  while (Service->ReassemblySlots >= kMaxReassemblySlots) {
    DropSlot(OldestSlot(Service, nullptr));
  }
  auto *Slot = static_cast<ReassemblySlot *>(ObtainZeroedPool(sizeof(ReassemblySlot)));
  if (Slot == nullptr) {
    return nullptr;
  }
  Slot->Destination = Header->Destination;
  Slot->Source = Header->Source;
  Slot->Identification = Header->Identification;
  Slot->Protocol = Header->Protocol;
  MakeEmptyList(&Slot->Fragments);
  Slot->Life = kReassemblyLife;
  Slot->Serial = Service->ReassemblySerial++;
  Slot->Service = Service;
  LinkAtFront(Bucket, &Slot->Link);
  Service->ReassemblySlots += 1;
  return Slot;
}

// Queues the bytes [Start, End) of Fragment (which covers [Info.Start, Info.End)) in front of
// Before; FALSE when memory is short.
BOOLEAN QueuePiece(ReassemblySlot *Slot, PacketBuffer *Fragment, INT32 Start, INT32 End,
                   ListLink *Before) {
  Ipv4ReceiveInfo *Info = ReceiveInfoOf(Fragment);
  PacketBuffer *Piece = Fragment;
  if (Start != Info->Start || End != Info->End) {
    Piece = CutPacketRange(Fragment, UINT32(Start - Info->Start), UINT32(End - Start), 0);
    if (Piece == nullptr) {
      return FALSE;
    }
    Piece->NetworkHeader = Fragment->NetworkHeader;
    ReceiveInfoOf(Piece)->Start = Start;
    ReceiveInfoOf(Piece)->End = End;
    ReceiveInfoOf(Piece)->Length = End - Start;
  } else {
    Piece = ClonePacketBuffer(Fragment);
    if (Piece == nullptr) {
      return FALSE;
    }
  }
  LinkAtBack(Before, &Piece->Link); // in front of Before
  Slot->Collected += UINT32(End - Start);
  Slot->Service->ReassemblyBytes += UINT32(End - Start);
  return TRUE;
}

// Adds a fragment; the whole datagram when it is complete, else NULL. Fragment is consumed.
PacketBuffer *ReassembleFragment(Ipv4ServiceRecord *Service, PacketBuffer *Fragment) {
  const auto *Header = reinterpret_cast<const Ipv4Head *>(Fragment->NetworkHeader);
  Ipv4ReceiveInfo *Info = ReceiveInfoOf(Fragment);
  ReassemblySlot *Slot = FindOrMakeSlot(Service, Header);
  if (Slot == nullptr) {
    ReleasePacketBuffer(Fragment);
    return nullptr;
  }
  // Fill the gaps of [Start, End) between the held pieces, in order.
  INT32 Cursor = Info->Start;
  BOOLEAN Short = FALSE;
  for (PacketBuffer &Held : ListRange<PacketBuffer, &PacketBuffer::Link>(&Slot->Fragments)) {
    const Ipv4ReceiveInfo *H = ReceiveInfoOf(&Held);
    if (Cursor >= Info->End) {
      break;
    }
    if (H->End <= Cursor) {
      continue;
    }
    if (H->Start > Cursor) {
      INT32 GapEnd = H->Start < Info->End ? H->Start : Info->End;
      Short = Short || !QueuePiece(Slot, Fragment, Cursor, GapEnd, &Held.Link);
    }
    Cursor = H->End;
  }
  if (Cursor < Info->End) {
    Short = Short || !QueuePiece(Slot, Fragment, Cursor, Info->End, &Slot->Fragments);
  }
  if (Info->Start == 0 && !Slot->HaveHeader) {
    MoveBytes(Slot->Header, Header, HeaderBytes(Header));
    Slot->Info = *Info;
    Slot->HaveHeader = TRUE;
  }
  if ((Header->Fragment & kIpv4MoreFragments) == 0 && Slot->TotalLength == 0) {
    Slot->TotalLength = UINT32(Info->End);
  }
  ReleasePacketBuffer(Fragment);
  if (Short) {
    DropSlot(Slot);
    return nullptr;
  }
  while (Service->ReassemblyBytes > kMaxReassemblyBytes) {
    ReassemblySlot *Oldest = OldestSlot(Service, nullptr);
    DropSlot(Oldest);
    if (Oldest == Slot) {
      return nullptr;
    }
  }
  if (Slot->TotalLength == 0 || Slot->Collected < Slot->TotalLength) {
    return nullptr;
  }
  UnlinkSlot(Slot);
  PacketBuffer *Last = ListRecord<PacketBuffer, &PacketBuffer::Link>(
      StepListBackward(&Slot->Fragments, &Slot->Fragments));
  if (!Slot->HaveHeader || ReceiveInfoOf(Last)->End != INT32(Slot->TotalLength)) {
    FreeSlotFragments(Slot);
    ReleasePool(Slot);
    return nullptr;
  }
  PacketBuffer *Whole = BuildPacketFromBufferList(&Slot->Fragments, 0, 0, ReleaseReassembled, Slot);
  if (Whole == nullptr) {
    FreeSlotFragments(Slot);
    ReleasePool(Slot);
    return nullptr;
  }
  auto *Head = reinterpret_cast<Ipv4Head *>(Slot->Header);
  Head->Fragment = 0;
  Head->TotalLength = UINT16(HeaderBytes(Head) + Slot->TotalLength);
  Whole->NetworkHeader = Slot->Header;
  *ReceiveInfoOf(Whole) = Slot->Info;
  ReceiveInfoOf(Whole)->Start = 0;
  ReceiveInfoOf(Whole)->End = INT32(Slot->TotalLength);
  ReceiveInfoOf(Whole)->Length = INT32(Slot->TotalLength);
  return Whole;
}

BOOLEAN IsForgedSource(Ipv4ServiceRecord *Service, UINT32 Source) {
  if (Source == kAllOnes || ClassifyIp4Address(Source) >= 4) {
    return TRUE;
  }
  for (Ipv4LinkInterface &Interface :
       ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
    if (Interface.Configured && CastTypeOnInterface(Source, &Interface) > kCastMulticast) {
      return TRUE;
    }
  }
  return FALSE;
}

// Checks a received datagram; EFI_SUCCESS with *Packet the deliverable datagram (a reassembled
// one may replace it), else EFI_INVALID_PARAMETER and *Packet consumed or still to release.
EFI_STATUS CheckIpv4Packet(Ipv4ServiceRecord *Service, PacketBuffer **Packet, Ipv4Head *Header,
                           UINT32 LinkFlags, BOOLEAN *Consumed) {
  PacketBuffer *P = *Packet;
  *Consumed = FALSE;
  UINT32 Total = ReverseBytes16(Header->TotalLength);
  if (P->TotalSize > Total) {
    TrimPacket(P, P->TotalSize - Total, FALSE);
  }
  UINT32 HeadLength = HeaderBytes(Header);
  if ((Header->VersionLength >> 4) != 4 || HeadLength < sizeof(Ipv4Head) || HeadLength > Total ||
      P->TotalSize != Total) {
    return EFI_INVALID_PARAMETER;
  }
  if (Header->Checksum != 0 &&
      ChecksumBlock16(reinterpret_cast<const UINT8 *>(Header), HeadLength) != 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  ConvertIpv4HeaderToHost(Header);
  P->NetworkHeader = reinterpret_cast<UINT8 *>(Header);
  Ipv4ReceiveInfo *Info = ReceiveInfoOf(P);
  ZeroBytes(Info, sizeof(*Info));
  Info->LinkFlags = LinkFlags;
  Info->CastType = ClassifyIpv4Destination(Service, Header->Destination, Header->Source);
  Info->Start = INT32(Header->Fragment & kIpv4OffsetMask) * 8;
  Info->Length = INT32(Total - HeadLength);
  Info->End = Info->Start + Info->Length;
  Info->Status = EFI_SUCCESS;
  const UINT8 *Options = reinterpret_cast<const UINT8 *>(Header) + sizeof(Ipv4Head);
  UINT32 OptionsLength = HeadLength - sizeof(Ipv4Head);
  if (Info->End >= kDatagramLimit || Info->CastType == kCastNone ||
      IsForgedSource(Service, Header->Source) ||
      (OptionsLength != 0 && !ValidateIpv4Options(Options, OptionsLength, TRUE))) {
    return EFI_INVALID_PARAMETER;
  }
  TrimPacket(P, HeadLength, TRUE);
  BOOLEAN More = (Header->Fragment & kIpv4MoreFragments) != 0;
  if (!More && Info->Start == 0) {
    return EFI_SUCCESS;
  }
  if ((Header->Fragment & kIpv4DontFragment) != 0 || (More && Info->Length % 8 != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  *Consumed = TRUE;
  *Packet = ReassembleFragment(Service, P);
  return *Packet != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// The header (up to 60 bytes) in one piece at the front of the packet; NULL when it cannot be.
Ipv4Head *GatherHeader(PacketBuffer *Packet) {
  PacketBlockSpan *Spans = PacketSpans(Packet);
  UINT32 First = 0;
  while (First < Packet->SpanCount && Spans[First].Size == 0) {
    ++First;
  }
  if (First == Packet->SpanCount) {
    return nullptr;
  }
  UINT32 Wanted = Packet->TotalSize < kIpv4HeadRoom ? Packet->TotalSize : kIpv4HeadRoom;
  UINT32 Length = (Spans[First].Head[0] & 0x0F) * 4;
  Length = Length < sizeof(Ipv4Head) ? sizeof(Ipv4Head) : Length;
  Length = Length < Wanted ? Length : Wanted;
  if (Spans[First].Size >= Length) {
    return reinterpret_cast<Ipv4Head *>(Spans[First].Head);
  }
  UINT8 Copy[kIpv4HeadRoom];
  CopyPacketBytes(Packet, 0, Length, Copy);
  TrimPacket(Packet, Length, TRUE);
  UINT8 *Front = AllocatePacketSpace(Packet, Length, TRUE);
  if (Front == nullptr) {
    return nullptr;
  }
  MoveBytes(Front, Copy, Length);
  return reinterpret_cast<Ipv4Head *>(Front);
}

BOOLEAN IsZeroHeader(const Ipv4Head *Header) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Header);
  for (UINTN I = 0; I < sizeof(Ipv4Head); ++I) {
    if (Bytes[I] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// Everything up to the hand-off; the packet when it is to be delivered, else NULL (released).
PacketBuffer *AcceptDatagram(Ipv4ServiceRecord *Service, PacketBuffer *Packet, UINT32 LinkFlags,
                             Ipv4Head **HeaderOut) {
  for (int Pass = 0; Pass < 2; ++Pass) {
    if (Packet->TotalSize < sizeof(Ipv4Head)) {
      ReleasePacketBuffer(Packet);
      return nullptr;
    }
    Ipv4Head *Header = GatherHeader(Packet);
    BOOLEAN Consumed = FALSE;
    if (Header == nullptr ||
        EFI_ERROR(CheckIpv4Packet(Service, &Packet, Header, LinkFlags, &Consumed))) {
      if (!Consumed) {
        ReleasePacketBuffer(Packet);
      }
      return nullptr;
    }
    Header = reinterpret_cast<Ipv4Head *>(Packet->NetworkHeader);
    UINT8 *Options = reinterpret_cast<UINT8 *>(Header) + sizeof(Ipv4Head);
    UINT32 OptionsLength = HeaderBytes(Header) - sizeof(Ipv4Head);
    if (Pass == 0 &&
        EFI_ERROR(RunIpsecHook(Service, &Header, &Packet, &Options, &OptionsLength, 0))) {
      ReleasePacketBuffer(Packet);
      return nullptr;
    }
    if (Pass == 1 || !IsZeroHeader(Header)) {
      Packet->NetworkHeader = reinterpret_cast<UINT8 *>(Header);
      *HeaderOut = Header;
      return Packet;
    }
    // Tunnel mode: the packet now holds an inner datagram, checked once more.
  }
  ReleasePacketBuffer(Packet);
  return nullptr;
}

} // namespace

VOID HandleReceivedFrame(Ipv4ChildInstance *, PacketBuffer *Packet, EFI_STATUS Status,
                         UINT32 LinkFlags, VOID *Context) {
  auto *Service = static_cast<Ipv4ServiceRecord *>(Context);
  if (Service->State == kIpv4Destroying) {
    if (Packet != nullptr) {
      ReleasePacketBuffer(Packet);
    }
    return;
  }
  if (!EFI_ERROR(Status) && Packet != nullptr) {
    Ipv4Head *Header = nullptr;
    if ((Packet = AcceptDatagram(Service, Packet, LinkFlags, &Header)) != nullptr) {
      const UINT8 *Options = reinterpret_cast<const UINT8 *>(Header) + sizeof(Ipv4Head);
      UINT32 OptionsLength = HeaderBytes(Header) - sizeof(Ipv4Head);
      ReceiveInfoOf(Packet)->Status = EFI_SUCCESS;
      if (Header->Protocol == 1) {
        HandleIcmpInput(Service, Header, Packet);
      } else if (Header->Protocol == 2) {
        HandleIgmpInput(Service, Header, Packet);
      } else {
        DemultiplexDatagram(Service, Header, Packet, Options, OptionsLength);
      }
      DispatchQueuedDpcs();
    }
  } else if (Packet != nullptr) {
    ReleasePacketBuffer(Packet);
  }
  // A failed receive would leave the interface deaf: only a cancelled request stays down.
  if (Status != EFI_ABORTED && Service->State != kIpv4Destroying) {
    StartDefaultReception(Service);
  }
}

VOID ClearReassemblyTable(Ipv4ServiceRecord *Service) {
  for (ListLink &Bucket : Service->Reassembly) {
    while (!IsListVacant(&Bucket)) {
      DropSlot(ListRecord<ReassemblySlot, &ReassemblySlot::Link>(PeekListFront(&Bucket)));
    }
  }
}

VOID AgeReassemblyTable(Ipv4ServiceRecord *Service) {
  for (ListLink &Bucket : Service->Reassembly) {
    for (ReassemblySlot &Slot : ListRange<ReassemblySlot, &ReassemblySlot::Link>(&Bucket)) {
      if (Slot.Life > 0 && --Slot.Life == 0) {
        DropSlot(&Slot);
      }
    }
  }
}
