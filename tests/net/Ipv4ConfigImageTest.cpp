// The IPv4 driver's configuration service end to end: its variable against an independent
// encoder (tests/net/ip4config_var.py), a static address that Linux's arping resolves, DHCP
// leases from dnsmasq (again after the cable comes back, and with a DHCPv4 driver that arrives
// late), and the service's life through the ARP child, a reconnection, a missing random number
// generator, a VLAN and two NICs. ip4cfg prints and sets the items.
#include "tests/net/Ipv4Bed.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace {

using nettest::NetBed;
using nettest::RunnerOnNic;
using nettest::WaitForText;

using namespace ipv4test;

TEST(NetIpv4Static, AnAddressFromTheEncodedVariableIsAnsweredForWithTheNicsMac) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  const std::string Mac = FirmwareMac(Bed);
  const std::string Variable = Encode(Dir, {"--manual", "192.0.2.2/255.255.255.0", "--gateway",
                                            "192.0.2.1", "--dns", "192.0.2.53"});
  mkdir((Dir / "vars").c_str(), 0755);
  const std::string File = Dir / ("vars/" + Mac + "-" + kGuid);
  harness::WriteFile(File, Variable);
  // The shell does nothing but stall for 20 seconds (the argument is in microseconds), which keeps
  // the driver running while the peer sends its ARP requests.
  pid_t Fw = Bed.StartInFw(RunnerOnNic(harness::SameForm(Ip4cfg(), "shell"),
                                       {"-nostartup", "-exit", "stall", "20000000"},
                                       {"--vars", Dir / "vars", "--driver", Driver()}),
                           Dir / "shell.txt");
  std::string Arping;
  int Status = -1;
  // The first requests may come before the driver has started, hence the retries. Five tries of at
  // most three seconds, and the two seconds for the neighbour's address below, still fit into the
  // 20 seconds of the stall.
  for (int Try = 0; Try < 5 && Status != 0; ++Try) {
    Status =
        Bed.RunInPeer({"/usr/bin/arping", "-c", "2", "-w", "3", "-I", "br0", "192.0.2.2"}, &Arping);
  }
  EXPECT_EQ(Status, 0) << Arping << harness::ReadFile(Dir / "shell.txt");
  std::string Upper = Arping;
  // Upper-casing the whole output makes the comparison independent of how arping writes hex
  // digits, which is why the expected text says REPLY FROM.
  std::transform(Upper.begin(), Upper.end(), Upper.begin(),
                 [](unsigned char C) { return std::toupper(C); });
  EXPECT_NE(Upper.find("REPLY FROM 192.0.2.2 [" + WithColons(Mac) + "]"), std::string::npos)
      << Arping;
  // Nobody answers for a neighbour's address.
  std::string Other;
  EXPECT_NE(
      Bed.RunInPeer({"/usr/bin/arping", "-c", "1", "-w", "2", "-I", "br0", "192.0.2.3"}, &Other), 0)
      << Other;
  // The shell ends by itself after the stall. Its exit is awaited first so that the variable is
  // compared in its final state.
  EXPECT_EQ(Bed.WaitExit(Fw, 40000), 0) << harness::ReadFile(Dir / "shell.txt");
  // Start applied the stored items and saved them again: the same bytes as the encoder's.
  EXPECT_EQ(harness::ReadFile(File), Variable);
}

