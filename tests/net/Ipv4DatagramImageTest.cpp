// The IPv4 driver's datagram path against Linux: the firmware at 192.0.2.2/24 (set by its
// variable) answers ping of every size, its fragmented replies reassemble in the peer's stack
// and carry good checksums in tshark, and scapy's crafted datagrams are answered or dropped as
// the input checks say. On the virtual clock with a replay NIC, a reassembly slot lives 120
// seconds and the table gives up its oldest slots at its bounds.
#include "tests/net/Ipv4Bed.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <sstream>

namespace {

using namespace ipv4test;
using nettest::NetBed;
using nettest::RunnerOnNic;
using nettest::WaitForText;

// The firmware up on the bed for Seconds with the static address; its PID once it answers ping.
pid_t StartFirmware(NetBed &Bed, const harness::ScratchDir &Dir, int Seconds) {
  // The driver takes its static address from the variable store, so the variable has to be there
  // before the image starts.
  StoreVariable(Bed, Dir, {"--manual", "192.0.2.2/255.255.255.0", "--gateway", "192.0.2.1"});
  pid_t Fw = Bed.StartInFw(RunnerOnNic(Ip4cfg(), {"stall", std::to_string(Seconds)},
                                       {"--vars", Dir / "vars", "--driver", Driver()}),
                           Dir / "fw.txt");
  // Loading the driver takes a while, so the first pings may go unanswered. The time spent here
  // comes off the firmware's stall of Seconds, which must also cover the test that follows.
  for (int Try = 0; Try < 20; ++Try) {
    if (Bed.RunInPeer({"/usr/bin/ping", "-c", "1", "-W", "1", "192.0.2.2"}) == 0) {
      return Fw;
    }
  }
  // ADD_FAILURE marks the test failed but lets it run on, so the PID still goes back for the
  // caller to stop.
  ADD_FAILURE() << "no answer from the firmware\n" << harness::ReadFile(Dir / "fw.txt");
  return Fw;
}

// Reads the peer kernel's count of datagrams put together from fragments, or -1 when nstat prints
// no such line. The -a asks for the absolute value, and -z keeps a counter of zero in the listing,
// which would otherwise be left out and read as -1. The count is cumulative, so only the
// difference of two readings means something.
long ReassembledInPeer(NetBed &Bed) {
  std::string Out;
  Bed.RunInPeer({"/usr/bin/nstat", "-a", "-z", "IpReasmOKs"}, &Out);
  std::smatch M;
  return std::regex_search(Out, M, std::regex("IpReasmOKs\\s+(\\d+)")) ? std::stol(M[1].str()) : -1;
}

// Replies are judged twice: by Linux during the run, through ping and the reassembly counter, and
// afterwards frame by frame from the capture, for checksums and fragment order.
TEST(NetIpv4Icmp, PingOfEverySizeIsAnsweredWithGoodChecksumsAndFragmentsLastFirst) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  pid_t Tshark = Bed.StartInPeer({"/usr/bin/tshark", "-i", "br0", "-w", Dir / "br0.pcapng", "-q"},
                                 Dir / "tshark.log");
  // Frames sent before tshark listens would be missing from the counts below, so the firmware
  // starts only after this.
  ASSERT_TRUE(WaitForText(Dir / "tshark.log", "Capturing on", 15000));
  pid_t Fw = StartFirmware(Bed, Dir, 40);
  long Before = ReassembledInPeer(Bed);
  // The ICMP header adds 8 bytes to each size: the default pings fit one frame, -s 4000 makes 4008
  // bytes in three fragments, and -s 65000 makes 65008 bytes in 44 fragments, 43 of 1480 and one
  // of 1368. The replies in fragments are thus 2 + 1 + 2 = 5.
  for (const std::vector<std::string> &Size :
       {std::vector<std::string>{"-c", "3"}, std::vector<std::string>{"-c", "2", "-s", "4000"},
        std::vector<std::string>{"-c", "1", "-s", "3992"},
        std::vector<std::string>{"-c", "2", "-s", "65000"}}) {
    std::vector<std::string> Argv = {"/usr/bin/ping", "-W", "2"};
    Argv.insert(Argv.end(), Size.begin(), Size.end());
    Argv.push_back("192.0.2.2");
    std::string Out;
    EXPECT_EQ(Bed.RunInPeer(Argv, &Out), 0) << Out;
    // ping exits with 0 even if only some replies came, so the loss is checked too. The space
    // before 0% keeps "100% packet loss" from matching.
    EXPECT_NE(Out.find(" 0% packet loss"), std::string::npos) << Out;
  }
  // Five replies came in fragments.
  EXPECT_GE(ReassembledInPeer(Bed) - Before, 5) << Before;
  std::string Broadcast;
  // ping refuses a broadcast address without -b. The answer must carry the firmware's own address
  // as its source, not the broadcast address it was asked at.
  EXPECT_EQ(Bed.RunInPeer({"/usr/bin/ping", "-b", "-c", "2", "-W", "2", "192.0.2.255"}, &Broadcast),
            0)
      << Broadcast;
  EXPECT_NE(Broadcast.find("bytes from 192.0.2.2"), std::string::npos) << Broadcast;
  Bed.Stop(Fw);
  // The pause lets tshark take in the last frames before it is stopped.
  usleep(1500000);
  Bed.Stop(Tshark);

