// The DHCPv4 driver: a client after RFC 2131 for each child of the DHCPv4 service binding.
//
// Start on a controller with the managed-network service binding installs the DHCPv4 service
// binding and keeps a managed-network child of its own as an anchor, so that stopping the
// managed network below stops this service too. Each DHCPv4 child has its own managed-network
// child (EtherType 0x0800), on which it builds and reads the exchange's IPv4 and UDP headers
// itself: from 0.0.0.0:68 to 255.255.255.255:67 while it has no address, answers taken on port
// 68 whatever their destination address.
//
// The exchange: DISCOVER, then offers; the caller's callback sees each offer and answers
// EFI_SUCCESS (take it), EFI_NOT_READY (keep collecting until the try's time-out, then choose,
// where the callback may name another collected offer through NewPacket) or EFI_ABORTED. Then
// REQUEST for the chosen offer (requested address and server id), ACK makes the child Bound
// with the reply's address, mask, router, server and lease; NAK starts over. Every packet sent
// passes the callback first, which may replace it. Tries and time-outs are the configuration's,
// by default four tries of 4, 8, 16 and 32 seconds each way. Frames arrive through a receive
// token whose event only queues a deferred call; the exchange runs at TPL_CALLBACK.
//
// Not done: init-reboot (a configured client address starts from DISCOVER), renewal and
// rebinding, DECLINE after an address conflict, and TransmitReceive (EFI_UNSUPPORTED).
#include "platform/network/Drivers.h"
#include "platform/network/Network.h"

#include "platform/core/Clock.h"
#include "platform/core/Records.h"
#include "uefi/protocol/Dhcp4.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace platform::net {
namespace {

// Obtains an IPv4 lease by running the DHCP exchange directly over IPv4 frames. Each Child is a
// small state machine: Dhcp4Configure brings it to Init, Dhcp4Start to Selecting, a chosen offer
// to Requesting and a matching ACK to Bound. Two sources drive it on, frames through HandleFrame
// and HandleReply and the timer through TimedOut, and the ways an exchange ends by itself meet in
// Finish. The children of one Service share its MAC address, and only one of them can be
// configured at a time. Exchange state is changed at TPL_CALLBACK, so the two sources do not
// interleave with the members.
EFI_BOOT_SERVICES *gBs = nullptr;
EFI_DRIVER_BINDING_PROTOCOL gBinding;

constexpr uint16_t kIpType = 0x0800;
constexpr uint32_t kDefaultTries = 4;
constexpr uint32_t kMagic = 0x63538263; // 99.130.83.99 as it lies in memory
// The fixed header plus the four magic bytes, 240 in all; the options start right behind.
constexpr uint32_t kHeaderSize = sizeof(EFI_DHCP4_HEADER) + 4;
constexpr uint32_t kMinimumMessage = 300; // BOOTP's smallest message
// 1500 bytes of Ethernet payload less 20 for the IPv4 header and 8 for UDP.
constexpr uint32_t kPacketRoom = 1472;    // a whole UDP datagram in one frame

// Values of option 53. The enum is unscoped so that they compare directly with the byte TypeOf
// returns, where 0 stands for no usable type.
enum MessageType : uint8_t {
  Discover = 1,
  Offer = 2,
  RequestMessage = 3,
  Decline = 4,
  Ack = 5,
  Nak = 6,
  Release = 7,
};

struct Service;

// One client with its own receive token, timer and exchange. The packets in Offers, Chosen and
// Reply are pool memory that belongs to the child and is released through FreePacket.
struct Child {
  static constexpr uint32_t kSignature = 0x34434844; // "DHC4"
  uint32_t Signature = kSignature;
  EFI_DHCP4_PROTOCOL Dhcp{};
  Service *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Destroying = false;
  OwnMnpChild Own;
  FrameSender Sender;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken{};

  bool Configured = false;
  EFI_DHCP4_CONFIG_DATA Config{};
  // Copies of what the caller's configuration pointed to. The pointers in Config are redirected to
  // these, so changing one of the vectors without setting them again leaves Config dangling.
  std::vector<UINT32> DiscoverTimeouts, RequestTimeouts;
  std::vector<std::vector<UINT8>> Options;
  std::vector<EFI_DHCP4_PACKET_OPTION *> OptionList;

