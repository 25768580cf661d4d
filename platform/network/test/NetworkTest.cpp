// The network area in a platform of this process, over pcap replays on the virtual clock: the
// simple network's state machine and filters, the replay's timing, the managed network's
// groups and tokens, deferred calls, the ARP cache, the random number generator, the `--nic`
// text and the drivers' stop cascade.
#include "platform/network/Network.h"
#include "platform/core/Clock.h"
#include "platform/network/IpsecDouble.h"
#include "platform/network/Nic.h"
#include "platform/startup/Startup.h"
#include "uefi/protocol/Arp.h"
#include "uefi/protocol/Dhcp4.h"
#include "uefi/protocol/ManagedNetwork.h"
#include "uefi/protocol/Rng.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kStation = {0x02, 0, 0, 0, 0, 0x09}; // the replay's station address
// FrameTo puts this address in the source field of the frames it builds, and the tests also use it
// as a unicast destination that is not the card's own.
const Bytes kOther = {0x02, 0, 0, 0, 0, 0x07};
const Bytes kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// The low bit of the first byte marks a group address. kOtherGroup differs in the last byte alone,
// so a list match has to compare the whole address to tell the two apart.
const Bytes kGroup = {0x01, 0x00, 0x5e, 0, 0, 0x43};
const Bytes kOtherGroup = {0x01, 0x00, 0x5e, 0, 0, 0x44};

// Builds an Ethernet frame: six bytes of destination, six of source, the EtherType high byte
// first, then Payload bytes of 0x5a. The resize counts the 14 header bytes, so a payload of 46
// makes a 60-byte frame. Tests give frames different payload lengths so that Drain can tell them
// apart.
Bytes FrameTo(const Bytes &Dest, uint16_t Type, size_t Payload) {
  Bytes F = Dest;
  F.insert(F.end(), kOther.begin(), kOther.end());
  F.push_back(uint8_t(Type >> 8));
  F.push_back(uint8_t(Type));
  F.resize(14 + Payload, 0x5a);
  return F;
}

// A pcap capture with Frames at their times (ns).
void WritePcap(const std::string &Path, const std::vector<std::pair<uint64_t, Bytes>> &Frames) {
  std::ofstream Out(Path, std::ios::binary);
  // The pcap file header in the host's byte order. On a little-endian host the second word holds
  // major version 2 in its low half and minor version 4 in its high half. 65535 is the snap length
  // and 1 the Ethernet link type.
  const uint32_t Header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
  Out.write(reinterpret_cast<const char *>(Header), sizeof(Header));
  for (const auto &[Time, F] : Frames) {
    // The record holds whole seconds and then microseconds: 7500000000 ns becomes 7 and 500000.
    // Anything below a microsecond is dropped. The captured and original lengths are equal because
    // no frame is cut.
    const uint32_t Record[4] = {uint32_t(Time / 1000000000), uint32_t(Time % 1000000000 / 1000),
                                uint32_t(F.size()), uint32_t(F.size())};
    Out.write(reinterpret_cast<const char *>(Record), sizeof(Record));
    Out.write(reinterpret_cast<const char *>(F.data()), std::streamsize(F.size()));
  }
}

// Returns the frames of a capture in file order, without their times. It skips the 24-byte file
// header and takes the captured length from the third word of each record, in the host's byte
// order. A file that cannot be opened gives an empty list, so a caller's at(0) throws.
std::vector<Bytes> ReadPcap(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::vector<Bytes> Frames;
  In.ignore(24);
  uint32_t Record[4];
  while (In.read(reinterpret_cast<char *>(Record), sizeof(Record))) {
    Bytes F(Record[2]);
    In.read(reinterpret_cast<char *>(F.data()), std::streamsize(F.size()));
    Frames.push_back(F);
  }
  return Frames;
}

// Shared ground for the network tests. Bs, Card and Snp are null until Start has run, or until a
// test sets up its own platform. After that a test either calls Up to drive the simple network by
// hand, or Connect to let the drivers bind on top of it.
class Network : public ::testing::Test {
protected:
  // The network configuration outlives a single platform, so it is put back to its defaults lest
  // it leak into the next test. The generator test also calls this by hand between two platforms.
  void TearDown() override {
    ConfigureNetwork({});
    fs::remove_all(Dir);
  }

  // A platform on the virtual clock with the network area and one replay NIC (not connected).
  void Start(const std::vector<std::pair<uint64_t, Bytes>> &Frames, NetworkConfig Config = {}) {
    // The process id keeps parallel test processes apart, and the static Count keeps apart
    // successive calls within one process, including two calls in the same test.
    Dir = fs::temp_directory_path() /
          ("nettest-" + std::to_string(getpid()) + "-" + std::to_string(Count++));
    fs::create_directories(Dir);
    WritePcap(Dir / "in.pcap", Frames);
    Config.Enabled = true;
    // The configuration has to be in force before CreatePlatform runs. The NIC is added afterwards
    // because AddNic needs the boot services of the finished platform.
    ConfigureNetwork(Config);
    PlatformConfig P;
    P.VirtualClock = true;
    Bs = &CreatePlatform(P).BootServices;
    net::NicConfig Nic;
    std::string Error;
    ASSERT_TRUE(net::ParseNicConfig(
        "pcap:" + (Dir / "in.pcap").string() + "," + (Dir / "out.pcap").string(), Nic, Error))
        << Error;
    ASSERT_TRUE(net::AddNic(Bs, Nic, &Card, Error)) << Error;
    Snp = &Card->Snp;
  }

