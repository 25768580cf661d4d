// The platform's NIC, managed network and ARP seen from a test image, with Linux's ARP, the
// arping and scapy peers and tshark on the bridge.
#include "tests/harness/Process.h"
#include "tests/net/NetBed.h"

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

using nettest::NetBed;
using nettest::RunnerOnNic;
using nettest::WaitForText;

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char can hold.
std::string Upper(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return std::toupper(C); });
  return S;
}

// Only the end is trimmed, which is enough for the newline that closes a sysfs file.
std::string Trim(std::string S) {
  while (!S.empty() && std::isspace(static_cast<unsigned char>(S.back()))) {
    S.pop_back();
  }
  return S;
}

// The MAC of a device in a namespace, upper case with colons.
std::string MacOf(NetBed &Bed, bool Fw, const std::string &Device) {
  std::string Out;
  // "ip netns exec" mounts a sysfs that belongs to the namespace, so this path shows the
  // namespace's devices and not the host's.
  std::vector<std::string> Argv = {"/usr/bin/cat", "/sys/class/net/" + Device + "/address"};
  Fw ? Bed.RunInFw(Argv, &Out) : Bed.RunInPeer(Argv, &Out);
  return Upper(Trim(Out));
}

uint64_t NowMs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return uint64_t(T.tv_sec) * 1000 + uint64_t(T.tv_nsec) / 1000000;
}

// The PE32+ form where it is built (what a user runs), else the host form.
std::string Probe() {
  return harness::ImageForms("netprobe").back();
}

// The capture's writer flushes on its own schedule; what it has seen is in the file a moment
// later.
void StopCapture(NetBed &Bed, pid_t Pid) {
  usleep(1500000);
  Bed.Stop(Pid);
}

// This is a macro because GTEST_SKIP returns from the function it stands in; in a helper it would
// leave only the helper and the test would go on without a bed.
#define NEED_BED(Bed)                                                                              \
  if (!(Bed).Unavailable().empty()) {                                                              \
    GTEST_SKIP() << (Bed).Unavailable();                                                           \
  }