  EFI_DHCP4_STATE State = Dhcp4Stopped;
  // In host order; BuildMessage swaps it on the way out and HandleFrame on the way in.
  uint32_t Xid = 0;
  uint64_t Began = 0;
  // Counts the time-outs in the present phase. It starts at 0 again for the REQUEST phase and
  // after a NAK.
  uint32_t Try = 0;
  EFI_EVENT Timer = nullptr;
  EFI_EVENT Completion = nullptr; // the caller's, for a Start with an event
  EFI_EVENT Finished = nullptr;   // ours, for a Start that waits
  bool Running = false;
  // What a Dhcp4Start without an event returns once Running is false.
  EFI_STATUS Result = EFI_SUCCESS;
  std::vector<EFI_DHCP4_PACKET *> Offers;
  // A private copy of the accepted offer, needed throughout Requesting: the requests are built
  // from it and answers are checked against its server.
  EFI_DHCP4_PACKET *Chosen = nullptr;
  // The ACK behind the current lease. Dhcp4GetModeData hands out this pointer, so it is good for
  // the caller only until ForgetLease or the next Bind.
  EFI_DHCP4_PACKET *Reply = nullptr;
  UINT8 ClientIp[4] = {}, ServerIp[4] = {}, Router[4] = {}, Mask[4] = {};
  // Where the ACK frame came from on the link. Dhcp4Release sends there, as this driver does no
  // address resolution.
  UINT8 ServerMac[6] = {};
  UINT32 Lease = 0;
};

// What the children of one controller share. Anchor links the service to the managed network and
// supplies the MAC address; the exchanges run on the children's own managed-network children.
struct Service {
  static constexpr uint32_t kSignature = 0x53434844; // "DHCS"
  uint32_t Signature = kSignature;
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  EFI_HANDLE Controller = nullptr;
  OwnMnpChild Anchor;
  UINT8 Mac[6] = {};
  std::list<std::unique_ptr<Child>> Children;
};

// Allocated once and not deleted, so lookups during process exit do not meet a destroyed list.
std::list<std::unique_ptr<Service>> &Services() {
  static auto *List = new std::list<std::unique_ptr<Service>>();
  return *List;
}

Service *FromBinding(EFI_SERVICE_BINDING_PROTOCOL *This) {
  return RecordFromInterface<Service, &Service::Binding, Service::kSignature>(
      This, [](const Service *S) {
        return std::any_of(Services().begin(), Services().end(),
                           [S](const auto &L) { return L.get() == S; });
      });
}

// Accepts a pointer only if it leads to a child that is listed now. CreateChild lists a child
// after installing its protocol.
Child *FromDhcp(EFI_DHCP4_PROTOCOL *This) {
  return RecordFromInterface<Child, &Child::Dhcp, Child::kSignature>(This, [](const Child *C) {
    for (const auto &S : Services()) {
      for (const auto &Each : S->Children) {
        if (Each.get() == C) {
          return true;
        }
      }
    }
    return false;
  });
}

// Packets ----------------------------------------------------------------------------------------

EFI_DHCP4_PACKET *AllocatePacket(UINT32 Length) {
  UINT32 Size = 8 + std::max(Length, kPacketRoom);
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  std::memset(Buffer, 0, Size);
  auto *P = static_cast<EFI_DHCP4_PACKET *>(Buffer);
  P->Size = Size;
  P->Length = Length;
  return P;
}

EFI_DHCP4_PACKET *CopyPacket(const EFI_DHCP4_PACKET *From) {
  EFI_DHCP4_PACKET *P = AllocatePacket(From->Length);
  if (P != nullptr) {
    std::memcpy(&P->Dhcp4, &From->Dhcp4, From->Length);
  }
  return P;
}

// Takes the pointer by reference and clears it, so freeing twice or freeing an empty field does
// nothing.
void FreePacket(EFI_DHCP4_PACKET *&P) {
  if (P != nullptr) {
    gBs->FreePool(P);
    P = nullptr;
  }
}

// The options of a packet in order, without pads and the end; false when they run past it.
bool WalkOptions(const EFI_DHCP4_PACKET *P, std::vector<EFI_DHCP4_PACKET_OPTION *> &Out) {
  if (P->Length < kHeaderSize || P->Dhcp4.Magik != kMagic) {
    return false;
  }
  auto *At = const_cast<UINT8 *>(P->Dhcp4.Option);
  const UINT8 *End = reinterpret_cast<const UINT8 *>(&P->Dhcp4) + P->Length;
  while (At < End && *At != 255) {
    if (*At == 0) {
      ++At;
      continue;
    }
    // The first test makes sure the length byte itself lies inside the packet before the second
    // one reads it.
    if (At + 2 > End || At + 2 + At[1] > End) {
      return false;
    }
    Out.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(At));
    At += 2 + At[1];
  }
  return true;
}

const EFI_DHCP4_PACKET_OPTION *FindOption(const EFI_DHCP4_PACKET *P, UINT8 Code) {
  std::vector<EFI_DHCP4_PACKET_OPTION *> All;
  // The result is not looked at: in a damaged packet the options before the damage are still
  // searched.
  WalkOptions(P, All);
  for (const EFI_DHCP4_PACKET_OPTION *O : All) {
    if (O->OpCode == Code) {
      return O;
    }
  }
  return nullptr;
}

// Copies the first address of an option, so of a router list the first entry is taken. When the
// option is missing or short, Out keeps what it held, and callers therefore fill it beforehand.
bool Address(const EFI_DHCP4_PACKET *P, UINT8 Code, UINT8 Out[4]) {
  const EFI_DHCP4_PACKET_OPTION *O = FindOption(P, Code);
  if (O == nullptr || O->Length < 4) {
    return false;
  }
  std::memcpy(Out, O->Data, 4);
  return true;
}

UINT8 TypeOf(const EFI_DHCP4_PACKET *P) {
  const EFI_DHCP4_PACKET_OPTION *O = FindOption(P, 53);
  return O != nullptr && O->Length == 1 ? O->Data[0] : 0;
}

// A client message of Type: the header, the message type, the client identifier, what Extra
// adds (requested address, server id) and the configured options.
EFI_DHCP4_PACKET *BuildMessage(Child &C, UINT8 Type, const std::vector<std::vector<UINT8>> &Extra) {
  EFI_DHCP4_PACKET *P = AllocatePacket(0);
  if (P == nullptr) {
    return nullptr;
  }
  EFI_DHCP4_HEADER &H = P->Dhcp4.Header;
  H.OpCode = 1;
  H.HwType = 1;
  H.HwAddrLen = 6;
  H.Xid = __builtin_bswap32(C.Xid);
  uint64_t Seconds = (Now() - C.Began) / 1000000000ULL;
  // The field has 16 bits, so the elapsed time stops at 65535 seconds instead of wrapping.
  H.Seconds = __builtin_bswap16(UINT16(std::min<uint64_t>(Seconds, 0xffff)));
  std::memcpy(H.ClientHwAddr, C.Owner->Mac, 6);
  P->Dhcp4.Magik = kMagic;
  // Message type with one byte, then the client identifier with seven: hardware type 1 and the MAC
  // added on the next line.
  std::vector<UINT8> Options = {53, 1, Type, 61, 7, 1};
  Options.insert(Options.end(), C.Owner->Mac, C.Owner->Mac + 6);
  for (const auto &E : Extra) {
    Options.insert(Options.end(), E.begin(), E.end());
  }
  for (const auto &O : C.Options) {
    // A configured option whose code was already written above is left out, so the message does
    // not carry it twice. A release message takes none of the configured options.
    bool Ours =
        O[0] == 53 || O[0] == 61 ||
        std::any_of(Extra.begin(), Extra.end(), [&O](const auto &E) { return E[0] == O[0]; });
    if (!Ours && Type != Release) {
      Options.insert(Options.end(), O.begin(), O.end());
    }
  }
  Options.push_back(255);
  // A plain DISCOVER has 13 option bytes, so 240 + 13 = 253 is raised to 300. The bytes behind the
  // end mark are zero from AllocatePacket, which reads as padding.
  UINT32 Length = std::max<UINT32>(kHeaderSize + UINT32(Options.size()), kMinimumMessage);
  if (Length > P->Size - 8) {
    FreePacket(P);
    return nullptr;
  }
  std::memcpy(P->Dhcp4.Option, Options.data(), Options.size());
  P->Length = Length;
  return P;
}

