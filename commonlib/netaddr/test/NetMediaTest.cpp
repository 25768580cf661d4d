// Finding the simple network handle and detecting media against recording doubles of a network
// interface: the calls made, and the interface's state and filters afterwards.
#include "commonlib/netaddr/NetMedia.h"

#include "commonlib/pool/ServiceTables.h"
#include "platform/core/Clock.h"
#include "platform/netdoubles/NetworkDoubles.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using platform::NetworkDouble;
using platform::NetworkDoubleConfig;
using platform::TakeCalls;

// Runs the handle search, the probe and the polling against network doubles installed in a new
// platform for each test. SetUp has to capture that platform's system table before a tested call,
// since the code under test works through the module's boot services. A test then describes an
// interface in a config, installs it, calls one function and compares the status, the recorded
// calls from TakeCalls and the mode left behind. The polling tests with a timeout wait in real
// time, so their length follows the periods they ask for.
constexpr UINT64 kPeriod = 1000000; // 100 ms in 100 ns units

struct NetMediaTest : ::testing::Test {
  platform::Platform *P = nullptr;
  std::vector<std::vector<uint8_t>> Paths; // device paths of extra handles, kept alive

  void SetUp() override {
    P = &platform::CreatePlatform(); // the host clock: PollMediaState spins on CheckEvent
    CaptureServiceTables(nullptr, &P->SystemTable);
  }

  // The caller owns the double and keeps it in a local for the whole test. EXPECT_NE is used
  // because the ASSERT macros cannot stand in a function that returns a value.
  std::unique_ptr<NetworkDouble> Install(const NetworkDoubleConfig &Config) {
    auto D = platform::InstallNetworkDouble(&P->BootServices, Config);
    EXPECT_NE(D, nullptr);
    return D;
  }

  // A handle whose device path is Parent's with one more (IPv4) node, as a child driver's.
  EFI_HANDLE ChildOf(const NetworkDouble &Parent) {
    // The last four bytes are the parent's end node; it is dropped so that another node can
    // follow, and a new end node closes the path.
    std::vector<uint8_t> Path(Parent.DevicePath.begin(), Parent.DevicePath.end() - 4);
    std::vector<uint8_t> Ip4Node(27, 0);
    Ip4Node[0] = MESSAGING_DEVICE_PATH;
    Ip4Node[1] = MSG_IPv4_DP;
    // The length is a little-endian 16-bit field in bytes 2 and 3; 27 fits the low byte and the
    // high byte stays 0.
    Ip4Node[2] = 27;
    Path.insert(Path.end(), Ip4Node.begin(), Ip4Node.end());
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    // The installed pointer refers to the stored vector's buffer. Later additions move the inner
    // vectors without moving their buffers, so earlier paths stay valid.
    Paths.push_back(Path);
    // A null handle asks InstallProtocolInterface to create a new one.
    EFI_HANDLE Child = nullptr;
    EXPECT_EQ(P->BootServices.InstallProtocolInterface(&Child, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                       EFI_NATIVE_INTERFACE, Paths.back().data()),
              EFI_SUCCESS);
    return Child;
  }
};

EFI_MAC_ADDRESS Mac(UINT8 Last) {
  // The value is zeroed first, since the address field is 32 bytes wide and the filter comparison
  // covers all of them. Mac(1) is 01:00:5e:00:00:01, an IPv4 multicast address.
  EFI_MAC_ADDRESS M{};
  M.Addr[0] = 0x01;
  M.Addr[1] = 0x00;
  M.Addr[2] = 0x5e;
  M.Addr[5] = Last;
  return M;
}