  // Takes the interface from stopped through started to initialised, the order the state machine
  // insists on. It sets no receive filters, so a test that expects frames must do that next.
  void Up() {
    ASSERT_EQ(Snp->Start(Snp), EFI_SUCCESS);
    ASSERT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
  }

  // Every frame the simple network hands over now, by payload length.
  std::vector<size_t> Drain() {
    std::vector<size_t> Got;
    for (;;) {
      uint8_t Buffer[1600];
      // Receive writes the frame's size back through this variable, so it has to be set to the
      // full room again for each frame.
      UINTN Size = sizeof(Buffer);
      if (Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr) != EFI_SUCCESS) {
        return Got;
      }
      // The size includes the 14-byte Ethernet header. Subtracting it gives back the Payload that
      // was passed to FrameTo.
      Got.push_back(Size - 14);
    }
  }

  // Finds the interface on the first handle that carries the protocol, or gives null when no
  // handle does. Tests use it with T as VOID purely to ask whether a protocol is present. Where,
  // if given, receives the handle and is left alone when nothing is found.
  template <typename T> T *First(const EFI_GUID &Guid, EFI_HANDLE *Where = nullptr) {
    UINTN N = 0;
    EFI_HANDLE *Handles = nullptr;
    if (Bs->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &N, &Handles) != EFI_SUCCESS) {
      return nullptr;
    }
    T *Interface = nullptr;
    Bs->HandleProtocol(Handles[0], &Guid, reinterpret_cast<VOID **>(&Interface));
    if (Where != nullptr) {
      *Where = Handles[0];
    }
    // LocateHandleBuffer allocates the array and leaves it to the caller to free. The first handle
    // has been read out by now.
    Bs->FreePool(Handles);
    return Interface;
  }

  // Creates a child through the first service binding found and returns the child's own protocol,
  // or null if the binding is absent or refuses. The null Handle asks the binding to make a new
  // handle. The children are not destroyed by the tests, so they are still alive when a test
  // disconnects the NIC.
  template <typename T> T *Child(const EFI_GUID &Binding, const EFI_GUID &Protocol) {
    auto *Sb = First<EFI_SERVICE_BINDING_PROTOCOL>(Binding);
    EFI_HANDLE Handle = nullptr;
    if (Sb == nullptr || Sb->CreateChild(Sb, &Handle) != EFI_SUCCESS) {
      return nullptr;
    }
    T *Interface = nullptr;
    Bs->HandleProtocol(Handle, &Protocol, reinterpret_cast<VOID **>(&Interface));
    return Interface;
  }

  // Connects from the PCI handle, and TRUE makes it recursive, so drivers that bind to handles
  // produced on the way are connected as well.
  void Connect() { Bs->ConnectController(Card->PciHandle, nullptr, nullptr, TRUE); }

  static inline int Count = 0;
  fs::path Dir;
  EFI_BOOT_SERVICES *Bs = nullptr;
  net::Nic *Card = nullptr;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
};