// The Internet checksum over big-endian 16-bit words, with Sum carrying in a part computed
// elsewhere. The bytes 12 34 56 (hex) add up as 1234 + 5600 = 6834, and the complement is 97cb. An
// odd last byte counts as the high half of a word.
UINT16 Checksum(const UINT8 *Data, size_t Size, uint32_t Sum = 0) {
  for (size_t I = 0; I + 1 < Size; I += 2) {
    Sum += UINT32(Data[I] << 8 | Data[I + 1]);
  }
  if (Size % 2 != 0) {
    Sum += UINT32(Data[Size - 1] << 8);
  }
  // Carries above 16 bits are added back in at the bottom: 0x12345 becomes 0x2345 + 1 = 0x2346.
  while (Sum >> 16 != 0) {
    Sum = (Sum & 0xffff) + (Sum >> 16);
  }
  return UINT16(~Sum);
}

// Sends P from Source:68 to Dest:67 at the MAC DestMac.
void SendPacket(Child &C, const EFI_DHCP4_PACKET *P, const UINT8 Source[4], const UINT8 Dest[4],
                const UINT8 DestMac[6]) {
  // A message of 300 bytes gives 328 in all: 20 for IPv4, 8 for UDP and the message. Total is then
  // 328 and UdpLength 308.
  std::vector<UINT8> D(28 + P->Length);
  UINT8 *Ip = D.data(), *Udp = D.data() + 20;
  const UINT16 Total = UINT16(D.size()), UdpLength = UINT16(8 + P->Length);
  // The identification is shared by all children and simply wraps around.
  static UINT16 Id = 0;
  ++Id;
  // Version 4 with a header of five words, time to live 64, protocol 17 for UDP. The last two
  // bytes are the checksum, which must be zero while it is computed and is filled in below.
  const UINT8 IpHead[12] = {
      0x45, 0, UINT8(Total >> 8), UINT8(Total), UINT8(Id >> 8), UINT8(Id), 0, 0, 64, 17, 0, 0};
  std::memcpy(Ip, IpHead, 12);
  std::memcpy(Ip + 12, Source, 4);
  std::memcpy(Ip + 16, Dest, 4);
  UINT16 IpSum = Checksum(Ip, 20);
  Ip[10] = UINT8(IpSum >> 8);
  Ip[11] = UINT8(IpSum);
  const UINT8 UdpHead[8] = {0, 68, 0, 67, UINT8(UdpLength >> 8), UINT8(UdpLength), 0, 0};
  std::memcpy(Udp, UdpHead, 8);
  std::memcpy(Udp + 8, &P->Dhcp4, P->Length);
  // The pseudo-header: addresses, protocol and UDP length.
  uint32_t Pseudo = 17 + UdpLength;
  for (int I = 0; I < 4; I += 2) {
    Pseudo += UINT32(Source[I] << 8 | Source[I + 1]) + UINT32(Dest[I] << 8 | Dest[I + 1]);
  }
  UINT16 UdpSum = Checksum(Udp, UdpLength, Pseudo);
  // In UDP over IPv4 a checksum field of zero means that none was computed, so a sum that comes
  // out as zero is sent as 0xffff.
  UdpSum = UdpSum == 0 ? 0xffff : UdpSum;
  Udp[6] = UINT8(UdpSum >> 8);
  Udp[7] = UINT8(UdpSum);
  C.Sender.Send(C.Own.Mnp, DestMac, kIpType, D.data(), UINT32(D.size()));
}

// The exchange ---------------------------------------------------------------------------------

EFI_STATUS Callback(Child &C, EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET *P,
                    EFI_DHCP4_PACKET **NewPacket) {
  // Without a callback each step counts as approved; for an offer that means the first one to
  // arrive is taken.
  if (C.Config.Dhcp4Callback == nullptr) {
    return EFI_SUCCESS;
  }
  return C.Config.Dhcp4Callback(&C.Dhcp, C.Config.CallbackContext, C.State, Event, P, NewPacket);
}

void ClearOffers(Child &C) {
  for (EFI_DHCP4_PACKET *&P : C.Offers) {
    FreePacket(P);
  }
  C.Offers.clear();
}

// Ends an exchange with either outcome. On an error the child returns to Init, so it can be
// started again without a new configuration; on success Bind has already set the state and freed
// Chosen. Callers return right after it.
void Finish(Child &C, EFI_STATUS Result) {
  gBs->SetTimer(C.Timer, TimerCancel, 0);
  ClearOffers(C);
  C.Running = false;
  C.Result = Result;
  if (EFI_ERROR(Result)) {
    C.State = Dhcp4Init;
    FreePacket(C.Chosen);
  }
  if (C.Finished != nullptr) {
    gBs->SignalEvent(C.Finished);
  }
  // The field is cleared before the signal, because the event's notify function may start a new
  // exchange that stores its own event there.
  if (C.Completion != nullptr) {
    EFI_EVENT Completion = C.Completion;
    C.Completion = nullptr;
    gBs->SignalEvent(Completion);
  }
}

// Seconds to wait after try number Try, counted from 0. With configured values 2 and 0 the first
// try waits 2 s, the second falls back to the default of 8 s and the third to 16 s.
uint32_t TimeoutOf(const std::vector<UINT32> &Timeouts, uint32_t Try) {
  if (Try < Timeouts.size() && Timeouts[Try] != 0) {
    return Timeouts[Try];
  }
  return 4u << std::min<uint32_t>(Try, 4);
}

uint32_t TriesOf(const std::vector<UINT32> &Timeouts, uint32_t Count) {
  return Count != 0 ? Count : std::max<uint32_t>(kDefaultTries, uint32_t(Timeouts.size()));
}

// Lets the callback see (and replace) P, then sends it; false when the callback aborted.
bool PassAndSend(Child &C, EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET *P, const UINT8 Dest[4],
                 const UINT8 DestMac[6]) {
  EFI_DHCP4_PACKET *Replacement = nullptr;
  EFI_STATUS Status = Callback(C, Event, P, &Replacement);
  if (Status == EFI_ABORTED) {
    return false;
  }
  // The client has no usable address during DISCOVER and REQUEST, so these leave from 0.0.0.0.
  const UINT8 Zero[4] = {};
  SendPacket(C, Replacement != nullptr ? Replacement : P,
             Event == Dhcp4SendDiscover || Event == Dhcp4SendRequest ? Zero : C.ClientIp, Dest,
             DestMac);
  return true;
}