// One capture spans two runs of the image: "serve" answers the peer's ARP requests, then "resolve"
// sends its own. The checks on the wire come at the end, when both runs are in the file.
TEST(NetArp, AnswersArpingResolvesPeersAndGivesAZeroMacAfterTheRetries) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  const std::string Capture = Dir / "br0.pcapng";
  pid_t Tshark =
      Bed.StartInPeer({"/usr/bin/tshark", "-i", "br0", "-w", Capture, "-q"}, Dir / "tshark.log");
  // An ASSERT, because ARP frames sent before the capture runs would be missing from the checks at
  // the end.
  ASSERT_TRUE(WaitForText(Dir / "tshark.log", "Capturing on", 15000))
      << harness::ReadFile(Dir / "tshark.log");

  const std::string Out = Dir / "serve.txt";
  // The image runs in the background, as arping has to ask while it is serving. Waiting for
  // "ready" keeps the first request from coming too early.
  pid_t Fw = Bed.StartInFw(RunnerOnNic(Probe(), {"serve", "192.0.2.9", "5"}), Out);
  ASSERT_TRUE(WaitForText(Out, "ready", 10000)) << harness::ReadFile(Out);
  EXPECT_NE(harness::ReadFile(Out).find("arp Success"), std::string::npos);
  std::string Arping;
  // arping sends two probes and gives up after four seconds. Its text is compared in upper case
  // because MacOf returns the address that way.
  int Status =
      Bed.RunInPeer({"/usr/bin/arping", "-c", "2", "-w", "4", "-I", "br0", "192.0.2.9"}, &Arping);
  EXPECT_EQ(Status, 0) << Arping;
  const std::string FwMac = MacOf(Bed, true, "eth0");
  EXPECT_NE(Upper(Arping).find("REPLY FROM 192.0.2.9 [" + FwMac + "]"), std::string::npos)
      << Arping << " expected " << FwMac;
  // The first image must have ended before the second one starts on the same eth0.
  EXPECT_EQ(Bed.WaitExit(Fw, 15000), 0) << harness::ReadFile(Out);

  std::string Resolved;
  Bed.RunInFw(RunnerOnNic(Probe(), {"resolve", "192.0.2.1", "192.0.2.77"}), &Resolved, 40);
  const std::string PeerMac = MacOf(Bed, false, "br0");
  EXPECT_NE(Resolved.find("resolved 192.0.2.1 " + PeerMac + " Not Ready"), std::string::npos)
      << Resolved << " expected " << PeerMac;
  // The trailing space belongs to the match: the milliseconds follow it directly, so the number
  // starts at Absent + Failed.size(). A line ending in "Not Ready 3004" gives 3004.
  const std::string Failed = "resolved 192.0.2.77 00:00:00:00:00:00 Not Ready ";
  size_t Absent = Resolved.find(Failed);
  ASSERT_NE(Absent, std::string::npos) << Resolved;
  // Three requests a second apart before it gives up.
  int Waited = std::atoi(Resolved.c_str() + Absent + Failed.size());
  // Three waits of a second make about 3000 ms. The lower bound rejects giving up after two (2000
  // ms), and the upper one leaves room for a slow machine.
  EXPECT_GE(Waited, 2500) << Resolved;
  EXPECT_LE(Waited, 5000) << Resolved;

  StopCapture(Bed, Tshark);
  std::string Protocols;
  // Reading the file needs no namespace, so tshark runs on the host. Fields come separated by tabs
  // in the order asked for: protocols, sender address, target address, opcode, where 1 is a
  // request and 2 a reply.
  harness::ProcessResult Read = harness::RunProcess(
      {"/usr/bin/tshark", "-r", Capture, "-T", "fields", "-e", "frame.protocols", "-e",
       "arp.src.proto_ipv4", "-e", "arp.dst.proto_ipv4", "-e", "arp.opcode"},
      "", 60);
  // The three checks are the image's request for the present peer, its request for the absent one,
  // and its reply to arping.
  EXPECT_NE(Read.Out.find("eth:ethertype:arp\t192.0.2.9\t192.0.2.1\t1"), std::string::npos)
      << Read.Out;
  EXPECT_NE(Read.Out.find("eth:ethertype:arp\t192.0.2.9\t192.0.2.77\t1"), std::string::npos)
      << Read.Out;
  EXPECT_NE(Read.Out.find("eth:ethertype:arp\t192.0.2.9\t192.0.2.1\t2"), std::string::npos)
      << Read.Out;
  // tshark prints a line for each frame the filter matches, so empty output means that no frame of
  // either run matched.
  harness::ProcessResult Bad = harness::RunProcess(
      {"/usr/bin/tshark", "-r", Capture, "-Y", "_ws.malformed || _ws.expert.severity >= 8388608"},
      "", 60);
  EXPECT_EQ(Bad.Out, "") << Bad.Out;
}

