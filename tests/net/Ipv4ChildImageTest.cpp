// The IPv4 driver's children against Linux: udpcat's UDP datagrams over EFI_IP4_PROTOCOL
// children, echoed by socat in the peers' namespace; broadcasts and scapy's ICMP errors reach
// only the children that accept them; Transmit's checks and the raw-data fragment table.
#include "tests/net/Ipv4Bed.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace ipv4test;
using nettest::NetBed;
using nettest::RunnerOnNic;
using nettest::WaitForText;

// The echo server on 192.0.2.1:9000; its PID once it listens.
pid_t StartEcho(NetBed &Bed, const harness::ScratchDir &Dir) {
  pid_t Echo = Bed.StartInPeer(
      {"/usr/bin/socat", "UDP-RECVFROM:9000,bind=192.0.2.1,fork", "EXEC:cat"}, Dir / "socat.log");
  for (int Try = 0; Try < 50; ++Try) {
    std::string Out;
    Bed.RunInPeer({"/usr/bin/ss", "-uln"}, &Out);
    if (Out.find("192.0.2.1:9000") != std::string::npos) {
      break;
    }
    usleep(100000);
  }
  return Echo;
}

// udpcat on the firmware at 192.0.2.2/24 with Scenario; its output.
std::string RunUdpcat(NetBed &Bed, const harness::ScratchDir &Dir, const std::string &Scenario) {
  StoreVariable(Bed, Dir, {"--manual", "192.0.2.2/255.255.255.0", "--gateway", "192.0.2.1"});
  std::string Out;
  Bed.RunInFw(RunnerOnNic(Udpcat(), {Scenario}, {"--vars", Dir / "vars", "--driver", Driver()}),
              &Out, 90);
  return Out;
}

TEST(NetIpv4Children, ChildrenOfOneProtocolEachReceiveTheEchoAndARawChildSeesTheHeader) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Echo = StartEcho(Bed, Dir);
  std::string Out = RunUdpcat(Bed, Dir, "deliver");
  Bed.Stop(Echo);
  // The plain children get the UDP datagram (13 bytes, port 9000 first); the raw-data child
  // the same behind a rebuilt header (0x45), which the others must not see.
  EXPECT_NE(Out.find("got 0 Success 13 35 "), std::string::npos) << Out;
  EXPECT_NE(Out.find("got 1 Success 33 69 "), std::string::npos) << Out;
  EXPECT_NE(Out.find("got 2 Success 13 35 "), std::string::npos) << Out;
  EXPECT_NE(Out.find("ping!\r\n"), std::string::npos) << Out;
}

// The echo's data stays the application's after its child is destroyed, and recycling it then
// touches nothing of the child (the sanitizer build would stop on a freed child).
TEST(NetIpv4Children, DataRecycledAfterItsChildIsDestroyedStaysIntact) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Echo = StartEcho(Bed, Dir);
  std::string Out = RunUdpcat(Bed, Dir, "late");
  Bed.Stop(Echo);
  EXPECT_NE(Out.find("destroy Success"), std::string::npos) << Out;
  size_t Kept = Out.find("kept ");
  ASSERT_NE(Kept, std::string::npos) << Out;
  EXPECT_NE(Out.find("ping!", Kept), std::string::npos) << Out;
  EXPECT_NE(Out.find("recycled"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("ERROR"), std::string::npos) << Out;
}

// Sent from the peers' namespace once the children listen: a broadcast, a unicast datagram and
// a port unreachable that quotes udpcat's datagram.
const char *kToChildren = R"(
import socket, time
from scapy.all import *
conf.verb = 0
b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
b.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
b.sendto(b'broadcast', ('192.0.2.255', 5001))
time.sleep(0.5)
b.sendto(b'unicast', ('192.0.2.2', 5001))
time.sleep(0.5)
quoted = IP(src='192.0.2.2', dst='192.0.2.1') / UDP(sport=5000, dport=9999) / b'gone'
send(IP(src='192.0.2.1', dst='192.0.2.2') / ICMP(type=3, code=3) / bytes(quoted)[:28], iface='br0')
)";

