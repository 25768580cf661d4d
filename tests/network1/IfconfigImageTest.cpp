// ifconfig on the shell with the IPv4 driver: its messages and statuses on a NIC that replays no
// frames (virtual clock), a DHCP lease from dnsmasq listed back, and a static address that
// Linux's ping reaches, with DNS servers, kept across a restart (test bed namespaces).
#include "tests/net/NetBed.h"
#include "tests/network1/Network1Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace {

using nettest::NetBed;
using network1test::Count;
using network1test::Session;

#define NEED_BED(Bed)                                                                              \
  if (!(Bed).Unavailable().empty()) {                                                              \
    GTEST_SKIP() << (Bed).Unavailable();                                                           \
  }

TEST(IfconfigMessages, EachRefusedCommandLinePrintsItsMessageAndStatus) {
  const std::vector<network1test::MessageCase> Cases = {
      {"ifconfig", "Flags lack. Please type 'ifConfig -?' for help info.\n", "0x2"},
      {"ifconfig -l -r", "ifconfig: Parameters conflict.\n", "0x2"},
      {"ifconfig -l -s eth0 dhcp", "ifconfig: Parameters conflict.\n", "0x2"},
      {"ifconfig -c x", "The option '-c' is unsupported now.\n", "0x2"},
      {"ifconfig -z", "ifconfig: Invalid argument - '-z'\n", "0x2"},
      {"ifconfig -s", "Lack interface name.\n", "0x2"},
      {"ifconfig -s eth0", "Lack interface config option.\n", "0x2"},
      {"ifconfig -s eth0 static 192.0.2.9 255.255.255.0", "Lack interface config option.\n", "0x2"},
      {"ifconfig -s eth9 dhcp", "Invalid interface name.\n", "0x2"},
      {"ifconfig -l eth9", "Invalid interface name.\n\n" + std::string(65, '-') + "\n", "0x0"},
      {"ifconfig -r eth9", "Invalid interface name.\n", "0x0"},
      {"ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.0",
       "Invalid gateway address: '10.0.0.0'\n", "0x2"},
      {"ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.255",
       "Invalid gateway address: '10.0.0.255'\n", "0x2"},
      {"ifconfig -s eth0 static 10.0.0.x 255.255.255.0 10.0.0.1",
       "Invalid ipv4 address: '10.0.0.x'\n", "0x2"},
      {"ifconfig -s eth0 dns 192.0.2.53 300.1.1.1", "Invalid ipv4 address: '300.1.1.1'\n", "0x2"},
      {"ifconfig -s eth0 foo", "Unknown commands. Bad command foo is skipped.\n", "0x0"},
      {"ifconfig -s eth0 permanent dhcp", "The option 'PERMANENT' is unsupported now.\n", "0x0"},
      // DNS servers are for the static policy only.
      {"ifconfig -s eth0 dhcp dns 192.0.2.53", "ifconfig: Access denied.\n", "0xF"},
  };
  network1test::ExpectMessages(Cases);
}

TEST(IfconfigMessages, SkippedWordsLeaveTheOthersApplied) {
  harness::ScratchDir Dir;
  // The order of the script matters: the first listing must come before any setting, and the
  // static command must follow the dhcp one so that the last listing shows its values. Outputs are
  // looked up by command text, so the strings passed to Output below have to repeat the script's
  // lines exactly.
  Session S = network1test::RunOnReplay(
      Dir, "ifconfig -l\n"
           "ifconfig -s eth0 dhcp dhcp\n"
           "ifconfig -s eth0 static 192.0.2.9 255.255.255.0 192.0.2.1 dhcp static dns "
           "192.0.2.53 192.0.2.54\n"
           "echo %lasterror%\n"
           "ifconfig -l eth0\n");
  ASSERT_FALSE(S.Result.TimedOut) << S.Transcript;
  // A fresh interface: static, no address, no route.
  const std::string Fresh = S.Output("ifconfig -l");
  for (const char *Line :
       {"name         : eth0", "policy       : static", "ipv4 address : 0.0.0.0",
        "subnet mask  : 0.0.0.0", "default gateway: 0.0.0.0", "  Routes (0 entries):"}) {
    EXPECT_NE(Fresh.find(Line), std::string::npos) << Line << "\n" << Fresh;
  }
  EXPECT_EQ(S.Output("ifconfig -s eth0 dhcp dhcp"),
            "Duplicate commands. Bad command dhcp is skipped.\n");
  // After the address, mask and gateway are taken, "dhcp" contradicts the chosen policy and the
  // second "static" repeats it. Each costs one message and one word; reading resumes at "dns",
  // whose two servers appear in the listing below.
  EXPECT_EQ(S.Output("ifconfig -s eth0 static 192.0.2.9 255.255.255.0 192.0.2.1 dhcp static dns "
                     "192.0.2.53 192.0.2.54"),
            "Conflict commands. Bad command dhcp is skipped.\n"
            "Duplicate commands. Bad command static is skipped.\n");
  EXPECT_EQ(S.Output("echo %lasterror%"), "0x0\n");
  const std::string Listed = S.Output("ifconfig -l eth0");
  const std::string Expected[] = {
      "-----------------------------------------------------------------\n\n",
      "name         : eth0\n",
      "Media State  : Media present\n",
      "policy       : static\n",
      "mac addr     : 02:00:00:00:00:09\n",
      "\nipv4 address : 192.0.2.9\n",
      "\nsubnet mask  : 255.255.255.0\n",
      "\ndefault gateway: 192.0.2.1\n",
      "\n  Routes (2 entries):\n",
      "    Entry[0]\n     Subnet : 192.0.2.0\n     Netmask: 255.255.255.0\n"
      "     Gateway: 0.0.0.0\n",
      "    Entry[1]\n     Subnet : 0.0.0.0\n     Netmask: 0.0.0.0\n     Gateway: 192.0.2.1\n",
      "\nDNS server   : \n     192.0.2.53\n     192.0.2.54\n\n",
      "-----------------------------------------------------------------\n",
  };
  size_t At = 0;
  // Each search starts where the last match ended, so the texts must appear in this order, and the
  // closing rule of dashes cannot be satisfied by the opening one. After a miss the position stays
  // put, and the remaining texts are still checked.
  for (const std::string &Text : Expected) {
    size_t Found = Listed.find(Text, At);
    EXPECT_NE(Found, std::string::npos) << Text << "\n" << Listed;
    At = Found == std::string::npos ? At : Found + Text.size();
  }
}