// The image reports which child received each frame, so the test compares its lines with the six
// frames sent. Two of the six must not appear at all.
TEST(NetManagedNetwork, FramesReachOnlyTheirEtherTypesChildAndUnjoinedMulticastIsDropped) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  const std::string Out = Dir / "filter.txt";
  pid_t Fw = Bed.StartInFw(
      RunnerOnNic(Probe(), {"filter", "88b5", "88b6", "01005e000043", "30", "4"}), Out);
  // Frames sent before the children are set up would be lost, and the image would then wait for a
  // count it can't reach.
  ASSERT_TRUE(WaitForText(Out, "ready", 10000)) << harness::ReadFile(Out);
  EXPECT_NE(harness::ReadFile(Out).find("join Success"), std::string::npos);
  const std::string FwMac = MacOf(Bed, true, "eth0");
  // Payload lengths tell the frames apart: 46 and 47 unicast, 48 to the joined group, 49 to a
  // group nobody joined, 51 an EtherType no child takes, 50 broadcast. The image stops after
  // four frames, so a frame that should have been dropped takes the last one's place.
  std::ostringstream Script;
  // 46 bytes is the smallest payload of an Ethernet frame (14 + 46 = 60 before the checksum), so
  // no frame here is short enough to need padding, which would blur the lengths. Keep the
  // broadcast last: a wrongly accepted frame of 49 or 51 would use up one of the four places and
  // leave the broadcast unreported.
  Script << "from scapy.all import Ether, Raw, sendp\n"
         << "m = '" << FwMac << "'\n"
         << "f = [Ether(dst=m, type=0x88b5)/Raw(b'a'*46), Ether(dst=m, type=0x88b6)/Raw(b'b'*47),"
         << " Ether(dst='01:00:5e:00:00:43', type=0x88b5)/Raw(b'c'*48),"
         << " Ether(dst='01:00:5e:00:00:44', type=0x88b5)/Raw(b'd'*49),"
         << " Ether(dst=m, type=0x88b7)/Raw(b'f'*51),"
         << " Ether(dst='ff:ff:ff:ff:ff:ff', type=0x88b6)/Raw(b'e'*50)]\n"
         << "sendp(f, iface='br0', verbose=0)\n";
  std::string Scapy;
  EXPECT_EQ(Bed.RunInPeer({"/usr/bin/python3", "-c", Script.str()}, &Scapy, 60), 0) << Scapy;
  EXPECT_EQ(Bed.WaitExit(Fw, 30000), 0);
  const std::string Got = harness::ReadFile(Out);
  // The explicit std::string gives every element of the braced list the same type, without which
  // the loop could not deduce it. The EtherType picks the child: 88B5 goes to child 1 and 88B6 to
  // child 2, for unicast, multicast and broadcast alike.
  for (const std::string &Line :
       {"child 1 type 88B5 dst " + FwMac + " len 46", "child 2 type 88B6 dst " + FwMac + " len 47",
        std::string("child 1 type 88B5 dst 01:00:5E:00:00:43 len 48"),
        std::string("child 2 type 88B6 dst FF:FF:FF:FF:FF:FF len 50")}) {
    EXPECT_NE(Got.find(Line), std::string::npos) << Line << "\n" << Got;
  }
  // These lengths belong to the group that was not joined and to the EtherType without a child.
  // The last check makes sure child 2 saw nothing meant for child 1.
  EXPECT_EQ(Got.find("len 49"), std::string::npos) << Got;
  EXPECT_EQ(Got.find("len 51"), std::string::npos) << Got;
  EXPECT_EQ(Got.find("child 2 type 88B5"), std::string::npos) << Got;
}

// Taking down one end of a veth pair removes the carrier from the other, so the image sees its
// cable pulled while eth0 itself stays up.
TEST(NetManagedNetwork, MediaGoesWithinASecondOfThePeerEndGoingDown) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  const std::string Out = Dir / "media.txt";
  pid_t Fw = Bed.StartInFw(RunnerOnNic(Probe(), {"media", "5"}), Out);
  ASSERT_TRUE(WaitForText(Out, "ready", 10000)) << harness::ReadFile(Out);
  EXPECT_NE(harness::ReadFile(Out).find("media 1"), std::string::npos) << harness::ReadFile(Out);
  ASSERT_EQ(Bed.RunInPeer({"/usr/sbin/ip", "link", "set", "port0", "down"}), 0);
  // The clock starts after the command has returned, so its run time isn't counted. The wait of
  // 3000 ms is longer than the allowed 1000 ms, which tells a late notice from one that never
  // came. Polling adds up to about 20 ms to the measured time.
  uint64_t Down = NowMs();
  EXPECT_TRUE(WaitForText(Out, "media gone", 3000)) << harness::ReadFile(Out);
  EXPECT_LE(NowMs() - Down, 1000u);
  EXPECT_EQ(Bed.WaitExit(Fw, 10000), 0);
}

} // namespace