// Walks the interface up through stopped, started and initialised and back down again, trying
// members that do not fit at each stage. While stopped the refusal is EFI_NOT_STARTED; once
// started, a member that needs another state gives EFI_DEVICE_ERROR.
TEST_F(Network, SimpleNetworkMembersOutOfOrderAreRefusedWithTheStateTheyNeed) {
  Start({});
  uint8_t Buffer[64] = {};
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Snp->Initialize(Snp, 0, 0), EFI_NOT_STARTED);
  EXPECT_EQ(Snp->Stop(Snp), EFI_NOT_STARTED);
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(Snp->Start(Snp), EFI_SUCCESS);
  EXPECT_EQ(Snp->Start(Snp), EFI_ALREADY_STARTED);
  EXPECT_EQ(Snp->Transmit(Snp, 0, sizeof(Buffer), Buffer, nullptr, nullptr, nullptr),
            EFI_DEVICE_ERROR); // started, not initialised
  EXPECT_EQ(Snp->Shutdown(Snp), EFI_DEVICE_ERROR);
  EXPECT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkInitialized);
  // An initialised interface cannot be stopped directly; Shutdown has to come first, as it does
  // below.
  EXPECT_EQ(Snp->Stop(Snp), EFI_DEVICE_ERROR);
  // The state is right this time, but the capture is empty, so there is no frame to hand over.
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_NOT_READY);
  EXPECT_EQ(Snp->NvData(Snp, TRUE, 0, 4, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(Snp->Shutdown(Snp), EFI_SUCCESS);
  EXPECT_EQ(Snp->Stop(Snp), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkStopped);
  EXPECT_EQ(std::memcmp(Snp->Mode->CurrentAddress.Addr, kStation.data(), 6), 0);
  EXPECT_TRUE(Snp->Mode->MediaPresent);
}

TEST_F(Network, ReceiveFiltersTakeOnlyMulticastListsWithinTheirRoom) {
  Start({});
  Up();
  // One entry more than the sixteen that are accepted. All are the same address, so the limit is
  // shown to apply to the count passed in and not to the number of different groups.
  EFI_MAC_ADDRESS Lists[17] = {};
  for (auto &M : Lists) {
    std::memcpy(M.Addr, kGroup.data(), 6);
  }
  EFI_MAC_ADDRESS Unicast{};
  std::memcpy(Unicast.Addr, kOther.data(), 6);
  constexpr UINT32 Multicast = EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  struct Case {
    const char *Name;
    UINT32 Enable;
    BOOLEAN Reset;
    UINTN Count;
    EFI_MAC_ADDRESS *List;
    EFI_STATUS Status;
  } Cases[] = {
      {"multicast without a list", Multicast, FALSE, 0, nullptr, EFI_INVALID_PARAMETER},
      {"a unicast address in the list", Multicast, FALSE, 1, &Unicast, EFI_INVALID_PARAMETER},
      {"more addresses than the room", Multicast, FALSE, 17, Lists, EFI_INVALID_PARAMETER},
      {"a bit outside the mask", 0x40, FALSE, 0, nullptr, EFI_INVALID_PARAMETER},
      {"sixteen addresses", Multicast, FALSE, 16, Lists, EFI_SUCCESS},
      {"a reset list", 0, TRUE, 0, nullptr, EFI_SUCCESS},
  };
  // The order of the cases matters: the list of sixteen is accepted just before the reset case,
  // which then has something to clear.
  for (const Case &C : Cases) {
    EXPECT_EQ(Snp->ReceiveFilters(Snp, C.Enable, 0, C.Reset, C.Count, C.List), C.Status) << C.Name;
  }
  // Zero here shows that the reset emptied the list of sixteen left by the case before it.
  EXPECT_EQ(Snp->Mode->MCastFilterCount, 0u);
}

TEST_F(Network, FramesPassOnlyTheReceiveFiltersInForce) {
  // Payload lengths name the frames: 46 to the station, 47 to another station, 48 broadcast,
  // 49 to the listed group, 50 to another group.
  // A round a second; times count from the first frame, to a station no filter but the
  // promiscuous one takes, and frames are filtered as they arrive.
  std::vector<std::pair<uint64_t, Bytes>> Frames = {{0, FrameTo(kOther, 0x88b5, 60)}};
  // Five rounds at 1 s to 5 s, one for each filter case below, each holding one frame of every
  // kind.
  for (int Round = 0; Round < 5; ++Round) {
    uint64_t At = uint64_t(Round + 1) * 1000000000;
    Frames.push_back({At, FrameTo(kStation, 0x88b5, 46)});
    Frames.push_back({At, FrameTo(kOther, 0x88b5, 47)});
    Frames.push_back({At, FrameTo(kBroadcast, 0x88b5, 48)});
    Frames.push_back({At, FrameTo(kGroup, 0x88b5, 49)});
    Frames.push_back({At, FrameTo(kOtherGroup, 0x88b5, 50)});
  }
  Start(Frames);
  Up();
  EFI_MAC_ADDRESS Group{};
  std::memcpy(Group.Addr, kGroup.data(), 6);
  // The five receive filter bits together. Each case disables the ones it does not enable,
  // otherwise the filters of the case before would stay on and let its frames through.
  constexpr UINT32 All = 0x1f;
  struct Case {
    const char *Name;
    UINT32 Filters;
    std::vector<size_t> Passed;
  } Cases[] = {
      {"unicast", EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, {46}},
      {"broadcast", EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, {48}},
      {"the multicast list", EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, {49}},
      {"every multicast", EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST, {49, 50}},
      {"promiscuous", EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, {46, 47, 48, 49, 50}},
  };
  for (const Case &C : Cases) {
    // The group is passed in every case, yet its frame should pass only when a multicast or
    // promiscuous filter is on. Having an address in the list is not enough by itself.
    ASSERT_EQ(Snp->ReceiveFilters(Snp, C.Filters, All & ~C.Filters, FALSE, 1, &Group), EFI_SUCCESS);
    // One second brings in exactly the next round. The filter has to be set before this step,
    // because it is applied on arrival and not when Drain reads.
    AdvanceClock(1000000000);
    EXPECT_EQ(Drain(), C.Passed) << C.Name;
  }
  EFI_NETWORK_STATISTICS Stats{};
  UINTN Size = sizeof(Stats);
  ASSERT_EQ(Snp->Statistics(Snp, FALSE, &Size, &Stats), EFI_SUCCESS);
  // The opening frame plus five rounds of five: 1 + 25 = 26. Frames that the filters drop are
  // counted too.
  EXPECT_EQ(Stats.RxTotalFrames, 26u);
  // Only the frames that passed a filter: 1 + 1 + 1 + 2 + 5 = 10 over the five cases.
  EXPECT_EQ(Stats.RxGoodFrames, 10u);
}

TEST_F(Network, ReplayedFramesArriveAtTheirTimesOnTheVirtualClock) {
  // Times count from the first frame's: 0, 0.5 s and 2 s.
  Start({{7000000000, FrameTo(kStation, 0x88b5, 45)},
         {7500000000, FrameTo(kStation, 0x88b5, 46)},
         {9000000000, FrameTo(kStation, 0x88b5, 47)}});
  Up();
  ASSERT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, 0, FALSE, 0, nullptr),
            EFI_SUCCESS);
  // The first frame's own time of 7 s is the zero point, so it is due at once with no advance of
  // the clock.
  EXPECT_EQ(Drain(), std::vector<size_t>{45});
  // At 0.4 s the second frame, due at 0.5 s, must not show yet. The next step goes to 0.6 s and
  // passes it.
  AdvanceClock(400000000);
  EXPECT_EQ(Drain(), std::vector<size_t>{});
  AdvanceClock(200000000);
  EXPECT_EQ(Drain(), std::vector<size_t>{46});
  // WaitForPacket wakes a wait at the second frame's time.
  UINTN Index = 0;
  // The clock stands at 0.6 s. The wait itself moves it on to 2 s, when the 47-byte frame is due,
  // so no AdvanceClock is needed.
  ASSERT_EQ(Bs->WaitForEvent(1, &Snp->WaitForPacket, &Index), EFI_SUCCESS);
  EXPECT_EQ(Now(), 2000000000u);
  EXPECT_EQ(Drain(), std::vector<size_t>{47});
}