const UINT8 kBroadcastIp[4] = {255, 255, 255, 255};
const UINT8 kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Sends one DISCOVER and sets the timer for its answers. TimedOut calls it again for further tries
// with the same Xid, so a late offer to an earlier try still counts. If it cannot send, the
// exchange is over by the time it returns.
void SendDiscover(Child &C) {
  C.State = Dhcp4Selecting;
  EFI_DHCP4_PACKET *P = BuildMessage(C, Discover, {});
  if (P == nullptr) {
    Finish(C, EFI_OUT_OF_RESOURCES);
    return;
  }
  bool Sent = PassAndSend(C, Dhcp4SendDiscover, P, kBroadcastIp, kBroadcastMac);
  FreePacket(P);
  if (!Sent) {
    Finish(C, EFI_ABORTED);
    return;
  }
  // Seconds to 100 ns units: 4 becomes 40000000. The widening comes first, as 32 bits would
  // overflow from 430 seconds on.
  gBs->SetTimer(C.Timer, TimerRelative, UINT64(TimeoutOf(C.DiscoverTimeouts, C.Try)) * 10000000);
}

void SendRequest(Child &C) {
  C.State = Dhcp4Requesting;
  UINT8 Server[4] = {};
  Address(C.Chosen, 54, Server);
  std::vector<UINT8> Requested = {50, 4};
  Requested.insert(Requested.end(), C.Chosen->Dhcp4.Header.YourAddr.Addr,
                   C.Chosen->Dhcp4.Header.YourAddr.Addr + 4);
  std::vector<UINT8> ServerId = {54, 4, Server[0], Server[1], Server[2], Server[3]};
  EFI_DHCP4_PACKET *P = BuildMessage(C, RequestMessage, {Requested, ServerId});
  if (P == nullptr) {
    Finish(C, EFI_OUT_OF_RESOURCES);
    return;
  }
  bool Sent = PassAndSend(C, Dhcp4SendRequest, P, kBroadcastIp, kBroadcastMac);
  FreePacket(P);
  if (!Sent) {
    Finish(C, EFI_ABORTED);
    return;
  }
  gBs->SetTimer(C.Timer, TimerRelative, UINT64(TimeoutOf(C.RequestTimeouts, C.Try)) * 10000000);
}

// Moves from collecting to requesting. P may be one of the collected offers, so it is copied
// before ClearOffers frees them; it must not be C.Chosen itself, which is freed first.
void Choose(Child &C, const EFI_DHCP4_PACKET *P) {
  FreePacket(C.Chosen);
  C.Chosen = CopyPacket(P);
  ClearOffers(C);
  C.Try = 0;
  if (C.Chosen == nullptr) {
    Finish(C, EFI_OUT_OF_RESOURCES);
    return;
  }
  SendRequest(C);
}

// The collected offers are all in: the first is chosen unless the callback names another.
void SelectCollected(Child &C) {
  EFI_DHCP4_PACKET *Other = nullptr;
  EFI_STATUS Status = Callback(C, Dhcp4SelectOffer, C.Offers.front(), &Other);
  if (Status == EFI_ABORTED) {
    Finish(C, EFI_ABORTED);
    return;
  }
  Choose(C, Other != nullptr ? Other : C.Offers.front());
}

// Takes the lease data from the accepted ACK and completes the exchange. State is Bound before the
// callback runs, so the callback sees the lease in place.
void Bind(Child &C, const EFI_DHCP4_PACKET *AckPacket, const UINT8 *SourceMac) {
  FreePacket(C.Reply);
  C.Reply = CopyPacket(AckPacket);
  std::memcpy(C.ClientIp, AckPacket->Dhcp4.Header.YourAddr.Addr, 4);
  // Address leaves its output alone when an option is absent, so without this the mask or router
  // of an earlier lease could remain.
  std::memset(C.Mask, 0, 4);
  std::memset(C.Router, 0, 4);
  Address(AckPacket, 1, C.Mask);
  Address(AckPacket, 3, C.Router);
  // Without option 54 the server address from the header is used instead.
  if (!Address(AckPacket, 54, C.ServerIp)) {
    std::memcpy(C.ServerIp, AckPacket->Dhcp4.Header.ServerAddr.Addr, 4);
  }
  std::memcpy(C.ServerMac, SourceMac, 6);
  const EFI_DHCP4_PACKET_OPTION *LeaseOption = FindOption(AckPacket, 51);
  // Four big-endian bytes: 00 01 51 80 (hex) are 86400 seconds, one day. Without a valid option
  // the lease is 0xffffffff, which DHCP reads as unlimited.
  C.Lease = LeaseOption != nullptr && LeaseOption->Length == 4
                ? UINT32(LeaseOption->Data[0] << 24 | LeaseOption->Data[1] << 16 |
                         LeaseOption->Data[2] << 8 | LeaseOption->Data[3])
                : 0xffffffff;
  C.State = Dhcp4Bound;
  FreePacket(C.Chosen);
  Callback(C, Dhcp4BoundCompleted, C.Reply, nullptr);
  Finish(C, EFI_SUCCESS);
}

// Decides by state and message type; what does not fit the present state, such as an offer
// arriving after one was chosen, is ignored. P belongs to HandleFrame and is freed there, so
// whatever has to last is copied.
void HandleReply(Child &C, EFI_DHCP4_PACKET *P, const UINT8 *SourceMac) {
  UINT8 Type = TypeOf(P);
  if (C.State == Dhcp4Selecting && Type == Offer) {
    EFI_STATUS Status = Callback(C, Dhcp4RcvdOffer, P, nullptr);
    if (Status == EFI_ABORTED) {
      Finish(C, EFI_ABORTED);
    } else if (Status == EFI_NOT_READY) {
      // If the copy fails this offer is lost, but the timer still runs and the exchange goes on.
      if (EFI_DHCP4_PACKET *Kept = CopyPacket(P)) {
        C.Offers.push_back(Kept);
      }
    } else {
      Choose(C, P);
    }
    return;
  }
  if (C.State != Dhcp4Requesting || (Type != Ack && Type != Nak)) {
    return;
  }
  UINT8 Server[4] = {}, Wanted[4] = {};
  Address(P, 54, Server);
  Address(C.Chosen, 54, Wanted);
  if (std::memcmp(Server, Wanted, 4) != 0) {
    return; // another server's answer
  }
  if (Type == Nak) {
    Callback(C, Dhcp4RcvdNak, P, nullptr);
    FreePacket(C.Chosen);
    C.Try = 0;
    // A new transaction id makes HandleFrame drop late answers to the exchange the server just
    // refused.
    C.Xid = C.Xid + 1;
    SendDiscover(C);
    return;
  }
  if (Callback(C, Dhcp4RcvdAck, P, nullptr) == EFI_ABORTED) {
    Finish(C, EFI_ABORTED);
    return;
  }
  Bind(C, P, SourceMac);
}