// A variable that fails as a whole is replaced by the defaults, which leaves the address at
// 0.0.0.0. One with a single unusable entry loses just that entry and keeps its manual address.
TEST(NetIpv4Variable, StoredVariablesAreLoadedOrRecreatedFromTheDefaultsByteForByte) {
  // This folder serves only to produce the two expected files; both results are held in strings,
  // so the second call may reuse the output path.
  harness::ScratchDir Empty;
  const std::string Defaults = Encode(Empty, {});
  const std::string Manual = Encode(Empty, {"--manual", "192.0.2.2/255.255.255.0"});
  // Encoded is what the encoder is given, After the exact file expected once ip4cfg has ended, and
  // Address what show must print. The two cases with an extra entry expect Manual, the encoding
  // without that entry.
  struct Case {
    const char *Name;
    std::vector<std::string> Encoded;
    std::string After; // the variable once the driver started
    const char *Address;
  } Cases[] = {
      {"a bad checksum",
       {"--manual", "192.0.2.2/255.255.255.0", "--bad-checksum"},
       Defaults,
       "0.0.0.0"},
      {"an entry table longer than the variable", {"--count", "9"}, Defaults, "0.0.0.0"},
      {"a stored interface information entry",
       {"--manual", "192.0.2.2/255.255.255.0", "--entry", "0:" + std::string(256, 'A')},
       Manual,
       "192.0.2.2"},
      {"an unknown item type",
       {"--manual", "192.0.2.2/255.255.255.0", "--entry", "7:01020304"},
       Manual,
       "192.0.2.2"},
      {"a valid variable", {"--manual", "192.0.2.2/255.255.255.0"}, Manual, "192.0.2.2"},
  };
  // A new folder for each case keeps a variable saved by one run from being loaded by the next.
  for (const Case &C : Cases) {
    harness::ScratchDir Dir;
    mkdir((Dir / "vars").c_str(), 0755);
    // The file must carry the replay NIC's MAC, or the driver would not find it and would write
    // the defaults, failing the cases that expect Manual.
    const std::string File = Dir / ("vars/" + kReplayMac + "-" + kGuid);
    harness::WriteFile(File, Encode(Dir, C.Encoded));
    harness::ProcessResult R = RunOnReplay(Dir, "show");
    EXPECT_EQ(R.Exit, 0) << C.Name << R.Out << R.Err;
    EXPECT_EQ(harness::ReadFile(File), C.After) << C.Name;
    EXPECT_NE(R.Out.find(std::string("eth0 address ") + C.Address), std::string::npos)
        << C.Name << "\n"
        << R.Out;
    EXPECT_NE(R.Out.find("eth0 type 1 mac " + kReplayMac), std::string::npos) << C.Name << R.Out;
  }
  // Without a variable the defaults are written.
  harness::ScratchDir Dir;
  // This folder is new and holds no variable; RunOnReplay makes the empty vars folder in it.
  harness::ProcessResult R = RunOnReplay(Dir, "show");
  EXPECT_EQ(R.Exit, 0) << R.Out;
  EXPECT_EQ(harness::ReadFile(Dir / ("vars/" + kReplayMac + "-" + kGuid)), Defaults);
}

// dnsmasq on br0 with a range, a router and two DNS servers.
pid_t StartDhcpServer(NetBed &Bed, const harness::ScratchDir &Dir) {
  // The strings are DHCP option numbers with their values: 3 is the router, 6 the list of DNS
  // servers. The checks on routes and DNS servers in the lease test depend on these addresses.
  pid_t Pid = nettest::StartDhcpServer(Bed, Dir.Path(), {"3,192.0.2.1", "6,192.0.2.53,192.0.2.54"});
  EXPECT_TRUE(WaitForText(Dir / "dnsmasq.log", "DHCP, IP range", 1000))
      << harness::ReadFile(Dir / "dnsmasq.out");
  // The DHCP tests store no variable beforehand, so the folder passed as --vars has to be made
  // here.
  mkdir((Dir / "vars").c_str(), 0755);
  return Pid;
}

// The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string &Text, const std::string &What) {
  size_t N = 0;
  for (size_t At = Text.find(What); At != std::string::npos; At = Text.find(What, At + 1)) {
    ++N;
  }
  return N;
}

std::string LeasedAddress(const std::string &Out) {
  std::smatch M;
  return std::regex_search(Out, M, std::regex("wait eth0 (192\\.0\\.2\\.1[0-9][0-9])")) ? M[1].str()
                                                                                        : "";
}

