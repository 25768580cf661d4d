// Links: the AF_PACKET socket and the pcap replay.
//
// The socket is non-blocking and watched by the platform's waits (WatchDescriptor), so a frame
// is read as soon as it arrives. Linux may have lifted an 802.1Q tag out of the frame into the
// packet's auxiliary data; it is put back, so that tagged frames reach the firmware as they were
// on the wire. Frames the socket sees leaving (our own) are skipped.
//
// The replay reads a classic pcap file (microsecond or nanosecond, either byte order) and
// delivers each frame when its time after the first frame's has passed since the interface came
// up; a timer event wakes the waits for it, so the virtual clock jumps there.
#include "platform/network/Link.h"

#include "platform/core/Clock.h"
#include "platform/core/Descriptors.h"
#include "platform/core/Events.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::net {
namespace {

// Moves Ethernet frames between the simple network protocol and either a raw Linux socket or a
// pair of capture files. Open picks the kind and fills in the MAC address, Begin starts reception,
// and Take collects frames after the owner has been notified, by the descriptor watch or by the
// replay timer. For a replay, ReadPcap loads the whole input up front, and Take hands out what is
// due and rearms the timer for the next frame. An open output capture marks the replay kind in
// Send, Take and Carrier, so those calls need a successful Open before them.
constexpr size_t kMaxFrame = 1518 + 4;

uint32_t Swap32(uint32_t V, bool Swap) {
  return Swap ? __builtin_bswap32(V) : V;
}

bool ReadPcap(const std::string &Path, std::vector<std::pair<uint64_t, Frame>> &Frames,
              std::string &Error) {
  FILE *F = std::fopen(Path.c_str(), "rb");
  if (F == nullptr) {
    Error = "'" + Path + "': " + std::strerror(errno);
    return false;
  }
  uint32_t Header[6];
  bool Ok = std::fread(Header, sizeof(Header), 1, F) == 1;
  bool Swap = false, Nano = false;
  if (Ok) {
    // The magic number, read in host order, tells both the byte order and the unit of the fraction
    // field. A byte-reversed value means that every later header word must be swapped.
    switch (Header[0]) {
    case 0xa1b2c3d4:
      break;
    case 0xa1b23c4d:
      Nano = true;
      break;
    case 0xd4c3b2a1:
      Swap = true;
      break;
    case 0x4d3cb2a1:
      Swap = Nano = true;
      break;
    default:
      Ok = false;
    }
  }
  // The last header word is the link type, and 1 is Ethernet.
  if (!Ok || Swap32(Header[5], Swap) != 1) {
    std::fclose(F);
    Error = "'" + Path + "' is not an Ethernet pcap capture";
    return false;
  }
  uint64_t First = 0;
  for (;;) {
    uint32_t Record[4];
    // A missing or incomplete record header ends the file normally; only a record whose data is
    // cut short is an error.
    if (std::fread(Record, sizeof(Record), 1, F) != 1) {
      break;
    }
    uint64_t Seconds = Swap32(Record[0], Swap), Fraction = Swap32(Record[1], Swap);
    uint32_t Length = Swap32(Record[2], Swap);
    // The bound is checked before the length is used to allocate the frame, so a corrupt length
    // cannot ask for gigabytes. A zero length is accepted and gives an empty frame.
    if (Length > 65535) {
      std::fclose(F);
      Error = "'" + Path + "': a record is too long";
      return false;
    }
    Frame Data(Length);
    if (Length != 0 && std::fread(Data.data(), Length, 1, F) != 1) {
      std::fclose(F);
      Error = "'" + Path + "': the last record is cut short";
      return false;
    }
    // Times are brought to nanoseconds: 5 s and 250 µs become 5000250000, while in a nanosecond
    // file the fraction is added as it is.
    uint64_t Time = Seconds * 1000000000ULL + (Nano ? Fraction : Fraction * 1000);
    if (Frames.empty()) {
      First = Time;
    }
    // A frame stamped earlier than the first gets time 0 instead of wrapping to a huge unsigned
    // value. File order is kept, so a frame can be held up by a later-stamped one ahead of it.
    Frames.emplace_back(Time >= First ? Time - First : 0, std::move(Data));
  }
  std::fclose(F);
  return true;
}

void WriteRecord(FILE *Out, const uint8_t *Data, size_t Size) {
  uint64_t T = Now();
  // The platform clock is split into seconds and microseconds, to match the microsecond magic Open
  // writes: 1500000000 ns gives 1 and 500000. Captured and original length are equal because
  // frames are written whole.
  uint32_t Record[4] = {uint32_t(T / 1000000000ULL), uint32_t(T % 1000000000ULL / 1000),
                        uint32_t(Size), uint32_t(Size)};
  std::fwrite(Record, sizeof(Record), 1, Out);
  std::fwrite(Data, Size, 1, Out);
  // Flushed after each record so that the capture is complete up to the last sent frame even while
  // the link is still open.
  std::fflush(Out);
}

void EFIAPI ReplayDue(EFI_EVENT, VOID *Context) {
  auto *Notify = static_cast<std::function<void()> *>(Context);
  (*Notify)();
}

} // namespace