TEST_F(Network, TransmitFillsTheHeaderAndGetStatusHandsTheBufferBack) {
  Start({{0, FrameTo(kStation, 0x88b5, 100)}});
  Up();
  ASSERT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, 0, FALSE, 0, nullptr),
            EFI_SUCCESS);
  uint8_t Frame[60] = {};
  std::memset(Frame + 14, 0xab, sizeof(Frame) - 14);
  EFI_MAC_ADDRESS Dest{};
  std::memcpy(Dest.Addr, kOther.data(), 6);
  UINT16 Type = 0x88b6;
  // A header size of 14 asks the interface to write the header into the buffer's first 14 bytes.
  // The null source stands for the station's own address, and Type is given in host order.
  EXPECT_EQ(Snp->Transmit(Snp, 14, sizeof(Frame), Frame, nullptr, &Dest, &Type), EFI_SUCCESS);
  // When the header is to be filled in, a destination is required.
  EXPECT_EQ(Snp->Transmit(Snp, 14, sizeof(Frame), Frame, nullptr, nullptr, &Type),
            EFI_INVALID_PARAMETER);
  // With a header size of 0 the caller supplies the header, and 10 bytes cannot hold the 14 it
  // takes.
  EXPECT_EQ(Snp->Transmit(Snp, 0, 10, Frame, nullptr, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);
  UINT32 Interrupts = 0;
  VOID *Done = nullptr;
  ASSERT_EQ(Snp->GetStatus(Snp, &Interrupts, &Done), EFI_SUCCESS);
  // GetStatus returns the very pointer that was transmitted, which is how a caller learns that it
  // may reuse the buffer. The two refused transmits queue nothing, so the second call below gives
  // null.
  EXPECT_EQ(Done, Frame);
  // The receive bit is set because the replayed frame, due at time 0, is still waiting to be read.
  EXPECT_EQ(Interrupts,
            EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT | EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT);
  ASSERT_EQ(Snp->GetStatus(Snp, nullptr, &Done), EFI_SUCCESS);
  EXPECT_EQ(Done, nullptr);
  Bytes Sent = ReadPcap(Dir / "out.pcap").at(0);
  Bytes Expected = kOther;
  Expected.insert(Expected.end(), kStation.begin(), kStation.end());
  Expected.insert(Expected.end(), {0x88, 0xb6});
  // 14 header bytes followed by the 46 bytes of 0xab make up the 60 that were sent.
  Expected.resize(60, 0xab);
  EXPECT_EQ(Sent, Expected);
  // A short buffer is told the size and the frame stays.
  uint8_t Small[20];
  UINTN Size = sizeof(Small);
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Small, nullptr, nullptr, nullptr),
            EFI_BUFFER_TOO_SMALL);
  // The size needed covers the header too: 14 + 100 = 114. The Drain below then succeeds on the
  // same frame.
  EXPECT_EQ(Size, 114u);
  EXPECT_EQ(Drain(), std::vector<size_t>{100});
}

TEST_F(Network, MulticastAddressesMapToTheirMacs) {
  Start({});
  Up();
  struct Case {
    const char *Name;
    BOOLEAN Ipv6;
    Bytes Ip;
    EFI_STATUS Status;
    Bytes Mac;
  } Cases[] = {
      {"IPv4 group, top bit of the second byte dropped",
       FALSE,
       {239, 129, 2, 3},
       EFI_SUCCESS,
       {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}},
      {"all hosts", FALSE, {224, 0, 0, 1}, EFI_SUCCESS, {0x01, 0x00, 0x5e, 0, 0, 1}},
      {"IPv4 unicast", FALSE, {192, 0, 2, 1}, EFI_INVALID_PARAMETER, {0, 0, 0, 0, 0, 0}},
      {"IPv6 group",
       TRUE,
       {0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0, 0, 9},
       EFI_SUCCESS,
       {0x33, 0x33, 0xff, 0, 0, 9}},
      {"IPv6 unicast",
       TRUE,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       EFI_INVALID_PARAMETER,
       {0, 0, 0, 0, 0, 0}},
  };
  for (const Case &C : Cases) {
    EFI_IP_ADDRESS Ip{};
    // Copies only the 4 or 16 bytes the case has; the rest of the union stays zero.
    std::memcpy(&Ip, C.Ip.data(), C.Ip.size());
    EFI_MAC_ADDRESS Mac{};
    EXPECT_EQ(Snp->MCastIpToMac(Snp, C.Ipv6, &Ip, &Mac), C.Status) << C.Name;
    EXPECT_EQ(Bytes(Mac.Addr, Mac.Addr + 6), C.Mac) << C.Name;
  }
}

