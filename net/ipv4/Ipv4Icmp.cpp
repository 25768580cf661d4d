// ICMP input: echo requests are answered here, redirects update the next hops cached by the
// children on the interface, and other queries and errors go to the children (errors with the
// delivery status EFI_ICMP_ERROR). The driver never originates error messages.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "net/ipv4/Ipv4Driver.h"

namespace {

// Validates incoming ICMP messages and sorts them by type into errors, queries and rejects.
// HandleIcmpInput checks checksum and length, then passes the packet to AnswerEcho, ApplyRedirect
// or the demultiplexer, or releases it itself. Whichever path is taken uses up the packet, so
// callers must not touch it afterwards.
enum IcmpClass : UINT8 { kInvalid, kError, kQuery };

// Indexed by ICMP type: 8 gives kQuery, 11 gives kError. HandleIcmpInput rejects types of 17 and
// above before indexing.
constexpr IcmpClass kIcmpClasses[17] = {
    kQuery,   kInvalid, kInvalid, kError, kError, kError,   kInvalid, kInvalid, kQuery,
    kInvalid, kInvalid, kError,   kError, kQuery, kInvalid, kQuery,   kQuery,
};

constexpr UINT8 kEchoReply = 0;
constexpr UINT8 kRedirect = 5;
constexpr UINT8 kEchoRequest = 8;

// Completion callback for the echo reply; it frees the buffer that AnswerEcho handed to the send
// path.
VOID ReleaseReply(Ipv4ChildInstance *, PacketBuffer *Packet, EFI_STATUS, UINT32, VOID *) {
  ReleasePacketBuffer(Packet);
}

EFI_STATUS AnswerEcho(Ipv4ServiceRecord *Service, const Ipv4Head *Request, PacketBuffer *Packet) {
  // The request's header may live in the request's own memory (a reassembled datagram).
  UINT32 Requester = Request->Source;
  // The copy reserves head room for the IPv4 header. The request is released before the null test,
  // so it is freed on both outcomes.
  PacketBuffer *Reply = DuplicatePacketBuffer(Packet, nullptr, kIpv4HeadRoom);
  ReleasePacketBuffer(Packet);
  if (Reply == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Message = LocatePacketByte(Reply, 0, nullptr);
  Message[0] = kEchoReply;
  // The checksum field must be zero while the sum is taken.
  Message[2] = 0;
  Message[3] = 0;
  UINT16 Checksum = UINT16(~ChecksumBlock16(Message, Reply->TotalSize));
  MoveBytes(Message + 2, &Checksum, sizeof(Checksum));
  Ipv4Head Header = {};
  Header.TimeToLive = 64;
  Header.Protocol = 1;
  Header.Destination = Requester;
  EFI_STATUS Status =
      SendIpv4Datagram(Service, nullptr, Reply, &Header, nullptr, 0, 0, ReleaseReply, nullptr);
  // A failed send leaves the reply with this function, so it is freed here.
  if (EFI_ERROR(Status)) {
    ReleasePacketBuffer(Reply);
  }
  return Status;
}

EFI_STATUS ApplyRedirect(Ipv4ServiceRecord *Service, const Ipv4Head *Header, PacketBuffer *Packet) {
  UINT8 Message[28];
  CopyPacketBytes(Packet, 0, sizeof(Message), Message);
  ReleasePacketBuffer(Packet);
  auto Host32 = [](const UINT8 *B) {
    return (UINT32(B[0]) << 24) | (UINT32(B[1]) << 16) | (UINT32(B[2]) << 8) | B[3];
  };
  UINT32 Gateway = Host32(Message + 4);
  UINT32 QuotedSource = Host32(Message + 8 + 12);
  UINT32 QuotedDestination = Host32(Message + 8 + 16);
  Ipv4LinkInterface *Interface = FindInterfaceByAddress(Service, QuotedSource);
  if (Interface == nullptr || ((Gateway ^ Interface->Address) & Interface->Mask) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (Ipv4ChildInstance &Child :
       ListRange<Ipv4ChildInstance, &Ipv4ChildInstance::InterfaceLink>(&Interface->Children)) {
    if (Child.RouteTable == nullptr) {
      continue;
    }
    // A child's cached route changes only if its current next hop is the redirect's sender. The
    // entry found is released whether or not it changed.
    CachedNextHop *Entry = FindCachedNextHop(Child.RouteTable, QuotedDestination, QuotedSource);
    if (Entry != nullptr) {
      if (Entry->NextHop == Header->Source) {
        Entry->NextHop = Gateway;
      }
      ReleaseRouteEntry(Entry);
    }
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS HandleIcmpInput(Ipv4ServiceRecord *Service, Ipv4Head *Header, PacketBuffer *Packet) {
  UINT8 Head[4] = {};
  CopyPacketBytes(Packet, 0, sizeof(Head), Head);
  UINT16 Checksum = UINT16(Head[2] | (Head[3] << 8));
  // A zero checksum field skips verification; otherwise the sum over the whole message, field
  // included, must come to 0xFFFF.
  if (Packet->TotalSize < 4 || Head[0] >= sizeof(kIcmpClasses) ||
      (Checksum != 0 && ChecksumPacket16(Packet) != 0xFFFF)) {
    ReleasePacketBuffer(Packet);
    return EFI_INVALID_PARAMETER;
  }
  switch (kIcmpClasses[Head[0]]) {
  case kError:
    // 28 bytes are the 8-byte ICMP header plus a 20-byte quoted IPv4 header, exactly what
    // ApplyRedirect reads.
    if (Packet->TotalSize < 28) {
      break;
    }
    if (Head[0] == kRedirect) {
      return ApplyRedirect(Service, Header, Packet);
    }
    ReceiveInfoOf(Packet)->Status = EFI_ICMP_ERROR;
    return DemultiplexDatagram(Service, Header, Packet, nullptr, 0);
  case kQuery:
    if (Packet->TotalSize < 8) {
      break;
    }
    if (Head[0] == kEchoRequest) {
      return AnswerEcho(Service, Header, Packet);
    }
    return DemultiplexDatagram(Service, Header, Packet, nullptr, 0);
  case kInvalid:
    break;
  }
  ReleasePacketBuffer(Packet);
  return EFI_INVALID_PARAMETER;
}
