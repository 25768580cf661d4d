// Datagram output: the interface and source, the identification, the outbound IPsec hook, the
// next hop, fragmentation and the header with its options and checksum, then the frames.
//
// A datagram larger than the link is cut into fragments that share the payload (no copy), each
// with head room for its own header; they go out from the last backwards, and the caller's
// packet, trimmed to the first fragment's payload, goes last. The header and option helpers
// here serve the input path too.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/netaddr/NetAddress.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/NicIdentity.h"

namespace {

// Fields and addresses stay in host order throughout; BuildIpv4Header swaps only its own copy, so
// one Ipv4Head can serve a whole run of fragments. SendIpv4Datagram drives the sending: it settles
// the interface, lets the IPsec hook replace the packet, asks NextHopOf where to send, then pairs
// BuildIpv4Header with SendIpv4Frame for each piece. The classification helpers rest on
// CastTypeOnInterface and on the numeric order of the cast values, in which the broadcast kinds
// lie above kCastMulticast.
constexpr UINT8 kOptionEnd = 0;
constexpr UINT8 kOptionNop = 1;
constexpr UINT8 kOptionCopied = 0x80;
constexpr UINT8 kOptionRecordRoute = 7;
constexpr UINT8 kOptionLooseRoute = 0x83;
constexpr UINT8 kOptionStrictRoute = 0x89;

UINT32 RoundUp4(UINT32 Value) {
  return (Value + 3) & ~3u;
}

BOOLEAN IsBroadcastOf(UINT32 Address, const Ipv4LinkInterface &Interface) {
  return CastTypeOnInterface(Address, &Interface) > kCastMulticast;
}

// The interface a datagram without child leaves by.
Ipv4LinkInterface *SelectIpv4Interface(Ipv4ServiceRecord *Service, UINT32 Destination,
                                       UINT32 Source) {
  Ipv4LinkInterface *Found = FindInterfaceBySubnet(Service, Destination);
  // A configured interface whose address and mask are both zero matches any destination in the
  // subnet search, so a match without an address is not accepted here.
  if (Found != nullptr && Found->Address != 0) {
    return Found;
  }
  // Zero must be excluded, because FindInterfaceByAddress would match it to a configured interface
  // that has no address yet.
  if (Source != 0 && (Found = FindInterfaceByAddress(Service, Source)) != nullptr) {
    return Found;
  }
  Ipv4LinkInterface *Last = nullptr;
  for (Ipv4LinkInterface &Interface :
       ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
    if (!Interface.Configured) {
      continue;
    }
    if (Interface.Address != 0) {
      return &Interface;
    }
    // A configured interface without an address is only a fallback: the walk goes on in case a
    // later one has an address, and the result is null when none is configured.
    Last = &Interface;
  }
  return Last;
}

// The status is ignored, so the fragment is released whether its frame went out or failed. When
// the send itself returns an error, SendIpv4Datagram releases the fragment instead and relies on
// this callback not having run.
VOID ReleaseFragment(Ipv4ChildInstance *, PacketBuffer *Packet, EFI_STATUS, UINT32, VOID *) {
  ReleasePacketBuffer(Packet);
}

// The order of the tests decides: broadcast and multicast destinations need no route, a nonzero
// Gateway then overrides both route tables, and the child's own table is asked before the
// service's default one. EFI_NOT_FOUND means that neither table had an entry.
EFI_STATUS NextHopOf(Ipv4ServiceRecord *Service, Ipv4ChildInstance *Child,
                     Ipv4LinkInterface *Interface, const Ipv4Head *Header, UINT32 Gateway,
                     UINT32 *NextHop) {
  UINT32 Destination = Header->Destination;
  if (Destination == kAllOnes || IsBroadcastOf(Destination, *Interface)) {
    *NextHop = kAllOnes;
    return EFI_SUCCESS;
  }
  if (ClassifyIp4Address(Destination) == 4) {
    *NextHop = Destination;
    return EFI_SUCCESS;
  }
  if (Gateway != 0) {
    *NextHop = Gateway;
    return EFI_SUCCESS;
  }
  CachedNextHop *Entry = nullptr;
  if (Child != nullptr && Child->RouteTable != nullptr) {
    Entry = LookupRoute(Child->RouteTable, Destination, Header->Source, Interface->Mask, FALSE);
  }
  if (Entry == nullptr && Service->DefaultRouteTable != nullptr) {
    Entry =
        LookupRoute(Service->DefaultRouteTable, Destination, Header->Source, Interface->Mask, TRUE);
  }
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  *NextHop = Entry->NextHop;
  // The next hop is copied out first, since the entry may not be used once it has been released.
  ReleaseRouteEntry(Entry);
  return EFI_SUCCESS;
}

} // namespace

