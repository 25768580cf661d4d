// ping on the shell with the IPv4 driver: its argument checks and the runs that end before any
// echo request (no service, no interface with an address) on a NIC that replays no frames, and
// echo exchanges with Linux in the test bed: replies, fragmented requests that Linux reassembles,
// the requests' header and checksums as tcpdump decodes them, a host that never answers, and
// Ctrl-C. The exchanges need configurable IPv4 children; while the driver's children refuse
// Configure those cases are skipped, saying so.
#include "tests/net/NetBed.h"
#include "tests/network1/Network1Session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

namespace {

using nettest::NetBed;
using network1test::Count;
using network1test::Session;

#define NEED_BED(Bed)                                                                              \
  if (!(Bed).Unavailable().empty()) {                                                              \
    GTEST_SKIP() << (Bed).Unavailable();                                                           \
  }

TEST(PingArguments, BadArgumentsAndRunsWithoutASenderEndBeforeAnyRequest) {
  const std::vector<network1test::MessageCase> Cases = {
      {"ping -n 0 192.0.2.1", "ping: Invalid argument - '0'\n", "0x2"},
      {"ping -n 10001 192.0.2.1", "ping: Invalid argument - '10001'\n", "0x2"},
      {"ping -n many 192.0.2.1", "ping: Invalid argument - 'many'\n", "0x2"},
      {"ping -l 15 192.0.2.1", "ping: Invalid argument - '15'\n", "0x2"},
      {"ping -l 32769 192.0.2.1", "ping: Invalid argument - '32769'\n", "0x2"},
      {"ping -x 192.0.2.1", "ping: Invalid argument - '-x'\n", "0x2"},
      {"ping -s 192.0.2 192.0.2.1", "ping: Invalid argument - '192.0.2'\n", "0x2"},
      {"ping 192.0.2.256", "ping: Invalid argument - '192.0.2.256'\n", "0x2"},
      {"ping", "ping: Too few arguments.\n", "0x2"},
      {"ping -n 3", "ping: Too few arguments.\n", "0x2"},
      {"ping 192.0.2.1 192.0.2.2", "ping: Too many arguments.\n", "0x2"},
      {"ping 169.254.3.4", "Ping: Require source interface option\n", "0xF"},
      // The interface has no address yet, and none has the source given.
      {"ping 192.0.2.1", "ping: No configured interfaces were found.\n", "0xF"},
      {"ping -s 192.0.2.9 192.0.2.1", "ping: No configured interfaces were found.\n", "0xF"},
      // There is no IPv6 service to send through.
      {"ping -_ip6 2001:db8::1", "", "0xF"},
  };
  network1test::ExpectMessages(Cases);
}

TEST(PingArguments, WithoutTheIpv4ServiceNothingIsSentOrPrinted) {
  harness::ScratchDir Dir;
  Session S = network1test::RunOnReplay(Dir, "ping -n 1 192.0.2.1\necho %lasterror%\nhelp ping\n",
                                        {}, false);
  EXPECT_EQ(S.Output("ping -n 1 192.0.2.1"), "") << S.Transcript;
  EXPECT_EQ(S.Output("echo %lasterror%"), "0xF\n");
  EXPECT_NE(S.Output("help ping").find("PING [-n count] [-l size] [-s SourceIp] TargetIp"),
            std::string::npos)
      << S.Transcript;
}

// Script on the shell over the echo double, on the host clock (ping's wait loop only polls),
// with the scripted console's keys from Dir's "keys" (a file or a pipe, made when missing).
Session RunOnDouble(const harness::ScratchDir &Dir, const std::string &Script) {
  network1test::WriteScript(Dir / "volume", Script);
  if (!harness::FileExists(Dir / "keys")) {
    harness::WriteFile(Dir / "keys", "");
  }
  std::vector<std::string> Argv = {harness::RunnerPath(),
                                   "--console",
                                   "script",
                                   "--keys",
                                   Dir / "keys",
                                   "--driver",
                                   harness::SameForm(network1test::ShellImage(), "echodouble"),
                                   "--fs",
                                   Dir / "volume",
                                   network1test::ShellImage()};
  for (const std::string &Word : network1test::ScriptArguments()) {
    Argv.push_back(Word);
  }
  return network1test::ReadSession(harness::RunProcess(Argv, "", 60));
}

constexpr const char *kReleased =
    "double: child destroyed, receive idle, pending 0, unrecycled 0\n";

TEST(PingOverDouble, RepliesAreMatchedTimedAndSummedAndTheChildIsReleased) {
  harness::ScratchDir Dir;
  Session S = RunOnDouble(Dir, "ping -n 3 -l 100 -s 192.0.2.50 192.0.2.1\necho %lasterror%\n");
  const std::string Out = S.Output("ping -n 3 -l 100 -s 192.0.2.50 192.0.2.1");
  EXPECT_EQ(Out.rfind("Ping 192.0.2.1 100 data bytes.\n", 0), 0u) << S.Transcript;
  // The stray reply from 192.0.2.99 before the first is not counted.
  for (int Sequence = 1; Sequence <= 3; ++Sequence) {
    EXPECT_TRUE(std::regex_search(
        Out, std::regex("\n100 bytes from 192\\.0\\.2\\.1 : icmp_seq=" + std::to_string(Sequence) +
                        " ttl=64 time=0~1ms\n")))
        << Out;
  }
  EXPECT_EQ(Count(Out, "bytes from"), 3u) << Out;
  EXPECT_NE(Out.find("\n3 packets transmitted, 3 received, 0% packet loss, time 0ms\n"
                     "\nRtt(round trip time) min=0~1ms max=0~1ms avg=0~1ms\n"),
            std::string::npos)
      << Out;
  EXPECT_NE(Out.find(kReleased), std::string::npos) << Out;
  EXPECT_EQ(S.Output("echo %lasterror%"), "0x0\n");
}

TEST(PingOverDouble, AnUnansweredRequestTimesOutOnceAndTheSummaryShowsTheLoss) {
  harness::ScratchDir Dir;
  Session S = RunOnDouble(Dir, "ping -n 2 -s 192.0.2.50 192.0.2.77\n");
  const std::string Out = S.Output("ping -n 2 -s 192.0.2.50 192.0.2.77");
  EXPECT_EQ(Count(Out, "Echo request sequence 1 timeout.\n"), 1u) << Out;
  EXPECT_EQ(Count(Out, "Echo request sequence 2 timeout.\n"), 1u) << Out;
  EXPECT_NE(Out.find("\n2 packets transmitted, 0 received, 100% packet loss, time 0ms\n"),
            std::string::npos)
      << Out;
  EXPECT_EQ(Out.find("Rtt("), std::string::npos) << Out;
  EXPECT_NE(Out.find(kReleased), std::string::npos) << Out;
}

TEST(PingOverDouble, CtrlCEndsTheRunWithTheSummaryAndReleasesThePendingRequests) {
  harness::ScratchDir Dir;
  network1test::DelayedKeys Keys(Dir / "keys", 3000, "Ctrl+c\n");
  Session S = RunOnDouble(Dir, "ping -n 100 -s 192.0.2.50 192.0.2.77\n");
  const std::string Out = S.Output("ping -n 100 -s 192.0.2.50 192.0.2.77");
  std::smatch M;
  ASSERT_TRUE(std::regex_search(Out, M,
                                std::regex("\n([0-9]+) packets transmitted, 0 received, "
                                           "100% packet loss, time 0ms\n")))
      << Out;
  EXPECT_GE(std::stoi(M[1]), 2) << Out;
  EXPECT_LE(std::stoi(M[1]), 5) << Out;
  EXPECT_NE(Out.find(kReleased), std::string::npos) << Out;
}

constexpr const char *kNoChildren =
    "the IPv4 driver's children answer Configure with EFI_UNSUPPORTED: there is no "
    "EFI_IP4_PROTOCOL child to send echo requests through yet";

// The firmware at 192.0.2.50 on the test bed, then Script; the shell's transcript. Extra
// runner options go before the image.
Session RunOnBed(NetBed &Bed, const harness::ScratchDir &Dir, const std::string &Script,
                 const std::vector<std::string> &Extra = {}) {
  network1test::WriteScript(
      Dir / "volume", "ifconfig -s eth0 static 192.0.2.50 255.255.255.0 192.0.2.1\n" + Script);
  std::vector<std::string> Argv = network1test::ShellOnNic(Dir);
  Argv.insert(Argv.begin() + 3, Extra.begin(), Extra.end()); // after "--nic packet:eth0"
  harness::ProcessResult R;
  R.Exit = Bed.RunInFw(Argv, &R.Out, 120);
  return network1test::ReadSession(R);
}

#define NEED_CHILDREN(Session)                                                                     \
  if ((Session).Transcript.find("\nConfig Unsupported\n") != std::string::npos) {                  \
    GTEST_SKIP() << kNoChildren;                                                                   \
  }

// tcpdump's decoding of the ICMP frames on br0, started before the shell and stopped after it.
class Capture {
public:
  Capture(NetBed &Bed, const harness::ScratchDir &Dir) : Bed(Bed), File(Dir / "tcpdump.txt") {
    Pid = Bed.StartInPeer({"/usr/bin/tcpdump", "-i", "br0", "-n", "-v", "-l", "icmp"}, File);
    nettest::WaitForText(File, "listening on", 10000);
    // The capture keeps frames a little after it says it listens and hands the last ones over
    // a little after they pass; on a busy machine a frame at either end was missed.
    usleep(500 * 1000);
  }
  std::string Stop() {
    usleep(500 * 1000);
    Bed.Stop(Pid);
    return harness::ReadFile(File);
  }

private:
  NetBed &Bed;
  std::string File;
  pid_t Pid;
};

// Datagrams Linux reassembled in peer-X so far.
long ReassembledInPeer(NetBed &Bed) {
  std::string Out;
  Bed.RunInPeer({"/usr/bin/nstat", "-asz", "IpReasmOKs"}, &Out);
  std::smatch M;
  return std::regex_search(Out, M, std::regex("IpReasmOKs +([0-9]+)")) ? std::stol(M[1]) : -1;
}

TEST(PingEcho, ThreeRequestsGetThreeRepliesSentWithTtl128AndGoodChecksums) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  Capture Dump(Bed, Dir);
  Session S = RunOnBed(Bed, Dir, "ping -n 3 192.0.2.1\necho %lasterror%\n");
  const std::string Frames = Dump.Stop();
  NEED_CHILDREN(S);
  const std::string Out = S.Output("ping -n 3 192.0.2.1");
  EXPECT_EQ(Out.rfind("Ping 192.0.2.1 16 data bytes.\n", 0), 0u) << Out;
  for (int Sequence = 1; Sequence <= 3; ++Sequence) {
    EXPECT_TRUE(std::regex_search(
        Out, std::regex("16 bytes from 192\\.0\\.2\\.1 : icmp_seq=" + std::to_string(Sequence) +
                        " ttl=64 time=[0-9]+~[0-9]+ms\n")))
        << Out;
  }
  EXPECT_NE(Out.find("\n3 packets transmitted, 3 received, 0% packet loss, time "),
            std::string::npos)
      << Out;
  EXPECT_TRUE(std::regex_search(
      Out, std::regex("\nRtt\\(round trip time\\) min=[0-9]+~[0-9]+ms max=[0-9]+~[0-9]+ms "
                      "avg=[0-9]+~[0-9]+ms\n")))
      << Out;
  EXPECT_EQ(S.Output("echo %lasterror%"), "0x0\n");
  // Each request as tcpdump decodes it: TTL 128, protocol ICMP, no checksum complaint.
  EXPECT_EQ(Count(Frames, "192.0.2.50 > 192.0.2.1: ICMP echo request"), 3u) << Frames;
  EXPECT_EQ(Count(Frames, "ttl 128, id"), 3u) << Frames;
  EXPECT_EQ(Frames.find("bad cksum"), std::string::npos) << Frames;
  EXPECT_EQ(Frames.find("wrong icmp cksum"), std::string::npos) << Frames;
}