namespace {

// dnsmasq as the DHCP server on br0 with options 3, 6 and 17 besides the mask.
pid_t StartDnsmasq(NetBed &Bed, const harness::ScratchDir &Dir) {
  pid_t Pid =
      nettest::StartDhcpServer(Bed, Dir.Path(), {"3,192.0.2.1", "6,192.0.2.53", "17,/srv/root"});
  // An EXPECT, as an ASSERT can't be used in a function that returns a value. StartDhcpServer has
  // already waited for this text, so a second is enough here.
  EXPECT_TRUE(WaitForText(Dir / "dnsmasq.log", "DHCP, IP range", 1000))
      << harness::ReadFile(Dir / "dnsmasq.out");
  return Pid;
}

// The file names in Dir are fixed, so a test can have one capture per scratch folder. OurDhcp
// later reads br0.pcapng from there.
pid_t StartCapture(NetBed &Bed, const harness::ScratchDir &Dir) {
  pid_t Pid = Bed.StartInPeer({"/usr/bin/tshark", "-i", "br0", "-w", Dir / "br0.pcapng", "-q"},
                              Dir / "tshark.log");
  EXPECT_TRUE(WaitForText(Dir / "tshark.log", "Capturing on", 15000))
      << harness::ReadFile(Dir / "tshark.log");
  // The capture process says it is capturing a little before its first frame is kept; on a busy
  // machine a DISCOVER sent at once was missed.
  usleep(1000 * 1000);
  return Pid;
}

// The DHCP messages of a capture sent from Mac, one line each: message type, source and
// destination address, requested address and server id; with checksums verified, any frame
// with an error (a bad checksum, a malformed option) shows up in Errors.
std::string OurDhcp(const std::string &Capture, const std::string &Mac, std::string &Errors) {
  const std::vector<std::string> Checks = {"-o", "ip.check_checksum:TRUE", "-o",
                                           "udp.check_checksum:TRUE"};
  std::vector<std::string> Argv = {"/usr/bin/tshark", "-r", Capture};
  Argv.insert(Argv.end(), Checks.begin(), Checks.end());
  // The copy is taken before the DHCP filter is added, so both commands verify checksums but each
  // has its own filter. Errors therefore covers all frames of the capture, those of the servers
  // too, while the returned lines are limited to Mac.
  std::vector<std::string> Bad = Argv;
  Bad.insert(Bad.end(), {"-Y", "_ws.malformed || _ws.expert.severity >= 8388608"});
  Errors = harness::RunProcess(Bad, "", 60).Out;
  std::string Lower = Mac;
  std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                 [](unsigned char C) { return std::tolower(C); });
  // A field that a message lacks is printed empty but keeps its tab, so the columns stay in place.
  Argv.insert(Argv.end(), {"-Y", "dhcp && eth.src == " + Lower, "-T", "fields", "-e",
                           "dhcp.option.dhcp", "-e", "ip.src", "-e", "ip.dst", "-e",
                           "dhcp.option.requested_ip_address", "-e", "dhcp.option.dhcp_server_id"});
  return harness::RunProcess(Argv, "", 60).Out;
}