// The swap is its own inverse (0x05DC becomes 0xDC05 and back), so calling it twice restores the
// header. The checksum is left untouched.
VOID ConvertIpv4HeaderToHost(Ipv4Head *Header) {
  Header->TotalLength = ReverseBytes16(Header->TotalLength);
  Header->Identification = ReverseBytes16(Header->Identification);
  Header->Fragment = ReverseBytes16(Header->Fragment);
  Header->Source = ReverseBytes32(Header->Source);
  Header->Destination = ReverseBytes32(Header->Destination);
}

// The needed length is stored in BufferLength even when the call fails, so a null Buffer can be
// used to ask for the size. Later fragments keep only options with the copied bit, plus the
// no-operation bytes. A record route (7) of 7 bytes takes 8 bytes in the first fragment and none
// in later ones, while a loose route (0x83) goes into each.
EFI_STATUS CopyIpv4Options(const UINT8 *Options, UINT32 Length, BOOLEAN FirstFragment,
                           UINT8 *Buffer, UINT32 *BufferLength) {
  UINT8 Copied[kIpv4MaxOptions + 4];
  UINT32 Used = 0;
  for (UINT32 At = 0; At < Length && Used < kIpv4MaxOptions;) {
    UINT8 Type = Options[At];
    if (Type == kOptionEnd) {
      break;
    }
    if (Type == kOptionNop) {
      Copied[Used++] = Type;
      ++At;
      continue;
    }
    // A length below 2 cannot cover the type and length bytes, and a length of 0 would keep the
    // loop on the same option forever.
    if (At + 1 >= Length || Options[At + 1] < 2 || At + Options[At + 1] > Length) {
      break; // a malformed option ends what can be copied
    }
    UINT32 OptionLength = Options[At + 1];
    // An option that does not fit is skipped whole, and the scan goes on to the next one.
    if ((FirstFragment || (Type & kOptionCopied) != 0) && Used + OptionLength <= kIpv4MaxOptions) {
      MoveBytes(Copied + Used, Options + At, OptionLength);
      Used += OptionLength;
    }
    At += OptionLength;
  }
  UINT32 Padded = RoundUp4(Used);
  if (Used != Padded) {
    ZeroBytes(Copied + Used, Padded - Used); // the end-of-list byte and the padding
  }
  UINT32 Offered = *BufferLength;
  *BufferLength = Padded;
  if (Padded == 0) {
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr || Offered < Padded) {
    return EFI_BUFFER_TOO_SMALL;
  }
  MoveBytes(Buffer, Copied, Padded);
  return EFI_SUCCESS;
}