  const std::string Mac = Lower(WithColons(FirmwareMac(Bed)));
  // The IP checksum check is switched on for this run, since tshark gives status 1 (good) only to
  // a checksum it has verified. The filter on the sender's MAC keeps the peer's requests out of
  // the rows.
  harness::ProcessResult Frames = harness::RunProcess(
      {"/usr/bin/tshark", "-r", Dir / "br0.pcapng", "-o", "ip.check_checksum:TRUE", "-Y",
       "ip && eth.src == " + Mac, "-T", "fields", "-e", "ip.id", "-e", "ip.frag_offset", "-e",
       "ip.len", "-e", "ip.checksum.status", "-e", "icmp.checksum.status"},
      "", 60);
  std::istringstream Lines(Frames.Out);
  std::vector<std::string> Rows;
  size_t Icmp = 0;
  for (std::string Line; std::getline(Lines, Line);) {
    std::vector<std::string> F;
    std::stringstream Fields(Line);
    for (std::string Field; std::getline(Fields, Field, '\t');) {
      F.push_back(Field);
    }
    // getline yields no field after a trailing tab, so a frame without an ICMP status gives only
    // four. Padding to five makes F[4] an empty string instead of a read past the end.
    F.resize(5);
    EXPECT_EQ(F[3], "1") << "bad IP checksum: " << Line;
    // tshark dissects ICMP in the frame that completes a datagram, so Icmp counts replies and not
    // fragments.
    if (!F[4].empty()) {
      EXPECT_EQ(F[4], "1") << "bad ICMP checksum: " << Line;
      ++Icmp;
    }
    Rows.push_back(F[0] + " " + F[1] + " " + F[2]);
  }
  // The sized pings give 3 + 2 + 1 + 2 = 8 replies, and the ping that found the firmware up gives
  // one more; broadcast replies come on top.
  EXPECT_GE(Icmp, 9u) << Frames.Out;
  // A reply of 4000 bytes (ping -s 3992): 1040, 1480 and 1480 bytes of payload, the fragment at
  // 2960 first.
  bool Ordered = false;
  // Offsets count units of 8 bytes, 2960 / 8 = 370 and 1480 / 8 = 185, and lengths include the
  // 20-byte IP header, 1040 + 20 = 1060. The replies to -s 4000 cannot match, as their last
  // fragment is 1068 long. Writing the bound as I + 2 keeps it from wrapping around when there are
  // fewer than three rows.
  for (size_t I = 0; I + 2 < Rows.size() && !Ordered; ++I) {
    std::string Id = Rows[I].substr(0, Rows[I].find(' '));
    Ordered = Rows[I] == Id + " 370 1060" && Rows[I + 1] == Id + " 185 1500" &&
              Rows[I + 2] == Id + " 0 1500";
  }
  EXPECT_TRUE(Ordered) << Frames.Out;
}

