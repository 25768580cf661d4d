// The IPv4 driver's IGMP host against the Linux bridge's snooping and querier and scapy's
// queries and reports: a child's join and leave show in the bridge's group database, leaves go
// to 224.0.0.2 with TTL 1 and the router alert, queries are answered within their maximum
// response time (never for 224.0.0.1), a version 1 query switches the reports to version 1 and
// silences the leave, and another host's report suppresses ours.
#include "tests/net/Ipv4Bed.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

using namespace ipv4test;
using nettest::NetBed;
using nettest::RunnerOnNic;
using nettest::WaitForText;

// One IGMP frame of the capture.
struct Frame {
  double Time;
  std::string Source, Destination, Ttl, Id, Type, Group, Alert;
};

// Runs udpcat's igmp scenario (join 239.1.2.3, 30 s, leave, 5 s) on br0 with snooping and the
// querier on (or both off without Snooping), with Script (python, scapy) started in the peers'
// namespace once the child joined and OnJoined/OnLeft run at those points. The IGMP frames seen on
// br0.
std::vector<Frame> RunIgmp(NetBed &Bed, const harness::ScratchDir &Dir, const std::string &Script,
                           const std::function<void()> &OnJoined = {},
                           const std::function<void()> &OnLeft = {}, bool Snooping = true) {
  const char *On = Snooping ? "1" : "0";
  Bed.RunInPeer({"/usr/sbin/ip", "link", "set", "br0", "type", "bridge", "mcast_snooping", On,
                 "mcast_querier", On});
  pid_t Tshark = StartCapture(Bed, Dir, "igmp");
  StoreVariable(Bed, Dir, {"--manual", "192.0.2.2/255.255.255.0", "--gateway", "192.0.2.1"});
  pid_t Fw =
      Bed.StartInFw(RunnerOnNic(Udpcat(), {"igmp"}, {"--vars", Dir / "vars", "--driver", Driver()}),
                    Dir / "fw.txt");
  EXPECT_TRUE(WaitForText(Dir / "fw.txt", "joined Success", 20000))
      << harness::ReadFile(Dir / "fw.txt");
  pid_t Scapy = -1;
  if (!Script.empty()) {
    harness::WriteFile(Dir / "igmp.py", Script);
    Scapy = Bed.StartInPeer({"/usr/bin/python3", Dir / "igmp.py"}, Dir / "scapy.log");
  }
  if (OnJoined) {
    OnJoined();
  }
  EXPECT_TRUE(WaitForText(Dir / "fw.txt", "left Success", 45000))
      << harness::ReadFile(Dir / "fw.txt");
  if (OnLeft) {
    OnLeft();
  }
  EXPECT_GE(Bed.WaitExit(Fw, 15000), 0);
  if (Scapy > 0) {
    EXPECT_EQ(Bed.WaitExit(Scapy, 15000), 0) << harness::ReadFile(Dir / "scapy.log");
  }
  usleep(1000000);
  Bed.Stop(Tshark);
  harness::ProcessResult Fields = harness::RunProcess({"/usr/bin/tshark",
                                                       "-r",
                                                       Dir / "br0.pcapng",
                                                       "-Y",
                                                       "igmp",
                                                       "-T",
                                                       "fields",
                                                       "-e",
                                                       "frame.time_relative",
                                                       "-e",
                                                       "ip.src",
                                                       "-e",
                                                       "ip.dst",
                                                       "-e",
                                                       "ip.ttl",
                                                       "-e",
                                                       "ip.id",
                                                       "-e",
                                                       "igmp.type",
                                                       "-e",
                                                       "igmp.maddr",
                                                       "-e",
                                                       "ip.opt.ra"},
                                                      "", 60);
  std::vector<Frame> Frames;
  std::istringstream Lines(Fields.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    std::vector<std::string> F;
    std::stringstream Cells(Line);
    for (std::string Cell; std::getline(Cells, Cell, '\t');) {
      F.push_back(Cell);
    }
    F.resize(8);
    Frames.push_back({std::stod(F[0]), F[1], F[2], F[3], F[4], F[5], F[6], F[7]});
  }
  return Frames;
}

std::string Show(const std::vector<Frame> &Frames) {
  std::string Text;
  for (const Frame &F : Frames) {
    Text += std::to_string(F.Time) + " " + F.Source + " > " + F.Destination + " ttl " + F.Ttl +
            " id " + F.Id + " type " + F.Type + " group " + F.Group + " ra " + F.Alert + "\n";
  }
  return Text;
}

const Frame *FindQuery(const std::vector<Frame> &Frames, const std::string &Id) {
  for (const Frame &F : Frames) {
    if (F.Id == Id && F.Type == "0x11") {
      return &F;
    }
  }
  return nullptr;
}

// The firmware's reports for 239.1.2.3 in [From, To] seconds of the capture.
std::vector<Frame> ReportsBetween(const std::vector<Frame> &Frames, double From, double To) {
  std::vector<Frame> Found;
  for (const Frame &F : Frames) {
    if (F.Source == "192.0.2.2" && (F.Type == "0x16" || F.Type == "0x12") && F.Time >= From &&
        F.Time <= To) {
      Found.push_back(F);
    }
  }
  return Found;
}