// Received changes only the source route rule. An end-of-list byte accepts the options at once,
// without looking at what follows it.
BOOLEAN ValidateIpv4Options(const UINT8 *Options, UINT32 Length, BOOLEAN Received) {
  for (UINT32 At = 0; At < Length;) {
    UINT8 Type = Options[At];
    if (Type == kOptionEnd) {
      return TRUE;
    }
    if (Type == kOptionNop) {
      ++At;
      continue;
    }
    UINT32 Left = Length - At;
    if (Left < 2) {
      return FALSE;
    }
    UINT32 OptionLength = Options[At + 1];
    if (Type == kOptionRecordRoute || Type == kOptionLooseRoute || Type == kOptionStrictRoute) {
      if (Left < 3) {
        return FALSE;
      }
      UINT32 Pointer = Options[At + 2];
      // Three bytes of type, length and pointer come before the 4-byte addresses, and the pointer
      // counts from 1. With two addresses the length is 11, and a pointer of 12 means that the
      // list is used up.
      if (OptionLength < 3 || (OptionLength - 3) % 4 != 0 || OptionLength > Left ||
          Pointer > OptionLength + 1 || Pointer % 4 != 0) {
        return FALSE;
      }
      // A received source route must be used up, meaning this host is its final stop; one about to
      // be sent must still point at its first address, at 4.
      if (Type != kOptionRecordRoute &&
          ((Received && Pointer != OptionLength + 1) || (!Received && Pointer != 4))) {
        return FALSE;
      }
    } else if (OptionLength < 2 || OptionLength > Left) {
      return FALSE;
    }
    At += OptionLength;
  }
  return TRUE;
}

INT32 CastTypeOnInterface(UINT32 Address, const Ipv4LinkInterface *Interface) {
  if (Interface->Address != 0 && Address == Interface->Address) {
    return kCastLocalHost;
  }
  // An all-ones mask leaves no host part and so no broadcast address, and an interface without an
  // address yields kCastNone for any input.
  if (Interface->Mask != kAllOnes && Interface->Address != 0) {
    if (Address == Interface->SubnetBroadcast) {
      return kCastSubnetBroadcast;
    }
    if (Address == Interface->NetBroadcast) {
      return kCastNetBroadcast;
    }
  }
  return kCastNone;
}

Ipv4LinkInterface *FindInterfaceByAddress(Ipv4ServiceRecord *Service, UINT32 Address) {
  for (Ipv4LinkInterface &Interface :
       ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
    if (Interface.Configured && Interface.Address == Address) {
      return &Interface;
    }
  }
  return nullptr;
}

Ipv4LinkInterface *FindInterfaceBySubnet(Ipv4ServiceRecord *Service, UINT32 Address) {
  for (Ipv4LinkInterface &Interface :
       ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
    // XOR leaves the differing bits and the mask drops the host part. Under mask 0xFFFFFF00 a
    // difference of 0x47 gives 0 and matches, while 0x347 leaves 0x300 and does not.
    if (Interface.Configured && ((Interface.Address ^ Address) & Interface.Mask) == 0) {
      return &Interface;
    }
  }
  return nullptr;
}

Ipv4LinkInterface *FindInterfaceByAddressAndMask(Ipv4ServiceRecord *Service, UINT32 Address,
                                                 UINT32 Mask) {
  for (Ipv4LinkInterface &Interface :
       ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
    if (Interface.Configured && Interface.Address == Address && Interface.Mask == Mask) {
      return &Interface;
    }
  }
  return nullptr;
}

