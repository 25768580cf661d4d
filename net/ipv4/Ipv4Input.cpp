// Frame input of the default interface. Datagram checks, reassembly and the hand-off to ICMP,
// IGMP and the children are not built yet: every received frame is dropped and reception is
// re-armed, so that the interface keeps listening.
#include "net/ipv4/Ipv4Driver.h"

VOID HandleReceivedFrame(Ipv4ChildInstance *, PacketBuffer *Packet, EFI_STATUS Status, UINT32,
                         VOID *Context) {
  auto *Service = static_cast<Ipv4ServiceRecord *>(Context);
  if (Packet != nullptr) {
    ReleasePacketBuffer(Packet);
  }
  // A cancelled request (the interface is going) and a service being destroyed stay deaf.
  if (Status == EFI_ABORTED || Service->State == kIpv4Destroying) {
    return;
  }
  StartDefaultReception(Service);
}

VOID ClearReassemblyTable(Ipv4ServiceRecord *) {
  // No slot is ever made while input drops every frame.
}