TEST(NetIpv4Children, BroadcastsAndIcmpErrorsReachOnlyTheChildrenThatAcceptThem) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  StoreVariable(Bed, Dir, {"--manual", "192.0.2.2/255.255.255.0", "--gateway", "192.0.2.1"});
  pid_t Fw = Bed.StartInFw(
      RunnerOnNic(Udpcat(), {"listen"}, {"--vars", Dir / "vars", "--driver", Driver()}),
      Dir / "fw.txt");
  ASSERT_TRUE(WaitForText(Dir / "fw.txt", "ready", 20000)) << harness::ReadFile(Dir / "fw.txt");
  // The firmware's MAC in the peer's neighbour table, so the broadcast is not the first frame.
  Bed.RunInPeer({"/usr/bin/ping", "-c", "1", "-W", "2", "192.0.2.2"});
  harness::WriteFile(Dir / "send.py", kToChildren);
  std::string Sent;
  EXPECT_EQ(Bed.RunInPeer({"/usr/bin/python3", Dir / "send.py"}, &Sent, 60), 0) << Sent;
  EXPECT_GE(Bed.WaitExit(Fw, 30000), 0);
  std::string Out = harness::ReadFile(Dir / "fw.txt");
  // 17 bytes: the UDP header and "broadcast"; 15: "unicast"; an ICMP error's data is the ICMP
  // message (type 3), 36 bytes.
  for (const char *Line :
       {"got 0 Success 17 ", "got 0 Success 15 ", "got 1 Success 15 ", "got 2 Success 15 ",
        "got 0 ICMP Error 36 3 ", "got 2 ICMP Error 36 3 "}) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line << "\n" << Out;
  }
  for (const char *Line : {"got 1 Success 17 ", "got 2 Success 17 ", "got 1 ICMP Error"}) {
    EXPECT_EQ(Out.find(Line), std::string::npos) << Line << "\n" << Out;
  }
}

TEST(NetIpv4Children, TransmitChecksItsTokenAndRestoresTheRawFragmentTable) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Echo = StartEcho(Bed, Dir);
  std::string Out = RunUdpcat(Bed, Dir, "validate");
  Bed.Stop(Echo);
  const std::map<std::string, std::string> Expected = {
      {"unconfigured", "Not started"},
      {"configure", "Success"},
      {"reconfigure-address", "Already started"},
      {"null-token", "Invalid Parameter"},
      {"no-event", "Invalid Parameter"},
      {"no-data", "Invalid Parameter"},
      {"total-zero", "Invalid Parameter"},
      {"no-fragments", "Invalid Parameter"},
      {"null-fragment", "Invalid Parameter"},
      {"empty-fragment", "Invalid Parameter"},
      {"lengths-differ", "Invalid Parameter"},
      {"total-65536", "Bad Buffer Size"},
      {"options-41", "Invalid Parameter"},
      {"options-null", "Invalid Parameter"},
      {"options-bad", "Invalid Parameter"},
      {"source-multicast", "Invalid Parameter"},
      {"source-broadcast", "Invalid Parameter"},
      {"gateway-off-subnet", "Invalid Parameter"},
      {"dont-fragment-too-big", "Bad Buffer Size"},
      {"pending", "Success"},
      {"same-token", "Access Denied"},
      {"cancel", "Success"},
      {"cancel-unknown", "Not Found"},
      {"receive-again", "Access Denied"},
      {"unconfigure", "Success"},
      {"configure-own", "Success"},
      {"unconfigure-own", "Success"},
      {"configure-again", "Success"},
      {"raw-configure", "Success"},
      {"raw-ihl-4", "Invalid Parameter"},
      {"raw-first-short", "Invalid Parameter"},
      {"raw-ihl-beyond-total", "Invalid Parameter"},
      {"raw-no-dont-fragment", "Invalid Parameter"},
      {"raw-good", "Success"},
  };
  for (const auto &[Name, Status] : Expected) {
    EXPECT_NE(Out.find("\n" + Name + " " + Status + "\r"), std::string::npos)
        << Name << " " << Status << "\n"
        << Out;
  }
  EXPECT_NE(Out.find("unconfigured started 0 icmp 23"), std::string::npos) << Out;
  EXPECT_NE(Out.find("cancelled token Aborted"), std::string::npos) << Out;
  EXPECT_NE(Out.find("unconfigured receive Aborted"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("table changed"), std::string::npos) << Out;
  EXPECT_NE(Out.find("table restored"), std::string::npos) << Out;
  // The raw datagram went out as written: its echo reaches the plain child.
  EXPECT_NE(Out.find("got 0 Success 12 35 "), std::string::npos) << Out;
}

} // namespace