const char *kScapyHead = R"(
import time
from scapy.all import *
from scapy.contrib.igmp import IGMP
conf.verb = 0
def query(ident, mrcode, group='0.0.0.0'):
    dst = '224.0.0.1' if group == '0.0.0.0' else group
    sendp(Ether(dst=getmacbyip(dst)) / IP(src='192.0.2.1', dst=dst, ttl=1, id=ident,
          options=[IPOption_Router_Alert()]) / IGMP(type=0x11, mrcode=mrcode, gaddr=group),
          iface='br0')
)";

TEST(NetIpv4Igmp, AJoinShowsInTheBridgeAndALeaveRemovesItWithARouterAlertLeave) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  auto Listed = [&] {
    std::string Out;
    Bed.RunInPeer({"/usr/sbin/bridge", "mdb", "show"}, &Out);
    return Out.find("port0") != std::string::npos && Out.find("239.1.2.3") != std::string::npos;
  };
  bool Joined = false, Gone = false;
  std::vector<Frame> Frames = RunIgmp(
      Bed, Dir, "",
      [&] {
        for (int Try = 0; Try < 50 && !(Joined = Listed()); ++Try) {
          usleep(100000);
        }
      },
      [&] {
        for (int Try = 0; Try < 100 && !(Gone = !Listed()); ++Try) {
          usleep(100000);
        }
      });
  EXPECT_TRUE(Joined);
  EXPECT_TRUE(Gone);
  bool Leave = false;
  for (const Frame &F : Frames) {
    if (F.Source == "192.0.2.2") {
      EXPECT_EQ(F.Ttl, "1") << Show(Frames);
      EXPECT_FALSE(F.Alert.empty()) << Show(Frames);
      EXPECT_NE(F.Group, "224.0.0.1") << Show(Frames);
    }
    Leave = Leave || (F.Source == "192.0.2.2" && F.Type == "0x17" && F.Destination == "224.0.0.2" &&
                      F.Group == "239.1.2.3");
  }
  EXPECT_TRUE(Leave) << Show(Frames);
}

TEST(NetIpv4Igmp, QueriesAreAnsweredWithinTheirMaximumButNeverForAllSystems) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  // After the join's repeated report: a general query of 3 s, one for the group of 2 s.
  std::string Script = std::string(kScapyHead) + R"(
time.sleep(11)
query(0x4101, 30)
time.sleep(4)
query(0x4102, 20, '239.1.2.3')
)";
  std::vector<Frame> Frames = RunIgmp(Bed, Dir, Script);
  for (const auto &[Id, Max] : {std::pair<const char *, double>{"0x4101", 3.0}, {"0x4102", 2.0}}) {
    const Frame *Query = FindQuery(Frames, Id);
    ASSERT_NE(Query, nullptr) << Id << "\n" << Show(Frames);
    EXPECT_FALSE(ReportsBetween(Frames, Query->Time, Query->Time + Max + 0.3).empty())
        << Id << "\n"
        << Show(Frames);
  }
  for (const Frame &F : Frames) {
    EXPECT_FALSE(F.Source == "192.0.2.2" && F.Group == "224.0.0.1") << Show(Frames);
  }
}

// A snooping bridge passes reports only towards routers, so another host's report reaches the
// firmware only on a bridge without snooping.
TEST(NetIpv4Igmp, AnotherHostsReportSuppressesOurs) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  std::string Script = std::string(kScapyHead) + R"(
time.sleep(11)
query(0x4103, 90)
sendp(Ether(dst=getmacbyip('239.1.2.3')) / IP(src='192.0.2.9', dst='239.1.2.3', ttl=1,
      options=[IPOption_Router_Alert()]) / IGMP(type=0x16, mrcode=0, gaddr='239.1.2.3'),
      iface='br0')
)";
  std::vector<Frame> Frames = RunIgmp(Bed, Dir, Script, {}, {}, false);
  const Frame *Suppressed = FindQuery(Frames, "0x4103");
  ASSERT_NE(Suppressed, nullptr) << Show(Frames);
  EXPECT_TRUE(ReportsBetween(Frames, Suppressed->Time, Suppressed->Time + 9.5).empty())
      << Show(Frames);
}

TEST(NetIpv4Igmp, AfterAVersion1QueryReportsAreVersion1AndALeaveSendsNothing) {
  NetBed Bed;
  NEED_BED(Bed);
  harness::ScratchDir Dir;
  std::string Script = std::string(kScapyHead) + R"(
time.sleep(12)
query(0x4111, 0)
)";
  std::vector<Frame> Frames = RunIgmp(Bed, Dir, Script);
  const Frame *Query = FindQuery(Frames, "0x4111");
  ASSERT_NE(Query, nullptr) << Show(Frames);
  std::vector<Frame> After = ReportsBetween(Frames, Query->Time, 1e9);
  ASSERT_FALSE(After.empty()) << Show(Frames);
  for (const Frame &F : After) {
    EXPECT_EQ(F.Type, "0x12") << Show(Frames);
  }
  for (const Frame &F : Frames) {
    EXPECT_FALSE(F.Source == "192.0.2.2" && F.Type == "0x17") << Show(Frames);
  }
}

} // namespace