// The starting value is the answer when nothing better is found: promiscuous or none. Interfaces
// on which the source is itself a broadcast address are passed over, and a multicast destination
// counts only if its group has been joined.
INT32 ClassifyIpv4Destination(Ipv4ServiceRecord *Service, UINT32 Destination, UINT32 Source) {
  INT32 Type = Service->MnpConfig.EnablePromiscuousReceive ? kCastPromiscuous : kCastNone;
  for (Ipv4LinkInterface &Interface :
       ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
    if (!Interface.Configured || CastTypeOnInterface(Source, &Interface) > kCastMulticast) {
      continue;
    }
    INT32 OnThis = CastTypeOnInterface(Destination, &Interface);
    if (OnThis > Type) {
      return OnThis;
    }
  }
  // CastTypeOnInterface has no case for the all-ones address, so it is accepted here if the source
  // lies in the subnet of a configured interface. A zero mask lets any source through.
  if (Destination == kAllOnes) {
    for (Ipv4LinkInterface &Interface :
         ListRange<Ipv4LinkInterface, &Ipv4LinkInterface::Link>(&Service->Interfaces)) {
      if (Interface.Configured && ((Interface.Address ^ Source) & Interface.Mask) == 0 &&
          CastTypeOnInterface(Source, &Interface) <= kCastMulticast) {
        return kCastLocalBroadcast;
      }
    }
  }
  if (ClassifyIp4Address(Destination) == 4) {
    for (IgmpMembership &Group :
         ListRange<IgmpMembership, &IgmpMembership::Link>(&Service->IgmpGroups)) {
      if (Group.Group == Destination) {
        return kCastMulticast;
      }
    }
  }
  return Type;
}