// Crafted datagrams from scapy in the peers' namespace, one case per line: "NAME reply PAYLOAD"
// or "NAME none".
const char *kCrafted = R"(
import sys, time
from scapy.all import *
conf.verb = 0
fw, me = sys.argv[1], get_if_hwaddr('br0')
def eth(**fields):
    return Ether(dst=fw, src=me, **fields)
def echo(ident, data=b'abcdefgh' * 4, **ip):
    return IP(src=ip.pop('src', '192.0.2.1'), dst='192.0.2.2', **ip) / ICMP(id=ident, seq=1) / data
def frags(packet, size=16):
    return [eth() / f for f in fragment(packet, fragsize=size)]
def run(name, frames, ident):
    sniffer = AsyncSniffer(iface='br0', filter='icmp and src host 192.0.2.2')
    sniffer.start()
    time.sleep(0.5)
    sendp(frames, iface='br0')
    time.sleep(1.5)
    replies = [p for p in sniffer.stop() if p[ICMP].type == 0 and p[ICMP].id == ident]
    print(name, ('reply ' + bytes(replies[0][ICMP].payload).decode('latin-1')) if replies else 'none',
          flush=True)
def overlapping(ident):
    # Bytes 16..24 come twice: the first fragment's A's are held, the second only fills the rest.
    data = b'A' * 16 + b'B' * 16
    whole = ICMP(id=ident, seq=1) / data
    raw = bytes(ICMP(bytes(whole)))  # with its checksum over the held bytes
    first = IP(src='192.0.2.1', dst='192.0.2.2', id=ident, flags='MF', frag=0, proto=1) / raw[:24]
    second = IP(src='192.0.2.1', dst='192.0.2.2', id=ident, frag=2, proto=1) / (b'B' * 24)
    return [eth() / first, eth() / second]
run('plain', [eth() / echo(1)], 1)
run('reversed', frags(echo(2, id=2))[::-1], 2)
f = frags(echo(3, id=3))
run('duplicated', f[:2] + f[1:], 3)
run('overlapping', overlapping(4), 4)
f = frags(echo(5, id=5))
f[0][IP].flags = 'MF+DF'
run('df-fragment', f, 5)
run('bad-header-checksum', [eth() / echo(6, chksum=0x1234)], 6)
run('zero-header-checksum', [eth() / echo(7, chksum=0)], 7)
run('link-padding', [eth(type=0x800) / Raw(bytes(echo(8)) + b'P' * 30)], 8)
run('short-frame', [eth(type=0x800) / Raw(bytes(echo(9, len=120)))], 9)
run('loose-route-unfinished', [eth() / echo(10, options=[IPOption_LSRR(routers=['192.0.2.9'])])], 10)
run('loose-route-finished',
    [eth() / echo(11, options=[IPOption_LSRR(routers=['192.0.2.9'], pointer=8)])], 11)