TEST(IfconfigMessages, WithoutTheDriverThereIsNothingToListAndTheSetRegistersOnItsProfile) {
  harness::ScratchDir Dir;
  Session S = network1test::RunOnReplay(
      Dir, "ifconfig -l\necho %lasterror%\necho %profiles%\nhelp ifconfig\n", {}, false);
  EXPECT_EQ(S.Output("ifconfig -l"), "");
  // The listing prints nothing at all here, so the status, 0xE for not found, is the only sign
  // that there was no interface.
  EXPECT_EQ(S.Output("echo %lasterror%"), "0xE\n");
  EXPECT_NE(S.Output("echo %profiles%").find("network1"), std::string::npos) << S.Transcript;
  EXPECT_NE(S.Output("help ifconfig").find("IFCONFIG -s <Name> dhcp | static"), std::string::npos)
      << S.Transcript;
}

// dnsmasq on br0 with a router and two DNS servers.
pid_t StartDhcpServer(NetBed &Bed, const harness::ScratchDir &Dir) {
  // DHCP option 3 carries the router and option 6 the DNS servers; the lease test expects these
  // same addresses in the listing.
  return nettest::StartDhcpServer(Bed, Dir.Path(), {"3,192.0.2.1", "6,192.0.2.53,192.0.2.54"});
}

std::string FirmwareMac(NetBed &Bed) {
  std::string Out;
  Bed.RunInFw({"/usr/bin/cat", "/sys/class/net/eth0/address"}, &Out);
  std::string Mac;
  // The sysfs file holds lower-case digits and ends in a newline. Keeping only hex digits and
  // colons drops the newline, and upper case matches the form in which ifconfig prints the
  // address.
  for (char C : Out) {
    if (std::isxdigit(static_cast<unsigned char>(C)) || C == ':') {
      Mac += char(std::toupper(static_cast<unsigned char>(C)));
    }
  }
  return Mac;
}

TEST(IfconfigDhcp, RenewGetsALeaseAndTheListingShowsWhatDnsmasqHands) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Dnsmasq = StartDhcpServer(Bed, Dir);
  // The lease arrives within a few seconds.
  network1test::WriteScript(
      Dir / "volume", "ifconfig -r eth0\necho %lasterror%\nstall 6000000\nifconfig -l eth0\n");
  std::string Out;
  EXPECT_EQ(Bed.RunInFw(network1test::ShellOnNic(Dir), &Out, 60), 0) << Out;
  // Stopped before the first ASSERT below, because a failing one returns from the test and would
  // leave the server running.
  Bed.Stop(Dnsmasq);
  // ReadSession takes a process result, but the bed hands back only text, so the output is wrapped
  // in one.
  harness::ProcessResult R;
  R.Out = Out;
  Session S = network1test::ReadSession(R);
  EXPECT_EQ(S.Output("echo %lasterror%"), "0x0\n") << S.Transcript;
  const std::string Listed = S.Output("ifconfig -l eth0");
  std::smatch Leased;
  // The last octet may be 100 to 149 through the first alternative or 150 through the second. This
  // is an ASSERT because the captured address is used below.
  ASSERT_TRUE(std::regex_search(Listed, Leased,
                                std::regex("ipv4 address : (192\\.0\\.2\\.1(?:[0-4][0-9]|50))\n")))
      << Listed;
  const std::string Leases = harness::ReadFile(Dir / "leases");
  std::string LowerMac = FirmwareMac(Bed);
  std::transform(LowerMac.begin(), LowerMac.end(), LowerMac.begin(),
                 [](unsigned char C) { return std::tolower(C); });
  // The lease file writes the MAC in lower case with the address after it, so this match ties the
  // listed address to this NIC and not to some other client.
  EXPECT_NE(Leases.find(LowerMac + " " + Leased[1].str()), std::string::npos) << Leases;
  for (const std::string &Line :
       {std::string("policy       : dhcp\n"), "mac addr     : " + FirmwareMac(Bed) + "\n",
        std::string("subnet mask  : 255.255.255.0\n"), std::string("default gateway: 192.0.2.1\n"),
        std::string("DNS server   : \n     192.0.2.53\n     192.0.2.54\n"),
        std::string("Media State  : Media present\n")}) {
    EXPECT_NE(Listed.find(Line), std::string::npos) << Line << "\n" << Listed;
  }
}