// From the peers' namespace, seconds after the children are ready: a timestamp reply and an
// information reply, then a redirect of udpcat's datagrams to an off-subnet gateway, then one
// to 192.0.2.9 on the subnet.
const char *kIcmpToChildren = R"(
import time
from scapy.all import *
conf.verb = 0
def to_fw(message):
    send(IP(src='192.0.2.1', dst='192.0.2.2') / message, iface='br0')
quoted = bytes(IP(src='192.0.2.2', dst='198.51.100.7') / UDP(sport=5000, dport=9000))[:28]
time.sleep(1)
to_fw(ICMP(type=14, id=7, seq=1) / (b'\0' * 12))
to_fw(ICMP(type=16, id=8, seq=1))
time.sleep(2)
to_fw(ICMP(type=5, code=1, gw='198.51.100.1') / quoted)
time.sleep(4)
to_fw(ICMP(type=5, code=1, gw='192.0.2.9') / quoted)
)";

TEST(NetIpv4Children, ATimestampReplyIsDroppedAndARedirectOffTheSubnetIsIgnored) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Tshark = StartCapture(Bed, Dir);
  StoreVariable(Bed, Dir, {"--manual", "192.0.2.2/255.255.255.0", "--gateway", "192.0.2.1"});
  pid_t Fw =
      Bed.StartInFw(RunnerOnNic(Udpcat(), {"icmp"}, {"--vars", Dir / "vars", "--driver", Driver()}),
                    Dir / "fw.txt");
  ASSERT_TRUE(WaitForText(Dir / "fw.txt", "ready", 20000)) << harness::ReadFile(Dir / "fw.txt");
  harness::WriteFile(Dir / "icmp.py", kIcmpToChildren);
  std::string Sent;
  EXPECT_EQ(Bed.RunInPeer({"/usr/bin/python3", Dir / "icmp.py"}, &Sent, 60), 0) << Sent;
  EXPECT_GE(Bed.WaitExit(Fw, 30000), 0);
  usleep(1000000);
  Bed.Stop(Tshark);
  std::string Out = harness::ReadFile(Dir / "fw.txt");
  // The information reply (8 bytes, type 16) reaches the ICMP child; the timestamp reply not.
  EXPECT_NE(Out.find("got 0 Success 8 16 "), std::string::npos) << Out;
  EXPECT_EQ(Out.find(" 14 "), std::string::npos) << Out;

  // udpcat's datagrams through the gateway, and the firmware's ARP requests, in time order.
  const std::string Mac = Lower(WithColons(FirmwareMac(Bed)));
  harness::ProcessResult Frames = harness::RunProcess(
      {"/usr/bin/tshark", "-r", Dir / "br0.pcapng", "-Y",
       "eth.src == " + Mac + " && ((udp && ip.dst == 198.51.100.7) || arp.opcode == 1)", "-T",
       "fields", "-e", "frame.time_relative", "-e", "udp.dstport", "-e", "arp.dst.proto_ipv4", "-e",
       "icmp.type"},
      "", 60);
  std::string Redirect = Frames.Out;
  // No ARP for the off-subnet gateway; the on-subnet redirect makes the firmware ask for
  // 192.0.2.9, and datagrams went to the gateway before it.
  EXPECT_EQ(Redirect.find("198.51.100.1"), std::string::npos) << Redirect;
  size_t Asked = Redirect.find("192.0.2.9");
  ASSERT_NE(Asked, std::string::npos) << Redirect;
  size_t Datagrams = 0;
  for (size_t At = Redirect.find("\t9000\t"); At != std::string::npos && At < Asked;
       At = Redirect.find("\t9000\t", At + 1)) {
    ++Datagrams;
  }
  // One a second until the on-subnet redirect some seven seconds in, past the off-subnet one.
  EXPECT_GE(Datagrams, 5u) << Redirect;
}
