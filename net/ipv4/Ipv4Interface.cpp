// Link interfaces: IPv4 frames over the managed network, next hops resolved by an ARP child.
//
// A frame to a unicast next hop asks ARP first; while the address is unresolved the frame waits
// on the interface's queue for that next hop (one queue and one ARP request per next hop), and
// the resolution event sends every waiting frame. Completions of the managed network and ARP
// arrive at TPL_NOTIFY and only queue deferred calls; the lists change in those calls, at
// TPL_CALLBACK. A received frame becomes a packet over the managed network's buffer, which is
// recycled when the last user of the packet lets go.
#include "commonlib/memory/List.h"
#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"
#include "commonlib/pool/ScopeGuards.h"
#include "commonlib/pool/ServiceTables.h"
#include "net/ipv4/Ipv4Driver.h"
#include "net/support/DeferredCalls.h"
#include "net/support/DriverModel.h"

inline constexpr UINT32 kFrameSendSignature = SIGNATURE_32('I', 'P', 'F', 'T');
inline constexpr UINT32 kArpQueueSignature = SIGNATURE_32('I', 'P', 'F', 'A');
inline constexpr UINT32 kFrameReceiveSignature = SIGNATURE_32('I', 'P', 'F', 'R');

struct FrameSendToken {
  UINT32 Signature;
  ListLink Link;
  Ipv4LinkInterface *Interface;
  Ipv4ServiceRecord *Service;
  Ipv4ChildInstance *Child;
  Ipv4FrameCallback Callback;
  PacketBuffer *Packet;
  VOID *Context;
  EFI_MAC_ADDRESS DestinationMac;
  EFI_MAC_ADDRESS SourceMac;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA TxData; // last: sized for the packet's spans
};

struct ArpWaitQueue {
  UINT32 Signature;
  ListLink Link;
  ListLink Frames; // FrameSendToken
  Ipv4LinkInterface *Interface;
  EFI_EVENT Resolved;
  UINT32 NextHop; // network order
  EFI_MAC_ADDRESS Mac;
};

struct FrameReceiveToken {
  UINT32 Signature;
  Ipv4LinkInterface *Interface;
  Ipv4ChildInstance *Child;
  Ipv4FrameCallback Callback;
  VOID *Context;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN MnpToken;
};

namespace {

UINT32 ToNetwork(UINT32 Host) {
  return ReverseBytes32(Host);
}

VOID FreeSendToken(FrameSendToken *Token) {
  if (Token->MnpToken.Event != nullptr) {
    ModuleBootServices->CloseEvent(Token->MnpToken.Event);
  }
  ReleasePool(Token);
}

// Completes a token that never reached the managed network (or was taken back): the callback,
// then the token goes.
VOID CompleteSendToken(FrameSendToken *Token, EFI_STATUS Status) {
  Token->Callback(Token->Child, Token->Packet, Status, 0, Token->Context);
  FreeSendToken(Token);
}

VOID EFIAPI FrameSentDpc(VOID *Context) {
  auto *Token = static_cast<FrameSendToken *>(Context);
  if (Token->Signature != kFrameSendSignature) {
    return;
  }
  UnlinkNode(&Token->Link);
  CompleteSendToken(Token, Token->MnpToken.Status);
}

VOID EFIAPI FrameSentNotify(EFI_EVENT, VOID *Context) {
  QueueDpcAtTpl(TPL_CALLBACK, FrameSentDpc, Context);
}

FrameSendToken *WrapFrame(Ipv4LinkInterface *Interface, Ipv4ChildInstance *Child,
                          PacketBuffer *Packet, Ipv4FrameCallback Callback, VOID *Context,
                          Ipv4ServiceRecord *Service) {
  UINT32 Count = Packet->SpanCount == 0 ? 1 : Packet->SpanCount;
  UINTN Size = sizeof(FrameSendToken) + (Count - 1) * sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA);
  PoolPointer<FrameSendToken> Token(static_cast<FrameSendToken *>(ObtainZeroedPool(Size)));
  if (!Token) {
    return nullptr;
  }
  FrameSendToken *T = Token.Get();
  T->Signature = kFrameSendSignature;
  MakeEmptyList(&T->Link);
  T->Interface = Interface;
  T->Service = Service;
  T->Child = Child;
  T->Callback = Callback;
  T->Packet = Packet;
  T->Context = Context;
  MoveBytes(&T->SourceMac, &Interface->Mac, sizeof(EFI_MAC_ADDRESS));
  if (EFI_ERROR(ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, FrameSentNotify, T,
                                                &T->MnpToken.Event))) {
    return nullptr;
  }
  T->MnpToken.Status = EFI_NOT_READY;
  T->MnpToken.Packet.TxData = &T->TxData;
  T->TxData.DestinationAddress = &T->DestinationMac;
  T->TxData.SourceAddress = &T->SourceMac;
  T->TxData.ProtocolType = 0x0800;
  T->TxData.DataLength = Packet->TotalSize;
  T->TxData.HeaderLength = 0;
  UINT32 Written = Count;
  static_assert(sizeof(PacketFragment) == sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA));
  ExportPacketFragments(Packet, reinterpret_cast<PacketFragment *>(T->TxData.FragmentTable),
                        &Written);
  T->TxData.FragmentCount = UINT16(Written);
  return Token.Release();
}

