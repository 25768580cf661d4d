// The ARP driver. Start on a controller with the managed-network service binding makes a
// managed-network child of its own that takes EtherType 0x0806 (unicast and broadcast) and
// installs the ARP service binding. The children (the ARP protocol instances) share the
// service's cache; each is configured with its own station address, which the service answers
// requests for.
//
// Requests for an address not in the cache broadcast a request and wait; a reply fills the
// cache, copies the MAC to every waiter and signals its event. After the retries the waiters
// get a zero MAC and their events. Frames arrive through a receive token whose event (at
// TPL_NOTIFY) only queues a deferred call; the call handles the frame at TPL_CALLBACK. A 50 ms
// timer drives retries and entry expiry.
//
// Stop comes either for the controller or for the service's own managed-network child (when the
// managed network below is being stopped); both take the whole service down.
#include "platform/network/Drivers.h"
#include "platform/network/Network.h"

#include "platform/core/Clock.h"
#include "platform/core/Records.h"
#include "uefi/protocol/Arp.h"
#include "uefi/protocol/DriverBinding.h"
#include "uefi/protocol/ManagedNetwork.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace platform::net {
namespace {

// Resolves IPv4 addresses to MAC addresses for a set of clients that share one cache per
// controller. Three paths meet in a Service: the protocol members that clients call, received
// frames through ReceivedNotify, ReceivedCall and HandleFrame, and the periodic RunTick.
// ArpRequest either answers from the cache or leaves a waiter on a Request record; Resolve later
// removes that record and completes its waiters, whether a frame, an ArpAdd or the tick brought
// the outcome. Members that change the request list raise to TPL_CALLBACK, the level at which the
// tick and the deferred call run, and that takes the place of a lock.
EFI_BOOT_SERVICES *gBs = nullptr;
EFI_DRIVER_BINDING_PROTOCOL gBinding;

constexpr uint16_t kArpType = 0x0806;
constexpr uint16_t kIpType = 0x0800;
constexpr uint64_t kDefaultRetryNs = 1000000000ULL; // one second between requests
constexpr uint32_t kDefaultRetries = 2;             // three requests in all
constexpr uint64_t kDefaultEntryNs = 1200ULL * 1000000000ULL;
constexpr UINT64 kTickPeriod = 500000; // 50 ms in 100 ns units

struct Service;

// One client's view of the service. The Service owns it through Children, so Owner stays valid for
// as long as the instance is listed. Station means something only while Configured is set.
struct Instance {
  static constexpr uint32_t kSignature = 0x49505241; // "ARPI"
  uint32_t Signature = kSignature;
  EFI_ARP_PROTOCOL Arp{};
  Service *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  bool Destroying = false;
  uint8_t Station[4] = {};
  // Both are kept in nanoseconds to compare with Now(), while the configuration gives them in 100
  // ns units. They hold the defaults until ArpConfigure brings a value other than zero.
  uint64_t EntryNs = kDefaultEntryNs, RetryNs = kDefaultRetryNs;
  uint32_t Retries = kDefaultRetries;
};

// A cache line, keyed by Ip. Static and Deny entries are not overwritten by what frames teach; for
// the others Expires is an absolute time and Lifetime the span that a refresh adds again.
struct Entry {
  uint8_t Ip[4];
  uint8_t Mac[6];
  bool Deny = false;
  bool Static = false;
  uint64_t Expires = 0; // dynamic entries
  uint64_t Lifetime = 0;
};

// One caller waiting for an address. Target is the caller's own memory and is written later, from
// a frame or the tick, so it has to stay valid until the event comes or the wait is cancelled.
// Event may be null.
struct Waiter {
  Instance *From;
  EFI_EVENT Event;
  uint8_t *Target;
};

// One outstanding resolution, shared by the callers that ask for the same Ip. The retry count and
// interval are those of the instance that asked first; later callers join without changing them.
struct Request {
  uint8_t Ip[4];
  std::vector<Waiter> Waiters;
  uint32_t RetriesLeft;
  uint64_t Next;
  uint64_t RetryNs;
  // The instance whose station address goes into the retries. RunTick dereferences it, so
  // DropWaiters hands it to a remaining waiter's instance when this one leaves.
  Instance *Sender;
};

struct Service {
  static constexpr uint32_t kSignature = 0x53505241; // "ARPS"
  uint32_t Signature = kSignature;
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  EFI_HANDLE Controller = nullptr;
  OwnMnpChild Own;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr; // Own.Mnp
  uint8_t Mac[6] = {};
  std::list<std::unique_ptr<Instance>> Children;
  std::vector<Entry> Cache;
  std::list<Request> Requests;
  FrameSender Sender;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken{};
  EFI_EVENT Tick = nullptr;
  bool Stopping = false;
};

// The list is allocated once and not deleted, so it has no destructor that could run at process
// exit while something still looks a service up.
std::list<std::unique_ptr<Service>> &Services() {
  static auto *List = new std::list<std::unique_ptr<Service>>();
  return *List;
}

// Maps the interface pointer back to its Service. The predicate compares the candidate with the
// services listed now, so a pointer left over from a stopped service is not taken for a live one.
Service *FromBinding(EFI_SERVICE_BINDING_PROTOCOL *This) {
  return RecordFromInterface<Service, &Service::Binding, Service::kSignature>(
      This, [](const Service *S) {
        return std::any_of(Services().begin(), Services().end(),
                           [S](const auto &L) { return L.get() == S; });
      });
}

// Same check for an instance, searched through the children of each service. An instance is
// accepted only once CreateChild has put it in Children.
Instance *FromArp(EFI_ARP_PROTOCOL *This) {
  return RecordFromInterface<Instance, &Instance::Arp, Instance::kSignature>(
      This, [](const Instance *I) {
        for (const auto &S : Services()) {
          for (const auto &C : S->Children) {
            if (C.get() == I) {
              return true;
            }
          }
        }
        return false;
      });
}

// Frames ---------------------------------------------------------------------------------------

// Sends an ARP packet (Op 1 request, 2 reply) from Station to TargetIp at TargetMac (the
// Ethernet destination is broadcast for a request).
void SendArp(Service &S, uint16_t Op, const uint8_t *Station, const uint8_t *TargetMac,
             const uint8_t *TargetIp) {
  // Layout: fixed head at 0, sender MAC at 8, sender address at 14, target MAC at 18, target
  // address at 24, 28 bytes in all. HandleFrame reads the same offsets.
  uint8_t B[28];
  const uint8_t Head[8] = {0, 1, 0x08, 0x00, 6, 4, 0, uint8_t(Op)};
  std::memcpy(B, Head, 8);
  std::memcpy(B + 8, S.Mac, 6);
  std::memcpy(B + 14, Station, 4);
  const uint8_t Broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // A request does not know the target's MAC yet, so the field is zero and callers may pass a null
  // TargetMac; for a reply it must point at six bytes.
  if (Op == 1) {
    std::memset(B + 18, 0, 6);
  } else {
    std::memcpy(B + 18, TargetMac, 6);
  }
  std::memcpy(B + 24, TargetIp, 4);
  S.Sender.Send(S.Mnp, Op == 1 ? Broadcast : TargetMac, kArpType, B, sizeof(B));
}

// Returns a pointer into the Cache vector. It is good only until the next insertion or removal, so
// look the entry up again after either.
Entry *Lookup(Service &S, const uint8_t *Ip) {
  for (Entry &E : S.Cache) {
    if (std::memcmp(E.Ip, Ip, 4) == 0) {
      return &E;
    }
  }
  return nullptr;
}

// Completes the requests for Ip with Mac (NULL: the resolution failed, a zero MAC).
void Resolve(Service &S, const uint8_t *Ip, const uint8_t *Mac) {
  for (auto It = S.Requests.begin(); It != S.Requests.end();) {
    if (std::memcmp(It->Ip, Ip, 4) != 0) {
      ++It;
      continue;
    }
    // The waiters are moved out and the request erased before an event is signalled. A notify
    // function that runs inside SignalEvent and asks for the same address again then starts a new
    // request instead of joining one that is being completed.
    std::vector<Waiter> Waiters = std::move(It->Waiters);
    It = S.Requests.erase(It);
    for (const Waiter &W : Waiters) {
      // The MAC is written before the signal, so a waiter that wakes at once already reads the
      // result.
      if (W.Target != nullptr) {
        if (Mac != nullptr) {
          std::memcpy(W.Target, Mac, 6);
        } else {
          std::memset(W.Target, 0, 6);
        }
      }
      if (W.Event != nullptr) {
        gBs->SignalEvent(W.Event);
      }
    }
  }
}

// Records what a frame said about its sender. With Add false it only updates an address already
// cached, which keeps unrelated broadcast traffic from filling the cache.
void Learn(Service &S, const uint8_t *Ip, const uint8_t *Mac, bool Add, uint64_t Lifetime) {
  Entry *E = Lookup(S, Ip);
  if (E == nullptr && !Add) {
    return;
  }
  if (E == nullptr) {
    S.Cache.push_back({});
    E = &S.Cache.back();
    std::memcpy(E->Ip, Ip, 4);
  }
  // An entry set through ArpAdd as static or deny wins over the network, so a frame cannot change
  // its MAC or turn it into a dynamic one.
  if (E->Static || E->Deny) {
    return;
  }
  std::memcpy(E->Mac, Mac, 6);
  E->Lifetime = Lifetime;
  E->Expires = Now() + Lifetime;
}

void HandleFrame(Service &S, const uint8_t *B, UINT32 Size) {
  // Longer data is accepted, since short Ethernet frames arrive padded. The other tests admit only
  // Ethernet hardware addresses of 6 bytes and IPv4 addresses of 4, which the fixed offsets below
  // depend on.
  if (Size < 28 || B[0] != 0 || B[1] != 1 || B[2] != 0x08 || B[3] != 0x00 || B[4] != 6 ||
      B[5] != 4) {
    return;
  }
  uint16_t Op = uint16_t((B[6] << 8) | B[7]);
  const uint8_t *SenderMac = B + 8, *SenderIp = B + 14, *TargetIp = B + 24;
  Instance *Mine = nullptr;
  for (auto &C : S.Children) {
    if (C->Configured && std::memcmp(C->Station, TargetIp, 4) == 0) {
      Mine = C.get();
    }
  }
  // Worked out before learning, because an awaited sender has to be added to the cache even when
  // the packet was not addressed to one of our stations.
  bool Awaited = std::any_of(S.Requests.begin(), S.Requests.end(), [SenderIp](const Request &R) {
    return std::memcmp(R.Ip, SenderIp, 4) == 0;
  });
  uint64_t Lifetime = Mine != nullptr ? Mine->EntryNs : kDefaultEntryNs;
  if (!S.Children.empty() && std::any_of(SenderIp, SenderIp + 4, [](uint8_t V) { return V; })) {
    Learn(S, SenderIp, SenderMac, Mine != nullptr || Awaited, Lifetime);
  }
  if (Awaited) {
    Entry *E = Lookup(S, SenderIp);
    if (E != nullptr && !E->Deny) {
      // The waiters get the MAC from the cache and not from the frame, so a static entry decides
      // here too. Behind a deny entry they are left to the tick, which ends the request when its
      // retries are used up.
      Resolve(S, SenderIp, E->Mac);
    }
  }
  if (Op == 1 && Mine != nullptr) {
    SendArp(S, 2, Mine->Station, SenderMac, SenderIp);
  }
}

void EFIAPI ReceivedCall(VOID *Context) {
  auto *S = static_cast<Service *>(Context);
  // Release sets Stopping before it cancels the token and runs the deferred calls, so a call still
  // in the queue ends here without touching the managed network again.
  if (S->Stopping) {
    return;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = S->RxToken.Packet.RxData;
  if (S->RxToken.Status == EFI_SUCCESS && Rx != nullptr) {
    HandleFrame(*S, static_cast<const uint8_t *>(Rx->PacketData), Rx->DataLength);
    // Signalling the recycle event gives the receive buffer back, so HandleFrame must be finished
    // with PacketData by now.
    gBs->SignalEvent(Rx->RecycleEvent);
  }
  // One token serves for the whole life of the service and is queued again after each frame or
  // error. EFI_ABORTED is what a cancelled token carries, and queuing that one again would undo
  // the cancel.
  if (S->RxToken.Status != EFI_ABORTED) {
    S->RxToken.Packet.RxData = nullptr;
    S->Mnp->Receive(S->Mnp, &S->RxToken);
  }
}

void EFIAPI ReceivedNotify(EFI_EVENT, VOID *Context) {
  QueueDpc(TPL_CALLBACK, ReceivedCall, Context);
}

// Drops expired entries, then resends or gives up requests. With the defaults a request goes out
// at 0 s, again at about 1 s and 2 s, and fails at about 3 s, each time on the first tick that
// finds Next reached.
void EFIAPI RunTick(EFI_EVENT, VOID *Context) {
  auto *S = static_cast<Service *>(Context);
  uint64_t T = Now();
  std::erase_if(S->Cache, [T](const Entry &E) { return !E.Static && !E.Deny && E.Expires <= T; });
  // Failed addresses are collected by value and completed after the loop. Resolve erases from
  // Requests, which would break the iteration, and it would also free the Ip it is being given.
  std::vector<std::array<uint8_t, 4>> Failed;
  for (Request &R : S->Requests) {
    if (R.Next > T) {
      continue;
    }
    if (R.RetriesLeft == 0) {
      std::array<uint8_t, 4> Ip;
      std::memcpy(Ip.data(), R.Ip, 4);
      Failed.push_back(Ip);
      continue;
    }
    --R.RetriesLeft;
    R.Next = T + R.RetryNs;
    SendArp(*S, 1, R.Sender->Station, nullptr, R.Ip);
  }
  for (const auto &Ip : Failed) {
    Resolve(*S, Ip.data(), nullptr);
  }
}

// The instance's members -------------------------------------------------------------------------

void DropWaiters(Service &S, Instance *From, const uint8_t *Ip, EFI_EVENT Event, bool &Found) {
  for (auto It = S.Requests.begin(); It != S.Requests.end();) {
    if (Ip != nullptr && std::memcmp(It->Ip, Ip, 4) != 0) {
      ++It;
      continue;
    }
    size_t Before = It->Waiters.size();
    std::erase_if(It->Waiters, [&](const Waiter &W) {
      return W.From == From && (Event == nullptr || W.Event == Event);
    });
    Found = Found || It->Waiters.size() != Before;
    bool SenderGone = It->Sender == From;
    if (It->Waiters.empty() || SenderGone) {
      // Requests hold a bare pointer to their sender, so it is moved to the instance of the first
      // remaining waiter before From can be destroyed. Retries then carry that instance's station
      // address.
      if (SenderGone && !It->Waiters.empty()) {
        // Another instance keeps the request alive.
        It->Sender = It->Waiters.front().From;
        ++It;
        continue;
      }
      It = S.Requests.erase(It);
    } else {
      ++It;
    }
  }
}

// A null Config unconfigures the instance and drops its waiters. Configuring again with the same
// station address is allowed and changes only the timeouts and the retry count.
EFI_STATUS EFIAPI ArpConfigure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *Config) {
  Instance *I = FromArp(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  EFI_STATUS Status = EFI_SUCCESS;
  if (Config == nullptr) {
    bool Found = false;
    DropWaiters(*I->Owner, I, nullptr, nullptr, Found);
    I->Configured = false;
  } else if (Config->SwAddressType != kIpType || Config->SwAddressLength != 4 ||
             Config->StationAddress == nullptr) {
    Status = Config->StationAddress == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  } else if (I->Configured && std::memcmp(I->Station, Config->StationAddress, 4) != 0) {
    Status = EFI_ACCESS_DENIED; // unconfigure first to change the address
  } else {
    std::memcpy(I->Station, Config->StationAddress, 4);
    // From 100 ns units to nanoseconds: an EntryTimeOut of 600000000 becomes 60000000000 ns, one
    // minute. The value is widened to 64 bits before it is multiplied, as the product does not fit
    // in 32. Zero selects the default.
    I->EntryNs = Config->EntryTimeOut != 0 ? uint64_t(Config->EntryTimeOut) * 100 : kDefaultEntryNs;
    I->RetryNs = Config->RetryTimeOut != 0 ? uint64_t(Config->RetryTimeOut) * 100 : kDefaultRetryNs;
    I->Retries = Config->RetryCount != 0 ? Config->RetryCount : kDefaultRetries;
    I->Configured = true;
  }
  return Status;
}

// Adding a mapping needs both addresses; a deny entry needs just one, though only the protocol
// address is supported. An address already cached is replaced only with Overwrite.
EFI_STATUS EFIAPI ArpAdd(EFI_ARP_PROTOCOL *This, BOOLEAN Deny, VOID *Sw, VOID *Hw, UINT32 Timeout,
                         BOOLEAN Overwrite) {
  Instance *I = FromArp(This);
  if (I == nullptr || (Sw == nullptr && Hw == nullptr) ||
      (!Deny && (Sw == nullptr || Hw == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  if (Sw == nullptr) {
    return EFI_UNSUPPORTED; // denying by hardware address alone is not kept
  }
  Service &S = *I->Owner;
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  Entry *E = Lookup(S, static_cast<uint8_t *>(Sw));
  EFI_STATUS Status = EFI_SUCCESS;
  if (E != nullptr && !Overwrite) {
    Status = EFI_ACCESS_DENIED;
  } else {
    if (E == nullptr) {
      S.Cache.push_back({});
      E = &S.Cache.back();
    }
    std::memcpy(E->Ip, Sw, 4);
    // Cleared first so that a deny entry given without a hardware address does not keep the MAC of
    // the entry it overwrites.
    std::memset(E->Mac, 0, 6);
    if (Hw != nullptr) {
      std::memcpy(E->Mac, Hw, 6);
    }
    E->Deny = Deny;
    // Timeout 0 makes the entry permanent: RunTick and ArpFlush leave it alone, and Learn does not
    // change it.
    E->Static = Timeout == 0;
    E->Lifetime = uint64_t(Timeout) * 100;
    E->Expires = Now() + E->Lifetime;
    if (!Deny) {
      // Callers already waiting for this address are completed now with the MAC just given,
      // without waiting for a reply from the network.
      Resolve(S, E->Ip, E->Mac);
    }
  }
  return Status;
}

// A null Address matches every entry; otherwise BySw selects which field is compared, and with it
// whether 4 or 6 bytes are read from Address.
bool Matches(const Entry &E, BOOLEAN BySw, const uint8_t *Address) {
  return Address == nullptr || std::memcmp(BySw ? E.Ip : E.Mac, Address, BySw ? 4 : 6) == 0;
}

// Collects matching entries and, if Entries is given, returns copies in one pool buffer that
// passes to the caller. With Entries null it only reports the count and record length, and
// refreshes if asked.
EFI_STATUS EFIAPI ArpFind(EFI_ARP_PROTOCOL *This, BOOLEAN BySw, VOID *Address, UINT32 *EntryLength,
                          UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries, BOOLEAN Refresh) {
  Instance *I = FromArp(This);
  if (I == nullptr || (Entries != nullptr && EntryLength == nullptr) ||
      (EntryCount == nullptr && Entries != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  Service &S = *I->Owner;
  // Each record is the header followed by the 4-byte protocol address and the 6-byte hardware
  // address. A caller steps from one record to the next by this length.
  constexpr UINT32 kSize = sizeof(EFI_ARP_FIND_DATA) + 4 + 6;
  std::vector<Entry *> Found;
  for (Entry &E : S.Cache) {
    if (Matches(E, BySw, static_cast<const uint8_t *>(Address))) {
      Found.push_back(&E);
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  if (Refresh) {
    for (Entry *E : Found) {
      // A refresh starts the lifetime over from now. Static entries have a Lifetime of 0, but
      // RunTick does not look at their Expires, so they stay.
      E->Expires = Now() + E->Lifetime;
    }
  }
  if (EntryLength != nullptr) {
    *EntryLength = kSize;
  }
  if (EntryCount != nullptr) {
    *EntryCount = UINT32(Found.size());
  }
  if (Entries == nullptr) {
    return EFI_SUCCESS;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, kSize * Found.size(), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<uint8_t *>(Buffer);
  for (Entry *E : Found) {
    EFI_ARP_FIND_DATA Head{kSize, E->Deny, E->Static, 1, kIpType, 6, 4};
    // The header is built aside and copied, because the ten address bytes after each header can
    // leave the next record unaligned.
    std::memcpy(Out, &Head, sizeof(Head));
    std::memcpy(Out + sizeof(Head), E->Ip, 4);
    std::memcpy(Out + sizeof(Head) + 4, E->Mac, 6);
    Out += kSize;
  }
  *Entries = static_cast<EFI_ARP_FIND_DATA *>(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpDelete(EFI_ARP_PROTOCOL *This, BOOLEAN BySw, VOID *Address) {
  Instance *I = FromArp(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  // Removes whatever matches, static and deny entries included; with a null Address that is the
  // whole cache.
  size_t Removed = std::erase_if(I->Owner->Cache, [&](const Entry &E) {
    return Matches(E, BySw, static_cast<const uint8_t *>(Address));
  });
  return Removed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ArpFlush(EFI_ARP_PROTOCOL *This) {
  Instance *I = FromArp(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  size_t Removed = std::erase_if(I->Owner->Cache, [](const Entry &E) { return !E.Static; });
  return Removed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The answer the cache already holds for Sw (NULL: broadcast): EFI_NOT_READY when it has none.
EFI_STATUS LookupAnswer(Service &S, VOID *Sw, uint8_t *Target) {
  if (Sw == nullptr) {
    std::memset(Target, 0xff, 6);
    return EFI_SUCCESS;
  }
  const Entry *E = Lookup(S, static_cast<uint8_t *>(Sw));
  if (E == nullptr) {
    return EFI_NOT_READY;
  }
  if (E->Deny) {
    return EFI_ACCESS_DENIED;
  }
  std::memcpy(Target, E->Mac, 6);
  return EFI_SUCCESS;
}

// Adds a waiter for Sw, sending the first request when none is outstanding for it.
void QueueRequest(Service &S, Instance &I, VOID *Sw, EFI_EVENT Event, uint8_t *Target) {
  auto Pending = std::find_if(S.Requests.begin(), S.Requests.end(),
                              [Sw](const Request &R) { return std::memcmp(R.Ip, Sw, 4) == 0; });
  // Only the first caller for an address causes a packet here. A second caller 400 ms later joins
  // the record and shares its remaining retries.
  if (Pending == S.Requests.end()) {
    S.Requests.push_back({});
    Request &R = S.Requests.back();
    std::memcpy(R.Ip, Sw, 4);
    R.RetriesLeft = I.Retries;
    R.RetryNs = I.RetryNs;
    R.Next = Now() + I.RetryNs;
    R.Sender = &I;
    Pending = std::prev(S.Requests.end());
    SendArp(S, 1, I.Station, nullptr, R.Ip);
  }
  Pending->Waiters.push_back({&I, Event, Target});
}

EFI_STATUS EFIAPI ArpRequest(EFI_ARP_PROTOCOL *This, VOID *Sw, EFI_EVENT Event, VOID *Hw) {
  Instance *I = FromArp(This);
  if (I == nullptr || Hw == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  Service &S = *I->Owner;
  auto *Target = static_cast<uint8_t *>(Hw);
  // Lookup and queuing happen under one raise, so no tick or deferred call can fill the cache
  // between them and leave the new waiter unanswered. The caller's event is signalled after the
  // level is restored. EFI_NOT_READY tells the caller that the answer comes later through Event.
  EFI_STATUS Status = EFI_NOT_READY;
  {
    const RaisedTpl Raised(gBs, TPL_CALLBACK);
    Status = LookupAnswer(S, Sw, Target);
    if (Status == EFI_NOT_READY) {
      QueueRequest(S, *I, Sw, Event, Target);
    }
  }
  if (Status == EFI_SUCCESS && Event != nullptr) {
    gBs->SignalEvent(Event);
  }
  return Status;
}

// A null Sw covers requests for all addresses and a null Event all events of this instance, so
// with both null everything it waits for is dropped.
EFI_STATUS EFIAPI ArpCancel(EFI_ARP_PROTOCOL *This, VOID *Sw, EFI_EVENT Event) {
  Instance *I = FromArp(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  bool Found = false;
  DropWaiters(*I->Owner, I, static_cast<const uint8_t *>(Sw), Event, Found);
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Service binding ------------------------------------------------------------------------------

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  Service *S = FromBinding(This);
  if (S == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto I = std::make_unique<Instance>();
  I->Owner = S;
  I->Arp = {
      .Configure = ArpConfigure,
      .Add = ArpAdd,
      .Find = ArpFind,
      .Delete = ArpDelete,
      .Flush = ArpFlush,
      .Request = ArpRequest,
      .Cancel = ArpCancel,
  };
  // The child is opened against the service's own managed-network handle, which links the two in
  // the handle database. If this fails the unique_ptr frees the instance, which is not listed yet.
  EFI_STATUS Status =
      InstallChildProtocol(gBs, ChildHandle, EFI_ARP_PROTOCOL_GUID, &I->Arp, S->Own.Handle,
                           EFI_MANAGED_NETWORK_PROTOCOL_GUID, gBinding.DriverBindingHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  I->Handle = *ChildHandle;
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  S->Children.push_back(std::move(I));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  Service *S = FromBinding(This);
  return DestroyServiceChild(
      gBs, S, ChildHandle, EFI_ARP_PROTOCOL_GUID, gBinding.DriverBindingHandle,
      [](VOID *Interface) { return FromArp(static_cast<EFI_ARP_PROTOCOL *>(Interface)); },
      [ChildHandle](Instance &I) {
        return UninstallChildProtocol(gBs, ChildHandle, EFI_ARP_PROTOCOL_GUID, &I.Arp,
                                      I.Owner->Own.Handle, EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                      gBinding.DriverBindingHandle);
      },
      [](Instance &I) {
        // Runs before the instance goes, so that no Waiter or Request keeps a pointer to it.
        bool Found = false;
        DropWaiters(*I.Owner, &I, nullptr, nullptr, Found);
      });
}

// Driver binding -------------------------------------------------------------------------------

EFI_STATUS EFIAPI ArpSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *) {
  // TEST_PROTOCOL only asks whether the protocol is there and records no open, so there is nothing
  // to close afterwards.
  EFI_STATUS Status =
      gBs->OpenProtocol(Controller, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    return EFI_ALREADY_STARTED;
  }
  return gBs->OpenProtocol(Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                           This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// Takes apart a running service or one whose start failed half way, hence the null tests. It does
// not free the record; the caller does that afterwards.
void Release(Service &S) {
  S.Stopping = true;
  if (S.Tick != nullptr) {
    gBs->CloseEvent(S.Tick);
  }
  if (S.Mnp != nullptr) {
    S.Mnp->Cancel(S.Mnp, nullptr);
    // A deferred call may still hold this Service as its context. It has to run now, while the
    // record exists and Stopping makes it return.
    RunDpcs();
  }
  if (S.RxToken.Event != nullptr) {
    gBs->CloseEvent(S.RxToken.Event);
  }
  S.Sender.Close();
  DestroyOwnMnpChild(gBs, S.Controller, gBinding.DriverBindingHandle, S.Own);
}

// Each step runs only if the ones before it succeeded, and a single failure exit undoes whatever
// was built. The receive event must exist before Receive is given the token, and the service
// binding is installed last so that clients meet a complete service.
EFI_STATUS EFIAPI ArpStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *) {
  auto S = std::make_unique<Service>();
  S->Binding = {.CreateChild = CreateChild, .DestroyChild = DestroyChild};
  S->Controller = Controller;
  EFI_STATUS Status = CreateOwnMnpChild(gBs, Controller, This->DriverBindingHandle, S->Own);
  S->Mnp = S->Own.Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {
      .ReceivedQueueTimeoutValue = 0,
      .TransmitQueueTimeoutValue = 0,
      .ProtocolTypeFilter = kArpType,
      .EnableUnicastReceive = TRUE,
      .EnableMulticastReceive = FALSE,
      .EnableBroadcastReceive = TRUE,
      .EnablePromiscuousReceive = FALSE,
      .FlushQueuesOnReset = TRUE,
      .EnableReceiveTimestamps = FALSE,
      .DisableBackgroundPolling = FALSE,
  };
  EFI_SIMPLE_NETWORK_MODE Mode{};
  if (!EFI_ERROR(Status)) {
    Status = S->Mnp->Configure(S->Mnp, &Config);
  }
  if (!EFI_ERROR(Status)) {
    Status = S->Mnp->GetModeData(S->Mnp, nullptr, &Mode);
    std::memcpy(S->Mac, Mode.CurrentAddress.Addr, 6);
  }
  // The events keep this pointer as their context. Moving the unique_ptr into the list later does
  // not move the Service itself, so it stays valid.
  Service *Raw = S.get();
  if (!EFI_ERROR(Status)) {
    Status =
        gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ReceivedNotify, Raw, &S->RxToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status = S->Sender.Open(gBs);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RunTick, Raw, &S->Tick);
  }
  if (!EFI_ERROR(Status)) {
    Status = S->Mnp->Receive(S->Mnp, &S->RxToken);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBs->InstallMultipleProtocolInterfaces(
        &Controller, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, &S->Binding, nullptr);
  }
  if (EFI_ERROR(Status)) {
    Release(*S);
    return Status;
  }
  gBs->SetTimer(S->Tick, TimerPeriodic, kTickPeriod);
  Services().push_back(std::move(S));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller,
                          UINTN NumberOfChildren, EFI_HANDLE *Children) {
  auto It = std::find_if(Services().begin(), Services().end(), [Controller](const auto &S) {
    return S->Controller == Controller || S->Own.Handle == Controller;
  });
  // A controller without a service counts as stopped already.
  if (It == Services().end()) {
    return EFI_SUCCESS;
  }
  Service *S = It->get();
  auto DestroyOne = [S](EFI_HANDLE Child) { return DestroyChild(&S->Binding, Child); };
  // With children listed only those are destroyed and the service stays. The call with a count of
  // 0 takes it down: remaining children first, then the binding, so that no new child can be made,
  // and the resources last. A failure before Release leaves the service working.
  if (NumberOfChildren != 0) {
    return DestroyListedChildren(*S, NumberOfChildren, Children, DestroyOne);
  }
  if (EFI_ERROR(DestroyAllChildren(*S, DestroyOne))) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = gBs->UninstallMultipleProtocolInterfaces(
      S->Controller, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, &S->Binding, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Release(*S);
  Services().erase(It);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InstallArpDriver(EFI_BOOT_SERVICES *BS) {
  gBs = BS;
  // The list is static and outlives one installation, so records from an earlier boot services
  // table are dropped before the driver is bound to the new one.
  Services().clear();
  return InstallBinding(BS, gBinding, ArpSupported, ArpStart, ArpStop);
}

} // namespace platform::net