Link::~Link() {
  if (Fd >= 0) {
    // The watch goes before the descriptor is closed, since its callback uses this object and the
    // number may be reused by a later open. Each resource is tested first, so a link whose Open
    // stopped halfway can be destroyed too.
    UnwatchDescriptor(Fd);
    close(Fd);
  }
  if (ReplayTimer != nullptr) {
    CloseEvent(ReplayTimer);
  }
  if (Out != nullptr) {
    std::fclose(Out);
  }
}

bool Link::Open(const LinkConfig &C, std::function<void()> OnFrames, std::string &Error) {
  Config = C;
  Notify = std::move(OnFrames);
  if (C.Kind == "pcap") {
    if (!ReadPcap(C.PcapIn, Replay, Error)) {
      return false;
    }
    Out = std::fopen(C.PcapOut.c_str(), "wb");
    if (Out == nullptr) {
      Error = "'" + C.PcapOut + "': " + std::strerror(errno);
      return false;
    }
    // In memory order the second word holds two 16-bit version fields, 2 and then 4 on a
    // little-endian host. The last two words are the largest record length and the Ethernet link
    // type, the same limits ReadPcap applies.
    const uint32_t Header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    std::fwrite(Header, sizeof(Header), 1, Out);
    std::fflush(Out);
    // A fixed, locally administered station address for the replay.
    const uint8_t Mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
    std::memcpy(MacAddress, Mac, 6);
    // The timer's context is the address of the Notify member, so the link must stay where it is;
    // its deleted copy operations also rule out moves.
    if (EFI_ERROR(CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ReplayDue, &Notify,
                              &ReplayTimer))) {
      Error = "no timer for the replay";
      return false;
    }
    return true;
  }
  Fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (Fd < 0) {
    Error = std::string("AF_PACKET socket: ") + std::strerror(errno);
    return false;
  }
  ifreq Request{};
  // The name must leave room for its terminating zero. The request starts zeroed and one byte less
  // than its size is copied, so the terminator is there.
  if (C.Interface.size() >= sizeof(Request.ifr_name)) {
    Error = "interface name '" + C.Interface + "' is too long";
    return false;
  }
  std::strncpy(Request.ifr_name, C.Interface.c_str(), sizeof(Request.ifr_name) - 1);
  if (ioctl(Fd, SIOCGIFINDEX, &Request) != 0) {
    Error = "interface '" + C.Interface + "': " + std::strerror(errno);
    return false;
  }
  // The index is saved at once because the next ioctl writes the hardware address into the same
  // union.
  IfIndex = Request.ifr_ifindex;
  if (ioctl(Fd, SIOCGIFHWADDR, &Request) != 0 || Request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
    Error = "interface '" + C.Interface + "' is not an Ethernet interface";
    return false;
  }
  std::memcpy(MacAddress, Request.ifr_hwaddr.sa_data, 6);
  sockaddr_ll Address{};
  Address.sll_family = AF_PACKET;
  Address.sll_protocol = htons(ETH_P_ALL);
  Address.sll_ifindex = IfIndex;
  if (bind(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) != 0) {
    Error = "bind to '" + C.Interface + "': " + std::strerror(errno);
    return false;
  }
  // Every frame on the wire: the receive filters are the simple network protocol's, in software.
  packet_mreq Membership{};
  Membership.mr_ifindex = IfIndex;
  Membership.mr_type = PACKET_MR_PROMISC;
  int On = 1;
  if (setsockopt(Fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &Membership, sizeof(Membership)) != 0 ||
      setsockopt(Fd, SOL_PACKET, PACKET_AUXDATA, &On, sizeof(On)) != 0) {
    Error = "socket options on '" + C.Interface + "': " + std::strerror(errno);
    return false;
  }
  // Watching starts last, when the socket is bound and its options are set, so a failed Open
  // leaves no callback pointing at this object.
  WatchDescriptor(Fd, [this] { Notify(); });
  return true;
}

void Link::ArmReplay() {
  if (!ReplayStarted || ReplayNext >= Replay.size()) {
    return;
  }
  // The wait is rounded up so that the timer does not fire before the frame is due: 250 ns gives
  // (250 + 99) / 100 = 3 units, whereas 2 units would wake Take with nothing to deliver.
  uint64_t Due = ReplayBase + Replay[ReplayNext].first, T = Now();
  // SetTimer counts 100 ns units; a due frame fires at the next look.
  SetTimer(ReplayTimer, TimerRelative, Due > T ? (Due - T + 99) / 100 : 0);
}