// An IPv4 frame from the managed network: a BOOTP reply to port 68 for this exchange?
void HandleFrame(Child &C, const UINT8 *F, UINT32 Size, const UINT8 *SourceMac) {
  // Frames also arrive while no exchange is running, as the receive token stays queued, and they
  // are dropped here.
  if (!C.Running || Size < 20 || (F[0] >> 4) != 4) {
    return;
  }
  UINT32 HeaderLength = UINT32(F[0] & 15) * 4, Total = UINT32(F[2] << 8 | F[3]);
  // Size may exceed Total because of link padding, but not the reverse. The mask 0x3f lets the
  // don't-fragment bit pass while the more-fragments bit and the upper offset bits must be clear;
  // F[7] holds the rest of the offset.
  if (HeaderLength < 20 || Total > Size || Total < HeaderLength + 8 || F[9] != 17 ||
      (F[6] & 0x3f) != 0 || F[7] != 0) {
    return; // not UDP, or a fragment
  }
  const UINT8 *Udp = F + HeaderLength;
  UINT32 UdpLength = UINT32(Udp[4] << 8 | Udp[5]);
  if ((Udp[2] << 8 | Udp[3]) != 68 || UdpLength < 8 + kHeaderSize ||
      UdpLength > Total - HeaderLength) {
    return;
  }
  // The message is copied out of the receive buffer into a packet of its own, which the callbacks
  // can be shown in the protocol's format.
  EFI_DHCP4_PACKET *P = AllocatePacket(UdpLength - 8);
  if (P == nullptr) {
    return;
  }
  std::memcpy(&P->Dhcp4, Udp + 8, UdpLength - 8);
  const EFI_DHCP4_HEADER &H = P->Dhcp4.Header;
  std::vector<EFI_DHCP4_PACKET_OPTION *> All;
  // The transaction id and hardware address tie the answer to this client. The option walk comes
  // last and rejects a message whose options run past its end before HandleReply looks at them.
  if (H.OpCode == 2 && __builtin_bswap32(H.Xid) == C.Xid &&
      std::memcmp(H.ClientHwAddr, C.Owner->Mac, 6) == 0 && WalkOptions(P, All)) {
    HandleReply(C, P, SourceMac);
  }
  FreePacket(P);
}

void EFIAPI ReceivedCall(VOID *Context) {
  auto *C = static_cast<Child *>(Context);
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = C->RxToken.Packet.RxData;
  if (C->RxToken.Status == EFI_SUCCESS && Rx != nullptr) {
    HandleFrame(*C, static_cast<const UINT8 *>(Rx->PacketData), Rx->DataLength,
                static_cast<const UINT8 *>(Rx->SourceAddress));
    // Returns the receive buffer. F and SourceMac point into it, so nothing taken from the frame
    // may be kept by pointer past here.
    gBs->SignalEvent(Rx->RecycleEvent);
  }
  // The token is queued again for the next frame unless it was cancelled, which is how
  // ReleaseChild ends the chain.
  if (C->RxToken.Status != EFI_ABORTED && C->Own.Mnp != nullptr) {
    C->RxToken.Packet.RxData = nullptr;
    C->Own.Mnp->Receive(C->Own.Mnp, &C->RxToken);
  }
}

void EFIAPI ReceivedNotify(EFI_EVENT, VOID *Context) {
  QueueDpc(TPL_CALLBACK, ReceivedCall, Context);
}

// With the defaults and no answers, DISCOVER goes out at 0, 4, 12 and 28 s, and the exchange fails
// with EFI_TIMEOUT at 60 s. Running is tested because the event may already have been pending when
// the exchange ended.
void EFIAPI TimedOut(EFI_EVENT, VOID *Context) {
  auto *C = static_cast<Child *>(Context);
  if (!C->Running) {
    return;
  }
  if (C->State == Dhcp4Selecting) {
    // Offers held back by EFI_NOT_READY are settled at the first time-out that finds some, without
    // a further DISCOVER.
    if (!C->Offers.empty()) {
      SelectCollected(*C);
    } else if (++C->Try >= TriesOf(C->DiscoverTimeouts, C->Config.DiscoverTryCount)) {
      Finish(*C, EFI_TIMEOUT);
    } else {
      SendDiscover(*C);
    }
  } else if (C->State == Dhcp4Requesting) {
    if (++C->Try >= TriesOf(C->RequestTimeouts, C->Config.RequestTryCount)) {
      Finish(*C, EFI_TIMEOUT);
    } else {
      SendRequest(*C);
    }
  }
}

// The protocol's members -------------------------------------------------------------------------

void Halt(Child &C) {
  if (C.Timer != nullptr) {
    gBs->SetTimer(C.Timer, TimerCancel, 0);
  }
  ClearOffers(C);
  FreePacket(C.Chosen);
  C.Running = false;
  C.Completion = nullptr;
}

// Frees Reply together with the addresses taken from it, so mode data does not show a packet
// without its lease.
void ForgetLease(Child &C) {
  FreePacket(C.Reply);
  std::memset(C.ClientIp, 0, 4);
  std::memset(C.ServerIp, 0, 4);
  std::memset(C.Router, 0, 4);
  std::memset(C.Mask, 0, 4);
  C.Lease = 0;
}