bad = echo(12)
bad[ICMP].chksum = 0x1234
run('bad-icmp-checksum', [eth() / bad], 12)
def beyond(ident):
    # The last fragment ends at offset 65536, past what a datagram can hold.
    raw = bytes(ICMP(id=ident, seq=1) / (b'z' * 65528))
    parts = []
    for at in range(0, len(raw), 1480):
        more = 'MF' if at + 1480 < len(raw) else 0
        parts.append(eth() / IP(src='192.0.2.1', dst='192.0.2.2', id=ident, proto=1, flags=more,
                                frag=at // 8) / raw[at:at + 1480])
    return parts
run('end-offset-65536', beyond(16), 16)
run('from-multicast', [eth() / echo(13, src='224.0.0.5')], 13)
run('from-broadcast', [eth() / echo(14, src='255.255.255.255')], 14)
run('from-subnet-broadcast', [eth() / echo(15, src='192.0.2.255')], 15)
)";

// Each case sniffs for its own echo reply, told apart by its ICMP id, so a late answer to one case
// is not taken for another's. The script only prints what it saw; the verdict is reached here.
TEST(NetIpv4Input, CraftedDatagramsAreAnsweredOrDroppedAsTheChecksSay) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  // Sixteen cases of at least two seconds each take over half a minute, which the stall has to
  // outlast.
  pid_t Fw = StartFirmware(Bed, Dir, 90);
  harness::WriteFile(Dir / "crafted.py", kCrafted);
  std::string Out;
  EXPECT_EQ(
      Bed.RunInPeer({"/usr/bin/python3", Dir / "crafted.py", Lower(WithColons(FirmwareMac(Bed)))},
                    &Out, 120),
      0)
      << Out;
  Bed.Stop(Fw);
  const std::string Data = "abcdefgh"
                           "abcdefgh"
                           "abcdefgh"
                           "abcdefgh";
  // In "overlapping" the first fragment holds the 8-byte ICMP header and 16 A's, and the second
  // covers bytes 16 to 40 with B's; only keeping the held bytes gives 16 A's, 16 B's and a
  // matching checksum. "short-frame" claims 120 bytes but carries 20 + 8 + 32 = 60. The finished
  // route's pointer, 8, lies past its 7-byte option, so no hop is left to visit.
  for (const std::string &Line : {
           "plain reply " + Data,
           "reversed reply " + Data,
           "duplicated reply " + Data,
           "overlapping reply " + std::string(16, 'A') + std::string(16, 'B'),
           std::string("df-fragment none"),
           std::string("bad-header-checksum none"),
           "zero-header-checksum reply " + Data,
           "link-padding reply " + Data,
           std::string("short-frame none"),
           std::string("loose-route-unfinished none"),
           "loose-route-finished reply " + Data,
           std::string("bad-icmp-checksum none"),
           std::string("end-offset-65536 none"),
           std::string("from-multicast none"),
           std::string("from-broadcast none"),
           std::string("from-subnet-broadcast none"),
       }) {
    // The newline pins the end of the line: a reply that also echoed the 30 bytes of link padding
    // would not match.
    EXPECT_NE(Out.find(Line + "\n"), std::string::npos) << Line << "\n" << Out;
  }
}

// A replay capture: the peer asks for the firmware's MAC (once its ARP child is there: the first
// frame, for another host, only starts the replay's clock), then sends the two fragments
// of an echo request (id 1) 99 seconds apart, and those of another (id 2) 122 seconds apart.
const char *kAgeing = R"(
import sys
from scapy.all import *
peer, fw = '02:00:00:00:00:07', '02:00:00:00:00:09'
def at(t, p):
    p.time = t
    return p
arp = Ether(dst='ff:ff:ff:ff:ff:ff', src=peer) / ARP(op=1, hwsrc=peer, psrc='192.0.2.1', pdst='192.0.2.2')
frames = [at(0.0, Ether(dst=fw, src=peer) / IP(src='192.0.2.1', dst='192.0.2.9')), at(0.5, arp)]
for ident, first, second in ((1, 1.0, 100.0), (2, 101.0, 223.0)):
    parts = fragment(IP(src='192.0.2.1', dst='192.0.2.2', id=ident) / ICMP(id=ident) / (b'x' * 40), fragsize=24)
    frames += [at(first, Ether(dst=fw, src=peer) / parts[0]), at(second, Ether(dst=fw, src=peer) / parts[1])]
wrpcap(sys.argv[1], frames)
)";

// The two requests differ only in their id and the gap between their halves, so a single reply
// places the limit between 99 and 122 seconds.
TEST(NetIpv4Input, AReassemblySlotLivesOneHundredAndTwentySeconds) {
  harness::ScratchDir Dir;
  harness::WriteFile(Dir / "ageing.py", kAgeing);
  harness::ProcessResult Made =
      harness::RunProcess({"/usr/bin/python3", Dir / "ageing.py", Dir / "in.pcap"}, "", 60);
  ASSERT_EQ(Made.Exit, 0) << Made.Err;
  mkdir((Dir / "vars").c_str(), 0755);
  // The configuration must be stored before the driver starts, in a file named after the replay
  // NIC's MAC and the GUID. The peer is on the same /24, so no gateway is needed.
  harness::WriteFile(Dir / ("vars/" + kReplayMac + "-" + kGuid),
                     Encode(Dir, {"--manual", "192.0.2.2/255.255.255.0"}));
  // The last fragment comes at 223 seconds, so the stall must be longer than that.
  harness::ProcessResult R = RunOnReplay(Dir, "stall 240", {""}, {}, Dir / "in.pcap");
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  harness::ProcessResult Sent =
      harness::RunProcess({"/usr/bin/tshark", "-r", Dir / "out0.pcap", "-Y", "icmp.type == 0", "-T",
                           "fields", "-e", "icmp.ident"},
                          "", 60);
  // Comparing the whole output also shows that id 1 was answered just once.
  EXPECT_EQ(Sent.Out, "1\n") << Sent.Out << Sent.Err;
}