TEST(NetIpv4Dhcp, TheLeaseShowsAddressMaskRouteAndDnsServersAndComesBackAfterTheCable) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Dnsmasq = StartDhcpServer(Bed, Dir);
  const std::string Out = Dir / "fw.txt";
  // The stall keeps the driver alive while the cable is pulled and put back. The checks use the
  // first show; the test stops the firmware without looking at the second.
  std::vector<std::string> Commands =
      Split("set eth0 policy dhcp ; wait eth0 30 ; show ; stall 40 ; show");
  pid_t Fw = Bed.StartInFw(
      RunnerOnNic(Ip4cfg(), Commands, {"--vars", Dir / "vars", "--driver", Driver()}), Out);
  // The output is read as soon as this text appears, so the checks below rely on show printing its
  // items before the number of interfaces.
  ASSERT_TRUE(WaitForText(Out, "interfaces 1", 40000)) << harness::ReadFile(Out);
  std::string Shown = harness::ReadFile(Out);
  const std::string Address = LeasedAddress(Shown);
  ASSERT_NE(Address, "") << Shown;
  for (const std::string &Line :
       {std::string("set eth0 policy Success"), "eth0 address " + Address + " mask 255.255.255.0",
        std::string("eth0 route 192.0.2.0 255.255.255.0 0.0.0.0"),
        std::string("eth0 route 0.0.0.0 0.0.0.0 192.0.2.1"), std::string("eth0 policy dhcp"),
        std::string("eth0 dns 192.0.2.53 192.0.2.54")}) {
    EXPECT_NE(Shown.find(Line), std::string::npos) << Line << "\n" << Shown;
  }
  // The server's own record must pair the firmware's MAC with the address that ip4cfg printed. The
  // lease file has the MAC in lower case with colons.
  std::string Leases = harness::ReadFile(Dir / "leases");
  EXPECT_NE(Leases.find(Lower(WithColons(FirmwareMac(Bed))) + " " + Address), std::string::npos)
      << Leases;

  // The cable goes and comes back: DHCP starts over.
  size_t Discovers = Count(harness::ReadFile(Dir / "dnsmasq.log"), "DHCPDISCOVER(br0)");
  ASSERT_EQ(Bed.RunInPeer({"/usr/sbin/ip", "link", "set", "port0", "down"}), 0);
  usleep(1500000);
  ASSERT_EQ(Bed.RunInPeer({"/usr/sbin/ip", "link", "set", "port0", "up"}), 0);
  bool Again = false;
  // Up to 200 looks at the log a tenth of a second apart, about 20 seconds in all. The pause is in
  // the loop's step, so it also follows the look that succeeds.
  for (int Tenth = 0; Tenth < 200 && !Again; ++Tenth, usleep(100000)) {
    Again = Count(harness::ReadFile(Dir / "dnsmasq.log"), "DHCPDISCOVER(br0)") > Discovers;
  }
  EXPECT_TRUE(Again) << harness::ReadFile(Dir / "dnsmasq.log");
  Bed.Stop(Fw);
  Bed.Stop(Dnsmasq);
}

TEST(NetIpv4Dhcp, ADhcpDriverInstalledLateStartsTheExchangeAsSoonAsItIsThere) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Dnsmasq = StartDhcpServer(Bed, Dir);
  std::string Out;
  // The policy is set and waited for in one run, so the lease must arrive within the wait although
  // the DHCPv4 driver was not there from the start.
  EXPECT_EQ(
      Bed.RunInFw(RunnerOnNic(Ip4cfg(), Split("set eth0 policy dhcp ; wait eth0 30 ; show"),
                              {"--dhcp4", "late", "--vars", Dir / "vars", "--driver", Driver()}),
                  &Out, 60),
      0)
      << Out;
  const std::string Address = LeasedAddress(Out);
  EXPECT_NE(Address, "") << Out;
  EXPECT_NE(Out.find("eth0 address " + Address + " mask 255.255.255.0"), std::string::npos) << Out;
  // The server is stopped before its log is read; the log must then acknowledge the same address
  // that ip4cfg showed.
  Bed.Stop(Dnsmasq);
  EXPECT_NE(harness::ReadFile(Dir / "dnsmasq.log").find("DHCPACK(br0) " + Address),
            std::string::npos);
}