TEST(PingEcho, LargeRequestsAreFragmentedAndLinuxReassemblesThem) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  const long Before = ReassembledInPeer(Bed);
  Session S = RunOnBed(Bed, Dir, "ping -n 2 -l 4000 192.0.2.1\nping -n 2 -l 32768 192.0.2.1\n");
  NEED_CHILDREN(S);
  const long After = ReassembledInPeer(Bed);
  for (const char *Size : {"4000", "32768"}) {
    const std::string Line = std::string("ping -n 2 -l ") + Size + " 192.0.2.1";
    const std::string Out = S.Output(Line);
    EXPECT_EQ(Count(Out, std::string(Size) + " bytes from 192.0.2.1 : icmp_seq="), 2u) << Out;
    EXPECT_NE(Out.find("2 packets transmitted, 2 received, 0% packet loss"), std::string::npos)
        << Out;
  }
  EXPECT_GE(After - Before, 4) << Before << " " << After;
}

TEST(PingEcho, AnAbsentHostTimesOutOncePerRequestWithoutRoundTripTimes) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  Session S = RunOnBed(Bed, Dir, "ping -n 2 192.0.2.77\necho %lasterror%\n");
  NEED_CHILDREN(S);
  const std::string Out = S.Output("ping -n 2 192.0.2.77");
  EXPECT_EQ(Count(Out, "Echo request sequence 1 timeout.\n"), 1u) << Out;
  EXPECT_EQ(Count(Out, "Echo request sequence 2 timeout.\n"), 1u) << Out;
  EXPECT_EQ(Count(Out, "timeout."), 2u) << Out;
  EXPECT_NE(Out.find("\n2 packets transmitted, 0 received, 100% packet loss, time 0ms\n"),
            std::string::npos)
      << Out;
  EXPECT_EQ(Out.find("Rtt("), std::string::npos) << Out;
  EXPECT_EQ(Out.find("bytes from"), std::string::npos) << Out;
  EXPECT_EQ(S.Output("echo %lasterror%"), "0x0\n");
}

TEST(PingEcho, CtrlCEndsTheRunAndTheSummaryStillPrints) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  network1test::DelayedKeys Keys(Dir / "keys", 5000, "Ctrl+c\n");
  Session S = RunOnBed(Bed, Dir, "ping -n 100 192.0.2.1\n",
                       {"--console", "script", "--keys", Dir / "keys"});
  NEED_CHILDREN(S);
  const std::string Out = S.Output("ping -n 100 192.0.2.1");
  std::smatch M;
  ASSERT_TRUE(std::regex_search(
      Out, M, std::regex("\n([0-9]+) packets transmitted, ([0-9]+) received, [0-9]+% packet loss")))
      << Out;
  EXPECT_GE(std::stoi(M[1]), 1) << Out;
  EXPECT_LT(std::stoi(M[1]), 100) << Out;
  EXPECT_GE(std::stoi(M[2]), 1) << Out;
  EXPECT_NE(Out.find("\nRtt(round trip time) min="), std::string::npos) << Out;
}

} // namespace