// Replays that fill the reassembly table: "slots" leaves 65 datagrams incomplete (ids 1 to 65),
// "bytes" one small one (id 100) and then 40 of 19 full fragments each (ids 101 to 140), more
// than a mebibyte; then the last fragments of the first and the last datagram come.
const char *kBounds = R"(
import sys
from scapy.all import *
peer, fw = '02:00:00:00:00:07', '02:00:00:00:00:09'
def at(t, p):
    p.time = t
    return p
def pieces(ident, size):
    raw = bytes(ICMP(id=ident, seq=1) / (b'b' * (size - 8)))
    out = []
    for start in range(0, len(raw), 1480):
        more = 'MF' if start + 1480 < len(raw) else 0
        out.append(Ether(dst=fw, src=peer) / IP(src='192.0.2.1', dst='192.0.2.2', id=ident, proto=1,
                                                flags=more, frag=start // 8) / raw[start:start + 1480])
    return out
frames = [at(0.0, Ether(dst=fw, src=peer) / IP(src='192.0.2.1', dst='192.0.2.9')),
          at(0.5, Ether(dst='ff:ff:ff:ff:ff:ff', src=peer) /
                  ARP(op=1, hwsrc=peer, psrc='192.0.2.1', pdst='192.0.2.2'))]
if sys.argv[2] == 'slots':
    held = {i: pieces(i, 1600) for i in range(1, 66)}
    frames += [at(1.0 + i / 1000, held[i][0]) for i in range(1, 66)]
    frames += [at(2.0, held[1][1]), at(2.1, held[65][1])]
else:
    small = pieces(100, 1600)
    big = {i: pieces(i, 19 * 1480 + 100) for i in range(101, 141)}
    frames.append(at(1.0, small[0]))
    t = 1.1
    for i in range(101, 141):
        for p in big[i][:-1]:
            frames.append(at(t, p))
            t += 0.001
    frames += [at(t + 1, small[1]), at(t + 1.1, big[140][-1])]
wrpcap(sys.argv[1], frames)
)";

// Each bound is reached without touching the other: "slots" holds 65 fragments of 1480 bytes, far
// below a mebibyte, while "bytes" holds 41 datagrams, below 64 slots, but 40 * 19 * 1480 = 1124800
// bytes, above 1048576. The frames span about two seconds, so age plays no part.
TEST(NetIpv4Input, TheReassemblyTableGivesUpItsOldestSlotsAtSixtyFourSlotsOrAMebibyte) {
  for (const char *Bound : {"slots", "bytes"}) {
    harness::ScratchDir Dir;
    harness::WriteFile(Dir / "bounds.py", kBounds);
    harness::ProcessResult Made = harness::RunProcess(
        {"/usr/bin/python3", Dir / "bounds.py", Dir / "in.pcap", Bound}, "", 120);
    ASSERT_EQ(Made.Exit, 0) << Made.Err;
    mkdir((Dir / "vars").c_str(), 0755);
    harness::WriteFile(Dir / ("vars/" + kReplayMac + "-" + kGuid),
                       Encode(Dir, {"--manual", "192.0.2.2/255.255.255.0"}));
    // The last frame comes at about 3 seconds, well within the stall.
    harness::ProcessResult R = RunOnReplay(Dir, "stall 10", {""}, {}, Dir / "in.pcap");
    EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
    harness::ProcessResult Sent =
        harness::RunProcess({"/usr/bin/tshark", "-r", Dir / "out0.pcap", "-Y", "icmp.type == 0",
                             "-T", "fields", "-e", "icmp.ident"},
                            "", 60);
    // Only the newest datagram is whole: the oldest slot went to make room.
    EXPECT_EQ(Sent.Out, std::string(Bound) == "slots" ? "65\n" : "140\n") << Bound << Sent.Err;
  }
}

} // namespace
