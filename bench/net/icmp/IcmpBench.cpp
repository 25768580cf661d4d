// The IPv4 driver's echo speed, in one run: the average round trip of
// `ping -c 2000 -i 0.002` from the peers' namespace to the firmware (192.0.2.2, the PE32+ driver
// where it is built) over the same to Linux itself at 192.0.2.3 on the firmware's end of the same
// veth pair and bridge, for 56- and 4000-byte payloads (the latter fragmented both ways).
// Printed: both averages and their ratio per size; the goal is a ratio of at most 5.
#include "tests/net/Ipv4Bed.h"

#include <cstdio>
#include <regex>
#include <string>

namespace {

using nettest::NetBed;

// The average round trip in ms of 2000 echoes of Size bytes to Target; -1 on failure.
double AverageRtt(NetBed &Bed, const std::string &Target, int Size) {
  std::string Out;
  Bed.RunInPeer({"/usr/bin/ping", "-q", "-c", "2000", "-i", "0.002", "-W", "1", "-s",
                 std::to_string(Size), Target},
                &Out, 120);
  std::smatch M;
  if (!std::regex_search(Out, M, std::regex("= [0-9.]+/([0-9.]+)/"))) {
    std::fprintf(stderr, "%s", Out.c_str());
    return -1;
  }
  return std::stod(M[1].str());
}

} // namespace

int main() {
  NetBed Bed;
  if (!Bed.Unavailable().empty()) {
    std::printf("no test bed: %s\n", Bed.Unavailable().c_str());
    return 1;
  }
  const int Sizes[] = {56, 4000};
  double Linux[2] = {};
  Bed.RunInFw({"/usr/sbin/ip", "addr", "add", "192.0.2.3/24", "dev", "eth0"});
  Bed.RunInPeer({"/usr/bin/ping", "-c", "2", "-W", "2", "192.0.2.3"});
  for (int I = 0; I < 2; ++I) {
    Linux[I] = AverageRtt(Bed, "192.0.2.3", Sizes[I]);
  }
  Bed.RunInFw({"/usr/sbin/ip", "addr", "del", "192.0.2.3/24", "dev", "eth0"});

  harness::ScratchDir Dir;
  ipv4test::StoreVariable(Bed, Dir,
                          {"--manual", "192.0.2.2/255.255.255.0", "--gateway", "192.0.2.1"});
  pid_t Fw =
      Bed.StartInFw(nettest::RunnerOnNic(ipv4test::Ip4cfg(), {"stall", "120"},
                                         {"--vars", Dir / "vars", "--driver", ipv4test::Driver()}),
                    Dir / "fw.txt");
  bool Up = false;
  for (int Try = 0; Try < 20 && !Up; ++Try) {
    Up = Bed.RunInPeer({"/usr/bin/ping", "-c", "1", "-W", "1", "192.0.2.2"}) == 0;
  }
  double Firmware[2] = {-1, -1};
  for (int I = 0; I < 2 && Up; ++I) {
    Firmware[I] = AverageRtt(Bed, "192.0.2.2", Sizes[I]);
  }
  Bed.Stop(Fw);
  bool Met = Up;
  for (int I = 0; I < 2; ++I) {
    double Ratio = Linux[I] > 0 && Firmware[I] > 0 ? Firmware[I] / Linux[I] : -1;
    Met = Met && Ratio > 0 && Ratio <= 5;
    std::printf("icmp echo %d bytes: firmware %.3f ms, Linux %.3f ms, ratio %.2f (goal <= 5)\n",
                Sizes[I], Firmware[I], Linux[I], Ratio);
  }
  std::printf("%s\n", Met ? "goal met" : "goal not met");
  return 0;
}