TEST_F(Network, ManagedNetworkGroupsAndTokensRefuseWhatTheyMust) {
  Start({});
  Connect();
  auto *Mnp = Child<EFI_MANAGED_NETWORK_PROTOCOL>(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                  EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  ASSERT_NE(Mnp, nullptr);
  EFI_MAC_ADDRESS Group{}, Unicast{};
  std::memcpy(Group.Addr, kGroup.data(), 6);
  std::memcpy(Unicast.Addr, kOther.data(), 6);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
  // The event has no notify function; the test looks at it with CheckEvent instead.
  Bs->CreateEvent(0, 0, nullptr, nullptr, &Token.Event);
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Group), EFI_NOT_STARTED);
  EXPECT_EQ(Mnp->Receive(Mnp, &Token), EFI_NOT_STARTED);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = 0x88b5;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableMulticastReceive = TRUE;
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Unicast), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Group), EFI_ALREADY_STARTED);
  // The simple network's own list has grown to one, which shows that joining a group reaches down
  // to the NIC's filters. Leaving takes it out again below.
  EXPECT_EQ(Snp->Mode->MCastFilterCount, 1u);
  EXPECT_EQ(Mnp->Groups(Mnp, FALSE, &Unicast), EFI_INVALID_PARAMETER);
  // From here Unicast holds a group address that was never joined. Leaving it is well formed but
  // finds nothing, unlike the unicast address above, which is invalid in itself.
  std::memcpy(Unicast.Addr, kOtherGroup.data(), 6);
  EXPECT_EQ(Mnp->Groups(Mnp, FALSE, &Unicast), EFI_NOT_FOUND);
  // A null address leaves every joined group at once.
  EXPECT_EQ(Mnp->Groups(Mnp, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->MCastFilterCount, 0u);
  EXPECT_EQ(Mnp->Receive(Mnp, &Token), EFI_SUCCESS);
  // A token that is still pending cannot be queued a second time.
  EXPECT_EQ(Mnp->Receive(Mnp, &Token), EFI_ACCESS_DENIED);
  // Cancelling completes the token with EFI_ABORTED and takes it off the queue, so a second Cancel
  // no longer finds it.
  EXPECT_EQ(Mnp->Cancel(Mnp, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_ABORTED);
  EXPECT_EQ(Mnp->Cancel(Mnp, &Token), EFI_NOT_FOUND);
  // A transmit whose fragments do not add up is refused.
  uint8_t Data[46] = {};
  EFI_MAC_ADDRESS Dest{};
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
  Tx.DestinationAddress = &Dest;
  Tx.ProtocolType = 0x88b5;
  // The single fragment holds 46 bytes, one fewer than declared here. Setting the length to 46
  // below is the only change needed for the transmit to be accepted.
  Tx.DataLength = 47;
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {46, Data};
  Token.Packet.TxData = &Tx;
  EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_INVALID_PARAMETER);
  Tx.DataLength = 46;
  EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Poll(Mnp), EFI_SUCCESS); // runs the completion
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Token.Event), EFI_SUCCESS);
}

// Collects the order in which the callbacks ran. It is static because the callbacks are plain
// functions, so a test has to clear it before use.
struct CallLog {
  static inline std::string Calls;
};

// Appends its context to the log. Context must be a NUL-terminated string; the string literals
// passed in lose their const only to fit the signature and are not written to.
VOID EFIAPI Note(VOID *Context) {
  CallLog::Calls += static_cast<const char *>(Context);
}

// Queues a further call while the queue is being run, at a higher TPL than the one it was itself
// queued at.
VOID EFIAPI QueueMore(VOID *) {
  CallLog::Calls += "first ";
  net::QueueDpc(TPL_NOTIFY, Note, const_cast<char *>("queued-meanwhile "));
}