TEST(NetIpv4Lifecycle, StopThroughTheArpChildRebuildsTheInterfaceAndReconnectingKeepsEth0) {
  harness::ScratchDir Dir;
  harness::ProcessResult R = RunOnReplay(
      Dir, "set eth0 manual 192.0.2.2 255.255.255.0 ; rebuild ; show ; "
           "set eth0 manual 192.0.2.7 255.255.255.0 ; show ; reconnect ; show ; maxpacket eth0");
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  // These texts must appear in this order. Those that span several lines also require the lines to
  // be adjacent, which ties an address to the command before it. The packet size of 1480 is
  // Ethernet's 1500 bytes less the 20 of the IPv4 header.
  const std::string Expected[] = {
      "set eth0 manual Success",
      "rebuild stopped 1",
      // The interface was rebuilt without address (service state 0), the item kept.
      "eth0 address 0.0.0.0 mask 0.0.0.0\r\neth0 policy static\r\neth0 manual 192.0.2.2 "
      "255.255.255.0",
      // A new address applies to the rebuilt interface.
      "set eth0 manual Success\r\neth0 type 1 mac 020000000009\r\neth0 address 192.0.2.7 mask "
      "255.255.255.0",
      // The service went and came back with the same index and the stored address.
      "reconnect stopped 1\r\neth0 type 1 mac 020000000009\r\neth0 address 192.0.2.7",
      "maxpacket eth0 1480 Success started 0 icmp 23",
  };
  // A search starts where the previous text was found, so an earlier show can't satisfy a later
  // expectation. After a miss the position stays, and the remaining texts are still checked.
  size_t At = 0;
  for (const std::string &Text : Expected) {
    size_t Found = R.Out.find(Text, At);
    EXPECT_NE(Found, std::string::npos) << Text << "\n" << R.Out;
    At = Found == std::string::npos ? At : Found;
  }
}

TEST(NetIpv4Lifecycle, WithoutARandomNumberGeneratorStartFailsAndInstallsNothing) {
  harness::ScratchDir Dir;
  // The NIC list is spelled out only to reach the parameter behind it. ip4cfg itself must still
  // succeed and report that it found no interface.
  harness::ProcessResult R = RunOnReplay(Dir, "show", {""}, {"--rng", "none"});
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  EXPECT_NE(R.Out.find("interfaces 0"), std::string::npos) << R.Out;
  EXPECT_EQ(Ipv4Variables(Dir / "vars"), std::vector<std::string>{});
}

// The VLAN tag takes 4 bytes from the 1480 of an untagged NIC, which leaves 1476.
TEST(NetIpv4Lifecycle, OnAVlanThePacketIsFourBytesSmallerAndTheVariableNameCarriesTheId) {
  harness::ScratchDir Dir;
  harness::ProcessResult R = RunOnReplay(Dir, "maxpacket eth0 ; show", {",vlan=5"});
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  EXPECT_NE(R.Out.find("maxpacket eth0 1476 Success"), std::string::npos) << R.Out;
  // The backslash is part of the file name, followed by the id as four digits, so 5 becomes 0005.
  // Comparing the whole list also proves that no variable without the id was written.
  EXPECT_EQ(Ipv4Variables(Dir / "vars"), std::vector<std::string>{kReplayMac + "\\0005-" + kGuid});
}

TEST(NetIpv4Lifecycle, TwoNicsAreEth0AndEth1AndAFreedIndexIsTakenAgain) {
  harness::ScratchDir Dir;
  harness::ProcessResult R =
      RunOnReplay(Dir, "show ; reconnect eth0 ; show ; reconnect eth1 ; show", {"", ",pci=0:4.0"});
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  // The three shows must each list both interfaces, before and after the two reconnections. Had a
  // returning NIC been given a new index, an eth0 or eth1 count would fall below three and eth2
  // would appear.
  EXPECT_EQ(Count(R.Out, "interfaces 2"), 3u) << R.Out;
  EXPECT_EQ(Count(R.Out, "reconnect stopped 1"), 2u) << R.Out;
  EXPECT_EQ(Count(R.Out, "eth0 policy static"), 3u) << R.Out;
  EXPECT_EQ(Count(R.Out, "eth1 policy static"), 3u) << R.Out;
  EXPECT_EQ(R.Out.find("eth2"), std::string::npos) << R.Out;
}

} // namespace
