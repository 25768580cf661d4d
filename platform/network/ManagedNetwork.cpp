// The managed network driver. Start on a platform NIC (simple network BY_DRIVER) brings the
// interface up and installs the managed-network service binding on the NIC handle, or, with a
// VLAN id, on a child handle whose path ends in Vlan(N): that service tags every frame it sends
// and takes only frames with its id. Each child has its configuration (EtherType filter, which
// classes of frame it takes), its joined groups, a queue of frames and a queue of receive
// tokens.
//
// Poll reads every frame from the simple network, gives each child a copy of the frames it
// takes, pairs queued frames with receive tokens and completes tokens through deferred calls at
// TPL_CALLBACK, which Poll then runs. Unless every child turns it off, a 10 ms timer polls in
// the background, and a frame's arrival on the link polls at once. Transmit sends the frame at
// once and completes its token the same way. Received data lives until the receiver signals its
// recycle event.
//
// The simple network's receive filters follow the children: unicast, broadcast and
// promiscuous when any child asks, and the union of the joined groups as the multicast list
// (all multicast beyond the list's room).
#include "platform/network/Drivers.h"
#include "platform/network/Network.h"
#include "platform/network/Nic.h"

#include "platform/core/Clock.h"
#include "platform/core/Events.h"
#include "platform/core/Records.h"
#include "uefi/DevicePathNodes.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/ManagedNetwork.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>