EFI_STATUS EFIAPI Dhcp4GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode) {
  Child *C = FromDhcp(This);
  if (C == nullptr || Mode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Mode = {};
  Mode->State = C->State;
  // A shallow copy: the lists in ConfigData and the reply packet still belong to the child, and
  // the next configuration replaces those lists.
  Mode->ConfigData = C->Config;
  std::memcpy(Mode->ClientAddress.Addr, C->ClientIp, 4);
  std::memcpy(Mode->ClientMacAddress.Addr, C->Owner->Mac, 6);
  std::memcpy(Mode->ServerAddress.Addr, C->ServerIp, 4);
  std::memcpy(Mode->RouterAddress.Addr, C->Router, 4);
  std::memcpy(Mode->SubnetMask.Addr, C->Mask, 4);
  Mode->LeaseTime = C->Lease;
  Mode->ReplyPacket = C->Reply;
  return EFI_SUCCESS;
}

// Null Data resets the child from whatever state it is in; new data is refused during an exchange
// or while a sibling is configured. A bound child keeps its lease and state when it is configured
// again.
EFI_STATUS EFIAPI Dhcp4Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Data) {
  Child *C = FromDhcp(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  EFI_STATUS Status = EFI_SUCCESS;
  bool Settled = C->State == Dhcp4Stopped || C->State == Dhcp4Init || C->State == Dhcp4InitReboot ||
                 C->State == Dhcp4Bound;
  bool OtherConfigured =
      std::any_of(C->Owner->Children.begin(), C->Owner->Children.end(),
                  [C](const auto &Each) { return Each.get() != C && Each->Configured; });
  if (Data == nullptr) {
    Halt(*C);
    ForgetLease(*C);
    C->Configured = false;
    C->Config = {};
    C->State = Dhcp4Stopped;
  } else if (!Settled || OtherConfigured) {
    Status = EFI_ACCESS_DENIED; // one exchange per interface at a time
  } else if ((Data->DiscoverTryCount != 0 && Data->DiscoverTimeout == nullptr) ||
             (Data->RequestTryCount != 0 && Data->RequestTimeout == nullptr) ||
             (Data->OptionCount != 0 && Data->OptionList == nullptr)) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    // This copies the caller's pointers as well. The lines below copy what they point to and
    // redirect them, so the caller may release its lists after the call.
    C->Config = *Data;
    C->DiscoverTimeouts.assign(Data->DiscoverTimeout,
                               Data->DiscoverTimeout +
                                   (Data->DiscoverTimeout != nullptr ? Data->DiscoverTryCount : 0));
    C->RequestTimeouts.assign(Data->RequestTimeout,
                              Data->RequestTimeout +
                                  (Data->RequestTimeout != nullptr ? Data->RequestTryCount : 0));
    C->Options.clear();
    for (UINT32 I = 0; I < Data->OptionCount; ++I) {
      const EFI_DHCP4_PACKET_OPTION *O = Data->OptionList[I];
      const auto *Bytes = reinterpret_cast<const UINT8 *>(O);
      // An option takes its code and length byte plus Length bytes of data, so one with Length 4
      // is stored as 6 bytes.
      C->Options.emplace_back(Bytes, Bytes + 2 + O->Length);
    }
    C->OptionList.clear();
    for (auto &O : C->Options) {
      C->OptionList.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(O.data()));
    }
    C->Config.DiscoverTimeout = C->DiscoverTimeouts.empty() ? nullptr : C->DiscoverTimeouts.data();
    C->Config.RequestTimeout = C->RequestTimeouts.empty() ? nullptr : C->RequestTimeouts.data();
    C->Config.OptionList = C->OptionList.empty() ? nullptr : C->OptionList.data();
    C->Configured = true;
    if (C->State != Dhcp4Bound) {
      C->State = Dhcp4Init;
    }
  }
  return Status;
}