EFI_STATUS BuildIpv4Header(PacketBuffer *Packet, const Ipv4Head *Header, const UINT8 *Options,
                           UINT32 OptionsLength) {
  UINT8 Copied[kIpv4MaxOptions];
  UINT32 CopiedLength = sizeof(Copied);
  // The fragment offset decides which options are kept, so the header length can differ between
  // fragments of one datagram: 28 bytes (0x47) with 8 bytes of options in the first, 20 (0x45) in
  // a later one that drops them.
  BOOLEAN First = (Header->Fragment & kIpv4OffsetMask) == 0;
  if (OptionsLength != 0 &&
      EFI_ERROR(CopyIpv4Options(Options, OptionsLength, First, Copied, &CopiedLength))) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (OptionsLength == 0) {
    CopiedLength = 0;
  }
  UINT32 Length = sizeof(Ipv4Head) + CopiedLength;
  UINT8 *Bytes = AllocatePacketSpace(Packet, Length, TRUE);
  if (Bytes == nullptr) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Ipv4Head Wire = *Header;
  Wire.VersionLength = UINT8(0x40 | (Length / 4));
  // TotalSize is read after the header space was taken at the front, so it covers header and
  // payload.
  Wire.TotalLength = UINT16(Packet->TotalSize);
  Wire.Checksum = 0;
  ConvertIpv4HeaderToHost(&Wire); // to network order: the same swaps
  MoveBytes(Bytes, &Wire, sizeof(Wire));
  MoveBytes(Bytes + sizeof(Wire), Copied, CopiedLength);
  // The checksum field must be zero while the sum is taken. The result is stored without a swap,
  // because the bytes summed are already in network order.
  UINT16 Checksum = UINT16(~ChecksumBlock16(Bytes, Length));
  MoveBytes(Bytes + 10, &Checksum, sizeof(Checksum));
  Packet->NetworkHeader = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS SendIpv4Datagram(Ipv4ServiceRecord *Service, Ipv4ChildInstance *Child,
                            PacketBuffer *Packet, Ipv4Head *Header, const UINT8 *Options,
                            UINT32 OptionsLength, UINT32 Gateway, Ipv4FrameCallback Callback,
                            VOID *Context) {
  Ipv4LinkInterface *Interface =
      Child != nullptr ? Child->Interface
                       : SelectIpv4Interface(Service, Header->Destination, Header->Source);
  if (Interface == nullptr) {
    return EFI_NO_MAPPING;
  }
  // Only a datagram without a child gets its source filled in; a child's zero source is sent as it
  // is.
  if (Child == nullptr && Header->Source == 0) {
    Header->Source = Interface->Address;
  }
  UINT32 HeaderLength = sizeof(Ipv4Head) + RoundUp4(OptionsLength);
  BOOLEAN Raw = Child != nullptr && Child->ConfigData.RawData;
  if (!Raw) {
    Header->VersionLength = UINT8(0x40 | (HeaderLength / 4));
    // One number is taken for the whole datagram, and the fragments share it through their copies
    // of the header. Raw data keeps the caller's value.
    Header->Identification = gIpv4Identification++;
  }
  UINT8 *HookOptions = const_cast<UINT8 *>(Options);
  // The hook sees the whole datagram, before any cutting. It can replace the packet and options
  // and also sets MaxPacketSize, so payload size and limit are read only afterwards.
  if (EFI_STATUS Status = RunIpsecHook(Service, &Header, &Packet, &HookOptions, &OptionsLength, 1);
      EFI_ERROR(Status)) {
    return Status;
  }
  Options = HookOptions;
  UINT32 NextHop = 0;
  if (EFI_STATUS Status = NextHopOf(Service, Child, Interface, Header, Gateway, &NextHop);
      EFI_ERROR(Status)) {
    return Status;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Payload = Packet->TotalSize;
  // MaxPacketSize leaves out a plain header, so its 20 bytes are added back: with 1480 and no
  // options, a payload of 1480 goes out whole and 1481 is cut.
  if (HeaderLength + Payload > Service->MaxPacketSize + sizeof(Ipv4Head)) {
    if (Raw) {
      return EFI_BAD_BUFFER_SIZE;
    }
    // Offsets are sent in units of 8 bytes, so each fragment but the last must carry a multiple of
    // 8. With 4 bytes of options, 1476 is rounded down to 1472.
    UINT32 PerFragment = (Service->MaxPacketSize - RoundUp4(OptionsLength)) & ~7u;
    UINT32 Count = (Payload + PerFragment - 1) / PerFragment;
    // Index 0 is left to the caller's packet. It must stay whole and without a header until the
    // others are cut, since their offsets count from its start.
    for (UINT32 Index = Count - 1; Index > 0 && !EFI_ERROR(Status); --Index) {
      UINT32 Offset = Index * PerFragment;
      UINT32 Length = Payload - Offset < PerFragment ? Payload - Offset : PerFragment;
      PacketBuffer *Fragment = CutPacketRange(Packet, Offset, Length, kIpv4HeadRoom);
      if (Fragment == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Ipv4Head Piece = *Header;
      // A payload of 4000 at 1480 per fragment makes three: index 2 has offset 2960, stored as
      // 370, with 1040 bytes and no more-fragments bit; index 1 has 1480, stored as 185, with the
      // bit set.
      Piece.Fragment = UINT16((Offset / 8) | (Index + 1 < Count ? kIpv4MoreFragments : 0) |
                              (Header->Fragment & kIpv4DontFragment));
      Status = BuildIpv4Header(Fragment, &Piece, Options, OptionsLength);
      if (!EFI_ERROR(Status)) {
        Status =
            SendIpv4Frame(Interface, Child, Fragment, NextHop, ReleaseFragment, Packet, Service);
      }
      if (EFI_ERROR(Status)) {
        ReleasePacketBuffer(Fragment);
      }
    }
    if (!EFI_ERROR(Status)) {
      // This cuts the tail that the fragments already carry, 2520 bytes in the same example,
      // leaving the first 1480.
      TrimPacket(Packet, Payload - PerFragment, FALSE);
      Header->Fragment = UINT16(kIpv4MoreFragments | (Header->Fragment & kIpv4DontFragment));
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = BuildIpv4Header(Packet, Header, Options, OptionsLength);
  }
  if (!EFI_ERROR(Status)) {
    // Only this last frame carries the caller's callback, so the caller is not called back for the
    // separate fragments.
    Status = SendIpv4Frame(Interface, Child, Packet, NextHop, Callback, Context, Service);
  }
  // Some fragments may already be queued when a later step fails. They were sent with Packet as
  // their context, and Packet is what identifies them here.
  if (EFI_ERROR(Status)) {
    CancelIpv4PacketFrames(Interface, Packet, Status);
  }
  return Status;
}
