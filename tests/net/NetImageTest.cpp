// The platform's NIC, managed network and ARP seen from a test image, with Linux's ARP, the
// arping and scapy peers and tshark on the bridge.
#include "tests/harness/Process.h"
#include "tests/net/NetBed.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

using nettest::NetBed;
using nettest::RunnerOnNic;
using nettest::WaitForText;

std::string Upper(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return std::toupper(C); });
  return S;
}

std::string Trim(std::string S) {
  while (!S.empty() && std::isspace(static_cast<unsigned char>(S.back()))) {
    S.pop_back();
  }
  return S;
}

// The MAC of a device in a namespace, upper case with colons.
std::string MacOf(NetBed &Bed, bool Fw, const std::string &Device) {
  std::string Out;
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

#define NEED_BED(Bed)                                                                              \
  if (!(Bed).Unavailable().empty()) {                                                              \
    GTEST_SKIP() << (Bed).Unavailable();                                                           \
  }

TEST(NetArp, AnswersArpingResolvesPeersAndGivesAZeroMacAfterTheRetries) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  const std::string Capture = Dir / "br0.pcapng";
  pid_t Tshark =
      Bed.StartInPeer({"/usr/bin/tshark", "-i", "br0", "-w", Capture, "-q"}, Dir / "tshark.log");
  ASSERT_TRUE(WaitForText(Dir / "tshark.log", "Capturing on", 15000))
      << harness::ReadFile(Dir / "tshark.log");

  const std::string Out = Dir / "serve.txt";
  pid_t Fw = Bed.StartInFw(RunnerOnNic(Probe(), {"serve", "192.0.2.9", "5"}), Out);
  ASSERT_TRUE(WaitForText(Out, "ready", 10000)) << harness::ReadFile(Out);
  EXPECT_NE(harness::ReadFile(Out).find("arp Success"), std::string::npos);
  std::string Arping;
  int Status =
      Bed.RunInPeer({"/usr/bin/arping", "-c", "2", "-w", "4", "-I", "br0", "192.0.2.9"}, &Arping);
  EXPECT_EQ(Status, 0) << Arping;
  const std::string FwMac = MacOf(Bed, true, "eth0");
  EXPECT_NE(Upper(Arping).find("REPLY FROM 192.0.2.9 [" + FwMac + "]"), std::string::npos)
      << Arping << " expected " << FwMac;
  EXPECT_EQ(Bed.WaitExit(Fw, 15000), 0) << harness::ReadFile(Out);

  std::string Resolved;
  Bed.RunInFw(RunnerOnNic(Probe(), {"resolve", "192.0.2.1", "192.0.2.77"}), &Resolved, 40);
  const std::string PeerMac = MacOf(Bed, false, "br0");
  EXPECT_NE(Resolved.find("resolved 192.0.2.1 " + PeerMac + " Not Ready"), std::string::npos)
      << Resolved << " expected " << PeerMac;
  const std::string Failed = "resolved 192.0.2.77 00:00:00:00:00:00 Not Ready ";
  size_t Absent = Resolved.find(Failed);
  ASSERT_NE(Absent, std::string::npos) << Resolved;
  // Three requests a second apart before it gives up.
  int Waited = std::atoi(Resolved.c_str() + Absent + Failed.size());
  EXPECT_GE(Waited, 2500) << Resolved;
  EXPECT_LE(Waited, 5000) << Resolved;

  Bed.Stop(Tshark);
  std::string Protocols;
  harness::ProcessResult Read = harness::RunProcess(
      {"/usr/bin/tshark", "-r", Capture, "-T", "fields", "-e", "frame.protocols", "-e",
       "arp.src.proto_ipv4", "-e", "arp.dst.proto_ipv4", "-e", "arp.opcode"},
      "", 60);
  EXPECT_NE(Read.Out.find("eth:ethertype:arp\t192.0.2.9\t192.0.2.1\t1"), std::string::npos)
      << Read.Out;
  EXPECT_NE(Read.Out.find("eth:ethertype:arp\t192.0.2.9\t192.0.2.77\t1"), std::string::npos)
      << Read.Out;
  EXPECT_NE(Read.Out.find("eth:ethertype:arp\t192.0.2.9\t192.0.2.1\t2"), std::string::npos)
      << Read.Out;
  harness::ProcessResult Bad = harness::RunProcess(
      {"/usr/bin/tshark", "-r", Capture, "-Y", "_ws.malformed || _ws.expert.severity >= 8388608"},
      "", 60);
  EXPECT_EQ(Bad.Out, "") << Bad.Out;
}

TEST(NetManagedNetwork, FramesReachOnlyTheirEtherTypesChildAndUnjoinedMulticastIsDropped) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  const std::string Out = Dir / "filter.txt";
  pid_t Fw = Bed.StartInFw(
      RunnerOnNic(Probe(), {"filter", "88b5", "88b6", "01005e000043", "30", "4"}), Out);
  ASSERT_TRUE(WaitForText(Out, "ready", 10000)) << harness::ReadFile(Out);
  EXPECT_NE(harness::ReadFile(Out).find("join Success"), std::string::npos);
  const std::string FwMac = MacOf(Bed, true, "eth0");
  // Payload lengths tell the frames apart: 46 and 47 unicast, 48 to the joined group, 49 to a
  // group nobody joined, 51 an EtherType no child takes, 50 broadcast. The image stops after
  // four frames, so a frame that should have been dropped takes the last one's place.
  std::ostringstream Script;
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
  for (const std::string &Line :
       {"child 1 type 88B5 dst " + FwMac + " len 46", "child 2 type 88B6 dst " + FwMac + " len 47",
        std::string("child 1 type 88B5 dst 01:00:5E:00:00:43 len 48"),
        std::string("child 2 type 88B6 dst FF:FF:FF:FF:FF:FF len 50")}) {
    EXPECT_NE(Got.find(Line), std::string::npos) << Line << "\n" << Got;
  }
  EXPECT_EQ(Got.find("len 49"), std::string::npos) << Got;
  EXPECT_EQ(Got.find("len 51"), std::string::npos) << Got;
  EXPECT_EQ(Got.find("child 2 type 88B5"), std::string::npos) << Got;
}

TEST(NetManagedNetwork, MediaGoesWithinASecondOfThePeerEndGoingDown) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  const std::string Out = Dir / "media.txt";
  pid_t Fw = Bed.StartInFw(RunnerOnNic(Probe(), {"media", "5"}), Out);
  ASSERT_TRUE(WaitForText(Out, "ready", 10000)) << harness::ReadFile(Out);
  EXPECT_NE(harness::ReadFile(Out).find("media 1"), std::string::npos) << harness::ReadFile(Out);
  ASSERT_EQ(Bed.RunInPeer({"/usr/sbin/ip", "link", "set", "port0", "down"}), 0);
  uint64_t Down = NowMs();
  EXPECT_TRUE(WaitForText(Out, "media gone", 3000)) << harness::ReadFile(Out);
  EXPECT_LE(NowMs() - Down, 1000u);
  EXPECT_EQ(Bed.WaitExit(Fw, 10000), 0);
}

} // namespace