TEST_F(NetMediaTest, FindsTheSnpHandleItselfOrAlongAChildsDevicePath) {
  auto D = Install({});
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  EXPECT_EQ(FindSnpHandle(D->Handle, &Snp), D->Handle);
  EXPECT_EQ(Snp, &D->Snp);

  EFI_HANDLE Child = ChildOf(*D);
  // Cleared so that the pointer from the first search cannot satisfy the check after the second.
  Snp = nullptr;
  EXPECT_EQ(FindSnpHandle(Child, &Snp), D->Handle);
  EXPECT_EQ(Snp, &D->Snp);
  EXPECT_EQ(FindSnpHandle(Child, nullptr), D->Handle);

  // This handle carries one unrelated protocol and no device path, so both ways of finding an
  // interface fail and the two callers report EFI_INVALID_PARAMETER.
  EFI_HANDLE Bare = nullptr;
  static int Marker;
  const EFI_GUID Other = {0x1b2c3d4e, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(P->BootServices.InstallProtocolInterface(&Bare, &Other, EFI_NATIVE_INTERFACE, &Marker),
            EFI_SUCCESS);
  EXPECT_EQ(FindSnpHandle(Bare, &Snp), nullptr);
  BOOLEAN Present = TRUE;
  EXPECT_EQ(ProbeMediaBySnp(Bare, &Present), EFI_INVALID_PARAMETER);
  EFI_STATUS State;
  EXPECT_EQ(PollMediaState(Bare, 0, &State), EFI_INVALID_PARAMETER);
}

TEST_F(NetMediaTest, ProbingAnInitialisedInterfaceRestartsItAndPutsItsFiltersBack) {
  NetworkDoubleConfig Config;
  Config.State = EfiSimpleNetworkInitialized;
  // The link is up but the mode does not show it yet, so the probe has to restart the interface to
  // see it.
  Config.Link = true;
  Config.ReceiveFilterSetting =
      EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  Config.MCastFilter = {Mac(1), Mac(2)};
  auto D = Install(Config);
  BOOLEAN Present = FALSE;
  EXPECT_EQ(ProbeMediaBySnp(D->Handle, &Present), EFI_SUCCESS);
  EXPECT_TRUE(Present);
  // Disable = mask 0xf XOR setting 0x3 = 0xc.
  EXPECT_EQ(TakeCalls(*D), "GetStatus, Shutdown, Stop, Start, Initialize(0,0), "
                           "ReceiveFilters(0x3,0xc,keep,2)");
  EXPECT_EQ(D->Mode.State, UINT32(EfiSimpleNetworkInitialized));
  EXPECT_EQ(D->Mode.ReceiveFilterSetting, Config.ReceiveFilterSetting);
  // The count is asserted before the second entry is read.
  ASSERT_EQ(D->Mode.MCastFilterCount, 2u);
  EXPECT_EQ(std::memcmp(&D->Mode.MCastFilter[1], &Config.MCastFilter[1], 32), 0);

  // Without a multicast list the list is reset rather than set.
  NetworkDoubleConfig Plain;
  Plain.State = EfiSimpleNetworkInitialized;
  Plain.ReceiveFilterSetting = EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  auto E = Install(Plain);
  // Present is still TRUE from the first probe, so the FALSE below shows that the probe wrote it.
  // Having no media is a result, not an error.
  EXPECT_EQ(ProbeMediaBySnp(E->Handle, &Present), EFI_SUCCESS);
  EXPECT_FALSE(Present);
  EXPECT_EQ(TakeCalls(*E), "GetStatus, Shutdown, Stop, Start, Initialize(0,0), "
                           "ReceiveFilters(0x4,0xb,reset,0)");
  EXPECT_EQ(E->Mode.ReceiveFilterSetting, Plain.ReceiveFilterSetting);
}

TEST_F(NetMediaTest, ProbingAStoppedOrStartedInterfaceLeavesItAsItWasFound) {
  // The call lists differ in Start and Stop: an interface found started needs neither, and one
  // found stopped needs both.
  struct Case {
    const char *What;
    UINT32 State;
    const char *Calls;
  } Cases[] = {
      {"stopped", EfiSimpleNetworkStopped, "GetStatus, Start, Initialize(0,0), Shutdown, Stop"},
      {"started", EfiSimpleNetworkStarted, "GetStatus, Initialize(0,0), Shutdown"},
  };
  for (const Case &C : Cases) {
    NetworkDoubleConfig Config;
    Config.State = C.State;
    Config.Link = true;
    // Lets GetStatus succeed before Initialize; otherwise the probe would end there, as the next
    // test shows.
    Config.StatusInEveryState = true;
    auto D = Install(Config);
    BOOLEAN Present = FALSE;
    EXPECT_EQ(ProbeMediaBySnp(D->Handle, &Present), EFI_SUCCESS) << C.What;
    EXPECT_TRUE(Present) << C.What;
    EXPECT_EQ(TakeCalls(*D), C.Calls) << C.What;
    EXPECT_EQ(D->Mode.State, C.State) << C.What;
  }
}

TEST_F(NetMediaTest, ProbeFailuresLeaveTheInterfaceAlone) {
  // A driver that answers GetStatus only when initialised: its failure is the result.
  NetworkDoubleConfig Strict;
  auto D = Install(Strict);
  BOOLEAN Present = FALSE;
  EXPECT_EQ(ProbeMediaBySnp(D->Handle, &Present), EFI_NOT_STARTED);
  EXPECT_EQ(TakeCalls(*D), "GetStatus");
  EXPECT_EQ(D->Mode.State, UINT32(EfiSimpleNetworkStopped));

  NetworkDoubleConfig Lenient;
  Lenient.StatusInEveryState = true;
  auto E = Install(Lenient);
  // Initialize fails after the probe's own Start, so Stop undoes that Start. Shutdown is absent
  // because initialisation did not succeed.
  E->Failures["Initialize"] = EFI_DEVICE_ERROR;
  EXPECT_EQ(ProbeMediaBySnp(E->Handle, &Present), EFI_DEVICE_ERROR);
  EXPECT_EQ(TakeCalls(*E), "GetStatus, Start, Initialize(0,0), Stop");
  EXPECT_EQ(E->Mode.State, UINT32(EfiSimpleNetworkStopped));

  NetworkDoubleConfig NoMediaReport;
  // The support flag is checked ahead of GetStatus, hence the empty call list.
  NoMediaReport.MediaPresentSupported = false;
  auto F = Install(NoMediaReport);
  EXPECT_EQ(ProbeMediaBySnp(F->Handle, &Present), EFI_UNSUPPORTED);
  EXPECT_EQ(TakeCalls(*F), "");

  NetworkDoubleConfig Up;
  Up.State = EfiSimpleNetworkInitialized;
  // Media already shown in the mode ends the probe after GetStatus, without a disturbing restart.
  Up.MediaPresent = true;
  auto G = Install(Up);
  EXPECT_EQ(ProbeMediaBySnp(G->Handle, &Present), EFI_SUCCESS);
  EXPECT_TRUE(Present);
  EXPECT_EQ(TakeCalls(*G), "GetStatus");
}

TEST_F(NetMediaTest, PollingWithoutTimeReportsALinkStillComingUp) {
  NetworkDoubleConfig Config;
  // The double hands out one state per read, so the second poll sees the second entry.
  Config.MediaStates = {EFI_NOT_READY, EFI_SUCCESS};
  auto D = Install(Config);
  EFI_STATUS State = EFI_ABORTED;
  EXPECT_EQ(PollMediaState(D->Handle, 0, &State), EFI_SUCCESS);
  EXPECT_EQ(State, EFI_NOT_READY);
  // One unit short of a period still means a single read and no wait.
  EXPECT_EQ(PollMediaState(D->Handle, kPeriod - 1, &State), EFI_SUCCESS);
  EXPECT_EQ(State, EFI_SUCCESS); // the second block
  EXPECT_EQ(TakeCalls(*D), "GetInformation, GetInformation");
  EXPECT_EQ(PollMediaState(D->Handle, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(NetMediaTest, PollingRereadsEveryHundredMillisecondsUntilTheLinkSettlesOrTimeRunsOut) {
  NetworkDoubleConfig Settles;
  Settles.MediaStates = {EFI_NOT_READY, EFI_NOT_READY, EFI_NO_MEDIA};
  auto D = Install(Settles);
  EFI_STATUS State = EFI_ABORTED;
  // Polling through the child's handle also covers the search along its device path. The third
  // read gives EFI_NO_MEDIA, a settled state, so most of the ten periods go unused.
  EXPECT_EQ(PollMediaState(ChildOf(*D), 10 * kPeriod, &State), EFI_SUCCESS);
  EXPECT_EQ(State, EFI_NO_MEDIA);
  ASSERT_EQ(D->InformationTimes.size(), 3u);
  for (size_t I = 1; I < 3; ++I) {
    // One period is 1000000 units of 100 ns, or 100000000 ns. Only a lower bound is checked
    // because a busy host may stretch the wait.
    EXPECT_GE(D->InformationTimes[I] - D->InformationTimes[I - 1], 100000000u); // ns
  }

  NetworkDoubleConfig Never;
  Never.MediaStates = {EFI_NOT_READY};
  auto E = Install(Never);
  // 2500000 units allow two waits; the remaining 500000 are less than a period, so the call ends
  // in EFI_TIMEOUT.
  EXPECT_EQ(PollMediaState(E->Handle, 2 * kPeriod + kPeriod / 2, &State), EFI_TIMEOUT);
  EXPECT_EQ(State, EFI_NOT_READY);
  EXPECT_EQ(E->InformationTimes.size(), 3u); // the first read and one per whole period
}

TEST_F(NetMediaTest, PollingFallsBackToTheSnpOnlyWhenAdapterInformationIsUnsupported) {
  NetworkDoubleConfig Config;
  // The configured state says media is present, but the failing read keeps it from being used. The
  // EFI_NO_MEDIA below therefore comes from the probe.
  Config.MediaStates = {EFI_SUCCESS};
  Config.InformationFailure = EFI_UNSUPPORTED;
  Config.State = EfiSimpleNetworkInitialized;
  auto D = Install(Config);
  EFI_STATUS State = EFI_ABORTED;
  EXPECT_EQ(PollMediaState(D->Handle, 0, &State), EFI_SUCCESS);
  EXPECT_EQ(State, EFI_NO_MEDIA);
  EXPECT_EQ(TakeCalls(*D), "GetInformation, GetStatus, Shutdown, Stop, Start, Initialize(0,0), "
                           "ReceiveFilters(0x0,0xf,reset,0)");

  // A different error is returned as it is, and the call list shows that the probe was not tried.
  Config.InformationFailure = EFI_DEVICE_ERROR;
  auto E = Install(Config);
  EXPECT_EQ(PollMediaState(E->Handle, 0, &State), EFI_DEVICE_ERROR);
  EXPECT_EQ(TakeCalls(*E), "GetInformation");

  // No media states are configured here, and the call list has no GetInformation: the poll goes
  // directly to the probe, where the mode already shows media.
  NetworkDoubleConfig SnpOnly;
  SnpOnly.State = EfiSimpleNetworkInitialized;
  SnpOnly.MediaPresent = true;
  auto F = Install(SnpOnly);
  EXPECT_EQ(PollMediaState(F->Handle, 0, &State), EFI_SUCCESS);
  EXPECT_EQ(State, EFI_SUCCESS);
  EXPECT_EQ(TakeCalls(*F), "GetStatus");
}

} // namespace