// Runs one exchange from Init. With an event it returns after the first packet; without one it
// waits here and returns the exchange's result.
EFI_STATUS EFIAPI Dhcp4Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent) {
  Child *C = FromDhcp(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Configured) {
    return EFI_NOT_STARTED;
  }
  if (C->State != Dhcp4Init && C->State != Dhcp4InitReboot) {
    return EFI_ALREADY_STARTED;
  }
  // The link is tested before anything is changed, so without media the child stays in Init.
  EFI_SIMPLE_NETWORK_MODE Mode{};
  C->Own.Mnp->GetModeData(C->Own.Mnp, nullptr, &Mode);
  if (!Mode.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  EFI_TPL Caller = TPL_APPLICATION;
  {
    const RaisedTpl Raised(gBs, TPL_CALLBACK);
    Caller = Raised.Previous();
    ForgetLease(*C);
    getrandom(&C->Xid, sizeof(C->Xid), 0);
    C->Began = Now();
    C->Try = 0;
    // Running, Result and Completion are set before the first send. SendDiscover can fail and call
    // Finish at once, and setting them afterwards would bring a finished exchange back to life.
    C->Running = true;
    C->Result = EFI_NOT_READY;
    C->Completion = CompletionEvent;
    SendDiscover(*C);
  }
  // Deferred calls that were queued while the level was raised get their turn now.
  RunDpcs();
  if (CompletionEvent != nullptr) {
    return EFI_SUCCESS;
  }
  // Without an event Start returns when the exchange is over.
  while (C->Running) {
    // UEFI allows WaitForEvent only at TPL_APPLICATION, so a caller at a higher level polls the
    // network about once a millisecond. Finished may still be signalled from an earlier exchange;
    // the loop tests Running again, so that costs only one extra round.
    if (Caller == TPL_APPLICATION) {
      UINTN Index = 0;
      gBs->WaitForEvent(1, &C->Finished, &Index);
    } else {
      C->Own.Mnp->Poll(C->Own.Mnp);
      gBs->Stall(1000);
    }
  }
  return C->Result;
}

EFI_STATUS EFIAPI Dhcp4RenewRebind(EFI_DHCP4_PROTOCOL *This, BOOLEAN, EFI_EVENT) {
  return FromDhcp(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

// Gives the address back with a message straight to the server and returns to Init, from where it
// can be started again. If the message cannot be built, the lease is kept.
EFI_STATUS EFIAPI Dhcp4Release(EFI_DHCP4_PROTOCOL *This) {
  Child *C = FromDhcp(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (C->State != Dhcp4Bound) {
    return EFI_ACCESS_DENIED;
  }
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  std::vector<UINT8> ServerId = {
      54, 4, C->ServerIp[0], C->ServerIp[1], C->ServerIp[2], C->ServerIp[3]};
  EFI_DHCP4_PACKET *P = BuildMessage(*C, Release, {ServerId});
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (P != nullptr) {
    // Here the client still owns its address, so it goes into the header and serves as the IPv4
    // source, unlike in the broadcast messages.
    std::memcpy(P->Dhcp4.Header.ClientAddr.Addr, C->ClientIp, 4);
    SendPacket(*C, P, C->ClientIp, C->ServerIp, C->ServerMac);
    FreePacket(P);
    ForgetLease(*C);
    C->State = Dhcp4Init;
    Status = EFI_SUCCESS;
  }
  return Status;
}

EFI_STATUS EFIAPI Dhcp4Stop(EFI_DHCP4_PROTOCOL *This) {
  Child *C = FromDhcp(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  // Read before Halt clears it: it tells whether a Dhcp4Start may be waiting.
  bool Waiting = C->Running;
  Halt(*C);
  ForgetLease(*C);
  // From Stopped, Dhcp4Configure has to bring the child back to Init before Dhcp4Start is
  // accepted.
  C->State = Dhcp4Stopped;
  if (Waiting) {
    // Wakes a Dhcp4Start that waits without an event, which then finds Running false and returns
    // EFI_ABORTED.
    C->Result = EFI_ABORTED;
    gBs->SignalEvent(C->Finished);
  }
  return EFI_SUCCESS;
}

// Makes a new packet and leaves Seed as it was. With options 53, 50 and 12 in Seed, 12 in the
// delete list and a new 50 to append, the result holds 53, then the new 50, then the end mark. The
// packet is pool memory that passes to the caller.
EFI_STATUS EFIAPI Dhcp4Build(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Seed, UINT32 DeleteCount,
                             UINT8 *DeleteList, UINT32 AppendCount,
                             EFI_DHCP4_PACKET_OPTION *AppendList[], EFI_DHCP4_PACKET **NewPacket) {
  std::vector<EFI_DHCP4_PACKET_OPTION *> Existing;
  // The option walk stands last because it reads Seed, which the earlier tests have shown not to
  // be null.
  if (FromDhcp(This) == nullptr || Seed == nullptr || NewPacket == nullptr ||
      (DeleteCount != 0 && DeleteList == nullptr) || (AppendCount != 0 && AppendList == nullptr) ||
      !WalkOptions(Seed, Existing)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<UINT8> Options;
  auto Deleted = [&](UINT8 Code) {
    return std::find(DeleteList, DeleteList + DeleteCount, Code) != DeleteList + DeleteCount;
  };
  auto Appended = [&](UINT8 Code) {
    return std::any_of(AppendList, AppendList + AppendCount,
                       [Code](const EFI_DHCP4_PACKET_OPTION *O) { return O->OpCode == Code; });
  };
  for (const EFI_DHCP4_PACKET_OPTION *O : Existing) {
    // An appended option replaces the existing one of the same code, so the old one is left out
    // even if it is not in the delete list.
    if (!Deleted(O->OpCode) && !Appended(O->OpCode)) {
      const auto *Bytes = reinterpret_cast<const UINT8 *>(O);
      Options.insert(Options.end(), Bytes, Bytes + 2 + O->Length);
    }
  }
  for (UINT32 I = 0; I < AppendCount; ++I) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(AppendList[I]);
    Options.insert(Options.end(), Bytes, Bytes + 2 + AppendList[I]->Length);
  }
  Options.push_back(255);
  EFI_DHCP4_PACKET *P = AllocatePacket(kHeaderSize + UINT32(Options.size()));
  if (P == nullptr || P->Length > P->Size - 8) {
    FreePacket(P);
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(&P->Dhcp4, &Seed->Dhcp4, kHeaderSize);
  std::memcpy(P->Dhcp4.Option, Options.data(), Options.size());
  *NewPacket = P;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4TransmitReceive(EFI_DHCP4_PROTOCOL *This,
                                       EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token) {
  return FromDhcp(This) == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

// Count is the room in List on entry and the number of options on return. With room for 2 and 5
// options present it becomes 5, List stays untouched and the caller can retry. The returned
// pointers lead into Packet.
EFI_STATUS EFIAPI Dhcp4Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *Count,
                             EFI_DHCP4_PACKET_OPTION *List[]) {
  std::vector<EFI_DHCP4_PACKET_OPTION *> All;
  if (FromDhcp(This) == nullptr || Packet == nullptr || Count == nullptr ||
      (*Count != 0 && List == nullptr) || Packet->Size < Packet->Length + 8 ||
      !WalkOptions(Packet, All)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Have = *Count;
  *Count = UINT32(All.size());
  if (Have < All.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(All.begin(), All.end(), List);
  return EFI_SUCCESS;
}

// Service binding ------------------------------------------------------------------------------

void ReleaseChild(Child &C) {
  Halt(C);
  ForgetLease(C);
  if (C.Own.Mnp != nullptr) {
    C.Own.Mnp->Cancel(C.Own.Mnp, nullptr);
  }
  // A cancelled token can leave a deferred call queued with this child as its context; it is run
  // here while the child still exists.
  RunDpcs();
  C.Sender.Close();
  DestroyOwnMnpChild(gBs, C.Owner->Controller, gBinding.DriverBindingHandle, C.Own);
  // The events are closed after the managed-network child is gone, since the receive token given
  // to it names one of them.
  for (EFI_EVENT *E : {&C.RxToken.Event, &C.Timer, &C.Finished}) {
    if (*E != nullptr) {
      gBs->CloseEvent(*E);
      *E = nullptr;
    }
  }
}

// Builds the child step by step and installs its protocol last, so that a client cannot reach one
// without its events and receive token. On a failure ReleaseChild undoes the steps that were done.
EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  Service *S = FromBinding(This);
  if (S == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto C = std::make_unique<Child>();
  C->Owner = S;
  C->Dhcp = {
      .GetModeData = Dhcp4GetModeData,
      .Configure = Dhcp4Configure,
      .Start = Dhcp4Start,
      .RenewRebind = Dhcp4RenewRebind,
      .Release = Dhcp4Release,
      .Stop = Dhcp4Stop,
      .Build = Dhcp4Build,
      .TransmitReceive = Dhcp4TransmitReceive,
      .Parse = Dhcp4Parse,
  };
  // The events keep this address as their context; it stays the same when the unique_ptr moves
  // into the list.
  Child *Raw = C.get();
  EFI_STATUS Status = CreateOwnMnpChild(gBs, S->Controller, gBinding.DriverBindingHandle, C->Own);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {
      .ReceivedQueueTimeoutValue = 0,
      .TransmitQueueTimeoutValue = 0,
      .ProtocolTypeFilter = kIpType,
      .EnableUnicastReceive = TRUE,
      .EnableMulticastReceive = FALSE,
      .EnableBroadcastReceive = TRUE,
      .EnablePromiscuousReceive = FALSE,
      .FlushQueuesOnReset = TRUE,
      .EnableReceiveTimestamps = FALSE,
      .DisableBackgroundPolling = FALSE,
  };
  if (!EFI_ERROR(Status)) {
    Status = C->Own.Mnp->Configure(C->Own.Mnp, &Config);
  }
  if (!EFI_ERROR(Status)) {
    Status = C->Sender.Open(gBs);
  }
  if (!EFI_ERROR(Status)) {
    Status =
        gBs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ReceivedNotify, Raw, &C->RxToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status =
        gBs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TimedOut, Raw, &C->Timer);
  }
  if (!EFI_ERROR(Status)) {
    // Has no notify function: it exists to be waited for in Dhcp4Start.
    Status = gBs->CreateEvent(0, 0, nullptr, nullptr, &C->Finished);
  }
  if (!EFI_ERROR(Status)) {
    Status = C->Own.Mnp->Receive(C->Own.Mnp, &C->RxToken);
  }
  if (!EFI_ERROR(Status)) {
    // The protocol is tied to the child's own managed-network handle, not to the anchor. That is
    // how Dhcp4StopDriver can be called for this one child.
    Status =
        InstallChildProtocol(gBs, ChildHandle, EFI_DHCP4_PROTOCOL_GUID, &C->Dhcp, C->Own.Handle,
                             EFI_MANAGED_NETWORK_PROTOCOL_GUID, gBinding.DriverBindingHandle);
  }
  if (EFI_ERROR(Status)) {
    ReleaseChild(*C);
    return Status;
  }
  C->Handle = *ChildHandle;
  const RaisedTpl Raised(gBs, TPL_CALLBACK);
  S->Children.push_back(std::move(C));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  Service *S = FromBinding(This);
  return DestroyServiceChild(
      gBs, S, ChildHandle, EFI_DHCP4_PROTOCOL_GUID, gBinding.DriverBindingHandle,
      [](VOID *Interface) { return FromDhcp(static_cast<EFI_DHCP4_PROTOCOL *>(Interface)); },
      [ChildHandle](Child &C) {
        return UninstallChildProtocol(gBs, ChildHandle, EFI_DHCP4_PROTOCOL_GUID, &C.Dhcp,
                                      C.Own.Handle, EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                      gBinding.DriverBindingHandle);
      },
      ReleaseChild);
}

// Driver binding -------------------------------------------------------------------------------

EFI_STATUS EFIAPI Dhcp4Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *) {
  // Only presence is tested, which leaves no open behind to be closed.
  if (!EFI_ERROR(gBs->OpenProtocol(Controller, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                                   This->DriverBindingHandle, Controller,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  return gBs->OpenProtocol(Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                           This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Dhcp4StartDriver(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *) {
  auto S = std::make_unique<Service>();
  S->Binding = {.CreateChild = CreateChild, .DestroyChild = DestroyChild};
  S->Controller = Controller;
  // The anchor is not configured and takes no frames; besides linking the service to the managed
  // network it is asked once for the current MAC address.
  EFI_STATUS Status = CreateOwnMnpChild(gBs, Controller, This->DriverBindingHandle, S->Anchor);
  EFI_SIMPLE_NETWORK_MODE Mode{};
  if (!EFI_ERROR(Status)) {
    S->Anchor.Mnp->GetModeData(S->Anchor.Mnp, nullptr, &Mode);
    std::memcpy(S->Mac, Mode.CurrentAddress.Addr, 6);
    Status = gBs->InstallMultipleProtocolInterfaces(
        &Controller, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, &S->Binding, nullptr);
  }
  if (EFI_ERROR(Status)) {
    DestroyOwnMnpChild(gBs, Controller, This->DriverBindingHandle, S->Anchor);
    return Status;
  }
  Services().push_back(std::move(S));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4StopDriver(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  UINTN NumberOfChildren, EFI_HANDLE *Children) {
  // The controller, the anchor, or a child's own managed-network child.
  auto It = std::find_if(Services().begin(), Services().end(), [Controller](const auto &S) {
    return S->Controller == Controller || S->Anchor.Handle == Controller ||
           std::any_of(S->Children.begin(), S->Children.end(),
                       [Controller](const auto &C) { return C->Own.Handle == Controller; });
  });
  if (It == Services().end()) {
    return EFI_SUCCESS;
  }
  Service *S = It->get();
  auto DestroyOne = [S](EFI_HANDLE Child) { return DestroyChild(&S->Binding, Child); };
  // Listed children are destroyed on their own and the service stays; it is taken down by a call
  // with a count of 0.
  if (NumberOfChildren != 0) {
    return DestroyListedChildren(*S, NumberOfChildren, Children, DestroyOne);
  }
  for (auto &C : S->Children) {
    if (C->Own.Handle == Controller) {
      // Returns at once, as destroying the child changes the list this loop is walking.
      return DestroyChild(&S->Binding, C->Handle); // only that child's link goes
    }
  }
  if (EFI_ERROR(DestroyAllChildren(*S, DestroyOne))) {
    return EFI_DEVICE_ERROR;
  }
  // The binding goes after the children and before the anchor. If it cannot be removed, the
  // service remains listed and keeps its anchor.
  EFI_STATUS Status = gBs->UninstallMultipleProtocolInterfaces(
      S->Controller, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, &S->Binding, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DestroyOwnMnpChild(gBs, S->Controller, This->DriverBindingHandle, S->Anchor);
  Services().erase(It);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InstallDhcp4Driver(EFI_BOOT_SERVICES *BS) {
  gBs = BS;
  // Drops records that an earlier installation left in the static list, so that lookups do not
  // match them under the new boot services table.
  Services().clear();
  return InstallBinding(BS, gBinding, Dhcp4Supported, Dhcp4StartDriver, Dhcp4StopDriver);
}

} // namespace platform::net