// The image takes a lease twice against the same server, once with "lease" and once with "event".
// The wire is checked after both, so the message count covers the two runs together.
TEST(NetDhcp, LeaseFromDnsmasqCarriesTheAskedOptionsWithOrWithoutACompletionEvent) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Tshark = StartCapture(Bed, Dir);
  pid_t Dnsmasq = StartDnsmasq(Bed, Dir);
  std::string Out;
  EXPECT_EQ(Bed.RunInFw(RunnerOnNic(Probe(), {"dhcp", "lease"}), &Out, 60), 0) << Out;
  EXPECT_NE(Out.find("start Success"), std::string::npos) << Out;
  EXPECT_NE(Out.find("state 4 address 192.0.2."), std::string::npos) << Out;
  // The values come from the server's configuration: the range's mask, option 3 as the router, br0
  // as the server, and 10m as 600 seconds.
  EXPECT_NE(Out.find(" mask 255.255.255.0 router 192.0.2.1 server 192.0.2.1 lease 600"),
            std::string::npos)
      << Out;
  for (const char *Option : {"option 1 FFFFFF00", "option 3 C0000201", "option 6 C0000235",
                             "option 17 2F7372762F726F6F74"}) {
    EXPECT_NE(Out.find(Option), std::string::npos) << Option << "\n" << Out;
  }
  EXPECT_NE(Out.find("stopped 0"), std::string::npos) << Out;

  std::string Evented;
  EXPECT_EQ(Bed.RunInFw(RunnerOnNic(Probe(), {"dhcp", "event"}), &Evented, 60), 0) << Evented;
  // The line ends are part of the match, so the three lines must follow each other directly, with
  // the signal reported before the state is printed.
  EXPECT_NE(Evented.find("start Success\r\ncompletion signalled\r\nstate 4 address 192.0.2."),
            std::string::npos)
      << Evented;
  Bed.Stop(Dnsmasq);
  StopCapture(Bed, Tshark);
  EXPECT_NE(harness::ReadFile(Dir / "dnsmasq.log").find("DHCPACK(br0)"), std::string::npos);

  std::string Errors;
  std::string Ours = OurDhcp(Dir / "br0.pcapng", MacOf(Bed, true, "eth0"), Errors);
  EXPECT_EQ(Errors, "");
  // Two exchanges: DISCOVER then REQUEST from 0.0.0.0 to the broadcast address, the request
  // naming the offered address and the server.
  std::istringstream Lines(Ours);
  std::vector<std::string> Messages;
  for (std::string Line; std::getline(Lines, Line);) {
    Messages.push_back(Line);
  }
  // Two runs with a DISCOVER and a REQUEST each make four. This must be an ASSERT, since the loop
  // below indexes Messages up to 3.
  ASSERT_EQ(Messages.size(), 4u) << Ours;
  for (size_t I = 0; I < 4; I += 2) {
    // A DISCOVER names neither an address nor a server, so its last two fields are empty and the
    // line ends in two tabs.
    EXPECT_EQ(Messages[I], "1\t0.0.0.0\t255.255.255.255\t\t") << Ours;
    EXPECT_EQ(Messages[I + 1].rfind("3\t0.0.0.0\t255.255.255.255\t192.0.2.", 0), 0u) << Ours;
    EXPECT_NE(Messages[I + 1].find("\t192.0.2.1", 30), std::string::npos) << Ours;
  }
}

TEST(NetDhcp, TwoServersOffersAreAllCollectedAndTheOneTheCallbackChoosesIsRequested) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Tshark = StartCapture(Bed, Dir);
  pid_t Dnsmasq = StartDnsmasq(Bed, Dir);
  // A second server at 192.0.2.2 offering 192.0.2.200 and acknowledging requests for it.
  harness::WriteFile(Dir / "server.py", R"(
from scapy.all import BOOTP, DHCP, IP, UDP, Ether, conf, sendp, sniff
def answer(p):
    if not p.haslayer(DHCP) or p[BOOTP].op != 1:
        return
    opts = dict(o for o in p[DHCP].options if isinstance(o, tuple))
    kind = opts.get('message-type')
    if kind == 3 and opts.get('server_id') != '192.0.2.2':
        return
    if kind not in (1, 3):
        return
    reply = (Ether(dst=p[Ether].src) / IP(src='192.0.2.2', dst='255.255.255.255') /
             UDP(sport=67, dport=68) /
             BOOTP(op=2, xid=p[BOOTP].xid, yiaddr='192.0.2.200', siaddr='192.0.2.2',
                   chaddr=p[BOOTP].chaddr) /
             DHCP(options=[('message-type', 'offer' if kind == 1 else 'ack'),
                           ('server_id', '192.0.2.2'), ('subnet_mask', '255.255.255.0'),
                           ('lease_time', 600), 'end']))
    sendp(reply, iface='br0', verbose=0)
sniff(iface='br0', store=0, prn=answer,
      lfilter=lambda p: p.haslayer(UDP) and p[UDP].dport == 67,
      started_callback=lambda: print('listening', flush=True))
)");
  pid_t Second = Bed.StartInPeer({"/usr/bin/python3", Dir / "server.py"}, Dir / "server.log");
  // The script prints this from sniff's started callback, so it is already listening when the
  // DISCOVER is sent.
  ASSERT_TRUE(WaitForText(Dir / "server.log", "listening", 20000))
      << harness::ReadFile(Dir / "server.log");
  std::string Out;
  EXPECT_EQ(Bed.RunInFw(RunnerOnNic(Probe(), {"dhcp", "collect"}), &Out, 60), 0) << Out;
  EXPECT_NE(Out.find("offer from 192.0.2.1 yiaddr 192.0.2.1"), std::string::npos) << Out;
  EXPECT_NE(Out.find("offer from 192.0.2.2 yiaddr 192.0.2.200"), std::string::npos) << Out;
  EXPECT_NE(Out.find("chose 192.0.2.2"), std::string::npos) << Out;
  EXPECT_NE(Out.find("state 4 address 192.0.2.200 mask 255.255.255.0 router 0.0.0.0 server "
                     "192.0.2.2 lease 600"),
            std::string::npos)
      << Out;
  Bed.Stop(Second);
  Bed.Stop(Dnsmasq);
  StopCapture(Bed, Tshark);
  std::string Errors;
  std::string Ours = OurDhcp(Dir / "br0.pcapng", MacOf(Bed, true, "eth0"), Errors);
  EXPECT_EQ(Errors, "");
  EXPECT_NE(Ours.find("3\t0.0.0.0\t255.255.255.255\t192.0.2.200\t192.0.2.2"), std::string::npos)
      << Ours;
  EXPECT_EQ(Ours.find("\t192.0.2.1\n"), std::string::npos) << Ours; // nothing asked of dnsmasq
}

