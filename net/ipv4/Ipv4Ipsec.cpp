// The IPsec hook of both directions: with the IPsec protocol present, every datagram's header,
// options and payload fragments go through ProcessExt. When IPsec hands back fragments of its
// own, a new packet is built over them (with head room for a header); the old packet lives until
// the new one is released, and IPsec's recycle event is signalled then. While IPsec is enabled
// the largest datagram shrinks by 54 bytes for its headers.
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/ipv4/Ipv4Driver.h"

namespace {

constexpr UINT32 kIpsecOverhead = 54;

struct IpsecReplacement {
  EFI_EVENT Recycle;
  PacketBuffer *Old;
};

VOID EFIAPI ReleaseReplacement(VOID *Context) {
  auto *Replacement = static_cast<IpsecReplacement *>(Context);
  if (Replacement->Recycle != nullptr) {
    ModuleBootServices->SignalEvent(Replacement->Recycle);
  }
  ReleasePacketBuffer(Replacement->Old);
  ReleasePool(Replacement);
}

} // namespace

EFI_STATUS RunIpsecHook(Ipv4ServiceRecord *Service, Ipv4Head **Header, PacketBuffer **Packet,
                        UINT8 **Options, UINT32 *OptionsLength, UINT32 Direction) {
  if (!gIpv4IpsecPresent || gIpv4Ipsec == nullptr) {
    return EFI_SUCCESS;
  }
  if (gIpv4Ipsec->DisabledFlag) {
    Service->MaxPacketSize = Service->PreviousMaxPacketSize;
    return EFI_SUCCESS;
  }
  Service->MaxPacketSize = Service->PreviousMaxPacketSize - kIpsecOverhead;
  PacketBuffer *Old = *Packet;
  UINT32 Count = Old->SpanCount;
  auto *Table =
      static_cast<PacketFragment *>(ObtainPool((Count != 0 ? Count : 1) * sizeof(PacketFragment)));
  if (Table == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ExportPacketFragments(Old, Table, &Count);
  static_assert(sizeof(PacketFragment) == sizeof(EFI_IPSEC_FRAGMENT_DATA));
  auto *Fragments = reinterpret_cast<EFI_IPSEC_FRAGMENT_DATA *>(Table);
  UINT32 FragmentCount = Count;
  EFI_EVENT Recycle = nullptr;
  UINT8 LastHead = (*Header)->Protocol;
  ConvertIpv4HeaderToHost(*Header); // to network order
  EFI_STATUS Status = gIpv4Ipsec->ProcessExt(
      gIpv4Ipsec, Service->Controller, 4, *Header, &LastHead, reinterpret_cast<VOID **>(Options),
      OptionsLength, &Fragments, &FragmentCount,
      Direction == 0 ? EfiIPsecInBound : EfiIPsecOutBound, &Recycle);
  ConvertIpv4HeaderToHost(*Header);
  if (EFI_ERROR(Status) ||
      (Fragments == reinterpret_cast<EFI_IPSEC_FRAGMENT_DATA *>(Table) && FragmentCount == Count)) {
    ReleasePool(Table);
    return Status;
  }
  ReleasePool(Table);
  auto *Replacement = static_cast<IpsecReplacement *>(ObtainZeroedPool(sizeof(IpsecReplacement)));
  PacketBuffer *New = nullptr;
  if (Replacement != nullptr) {
    Replacement->Recycle = Recycle;
    Replacement->Old = Old;
    New = BuildPacketFromFragments(reinterpret_cast<PacketFragment *>(Fragments), FragmentCount,
                                   kIpv4HeadRoom, 0, ReleaseReplacement, Replacement);
  }
  if (New == nullptr) {
    if (Recycle != nullptr) {
      ModuleBootServices->SignalEvent(Recycle);
    }
    if (Replacement != nullptr) {
      ReleasePool(Replacement);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  MoveBytes(New->ProtocolData, Old->ProtocolData, kPacketProtocolDataSize);
  if (Direction == 0 && (*Header)->VersionLength != 0) {
    // Transport mode: a host-order copy of the header in the new packet's head room.
    UINT32 Length = sizeof(Ipv4Head) + *OptionsLength;
    UINT8 *Front = AllocatePacketSpace(New, Length, TRUE);
    if (Front != nullptr) {
      MoveBytes(Front, *Header, sizeof(Ipv4Head));
      MoveBytes(Front + sizeof(Ipv4Head), *Options, *OptionsLength);
      TrimPacket(New, Length, TRUE);
      *Header = reinterpret_cast<Ipv4Head *>(Front);
      *Options = Front + sizeof(Ipv4Head);
      New->NetworkHeader = Front;
    }
  }
  *Packet = New;
  return EFI_SUCCESS;
}