// Linux's ping of Address from peer-X; its output in *Out.
int PingFromPeer(NetBed &Bed, const std::string &Address, std::string *Out) {
  int Status = -1;
  // Starting from -1 makes the first try certain; up to three are made until one succeeds. Ping
  // exits with 0 once at least one of its two requests is answered, so a lost packet does not fail
  // the test.
  for (int Try = 0; Try < 3 && Status != 0; ++Try) {
    Status = Bed.RunInPeer({"/usr/bin/ping", "-c", "2", "-W", "2", "-I", "br0", Address}, Out, 20);
  }
  return Status;
}

TEST(IfconfigStatic, AStaticAddressAnswersLinuxsPingAndKeepsItsDnsServersAcrossARestart) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  network1test::WriteScript(Dir / "volume",
                            "ifconfig -s eth0 static 192.0.2.50 255.255.255.0 192.0.2.1\n"
                            "echo %lasterror%\n"
                            "ifconfig -s eth0 dns 192.0.2.53 192.0.2.54\n"
                            "echo %lasterror%\n"
                            "stall 8000000\n");
  // Started in the background because the ping has to arrive while the shell is still running: the
  // final stall of 8000000 microseconds keeps it there for eight seconds.
  pid_t Fw = Bed.StartInFw(network1test::ShellOnNic(Dir), Dir / "first.txt");
  // The stall line is the script's last, so seeing its text means that both ifconfig commands have
  // already run.
  ASSERT_TRUE(nettest::WaitForText(Dir / "first.txt", "stall", 20000))
      << harness::ReadFile(Dir / "first.txt");
  std::string Ping;
  EXPECT_EQ(PingFromPeer(Bed, "192.0.2.50", &Ping), 0) << Ping;
  // The first shell must be gone before its transcript is read as complete and before the script
  // in the shared volume is replaced.
  EXPECT_EQ(Bed.WaitExit(Fw, 30000), 0);
  const std::string First = network1test::WithLf(harness::ReadFile(Dir / "first.txt"));
  // One 0x0 for each echo: the address command and the separate dns command both succeeded.
  EXPECT_EQ(Count(First, "\n0x0\n"), 2u) << First;

  // The settings come back from the variable store on the next start.
  network1test::WriteScript(Dir / "volume", "ifconfig -l eth0\nstall 8000000\n");
  // This script sets nothing, so the address that answers and the values listed can only come from
  // what the first run stored.
  Fw = Bed.StartInFw(network1test::ShellOnNic(Dir), Dir / "second.txt");
  ASSERT_TRUE(nettest::WaitForText(Dir / "second.txt", "stall", 20000))
      << harness::ReadFile(Dir / "second.txt");
  // The ping shows that the stored address is in use again, which the listing alone would not
  // prove.
  EXPECT_EQ(PingFromPeer(Bed, "192.0.2.50", &Ping), 0) << Ping;
  EXPECT_EQ(Bed.WaitExit(Fw, 30000), 0);
  harness::ProcessResult R;
  R.Out = harness::ReadFile(Dir / "second.txt");
  const std::string Listed = network1test::ReadSession(R).Output("ifconfig -l eth0");
  // The DNS servers were set by a command of their own, so finding them beside the address and
  // gateway also shows that the second command kept what the first had set.
  for (const char *Line :
       {"policy       : static\n", "ipv4 address : 192.0.2.50\n", "subnet mask  : 255.255.255.0\n",
        "default gateway: 192.0.2.1\n", "DNS server   : \n     192.0.2.53\n     192.0.2.54\n"}) {
    EXPECT_NE(Listed.find(Line), std::string::npos) << Line << "\n" << Listed;
  }
}

} // namespace