// Capture files stand in for the NIC, so this test needs neither a NetBed nor root. The input's
// bytes contain zeros, so its string is built with an explicit length of 24; without it the string
// would end at the first zero, after five bytes.
TEST(NetDhcp, DiscoverIsSentAgainAfterFourEightAndSixteenSecondsThenTheStartTimesOut) {
  harness::ScratchDir Dir;
  // An empty capture: no server ever answers.
  harness::WriteFile(Dir / "in.pcap", std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00"
                                                  "\x00\x00\x00\x00\x00\x00\x00\x00"
                                                  "\xff\xff\x00\x00\x01\x00\x00\x00",
                                                  24));
  // With the virtual clock the waits don't take real time and the times in out.pcap are exact,
  // which allows the comparison to the nanosecond below.
  harness::ProcessResult Run = harness::RunProcess(
      {harness::RunnerPath(), "--console", "script", "--clock", "virtual", "--nic",
       "pcap:" + Dir / "in.pcap" + "," + Dir / "out.pcap", Probe(), "dhcp", "lease"},
      "", 60);
  EXPECT_EQ(Run.Exit, 128 + 18) << Run.Out << Run.Err; // EFI_TIMEOUT
  EXPECT_NE(Run.Out.find("start Time out"), std::string::npos) << Run.Out;
  harness::ProcessResult Times =
      harness::RunProcess({"/usr/bin/tshark", "-r", Dir / "out.pcap", "-T", "fields", "-e",
                           "frame.time_relative", "-e", "dhcp.option.dhcp"},
                          "", 60);
  // Each wait adds to the time before: 0, 0 + 4 = 4, 4 + 8 = 12, 12 + 16 = 28. As the whole output
  // is compared, a fifth DISCOVER or any other frame sent would fail the test too.
  EXPECT_EQ(Times.Out, "0.000000000\t1\n4.000000000\t1\n12.000000000\t1\n28.000000000\t1\n")
      << Times.Err;
}

} // namespace

namespace {

// Each case gives one bad option and a part of the message expected on stderr. The exit status
// must be 2 each time. No case opens a working interface, so no bed is needed.
TEST(NetRunner, NetworkOptionsAreCheckedBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  } Cases[] = {
      {{"--nic", "tap:eth0"}, "--nic needs packet:IF or pcap:IN,OUT, not 'tap:eth0'"},
      {{"--nic=packet:eth0,vlan=4095"}, "'vlan=4095' is not pci=B:D.F, vlan=1..4094"},
      {{"--nic", "packet:no-such-if"}, "--nic packet:no-such-if: interface 'no-such-if'"},
      {{"--nic", "pcap:/nonexistent/in.pcap,out.pcap"}, "'/nonexistent/in.pcap': No such file"},
      {{"--rng", "fast"}, "--rng must be 'raw' or 'none', not 'fast'"},
      {{"--dhcp4", "soon"}, "--dhcp4 must be 'now' or 'late', not 'soon'"},
      {{"--nic"}, "--nic needs a value"},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Argv = {harness::RunnerPath()};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    // The image is added only where the option has its value, either as a second argument or after
    // "=". The lone "--nic" must stay last, or the image's path would be taken as its value and
    // the message would be a different one.
    if (C.Args.size() > 1 || C.Args[0].find('=') != std::string::npos) {
      Argv.push_back(Probe());
    }
    harness::ProcessResult R = harness::RunProcess(Argv);
    EXPECT_EQ(R.Exit, 2) << C.Message << ": " << R.Err;
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
  }
}