TEST_F(Network, DeferredCallsRunHighestTplFirstIncludingCallsQueuedMeanwhile) {
  Start({});
  auto *Dpc = First<EFI_DEFERRED_CALL_PROTOCOL>(EFI_DEFERRED_CALL_PROTOCOL_GUID);
  ASSERT_NE(Dpc, nullptr);
  CallLog::Calls.clear();
  // Calls at TPL_APPLICATION and calls without a procedure are refused. The EFI_NOT_FOUND from the
  // run below confirms that neither was queued.
  EXPECT_EQ(Dpc->QueueDeferredCall(TPL_APPLICATION, Note, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dpc->QueueDeferredCall(TPL_CALLBACK, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dpc->RunDeferredCalls(), EFI_NOT_FOUND);
  Dpc->QueueDeferredCall(TPL_CALLBACK, QueueMore, nullptr);
  Dpc->QueueDeferredCall(TPL_NOTIFY, Note, const_cast<char *>("notify "));
  Dpc->QueueDeferredCall(TPL_CALLBACK, Note, const_cast<char *>("callback "));
  // Raised to TPL_NOTIFY, only the TPL_NOTIFY call runs.
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(Dpc->RunDeferredCalls(), EFI_SUCCESS);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(CallLog::Calls, "notify ");
  // Back at the old TPL the two TPL_CALLBACK calls run. QueueMore goes first and queues a
  // TPL_NOTIFY call, which overtakes the older "callback " call still waiting.
  EXPECT_EQ(Dpc->RunDeferredCalls(), EFI_SUCCESS);
  EXPECT_EQ(CallLog::Calls, "notify first queued-meanwhile callback ");
}

TEST_F(Network, ArpCacheEntriesAreAddedFoundDeletedAndFlushed) {
  Start({});
  Connect();
  auto *Arp = Child<EFI_ARP_PROTOCOL>(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, EFI_ARP_PROTOCOL_GUID);
  ASSERT_NE(Arp, nullptr);
  UINT8 Station[4] = {192, 0, 2, 9}, Peer[4] = {192, 0, 2, 1}, Gone[4] = {192, 0, 2, 5};
  UINT8 Mac[6] = {2, 0, 0, 0, 0, 1};
  EXPECT_EQ(Arp->Add(Arp, FALSE, Peer, Mac, 0, FALSE), EFI_NOT_STARTED);
  // EtherType 0x0800 with 4-byte addresses sets the instance up for IPv4.
  EFI_ARP_CONFIG_DATA Config = {0x0800, 4, Station, 0, 0, 0};
  ASSERT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);
  UINT8 Other[4] = {192, 0, 2, 10};
  EFI_ARP_CONFIG_DATA Moved = {0x0800, 4, Other, 0, 0, 0};
  // A configured instance refuses to move to another station address.
  EXPECT_EQ(Arp->Configure(Arp, &Moved), EFI_ACCESS_DENIED);
  // A timeout of 0 makes this a static entry, one that neither the clock nor Flush removes. Adding
  // it again without the overwrite flag is refused.
  EXPECT_EQ(Arp->Add(Arp, FALSE, Peer, Mac, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Arp->Add(Arp, FALSE, Peer, Mac, 0, FALSE), EFI_ACCESS_DENIED);
  // The timeout counts units of 100 ns, so 10000000 is one second.
  EXPECT_EQ(Arp->Add(Arp, FALSE, Gone, Mac, 10000000, FALSE), EFI_SUCCESS); // one second
  UINT8 Resolved[6] = {};
  // The address is in the cache, so the answer comes back at once and no event is needed.
  EXPECT_EQ(Arp->Request(Arp, Peer, nullptr, Resolved), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Resolved, Mac, 6), 0);
  UINT32 Length = 0, Count = 0;
  EFI_ARP_FIND_DATA *Entries = nullptr;
  ASSERT_EQ(Arp->Find(Arp, TRUE, nullptr, &Length, &Count, &Entries, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  // Length is the size of one entry: the fixed part, then 4 bytes of IPv4 address and 6 of MAC
  // address.
  EXPECT_EQ(Length, sizeof(EFI_ARP_FIND_DATA) + 10);
  EXPECT_TRUE(Entries[0].StaticFlag);
  Bs->FreePool(Entries);
  AdvanceClock(1100000000); // the dynamic entry expires
  EXPECT_EQ(Arp->Find(Arp, TRUE, Gone, &Length, &Count, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(Arp->Flush(Arp), EFI_NOT_FOUND); // only the static entry is left
  EXPECT_EQ(Arp->Delete(Arp, TRUE, Peer), EFI_SUCCESS);
  EXPECT_EQ(Arp->Delete(Arp, TRUE, Peer), EFI_NOT_FOUND);
  EXPECT_EQ(Arp->Cancel(Arp, Peer, nullptr), EFI_NOT_FOUND);
}

TEST_F(Network, DisconnectingTheNicTakesEveryServiceAndChildDown) {
  Start({});
  Connect();
  ASSERT_NE(Child<EFI_ARP_PROTOCOL>(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, EFI_ARP_PROTOCOL_GUID),
            nullptr);
  ASSERT_NE(
      Child<EFI_DHCP4_PROTOCOL>(EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_DHCP4_PROTOCOL_GUID),
      nullptr);
  // Connecting has started and initialised the simple network by itself; this test does not call
  // Up.
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkInitialized);
  // The children made above still exist, so stopping the drivers has to take them down as well as
  // the service bindings.
  EXPECT_EQ(Bs->DisconnectController(Card->Handle, nullptr, nullptr), EFI_SUCCESS);
  for (const EFI_GUID *Gone :
       {&EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
        &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, &EFI_ARP_PROTOCOL_GUID,
        &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, &EFI_DHCP4_PROTOCOL_GUID}) {
    EXPECT_EQ(First<VOID>(*Gone), nullptr);
  }
  // The interface is back at stopped, past both the Shutdown and the Stop that an initialised one
  // needs.
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkStopped);
  // And they come back.
  Connect();
  EXPECT_NE(First<VOID>(EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID), nullptr);
}

TEST_F(Network, AVlanServiceSitsOnAChildHandleAndGoesWithTheNic) {
  Dir = fs::temp_directory_path() / ("nettest-vlan-" + std::to_string(getpid()));
  fs::create_directories(Dir);
  WritePcap(Dir / "in.pcap", {});
  // This test does without Start because the NIC has to come from the configuration text, VLAN
  // option included, through AddConfiguredNics.
  ConfigureNetwork({.Enabled = true,
                    .Nics = {"pcap:" + (Dir / "in.pcap").string() + "," +
                             (Dir / "out.pcap").string() + ",vlan=5"},
                    .Rng = "raw",
                    .LateDhcp4 = false});
  PlatformConfig P;
  P.VirtualClock = true;
  Platform &Made = CreatePlatform(P);
  Bs = &Made.BootServices;
  std::string Error;
  ASSERT_TRUE(AddConfiguredNics(Made, Error)) << Error;
  EFI_HANDLE Service = nullptr;
  // No Connect call is needed first: the services are already there once the configured NICs have
  // been added.
  ASSERT_NE(First<VOID>(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Service), nullptr);
  EFI_HANDLE Nic = nullptr;
  First<VOID>(EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Nic);
  // The service binding must not share the handle of the simple network, since with a VLAN it sits
  // on a handle of its own.
  EXPECT_NE(Service, Nic);
  auto *Mnp = Child<EFI_MANAGED_NETWORK_PROTOCOL>(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                                  EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  ASSERT_NE(Mnp, nullptr);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = 0x88b5;
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  UINT8 Data[46] = {1, 2, 3};
  EFI_MAC_ADDRESS Dest{};
  std::memcpy(Dest.Addr, kOther.data(), 6);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
  Tx.DestinationAddress = &Dest;
  Tx.ProtocolType = 0x88b5;
  Tx.DataLength = sizeof(Data);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {sizeof(Data), Data};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
  Bs->CreateEvent(0, 0, nullptr, nullptr, &Token.Event);
  Token.Packet.TxData = &Tx;
  ASSERT_EQ(Mnp->Transmit(Mnp, &Token), EFI_SUCCESS);
  // Tagged with VID 5 between the source address and the EtherType.
  Bytes Sent = ReadPcap(Dir / "out.pcap").at(0);
  // Bytes 12 to 17 follow the two addresses: the tag type 81 00, the tag value 00 05, then the
  // original EtherType 88 b5.
  EXPECT_EQ(Bytes(Sent.begin() + 12, Sent.begin() + 18),
            (Bytes{0x81, 0x00, 0x00, 0x05, 0x88, 0xb5}));
  // The header is 14 bytes plus 4 for the tag, so the 46 data bytes make a 64-byte frame.
  EXPECT_EQ(Sent.size(), 18u + sizeof(Data));
  EXPECT_EQ(Bs->DisconnectController(Nic, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(First<VOID>(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(First<VOID>(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(First<VOID>(EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID), nullptr);
}

TEST_F(Network, ALateDhcp4DriverComesASecondAfterStartUp) {
  NetworkConfig Config;
  Config.LateDhcp4 = true;
  Start({}, Config);
  Connect();
  // ARP being present shows that the other drivers did connect, so the missing DHCP service is
  // down to the delay alone.
  EXPECT_NE(First<VOID>(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(First<VOID>(EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID), nullptr);
  // No second Connect follows: the late driver binds to the NIC on its own once the second has
  // passed.
  AdvanceClock(1000000000);
  EXPECT_NE(First<VOID>(EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID), nullptr);
}

TEST_F(Network, TheGeneratorGivesRawRandomBytesOrIsNotThere) {
  Start({});
  auto *Rng = First<EFI_RNG_PROTOCOL>(EFI_RNG_PROTOCOL_GUID);
  ASSERT_NE(Rng, nullptr);
  EFI_RNG_ALGORITHM List[2];
  UINTN Size = 0;
  // A size of 0 is refused, but Size then holds what is needed, so the same variable serves for
  // the second call.
  EXPECT_EQ(Rng->GetInfo(Rng, &Size, List), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(EFI_RNG_ALGORITHM));
  ASSERT_EQ(Rng->GetInfo(Rng, &Size, List), EFI_SUCCESS);
  EXPECT_TRUE(List[0] == EFI_RNG_ALGORITHM_RAW);
  UINT8 A[32] = {}, B[32] = {};
  EFI_RNG_ALGORITHM Ctr = EFI_RNG_ALGORITHM_SP800_90_CTR_256_GUID;
  // An algorithm that the list does not offer is refused, while a null algorithm below takes the
  // default.
  EXPECT_EQ(Rng->GetRNG(Rng, &Ctr, sizeof(A), A), EFI_UNSUPPORTED);
  EXPECT_EQ(Rng->GetRNG(Rng, nullptr, 0, A), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Rng->GetRNG(Rng, nullptr, sizeof(A), A), EFI_SUCCESS);
  ASSERT_EQ(Rng->GetRNG(Rng, &List[0], sizeof(B), B), EFI_SUCCESS);
  // Two runs of 32 random bytes match by chance about once in 2^256, so equal buffers mean that
  // the generator repeats itself.
  EXPECT_NE(std::memcmp(A, B, sizeof(A)), 0);
  // Start overwrites Dir, so the first platform's directory has to be removed now. The framework
  // calls TearDown again at the end for the second one.
  TearDown();
  NetworkConfig None;
  None.Rng = "none";
  Start({}, None);
  EXPECT_EQ(First<EFI_RNG_PROTOCOL>(EFI_RNG_PROTOCOL_GUID), nullptr);
}

TEST_F(Network, TheIpsecDoubleRecordsWhatItIsHandedAndGivesTheSetAnswer) {
  Start({});
  auto Double = net::InstallIpsecDouble(Bs);
  ASSERT_NE(Double, nullptr);
  auto *Ipsec = First<EFI_IPSEC2_PROTOCOL>(EFI_IPSEC2_PROTOCOL_GUID);
  // The protocol found on the handles is the double's own member, so what is called through it
  // ends up in Double->Calls.
  ASSERT_EQ(Ipsec, &Double->Ipsec);
  EXPECT_FALSE(Ipsec->DisabledFlag);
  // A 20-byte IPv4 header: version 4 with five words, a total length of 48 (20 + 28), a time to
  // live of 64 and protocol 17, UDP.
  UINT8 Header[20] = {0x45, 0, 0, 48, 0, 1, 0, 0, 64, 17};
  UINT8 Payload[28] = {};
  // The 28 payload bytes are split into 8 and 20, so the recorded fragment count and payload
  // length can be checked apart from each other.
  EFI_IPSEC_FRAGMENT_DATA Pieces[2] = {{8, Payload}, {20, Payload + 8}};
  EFI_IPSEC_FRAGMENT_DATA *Table = Pieces;
  UINT32 Count = 2, OptionsLength = 0;
  UINT8 Last = 17;
  VOID *Options = nullptr;
  EFI_EVENT Recycle = nullptr;
  EXPECT_EQ(Ipsec->ProcessExt(Ipsec, Card->Handle, 4, Header, &Last, &Options, &OptionsLength,
                              &Table, &Count, EfiIPsecOutBound, &Recycle),
            EFI_SUCCESS);
  // The answer can be changed between calls. The refused call is recorded as well, which is why
  // two calls are expected below.
  Double->Answer = EFI_ACCESS_DENIED;
  EXPECT_EQ(Ipsec->ProcessExt(Ipsec, Card->Handle, 4, Header, &Last, &Options, &OptionsLength,
                              &Table, &Count, EfiIPsecInBound, &Recycle),
            EFI_ACCESS_DENIED);
  ASSERT_EQ(Double->Calls.size(), 2u);
  EXPECT_EQ(Double->Calls[0].Nic, Card->Handle);
  EXPECT_EQ(Double->Calls[0].Header, Bytes(Header, Header + 20));
  EXPECT_EQ(Double->Calls[0].LastHead, 17);
  EXPECT_EQ(Double->Calls[0].FragmentCount, 2u);
  EXPECT_EQ(Double->Calls[0].PayloadLength, 28u);
  EXPECT_EQ(Double->Calls[1].Direction, EfiIPsecInBound);
  EXPECT_EQ(Table, Pieces); // the fragments are left as they were
}

TEST(NicOption, ValuesAreParsedOrRefusedWithAReason) {
  struct Case {
    const char *Text;
    bool Ok;
    const char *Check; // what the parsed value shows, or a part of the reason
  } Cases[] = {
      {"packet:eth0", true, "eth0 0:3.0 vlan 0 ipv6 1"},
      {"packet:eth0,pci=1:1f.7,vlan=5,ipv6=no,netboot", true, "eth0 1:31.7 vlan 5 ipv6 0"},
      {"pcap:in.pcap,out.pcap,vlan=4094", true, "in.pcap>out.pcap vlan 4094"},
      {"packet:", false, "packet:IF or pcap:IN,OUT"},
      {"pcap:in.pcap", false, "packet:IF or pcap:IN,OUT"},
      {"tap:eth0", false, "packet:IF or pcap:IN,OUT"},
      {"packet:eth0,vlan=0", false, "vlan=1..4094"},
      {"packet:eth0,vlan=4095", false, "vlan=1..4094"},
      {"packet:eth0,pci=0:20.0", false, "pci=B:D.F"},
      {"packet:eth0,pci=0:3.8", false, "pci=B:D.F"},
      {"packet:eth0,ipv6=maybe", false, "'ipv6=maybe'"},
  };
  // The limits are tried from both sides: PCI numbers are hexadecimal, so 1f shows as 31 and is
  // accepted while 20 is not, and function 7 passes but 8 does not. VLAN 4094 passes; 0 and 4095
  // do not, though an absent option shows as 0.
  for (const Case &C : Cases) {
    net::NicConfig Config;
    std::string Error;
    bool Ok = net::ParseNicConfig(C.Text, Config, Error);
    EXPECT_EQ(Ok, C.Ok) << C.Text << ": " << Error;
    if (!Ok) {
      // Only a part of the reason is matched, so the wording around it can change without breaking
      // the test.
      EXPECT_NE(Error.find(C.Check), std::string::npos) << C.Text << ": " << Error;
      continue;
    }
    char Shown[128];
    // A capture has no interface name, so its two file names are shown instead. The PCI address
    // and the IPv6 switch are compared for packet links only.
    if (Config.Link.Kind == "pcap") {
      std::snprintf(Shown, sizeof(Shown), "%s>%s vlan %u", Config.Link.PcapIn.c_str(),
                    Config.Link.PcapOut.c_str(), Config.Vlan);
    } else {
      std::snprintf(Shown, sizeof(Shown), "%s %u:%u.%u vlan %u ipv6 %d",
                    Config.Link.Interface.c_str(), Config.Bus, Config.Device, Config.Function,
                    Config.Vlan, Config.Ipv6);
    }
    EXPECT_EQ(std::string(Shown), C.Check) << C.Text;
  }
}

} // namespace