namespace platform::net {
namespace {

// Keeps every started Service in one list; each Service owns its children, delivery records and
// pending completions, and interface pointers are matched against these lists. Frames pass from
// PollService through Untag and Takes into a child's queue, then through Deliver into a receive
// token, whose event RunCompletion signals. PollService, MnpReceive and MnpCancel change the
// queues at TPL_CALLBACK and run the deferred calls after the TPL is restored. A change to a
// child's configuration or groups must be followed by UpdateFilters. Stop takes down the children,
// then the binding, then the interface.
EFI_BOOT_SERVICES *gBs = nullptr;
EFI_DRIVER_BINDING_PROTOCOL gBinding;

// Bounds each child's Frames: with 128 waiting, PollService passes the child over, so the new
// frame is lost to it while the older ones stay and other children still get their copy.
constexpr size_t kChildQueue = 128;
constexpr UINT64 kPollPeriod = 100000; // 10 ms in 100 ns units
constexpr UINT16 kVlanType = 0x8100;

struct Service;

// Data is already untagged and holds at least the 14 header bytes, so Deliver reads the header
// without a length test. Time is Now() at queueing, for DropStale.
struct Received {
  Frame Data;
  uint64_t Time;
};

// A delivered frame: the receive data the token points at, alive until its recycle event.
struct Delivery {
  // The token gets a pointer to this member, and its fields point into Bytes, so neither may move
  // or change while InUse is set.
  EFI_MANAGED_NETWORK_RECEIVE_DATA Data{};
  Frame Bytes;
  EFI_EVENT Recycle = nullptr;
  bool InUse = false;
};

// Lives behind a unique_ptr because Mnp is installed on a handle and leads callers back here
// through FromMnp: the address must stay fixed until the protocol is uninstalled.
struct Child {
  static constexpr uint32_t kSignature = 0x4843504d; // "MPCH"
  uint32_t Signature = kSignature;
  EFI_MANAGED_NETWORK_PROTOCOL Mnp{};
  Service *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  bool Destroying = false;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  // Free of duplicates, and emptied when multicast reception is turned off, so UpdateFilters can
  // use it without looking at EnableMulticastReceive.
  std::vector<EFI_MAC_ADDRESS> Groups;
  std::deque<Received> Frames;
  // Tokens belong to the callers and are served in order of arrival; each leaves this queue before
  // its event is signalled.
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> RxTokens;
};

// Status is read only when the deferred call runs, which lets MnpCancel turn a queued success into
// EFI_ABORTED.
struct Completion {
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token;
  EFI_STATUS Status;
  Service *Owner;
};

struct Service {
  static constexpr uint32_t kSignature = 0x5350504d; // "MPPS"
  uint32_t Signature = kSignature;
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  EFI_HANDLE Controller = nullptr; // the NIC handle the driver started on
  EFI_HANDLE Handle = nullptr;     // where the binding is: the NIC or its VLAN child
  // Backs the device path installed on the VLAN handle. The handle database keeps the pointer, so
  // the bytes must live until RemoveBinding uninstalls it.
  std::vector<uint8_t> VlanPath;
  Nic *Card = nullptr;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  uint16_t Vlan = 0;
  std::list<std::unique_ptr<Child>> Children;
  std::list<std::unique_ptr<Delivery>> Deliveries;
  std::list<Completion> Pending; // completions whose deferred call has not run
  EFI_EVENT PollTimer = nullptr;
  EFI_EVENT Arrival = nullptr;
  bool Polling = false;
};

std::list<std::unique_ptr<Service>> &Services() {
  static auto *List = new std::list<std::unique_ptr<Service>>();
  return *List;
}

Service *FromBinding(EFI_SERVICE_BINDING_PROTOCOL *This) {
  return RecordFromInterface<Service, &Service::Binding, Service::kSignature>(
      This, [](const Service *S) {
        for (const auto &Live : Services()) {
          if (Live.get() == S) {
            return true;
          }
        }
        return false;
      });
}

// Compares addresses without reading through C, so a pointer to a child that is already freed can
// be asked about.
bool LiveChild(const Child *C) {
  for (const auto &S : Services()) {
    for (const auto &Live : S->Children) {
      if (Live.get() == C) {
        return true;
      }
    }
  }
  return false;
}

Child *FromMnp(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  return RecordFromInterface<Child, &Child::Mnp, Child::kSignature>(This, LiveChild);
}

// Completions ----------------------------------------------------------------------------------

void EFIAPI RunCompletion(VOID *Context) {
  auto *Entry = static_cast<Completion *>(Context);
  // Everything is copied out first, because remove_if destroys the entry that Context points to.
  Service *S = Entry->Owner;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Entry->Token;
  EFI_STATUS Status = Entry->Status;
  // Off the list before the signal, so an event handler can pass the same token to MnpReceive
  // again without getting EFI_ACCESS_DENIED.
  S->Pending.remove_if([Entry](const Completion &C) { return &C == Entry; });
  Token->Status = Status;
  gBs->SignalEvent(Token->Event);
}

// Leaves the token untouched until RunDpcs runs the call. The list entry itself is the call's
// context, which works because list nodes keep their address as neighbours come and go.
void Complete(Service &S, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  S.Pending.push_back({Token, Status, &S});
  QueueDpc(TPL_CALLBACK, RunCompletion, &S.Pending.back());
}

// Receive --------------------------------------------------------------------------------------

bool IsBroadcast(const uint8_t *Mac) {
  return std::all_of(Mac, Mac + 6, [](uint8_t B) { return B == 0xff; });
}

bool Joined(const Child &C, const uint8_t *Mac) {
  return std::any_of(C.Groups.begin(), C.Groups.end(),
                     [Mac](const EFI_MAC_ADDRESS &G) { return std::memcmp(G.Addr, Mac, 6) == 0; });
}

// Whether child C takes a frame to Dest of EtherType Type; Promiscuous tells that it takes it
// only through promiscuous reception.
bool Takes(const Child &C, const uint8_t *Station, const uint8_t *Dest, uint16_t Type,
           bool &Promiscuous) {
  const EFI_MANAGED_NETWORK_CONFIG_DATA &K = C.Config;
  // Filter 0 takes every type. The filter binds promiscuous children too: with 0x0806, a frame of
  // type 0x0800 is refused before its address is looked at.
  if (K.ProtocolTypeFilter != 0 && K.ProtocolTypeFilter != Type) {
    return false;
  }
  bool Normal = false;
  // Tested first because ff:ff:ff:ff:ff:ff also has the group bit set and would otherwise count as
  // a multicast address that has to be joined.
  if (IsBroadcast(Dest)) {
    Normal = K.EnableBroadcastReceive;
  } else if ((Dest[0] & 1) != 0) {
    Normal = K.EnableMulticastReceive && Joined(C, Dest);
  } else {
    Normal = K.EnableUnicastReceive && std::memcmp(Dest, Station, 6) == 0;
  }
  Promiscuous = !Normal && K.EnablePromiscuousReceive;
  return Normal || K.EnablePromiscuousReceive;
}

void EFIAPI RecycleDelivery(EFI_EVENT, VOID *Context) {
  auto *D = static_cast<Delivery *>(Context);
  D->InUse = false;
  D->Bytes.clear();
}

// Reuses an idle record before making one, so the list grows to the largest number of frames held
// at once. Null means no event could be created; Deliver then leaves frame and token queued for a
// later try.
Delivery *FreeDelivery(Service &S) {
  for (auto &D : S.Deliveries) {
    if (!D->InUse) {
      return D.get();
    }
  }
  auto D = std::make_unique<Delivery>();
  if (EFI_ERROR(
          gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleDelivery, D.get(), &D->Recycle))) {
    return nullptr;
  }
  // Stored only once its event exists, which is why ReleaseService closes Recycle without a null
  // test.
  S.Deliveries.push_back(std::move(D));
  return S.Deliveries.back().get();
}

// A test's injected failure: the next receive that a frame would complete for a child of that
// EtherType fails instead.
EFI_STATUS gFailNextReceive = EFI_SUCCESS;
// Compared with the child's ProtocolTypeFilter, not the frame's type, so a child that takes every
// type is matched by 0 alone.
UINT16 gFailType = 0;

// Pairs C's queued frames with its receive tokens.
void Deliver(Service &S, Child &C) {
  const uint8_t *Station = S.Snp->Mode->CurrentAddress.Addr;
  // Ends when either queue is empty: with three frames and one token, the oldest frame goes out
  // and two wait.
  while (!C.Frames.empty() && !C.RxTokens.empty()) {
    if (EFI_ERROR(gFailNextReceive) && C.Config.ProtocolTypeFilter == gFailType) {
      EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = C.RxTokens.front();
      C.RxTokens.pop_front();
      Token->Packet.RxData = nullptr;
      Complete(S, Token, gFailNextReceive); // the frame waits for the next token
      gFailNextReceive = EFI_SUCCESS;
      continue;
    }
    // Fetched before anything is popped, so a failure loses neither the frame nor the token.
    Delivery *D = FreeDelivery(S);
    if (D == nullptr) {
      return;
    }
    Received R = std::move(C.Frames.front());
    C.Frames.pop_front();
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = C.RxTokens.front();
    C.RxTokens.pop_front();
    D->InUse = true;
    D->Bytes = std::move(R.Data);
    uint8_t *B = D->Bytes.data();
    uint16_t Type = uint16_t((B[12] << 8) | B[13]);
    bool Promiscuous = false;
    // Called for the flag alone. Its result is ignored, so a frame queued under an earlier
    // configuration is still delivered after the child is configured anew.
    Takes(C, Station, B, Type, Promiscuous);
    D->Data = {};
    D->Data.RecycleEvent = D->Recycle;
    // A 60-byte frame gives PacketLength 60, HeaderLength 14 and DataLength 46.
    D->Data.PacketLength = UINT32(D->Bytes.size());
    D->Data.HeaderLength = 14;
    D->Data.AddressLength = 6;
    D->Data.DataLength = UINT32(D->Bytes.size() - 14);
    D->Data.BroadcastFlag = IsBroadcast(B);
    D->Data.MulticastFlag = !D->Data.BroadcastFlag && (B[0] & 1) != 0;
    D->Data.PromiscuousFlag = Promiscuous;
    D->Data.ProtocolType = Type;
    D->Data.DestinationAddress = B;
    D->Data.SourceAddress = B + 6;
    D->Data.MediaHeader = B;
    D->Data.PacketData = B + 14;
    Token->Packet.RxData = &D->Data;
    Complete(S, Token, EFI_SUCCESS);
  }
}

// The frame as this service's children see it: untagged, and only with the service's VLAN id
// (a service without one takes only untagged frames).
bool Untag(const Service &S, Frame &F) {
  // The tag takes four bytes after the two addresses, so a tagged header needs 18 bytes; anything
  // shorter counts as untagged.
  bool Tagged = F.size() >= 18 && ((F[12] << 8) | F[13]) == kVlanType;
  if (!Tagged) {
    return S.Vlan == 0;
  }
  // Only the low 12 bits are the id: bytes 0x20 0x05 give 0x2005 & 0x0fff = 5. A tag with id 0
  // matches a service whose Vlan is 0.
  uint16_t Id = uint16_t(((F[14] << 8) | F[15]) & 0x0fff);
  if (Id != S.Vlan) {
    return false;
  }
  // Removing bytes 12 to 15 moves the inner EtherType to offset 12, where PollService reads it; an
  // 18-byte frame shrinks to the 14 bytes Deliver needs.
  F.erase(F.begin() + 12, F.begin() + 16);
  return true;
}

void DropStale(Service &S) {
  uint64_t T = Now();
  for (auto &C : S.Children) {
    // A value of 0 turns ageing off. A value of 50 gives a limit of 50000 on the scale of Now(): a
    // frame aged exactly 50000 stays, one aged 50001 goes.
    uint64_t Limit = uint64_t(C->Config.ReceivedQueueTimeoutValue) * 1000;
    // Frames stand in arrival order, so the first one young enough ends the search.
    while (Limit != 0 && !C->Frames.empty() && T - C->Frames.front().Time > Limit) {
      C->Frames.pop_front();
    }
  }
}

void PollService(Service &S) {
  // Keeps a poll from starting inside another on the same service, for instance from a timer
  // notification that runs as the TPL drops back below, while Polling is still set.
  if (S.Polling) {
    return;
  }
  S.Polling = true;
  {
    const RaisedTpl Raised(gBs, TPL_CALLBACK);
    UINT32 Interrupts = 0;
    S.Snp->GetStatus(S.Snp, &Interrupts, nullptr);
    const uint8_t *Station = S.Snp->Mode->CurrentAddress.Addr;
    for (;;) {
      uint8_t Buffer[1600];
      UINTN Size = sizeof(Buffer);
      if (S.Snp->Receive(S.Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr) != EFI_SUCCESS) {
        break;
      }
      Frame F(Buffer, Buffer + Size);
      // The length test must come first. Untag then rewrites F in place, so the type and the
      // copies below are those of the untagged frame.
      if (F.size() < 14 || !Untag(S, F)) {
        continue;
      }
      uint16_t Type = uint16_t((F[12] << 8) | F[13]);
      for (auto &C : S.Children) {
        bool Promiscuous = false;
        if (C->Configured && C->Frames.size() < kChildQueue &&
            Takes(*C, Station, F.data(), Type, Promiscuous)) {
          C->Frames.push_back({F, Now()});
        }
      }
    }
    // Before delivery, so that an expired frame does not use up a token.
    DropStale(S);
    for (auto &C : S.Children) {
      if (C->Configured) {
        Deliver(S, *C);
      }
    }
  }
  S.Polling = false;
  // With Polling cleared and the TPL restored, an event handler that calls Poll again gets a full
  // round.
  RunDpcs();
}

bool BackgroundPolling(const Service &S) {
  return std::any_of(S.Children.begin(), S.Children.end(), [](const auto &C) {
    return C->Configured && !C->Config.DisableBackgroundPolling;
  });
}

void EFIAPI BackgroundPoll(EFI_EVENT, VOID *Context) {
  auto *S = static_cast<Service *>(Context);
  // The timer and the arrival event share this handler, so neither polls when no configured child
  // wants background polling; such children depend on explicit Poll calls.
  if (BackgroundPolling(*S)) {
    PollService(*S);
  }
}

// Receive filters ------------------------------------------------------------------------------

void UpdateFilters(Service &S) {
  UINT32 Want = 0;
  std::vector<EFI_MAC_ADDRESS> Groups;
  for (const auto &C : S.Children) {
    if (!C->Configured) {
      continue;
    }
    const EFI_MANAGED_NETWORK_CONFIG_DATA &K = C->Config;
    Want |= K.EnableUnicastReceive ? EFI_SIMPLE_NETWORK_RECEIVE_UNICAST : 0;
    Want |= K.EnableBroadcastReceive ? EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST : 0;
    Want |= K.EnablePromiscuousReceive ? EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS : 0;
    for (const EFI_MAC_ADDRESS &G : C->Groups) {
      bool Known = std::any_of(Groups.begin(), Groups.end(), [&G](const EFI_MAC_ADDRESS &H) {
        return std::memcmp(G.Addr, H.Addr, 6) == 0;
      });
      // Two children in one group count once; duplicates could push the list past the interface's
      // limit.
      if (!Known) {
        Groups.push_back(G);
      }
    }
  }
  // With room for 16 groups, 16 go out as a list and 17 turn on all multicast; Joined still sorts
  // the frames for each child.
  bool All = Groups.size() > S.Snp->Mode->MaxMCastFilterCount;
  if (All) {
    Want |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
  } else if (!Groups.empty()) {
    Want |= EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  }
  UINT32 Mask = S.Snp->Mode->ReceiveFilterMask;
  bool List = !All && !Groups.empty();
  // Masks off what the interface does not support. With Mask 0x1f and unicast plus broadcast
  // wanted (0x05), it enables 0x05 and disables 0x1a, so a filter no child needs any more goes
  // off. Without a list, the old multicast list is reset.
  S.Snp->ReceiveFilters(S.Snp, Want & Mask, Mask & ~Want, !List, List ? Groups.size() : 0,
                        List ? Groups.data() : nullptr);
}

// The child's members ----------------------------------------------------------------------------

void CancelReceives(Service &S, Child &C, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Only, bool &Found) {
  // A null Only cancels every token. Found is set but never cleared, so MnpCancel can bring in a
  // hit from Pending.
  for (auto It = C.RxTokens.begin(); It != C.RxTokens.end();) {
    if (Only == nullptr || *It == Only) {
      EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = *It;
      It = C.RxTokens.erase(It);
      // Finished here rather than through Complete, so the abort does not wait for a run of the
      // deferred calls.
      Token->Status = EFI_ABORTED;
      gBs->SignalEvent(Token->Event);
      Found = true;
    } else {
      ++It;
    }
  }
  (void)S;
}

// Leaves the receive filters alone, so the caller must follow with UpdateFilters. Completions
// already in Pending still run with their own status, and frames already handed out stay valid
// until recycled.
void Unconfigure(Child &C) {
  bool Found = false;
  CancelReceives(*C.Owner, C, nullptr, Found);
  C.Frames.clear();
  C.Groups.clear();
  C.Configured = false;
  C.Config = {};
}

EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                 EFI_SIMPLE_NETWORK_MODE *Mode) {
  Child *C = FromMnp(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = C->Owner->Snp;
  if (Mode != nullptr) {
    Snp->GetStatus(Snp, nullptr, nullptr); // the media state as it is now
    *Mode = *Snp->Mode; // as the interface has it: a VLAN's users take the tag off themselves
  }
  if (Config != nullptr) {
    *Config = C->Config;
  }
  // The requested outputs are filled even for an unconfigured child, whose Config is all zero.
  return C->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI MnpConfigure(EFI_MANAGED_NETWORK_PROTOCOL *This,
                               EFI_MANAGED_NETWORK_CONFIG_DATA *Config) {
  Child *C = FromMnp(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  if (Config == nullptr) {
    Unconfigure(*C);
  } else {
    // Configuring again keeps the waiting tokens, and the queued frames too unless the new
    // configuration asks for a flush.
    if (C->Configured && Config->FlushQueuesOnReset) {
      C->Frames.clear();
    }
    C->Config = *Config;
    C->Configured = true;
    // Otherwise the groups would stay in the union UpdateFilters builds, though the child takes no
    // multicast.
    if (!Config->EnableMulticastReceive) {
      C->Groups.clear();
    }
  }
  UpdateFilters(*C->Owner);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpMcastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6,
                                  EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac) {
  Child *C = FromMnp(This);
  if (C == nullptr || Ip == nullptr || Mac == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  return C->Owner->Snp->MCastIpToMac(C->Owner->Snp, Ipv6, Ip, Mac);
}

EFI_STATUS EFIAPI MnpGroups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Join,
                            EFI_MAC_ADDRESS *Mac) {
  Child *C = FromMnp(This);
  // A null Mac is valid only for leaving, where it means all groups.
  if (C == nullptr || (Join && Mac == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  // The lowest bit of the first byte marks a group address: 01:00:5e:00:00:01 passes, while one
  // starting with 0x52 is refused.
  if (!C->Config.EnableMulticastReceive || (Mac != nullptr && (Mac->Addr[0] & 1) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Join) {
    if (Joined(*C, Mac->Addr)) {
      Status = EFI_ALREADY_STARTED;
    } else {
      EFI_MAC_ADDRESS Copy{};
      std::memcpy(Copy.Addr, Mac->Addr, 6);
      C->Groups.push_back(Copy);
    }
  } else if (Mac == nullptr) {
    C->Groups.clear();
  } else if (!Joined(*C, Mac->Addr)) {
    Status = EFI_NOT_FOUND;
  } else {
    std::erase_if(C->Groups, [Mac](const EFI_MAC_ADDRESS &G) {
      return std::memcmp(G.Addr, Mac->Addr, 6) == 0;
    });
  }
  if (!EFI_ERROR(Status)) {
    UpdateFilters(*C->Owner);
  }
  return Status;
}

// Builds the frame of a transmit request; false when the request is malformed.
bool BuildFrame(const Service &S, const EFI_MANAGED_NETWORK_TRANSMIT_DATA &Tx, Frame &F) {
  if (Tx.FragmentCount == 0) {
    return false;
  }
  UINT32 Total = 0;
  for (UINT16 I = 0; I < Tx.FragmentCount; ++I) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA &Piece = Tx.FragmentTable[I];
    if (Piece.FragmentLength == 0 || Piece.FragmentBuffer == nullptr) {
      return false;
    }
    Total += Piece.FragmentLength;
  }
  // The fragments must add up to the stated lengths: pieces of 14 and 46 bytes match HeaderLength
  // 14 with DataLength 46.
  if (Total != UINT32(Tx.DataLength) + Tx.HeaderLength) {
    return false;
  }
  // With a destination, the fragments hold payload only and the header is built here, from the
  // station's address when no source is given. Without one, the fragments must begin with the
  // finished 14-byte header, and F must come in empty.
  if (Tx.DestinationAddress != nullptr) {
    if (Tx.HeaderLength != 0) {
      return false;
    }
    F.resize(14);
    std::memcpy(F.data(), Tx.DestinationAddress->Addr, 6);
    const EFI_MAC_ADDRESS *Src =
        Tx.SourceAddress != nullptr ? Tx.SourceAddress : &S.Snp->Mode->CurrentAddress;
    std::memcpy(F.data() + 6, Src->Addr, 6);
    F[12] = uint8_t(Tx.ProtocolType >> 8);
    F[13] = uint8_t(Tx.ProtocolType);
  } else if (Tx.HeaderLength != 14) {
    return false;
  }
  for (UINT16 I = 0; I < Tx.FragmentCount; ++I) {
    auto *Bytes = static_cast<const uint8_t *>(Tx.FragmentTable[I].FragmentBuffer);
    F.insert(F.end(), Bytes, Bytes + Tx.FragmentTable[I].FragmentLength);
  }
  // A VLAN service gives up four payload bytes for the tag: with MaxPacketSize 1500 the frame may
  // reach 1510 bytes here and 1514 once tagged, the same as the limit without a VLAN.
  if (F.size() > 14 + S.Snp->Mode->MaxPacketSize - (S.Vlan != 0 ? 4 : 0)) {
    return false;
  }
  if (S.Vlan != 0) {
    const uint8_t Tag[4] = {uint8_t(kVlanType >> 8), uint8_t(kVlanType), uint8_t(S.Vlan >> 8),
                            uint8_t(S.Vlan)};
    // Goes between the source address and the EtherType; id 5 becomes the bytes 81 00 00 05.
    F.insert(F.begin() + 12, Tag, Tag + 4);
  }
  return true;
}

EFI_STATUS EFIAPI MnpTransmit(EFI_MANAGED_NETWORK_PROTOCOL *This,
                              EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  Child *C = FromMnp(This);
  if (C == nullptr || Token == nullptr || Token->Event == nullptr ||
      Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  Service &S = *C->Owner;
  Frame F;
  if (!BuildFrame(S, *Token->Packet.TxData, F)) {
    return EFI_INVALID_PARAMETER;
  }
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  EFI_STATUS Status = S.Snp->Transmit(S.Snp, 0, F.size(), F.data(), nullptr, nullptr, nullptr);
  // The frame is on the wire when Transmit returns; take the buffer back at once.
  for (VOID *Done = F.data(); Done != nullptr;) {
    // GetStatus hands back one finished buffer per call and null when none is left. F is local, so
    // its bytes are gone once this method returns.
    S.Snp->GetStatus(S.Snp, nullptr, &Done);
  }
  // A failed send leaves the token unsignalled, and the caller learns of it from the return value
  // alone. After a success the token stays EFI_NOT_READY until something runs the deferred calls;
  // this method does not.
  if (!EFI_ERROR(Status)) {
    Token->Status = EFI_NOT_READY;
    Complete(S, Token, EFI_SUCCESS);
  }
  return Status;
}

EFI_STATUS EFIAPI MnpReceive(EFI_MANAGED_NETWORK_PROTOCOL *This,
                             EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  Child *C = FromMnp(This);
  if (C == nullptr || Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  {
    const RaisedTpl Raised(gBs, TPL_CALLBACK);
    // Pending is searched as well, because a token there has left RxTokens but is not signalled
    // yet; queueing it again would complete it twice.
    bool Queued = std::find(C->RxTokens.begin(), C->RxTokens.end(), Token) != C->RxTokens.end() ||
                  std::any_of(C->Owner->Pending.begin(), C->Owner->Pending.end(),
                              [Token](const Completion &P) { return P.Token == Token; });
    if (Queued) {
      return EFI_ACCESS_DENIED;
    }
    Token->Status = EFI_NOT_READY;
    C->RxTokens.push_back(Token);
    // A frame that came before the token is used at once, so the token may be complete by the time
    // this method returns.
    Deliver(*C->Owner, *C);
  }
  RunDpcs();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpCancel(EFI_MANAGED_NETWORK_PROTOCOL *This,
                            EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  Child *C = FromMnp(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  bool Found = false;
  {
    const RaisedTpl Raised(gBs, TPL_CALLBACK);
    // Only a named token is sought here. A null Token aborts this child's queued receives and
    // leaves Pending alone, a list all children of the service share.
    for (Completion &P : C->Owner->Pending) {
      if (Token != nullptr && P.Token == Token) {
        P.Status = EFI_ABORTED;
        Found = true;
      }
    }
    CancelReceives(*C->Owner, *C, Token, Found);
  }
  RunDpcs();
  return Found || Token == nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MnpPoll(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  Child *C = FromMnp(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  PollService(*C->Owner);
  return EFI_SUCCESS;
}

// Service binding ------------------------------------------------------------------------------

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  Service *S = FromBinding(This);
  if (S == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto C = std::make_unique<Child>();
  C->Owner = S;
  C->Mnp = {
      .GetModeData = MnpGetModeData,
      .Configure = MnpConfigure,
      .McastIpToMac = MnpMcastIpToMac,
      .Groups = MnpGroups,
      .Transmit = MnpTransmit,
      .Receive = MnpReceive,
      .Cancel = MnpCancel,
      .Poll = MnpPoll,
  };
  EFI_STATUS Status = InstallChildProtocol(gBs, ChildHandle, EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                           &C->Mnp, S->Controller, EFI_SIMPLE_NETWORK_PROTOCOL_GUID,
                                           gBinding.DriverBindingHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  C->Handle = *ChildHandle;
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  // Moving the unique_ptr leaves the Child where it is, so the installed address of Mnp stays
  // valid; from here on LiveChild finds it.
  S->Children.push_back(std::move(C));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  Service *S = FromBinding(This);
  return DestroyServiceChild(
      gBs, S, ChildHandle, EFI_MANAGED_NETWORK_PROTOCOL_GUID, gBinding.DriverBindingHandle,
      [](VOID *Interface) {
        return FromMnp(static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Interface));
      },
      [ChildHandle](Child &C) {
        return UninstallChildProtocol(gBs, ChildHandle, EFI_MANAGED_NETWORK_PROTOCOL_GUID, &C.Mnp,
                                      C.Owner->Controller, EFI_SIMPLE_NETWORK_PROTOCOL_GUID,
                                      gBinding.DriverBindingHandle);
      },
      [](Child &C) {
        // Aborts the waiting tokens and marks the child unconfigured, so UpdateFilters leaves it
        // out even while it is still in Children.
        Unconfigure(C);
        UpdateFilters(*C.Owner); // as the children that are left want them
      });
}

// Driver binding -------------------------------------------------------------------------------

Service *ServiceOf(EFI_HANDLE Controller) {
  for (auto &S : Services()) {
    if (S->Controller == Controller) {
      return S.get();
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI MnpSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  // Opened only as a probe: BY_DRIVER fails when a driver already holds the interface, and a
  // success is undone at once because Start opens it again.
  EFI_STATUS Status = gBs->OpenProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID,
                                        reinterpret_cast<VOID **>(&Snp), This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gBs->CloseProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, This->DriverBindingHandle,
                     Controller);
  // Only the platform's own NICs: the driver hooks into their links.
  return NicFromSnp(Snp) != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Takes a half-built service too: MnpStart calls it when a step fails, so either event may still
// be null.
void ReleaseService(Service &S) {
  if (S.PollTimer != nullptr) {
    gBs->CloseEvent(S.PollTimer);
  }
  if (S.Arrival != nullptr) {
    gBs->CloseEvent(S.Arrival);
  }
  for (auto &D : S.Deliveries) {
    gBs->CloseEvent(D->Recycle);
  }
  if (S.Card != nullptr) {
    S.Card->OnReceive = nullptr;
  }
}

EFI_STATUS EFIAPI MnpStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  EFI_STATUS Status = gBs->OpenProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID,
                                        reinterpret_cast<VOID **>(&Snp), This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto Close = [&] {
    gBs->CloseProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, This->DriverBindingHandle,
                       Controller);
  };
  Nic *Card = NicFromSnp(Snp);
  if (Card == nullptr) {
    Close();
    return EFI_UNSUPPORTED;
  }
  // State is read again for the second test, so a stopped interface goes through Start and then
  // Initialize, and one already initialized is left as it is.
  if (Snp->Mode->State == EfiSimpleNetworkStopped) {
    Snp->Start(Snp);
  }
  if (Snp->Mode->State == EfiSimpleNetworkStarted) {
    Snp->Initialize(Snp, 0, 0);
  }
  auto S = std::make_unique<Service>();
  S->Binding = {.CreateChild = CreateChild, .DestroyChild = DestroyChild};
  S->Controller = Controller;
  S->Handle = Controller;
  S->Card = Card;
  S->Snp = Snp;
  S->Vlan = Card->Config.Vlan;
  Service *Raw = S.get();
  Status = gBs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BackgroundPoll, Raw,
                            &S->PollTimer);
  if (!EFI_ERROR(Status)) {
    Status = gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BackgroundPoll, Raw, &S->Arrival);
  }
  if (!EFI_ERROR(Status) && S->Vlan != 0) {
    // The VLAN child: the NIC's path and a Vlan(N) node.
    S->VlanPath = Card->NicPath;
    // Cuts off the end node before the Vlan node and a new end are added: a 40-byte path becomes
    // 36 + 6 + 4 = 46 bytes.
    S->VlanPath.resize(S->VlanPath.size() - END_DEVICE_PATH_LENGTH);
    VLAN_DEVICE_PATH Node{};
    Node.Header = {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {UINT8(sizeof(Node)), 0}};
    Node.VlanId = S->Vlan;
    auto *Bytes = reinterpret_cast<const uint8_t *>(&Node);
    S->VlanPath.insert(S->VlanPath.end(), Bytes, Bytes + sizeof(Node));
    const uint8_t End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
    S->VlanPath.insert(S->VlanPath.end(), End, End + 4);
    // A null handle makes the installation below create a new one.
    S->Handle = nullptr;
    Status = gBs->InstallMultipleProtocolInterfaces(&S->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                    S->VlanPath.data(), nullptr);
    if (!EFI_ERROR(Status)) {
      VOID *Opened = nullptr;
      // Records the VLAN handle as a child of the NIC handle, which is how a disconnect finds it
      // and passes it to MnpStop.
      gBs->OpenProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Opened,
                        This->DriverBindingHandle, S->Handle,
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = gBs->InstallMultipleProtocolInterfaces(
        &S->Handle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &S->Binding, nullptr);
  }
  if (EFI_ERROR(Status)) {
    ReleaseService(*S);
    Close();
    return Status;
  }
  // Started only when no step can fail any more, so no timer poll reaches a service that is being
  // given up.
  gBs->SetTimer(S->PollTimer, TimerPeriodic, kPollPeriod);
  EFI_EVENT Arrival = S->Arrival;
  Card->OnReceive = [Arrival] { gBs->SignalEvent(Arrival); };
  Services().push_back(std::move(S));
  return EFI_SUCCESS;
}

// Takes the service binding off the handle it is on; for a VLAN service the child handle goes
// too. Nothing is left to stop the binding's users: their own children are gone by now.
EFI_STATUS RemoveBinding(EFI_DRIVER_BINDING_PROTOCOL *This, Service &S) {
  // Null when an earlier Stop with children already took the binding off; the final Stop then goes
  // on to the interface.
  if (S.Handle == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = gBs->UninstallMultipleProtocolInterfaces(
      S.Handle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &S.Binding, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (S.Vlan != 0) {
    gBs->CloseProtocol(S.Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, This->DriverBindingHandle,
                       S.Handle);
    gBs->UninstallMultipleProtocolInterfaces(S.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                             S.VlanPath.data(), nullptr);
  }
  S.Handle = nullptr;
  return EFI_SUCCESS;
}

// Stop with children destroys them (the VLAN handle, a child of the NIC as well, goes once it
// is the last); Stop without any takes the rest down and gives the interface back.
EFI_STATUS EFIAPI MnpStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                          UINTN NumberOfChildren, EFI_HANDLE *Children) {
  Service *S = ServiceOf(Controller);
  if (S == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  RunDpcs(); // completions still queued go before their children
  auto DestroyOne = [S](EFI_HANDLE Child) { return DestroyChild(&S->Binding, Child); };
  if (NumberOfChildren != 0) {
    EFI_STATUS Result = DestroyListedChildren(*S, NumberOfChildren, Children, DestroyOne);
    // The VLAN handle is not among S->Children, so it is looked for separately, and it stays while
    // any child is left.
    bool VlanHandle = S->Vlan != 0 && std::find(Children, Children + NumberOfChildren, S->Handle) !=
                                          Children + NumberOfChildren;
    if (VlanHandle && S->Children.empty()) {
      if (EFI_STATUS St = RemoveBinding(This, *S); EFI_ERROR(St)) {
        Result = St;
      }
    }
    return Result;
  }
  if (EFI_ERROR(DestroyAllChildren(*S, DestroyOne))) {
    return EFI_DEVICE_ERROR;
  }
  if (EFI_STATUS Status = RemoveBinding(This, *S); EFI_ERROR(Status)) {
    return Status;
  }
  // Shutdown takes the interface from initialized to started and Stop from started to stopped, so
  // the two cannot change places.
  S->Snp->Shutdown(S->Snp);
  S->Snp->Stop(S->Snp);
  ReleaseService(*S);
  gBs->CloseProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, This->DriverBindingHandle,
                     Controller);
  // Frees the service: S must not be used after this, and ReleaseService has already closed the
  // events that carry it as context.
  Services().remove_if([S](const auto &Owned) { return Owned.get() == S; });
  return EFI_SUCCESS;
}

} // namespace

void FailNextReceive(EFI_STATUS Status, UINT16 EtherType) {
  gFailNextReceive = Status;
  gFailType = EtherType;
}

EFI_STATUS InstallManagedNetworkDriver(EFI_BOOT_SERVICES *BS) {
  // Neither an armed failure nor the services of an earlier platform carry over. gBs is set before
  // the binding is installed because the driver's members call through it.
  gFailNextReceive = EFI_SUCCESS;
  gBs = BS;
  Services().clear();
  return InstallBinding(BS, gBinding, MnpSupported, MnpStart, MnpStop);
}

} // namespace platform::net