// The bed has no VLAN device, so tags are added and read only by the image's side and by the scapy
// script. The script ignores frames from its own address, which keeps it from reacting to its
// replies.
TEST(NetVlan, TaggedArpAndEchoReachAResponderOnVlanFiveWithoutKernelVlans) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  // Answers ARP for 192.0.2.1 and echo requests to it, only on VLAN 5, from 02:00:00:00:00:05.
  harness::WriteFile(Dir / "vlan.py", R"(
from scapy.all import ARP, ICMP, IP, Dot1Q, Ether, Raw, sendp, sniff
me = '02:00:00:00:00:05'
def answer(p):
    if not p.haslayer(Dot1Q) or p[Dot1Q].vlan != 5 or p[Ether].src == me:
        return
    head = Ether(dst=p[Ether].src, src=me) / Dot1Q(vlan=5)
    if p.haslayer(ARP) and p[ARP].op == 1 and p[ARP].pdst == '192.0.2.1':
        sendp(head / ARP(op=2, hwsrc=me, psrc='192.0.2.1', hwdst=p[ARP].hwsrc, pdst=p[ARP].psrc),
              iface='br0', verbose=0)
    elif p.haslayer(ICMP) and p[ICMP].type == 8 and p[IP].dst == '192.0.2.1':
        sendp(head / IP(src='192.0.2.1', dst=p[IP].src) /
              ICMP(type=0, id=p[ICMP].id, seq=p[ICMP].seq) / Raw(bytes(p[ICMP].payload)),
              iface='br0', verbose=0)
sniff(iface='br0', store=0, prn=answer,
      started_callback=lambda: print('listening', flush=True))
)");
  pid_t Responder = Bed.StartInPeer({"/usr/bin/python3", Dir / "vlan.py"}, Dir / "vlan.log");
  ASSERT_TRUE(WaitForText(Dir / "vlan.log", "listening", 20000))
      << harness::ReadFile(Dir / "vlan.log");
  std::string Out;
  // The command is written out because RunnerOnNic fixes the NIC as plain "packet:eth0", with no
  // place for the pci and vlan parts.
  int Status = Bed.RunInFw(
      {harness::RunnerPath(), "--nic", "packet:eth0,pci=0:4.0,vlan=5", Probe(), "vlan"}, &Out, 60);
  Bed.Stop(Responder);
  EXPECT_EQ(Status, 0) << Out;
  std::string Mac = MacOf(Bed, true, "eth0");
  // The device path writes the MAC as twelve lower case digits without colons, so MacOf's form has
  // to be converted first.
  std::erase(Mac, ':');
  std::transform(Mac.begin(), Mac.end(), Mac.begin(),
                 [](unsigned char C) { return std::tolower(C); });
  // The path reflects the options given: pci=0:4.0 becomes Pci(0x4,0x0) and vlan=5 becomes
  // Vlan(5).
  EXPECT_NE(Out.find("path PciRoot(0x0)/Pci(0x4,0x0)/MAC(" + Mac + ",1)/Vlan(5)"),
            std::string::npos)
      << Out;
  EXPECT_NE(Out.find("max 1500"), std::string::npos) << Out;
  // This is the script's address and not br0's, so the answer came from VLAN 5 and not from the
  // kernel, which holds the same IP address untagged.
  EXPECT_NE(Out.find("peer 02:00:00:00:00:05"), std::string::npos) << Out;
  EXPECT_NE(Out.find("echo reply from 192.0.2.1 seq 1"), std::string::npos) << Out;
}

} // namespace