// Hands a token with its destination known to the managed network.
EFI_STATUS TransmitToken(FrameSendToken *Token) {
  Ipv4LinkInterface *Interface = Token->Interface;
  LinkAtBack(&Interface->SentFrames, &Token->Link);
  EFI_STATUS Status = Interface->Mnp->Transmit(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    UnlinkNode(&Token->Link);
  }
  return Status;
}

VOID FreeArpQueue(ArpWaitQueue *Queue, EFI_STATUS Status) {
  DrainList<FrameSendToken, &FrameSendToken::Link>(
      &Queue->Frames, [Status](FrameSendToken *Token) { CompleteSendToken(Token, Status); });
  if (Queue->Resolved != nullptr) {
    ModuleBootServices->CloseEvent(Queue->Resolved);
  }
  ReleasePool(Queue);
}

BOOLEAN MacIsZero(const EFI_MAC_ADDRESS &Mac, UINT32 Length) {
  for (UINT32 I = 0; I < Length && I < sizeof(Mac.Addr); ++I) {
    if (Mac.Addr[I] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// A /32 interface cannot reach its next hop: each waiting frame is sent again through its route's
// gateway; the first that has none completes with EFI_NO_MAPPING and ends the rerouting.
VOID RerouteWaitingFrames(ArpWaitQueue *Queue) {
  Ipv4LinkInterface *Interface = Queue->Interface;
  UINT32 Failed = ReverseBytes32(Queue->NextHop);
  while (!IsListVacant(&Queue->Frames)) {
    FrameSendToken *Token =
        ListRecord<FrameSendToken, &FrameSendToken::Link>(PeekListFront(&Queue->Frames));
    UnlinkNode(&Token->Link);
    PrefixRouteTable *Table =
        Token->Child != nullptr ? Token->Child->RouteTable : Token->Service->DefaultRouteTable;
    CachedNextHop *Entry =
        Table == nullptr ? nullptr : FindCachedNextHop(Table, Failed, Interface->Address);
    if (Entry == nullptr) {
      CompleteSendToken(Token, EFI_NO_MAPPING);
      return;
    }
    PrefixRoute *Route = FindRoute(Table, Failed);
    UINT32 Gateway = Route != nullptr && (Route->Flags & kRouteDirect) == 0 ? Route->NextHop : 0;
    if (Route != nullptr) {
      ReleaseRouteEntry(Route);
    }
    if (Gateway == 0 || Gateway == Failed) {
      ReleaseRouteEntry(Entry);
      CompleteSendToken(Token, EFI_NO_MAPPING);
      return;
    }
    Entry->NextHop = Gateway;
    ReleaseRouteEntry(Entry);
    EFI_STATUS Status = SendIpv4Frame(Interface, Token->Child, Token->Packet, Gateway,
                                      Token->Callback, Token->Context, Token->Service);
    if (EFI_ERROR(Status)) {
      CompleteSendToken(Token, EFI_NO_MAPPING);
      return;
    }
    FreeSendToken(Token); // its frame travels in a new token now
  }
}

VOID EFIAPI ArpResolvedDpc(VOID *Context) {
  auto *Queue = static_cast<ArpWaitQueue *>(Context);
  if (Queue->Signature != kArpQueueSignature) {
    return;
  }
  Ipv4LinkInterface *Interface = Queue->Interface;
  UnlinkNode(&Queue->Link);
  if (MacIsZero(Queue->Mac, Interface->HwAddressSize)) {
    if (Interface->Mask == kAllOnes) {
      RerouteWaitingFrames(Queue);
    }
    FreeArpQueue(Queue, EFI_NO_MAPPING);
    return;
  }
  while (!IsListVacant(&Queue->Frames)) {
    FrameSendToken *Token =
        ListRecord<FrameSendToken, &FrameSendToken::Link>(PeekListFront(&Queue->Frames));
    UnlinkNode(&Token->Link);
    MoveBytes(&Token->DestinationMac, &Queue->Mac, sizeof(EFI_MAC_ADDRESS));
    if (EFI_STATUS Status = TransmitToken(Token); EFI_ERROR(Status)) {
      CompleteSendToken(Token, Status);
    }
  }
  FreeArpQueue(Queue, EFI_SUCCESS);
}

VOID EFIAPI ArpResolvedNotify(EFI_EVENT, VOID *Context) {
  QueueDpcAtTpl(TPL_CALLBACK, ArpResolvedDpc, Context);
}

// Queues Token behind an unresolved next hop: on its queue when one exists, else on a new queue
// with its own ARP request.
EFI_STATUS WaitForArp(Ipv4LinkInterface *Interface, FrameSendToken *Token, UINT32 NextHopNet) {
  for (ArpWaitQueue &Queue : ListRange<ArpWaitQueue, &ArpWaitQueue::Link>(&Interface->ArpQueues)) {
    if (Queue.NextHop == NextHopNet) {
      LinkAtBack(&Queue.Frames, &Token->Link);
      return EFI_SUCCESS;
    }
  }
  auto *Queue = static_cast<ArpWaitQueue *>(ObtainZeroedPool(sizeof(ArpWaitQueue)));
  if (Queue == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Queue->Signature = kArpQueueSignature;
  MakeEmptyList(&Queue->Link);
  MakeEmptyList(&Queue->Frames);
  Queue->Interface = Interface;
  Queue->NextHop = NextHopNet;
  EFI_STATUS Status = ModuleBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY,
                                                      ArpResolvedNotify, Queue, &Queue->Resolved);
  if (!EFI_ERROR(Status)) {
    Status = Interface->Arp->Request(Interface->Arp, &Queue->NextHop, Queue->Resolved, &Queue->Mac);
  }
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    FreeArpQueue(Queue, Status);
    return Status;
  }
  LinkAtBack(&Queue->Frames, &Token->Link);
  LinkAtFront(&Interface->ArpQueues, &Queue->Link);
  return EFI_SUCCESS;
}

VOID FreeReceiveToken(FrameReceiveToken *Token) {
  if (Token->MnpToken.Event != nullptr) {
    ModuleBootServices->CloseEvent(Token->MnpToken.Event);
  }
  ReleasePool(Token);
}

// The packet built over a received frame is gone: the managed network gets its buffer back.
VOID EFIAPI RecycleReceivedFrame(VOID *Context) {
  auto *Token = static_cast<FrameReceiveToken *>(Context);
  ModuleBootServices->SignalEvent(Token->MnpToken.Packet.RxData->RecycleEvent);
  FreeReceiveToken(Token);
}

VOID EFIAPI FrameReceivedDpc(VOID *Context) {
  auto *Token = static_cast<FrameReceiveToken *>(Context);
  if (Token->Signature != kFrameReceiveSignature) {
    return;
  }
  Ipv4LinkInterface *Interface = Token->Interface;
  if (Interface->ReceiveRequest == Token) {
    Interface->ReceiveRequest = nullptr;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token->MnpToken.Packet.RxData;
  EFI_STATUS Status = Token->MnpToken.Status;
  Ipv4FrameCallback Callback = Token->Callback;
  Ipv4ChildInstance *Child = Token->Child;
  VOID *CallbackContext = Token->Context;
  if (EFI_ERROR(Status) || Rx == nullptr) {
    if (Rx != nullptr) {
      ModuleBootServices->SignalEvent(Rx->RecycleEvent);
    }
    FreeReceiveToken(Token);
    Callback(Child, nullptr, EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR, 0, CallbackContext);
    return;
  }
  UINT32 Flags = (Rx->BroadcastFlag ? kLinkBroadcast : 0) |
                 (Rx->MulticastFlag ? kLinkMulticast : 0) |
                 (Rx->PromiscuousFlag ? kLinkPromiscuous : 0);
  PacketFragment Fragment = {Rx->DataLength, static_cast<UINT8 *>(Rx->PacketData)};
  PacketBuffer *Packet =
      BuildPacketFromFragments(&Fragment, 1, 0, kIpv4HeadRoom, RecycleReceivedFrame, Token);
  if (Packet == nullptr) {
    ModuleBootServices->SignalEvent(Rx->RecycleEvent);
    FreeReceiveToken(Token);
    Callback(Child, nullptr, EFI_OUT_OF_RESOURCES, 0, CallbackContext);
    return;
  }
  Callback(Child, Packet, EFI_SUCCESS, Flags, CallbackContext);
}

VOID EFIAPI FrameReceivedNotify(EFI_EVENT, VOID *Context) {
  QueueDpcAtTpl(TPL_CALLBACK, FrameReceivedDpc, Context);
}

} // namespace

Ipv4LinkInterface *CreateIpv4LinkInterface(EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller,
                                           EFI_HANDLE ImageHandle) {
  auto *Interface = static_cast<Ipv4LinkInterface *>(ObtainZeroedPool(sizeof(Ipv4LinkInterface)));
  if (Interface == nullptr) {
    return nullptr;
  }
  Interface->Signature = kIpv4InterfaceSignature;
  MakeEmptyList(&Interface->Link);
  Interface->RefCount = 1;
  Interface->Controller = Controller;
  Interface->Image = ImageHandle;
  Interface->Mnp = Mnp;
  MakeEmptyList(&Interface->ArpQueues);
  MakeEmptyList(&Interface->SentFrames);
  MakeEmptyList(&Interface->Children);
  EFI_SIMPLE_NETWORK_MODE Mode;
  EFI_STATUS Status = Mnp->GetModeData(Mnp, nullptr, &Mode);
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    ReleasePool(Interface);
    return nullptr;
  }
  MoveBytes(&Interface->Mac, &Mode.CurrentAddress, sizeof(EFI_MAC_ADDRESS));
  MoveBytes(&Interface->BroadcastMac, &Mode.BroadcastAddress, sizeof(EFI_MAC_ADDRESS));
  Interface->HwAddressSize = Mode.HwAddressSize;
  return Interface;
}

namespace {

VOID DropArpChild(Ipv4LinkInterface *Interface) {
  if (Interface->ArpHandle == nullptr) {
    return;
  }
  if (Interface->Arp != nullptr) {
    ModuleBootServices->CloseProtocol(Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID,
                                      Interface->Image, Interface->Controller);
    Interface->Arp = nullptr;
  }
  DestroyChildThroughBinding(Interface->Controller, Interface->Image,
                             &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, Interface->ArpHandle);
  Interface->ArpHandle = nullptr;
}

} // namespace

EFI_STATUS SetIpv4InterfaceAddress(Ipv4LinkInterface *Interface, UINT32 Address, UINT32 Mask) {
  Interface->Address = Address;
  Interface->Mask = Mask;
  Interface->SubnetBroadcast = Address | ~Mask;
  Interface->NetBroadcast = Address | ~Mask;
  DropArpChild(Interface);
  if (Address == 0) {
    Interface->Configured = TRUE;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status =
      CreateChildThroughBinding(Interface->Controller, Interface->Image,
                                &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, &Interface->ArpHandle);
  if (EFI_ERROR(Status)) {
    Interface->ArpHandle = nullptr;
    return Status;
  }
  Status = ModuleBootServices->OpenProtocol(
      Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Interface->Arp),
      Interface->Image, Interface->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    Interface->Arp = nullptr;
    DropArpChild(Interface);
    return Status;
  }
  UINT32 Station = ToNetwork(Address);
  EFI_ARP_CONFIG_DATA Config = {
      .SwAddressType = 0x0800,
      .SwAddressLength = 4,
      .StationAddress = &Station,
      .EntryTimeOut = 0,
      .RetryCount = 0,
      .RetryTimeOut = 0,
  };
  Status = Interface->Arp->Configure(Interface->Arp, &Config);
  if (EFI_ERROR(Status)) {
    DropArpChild(Interface);
    return Status;
  }
  Interface->Configured = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SendIpv4Frame(Ipv4LinkInterface *Interface, Ipv4ChildInstance *Child,
                         PacketBuffer *Packet, UINT32 NextHop, Ipv4FrameCallback Callback,
                         VOID *Context, Ipv4ServiceRecord *Service) {
  FrameSendToken *Token = WrapFrame(Interface, Child, Packet, Callback, Context, Service);
  if (Token == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (NextHop == kAllOnes) {
    MoveBytes(&Token->DestinationMac, &Interface->BroadcastMac, sizeof(EFI_MAC_ADDRESS));
  } else if ((NextHop >> 28) == 0xE) {
    EFI_IP_ADDRESS Group = {};
    Group.v4 = HostToNet32(NextHop);
    Status = Interface->Mnp->McastIpToMac(Interface->Mnp, FALSE, &Group, &Token->DestinationMac);
  } else if (Interface->Arp == nullptr) {
    Status = EFI_NO_MAPPING;
  } else {
    UINT32 Target = ToNetwork(NextHop);
    Status = Interface->Arp->Request(Interface->Arp, &Target, nullptr, &Token->DestinationMac);
    if (Status == EFI_NOT_READY) {
      Status = WaitForArp(Interface, Token, Target);
      if (EFI_ERROR(Status)) {
        FreeSendToken(Token);
      }
      return Status;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = TransmitToken(Token);
  }
  if (EFI_ERROR(Status)) {
    FreeSendToken(Token);
  }
  return Status;
}

EFI_STATUS ReceiveIpv4Frames(Ipv4LinkInterface *Interface, Ipv4ChildInstance *Child,
                             Ipv4FrameCallback Callback, VOID *Context) {
  if (Interface->ReceiveRequest != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  auto *Token = static_cast<FrameReceiveToken *>(ObtainZeroedPool(sizeof(FrameReceiveToken)));
  if (Token == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Token->Signature = kFrameReceiveSignature;
  Token->Interface = Interface;
  Token->Child = Child;
  Token->Callback = Callback;
  Token->Context = Context;
  Token->MnpToken.Status = EFI_NOT_READY;
  EFI_STATUS Status = ModuleBootServices->CreateEvent(
      EVT_NOTIFY_SIGNAL, TPL_NOTIFY, FrameReceivedNotify, Token, &Token->MnpToken.Event);
  if (!EFI_ERROR(Status)) {
    Interface->ReceiveRequest = Token;
    Status = Interface->Mnp->Receive(Interface->Mnp, &Token->MnpToken);
  }
  if (EFI_ERROR(Status)) {
    Interface->ReceiveRequest = nullptr;
    FreeReceiveToken(Token);
  }
  return Status;
}

VOID StopIpv4Receive(Ipv4LinkInterface *Interface) {
  FrameReceiveToken *Token = Interface->ReceiveRequest;
  if (Token == nullptr) {
    return;
  }
  Interface->ReceiveRequest = nullptr;
  TplGuard Raised(TPL_CALLBACK);
  Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
}

VOID CancelIpv4Frames(Ipv4LinkInterface *Interface, EFI_STATUS Status, Ipv4FrameFilter Filter,
                      VOID *Context) {
  for (ArpWaitQueue &Queue : ListRange<ArpWaitQueue, &ArpWaitQueue::Link>(&Interface->ArpQueues)) {
    for (FrameSendToken &Token : ListRange<FrameSendToken, &FrameSendToken::Link>(&Queue.Frames)) {
      if (Filter == nullptr || Filter(&Token, Context)) {
        UnlinkNode(&Token.Link);
        CompleteSendToken(&Token, Status);
      }
    }
    if (IsListVacant(&Queue.Frames)) {
      Interface->Arp->Cancel(Interface->Arp, &Queue.NextHop, Queue.Resolved);
    }
  }
  for (FrameSendToken &Token :
       ListRange<FrameSendToken, &FrameSendToken::Link>(&Interface->SentFrames)) {
    if (Filter == nullptr || Filter(&Token, Context)) {
      Interface->Mnp->Cancel(Interface->Mnp, &Token.MnpToken);
    }
  }
}

namespace {

BOOLEAN TokenOfChild(FrameSendToken *Token, VOID *Context) {
  return Token->Child == Context;
}

BOOLEAN TokenOfPacket(FrameSendToken *Token, VOID *Context) {
  return Token->Packet == Context || Token->Context == Context;
}

} // namespace

VOID CancelIpv4PacketFrames(Ipv4LinkInterface *Interface, PacketBuffer *Packet, EFI_STATUS Status) {
  CancelIpv4Frames(Interface, Status, TokenOfPacket, Packet);
}

EFI_STATUS FreeIpv4LinkInterface(Ipv4LinkInterface *Interface, Ipv4ChildInstance *Child) {
  CancelIpv4Frames(Interface, EFI_ABORTED, TokenOfChild, Child);
  if (--Interface->RefCount > 0) {
    return EFI_SUCCESS;
  }
  CancelIpv4Frames(Interface, EFI_ABORTED, TokenOfChild, nullptr);
  StopIpv4Receive(Interface);
  // A cancelled frame completes in a deferred call that still names the interface: run them now.
  DispatchQueuedDpcs();
  DropArpChild(Interface);
  UnlinkNode(&Interface->Link);
  Interface->Signature = 0;
  ReleasePool(Interface);
  return EFI_SUCCESS;
}