bool Link::Send(const uint8_t *Data, size_t Size) {
  if (Out != nullptr) {
    WriteRecord(Out, Data, Size);
    return true;
  }
  // Nothing is queued or retried here: a full socket buffer or a short send is reported as false.
  return send(Fd, Data, Size, MSG_DONTWAIT) == ssize_t(Size);
}

void Link::Take(std::deque<Frame> &Queue, size_t Limit, uint64_t &Dropped) {
  auto Keep = [&](Frame &&F) {
    if (Queue.size() < Limit) {
      Queue.push_back(std::move(F));
    } else {
      ++Dropped;
    }
  };
  if (Out != nullptr) {
    // Before Begin the base is still 0, so this difference means nothing yet; the ReplayStarted
    // test in the loop keeps frames back until then. Frames over the limit are passed as well,
    // counting as dropped, so the replay never stalls on a full queue.
    uint64_t T = Now() - ReplayBase;
    while (ReplayStarted && ReplayNext < Replay.size() && Replay[ReplayNext].first <= T) {
      Keep(std::move(Replay[ReplayNext++].second));
    }
    ArmReplay();
    return;
  }
  for (;;) {
    uint8_t Buffer[kMaxFrame];
    alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(tpacket_auxdata))];
    sockaddr_ll From{};
    iovec Io{Buffer, sizeof(Buffer)};
    msghdr Message{};
    Message.msg_name = &From;
    Message.msg_namelen = sizeof(From);
    Message.msg_iov = &Io;
    Message.msg_iovlen = 1;
    Message.msg_control = Control;
    Message.msg_controllen = sizeof(Control);
    // MSG_TRUNC makes the result the frame's real length even when it exceeds the buffer, which is
    // how the check below recognises oversized frames. Having nothing left to read also gives a
    // negative result, and that is the normal way out of the loop.
    ssize_t Got = recvmsg(Fd, &Message, MSG_DONTWAIT | MSG_TRUNC);
    if (Got < 0) {
      return;
    }
    // 14 bytes are a full Ethernet header. Rejecting shorter frames also guarantees that the tag
    // insertion at offset 12 stays inside the frame.
    if (From.sll_pkttype == PACKET_OUTGOING || size_t(Got) > sizeof(Buffer) || Got < 14) {
      continue;
    }
    Frame F(Buffer, Buffer + Got);
    for (cmsghdr *C = CMSG_FIRSTHDR(&Message); C != nullptr; C = CMSG_NXTHDR(&Message, C)) {
      if (C->cmsg_level != SOL_PACKET || C->cmsg_type != PACKET_AUXDATA) {
        continue;
      }
      tpacket_auxdata Aux;
      std::memcpy(&Aux, CMSG_DATA(C), sizeof(Aux));
      if ((Aux.tp_status & TP_STATUS_VLAN_VALID) != 0) {
        // The kernel may report a tag without saying which protocol it had; 802.1Q is assumed
        // then.
        uint16_t Tpid = (Aux.tp_status & TP_STATUS_VLAN_TPID_VALID) != 0 ? Aux.tp_vlan_tpid
                                                                         : uint16_t(ETH_P_8021Q);
        // The tag goes out in network byte order: protocol 0x8100 with control value 0x2064
        // becomes 81 00 20 64. It belongs right after the two 6-byte addresses, ahead of the
        // original EtherType.
        const uint8_t Tag[4] = {uint8_t(Tpid >> 8), uint8_t(Tpid), uint8_t(Aux.tp_vlan_tci >> 8),
                                uint8_t(Aux.tp_vlan_tci)};
        F.insert(F.begin() + 12, Tag, Tag + 4);
      }
    }
    Keep(std::move(F));
  }
}

void Link::Begin() {
  if (Fd >= 0) {
    std::deque<Frame> None;
    uint64_t Dropped = 0;
    // A limit of 0 makes Take read the socket empty and discard everything. The count is local, so
    // these old frames do not show up in the owner's statistics.
    Take(None, 0, Dropped);
  } else if (!ReplayStarted) {
    ReplayStarted = true;
    ReplayBase = Now();
    ArmReplay();
  }
}

bool Link::Carrier() const {
  if (Out != nullptr) {
    return true;
  }
  ifreq Request{};
  std::strncpy(Request.ifr_name, Config.Interface.c_str(), sizeof(Request.ifr_name) - 1);
  if (ioctl(Fd, SIOCGIFFLAGS, &Request) != 0) {
    return false;
  }
  // Up is the administrative state and running the operational one; both are needed. If the flags
  // cannot be read, the link counts as having no carrier.
  return (Request.ifr_flags & IFF_UP) != 0 && (Request.ifr_flags & IFF_RUNNING) != 0;
}

} // namespace platform::net
