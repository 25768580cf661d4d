// The network test bed: two namespaces per case, made and removed by the test. In `fw-X` the
// runner's NIC is `eth0`, one end of a veth pair, with no IPv4 address and IPv6 off; in `peer-X`
// the other end, `port0`, sits on the bridge `br0` (192.0.2.1/24, 2001:db8::1/64), where the
// peers run. Offloads are off on all three, so checksums are filled before frames cross.
// Peers are started and stopped by PID, every wait is bounded, and the namespaces go in the
// destructor, whatever the test did.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nettest {

class NetBed {
public:
  NetBed();
  ~NetBed();
  NetBed(const NetBed &) = delete;
  NetBed &operator=(const NetBed &) = delete;

  // Empty when the bed is up; otherwise why not (no root, no `ip netns`).
  const std::string &Unavailable() const { return Why; }

  // Runs Argv in the firmware's or the peers' namespace and waits for it (bounded); returns
  // the exit status, output in Out when given.
  int RunInFw(const std::vector<std::string> &Argv, std::string *Out = nullptr, int Seconds = 30);
  int RunInPeer(const std::vector<std::string> &Argv, std::string *Out = nullptr, int Seconds = 30);

  // Starts Argv in a namespace with its output (both streams) going to OutFile; the PID.
  pid_t StartInFw(const std::vector<std::string> &Argv, const std::string &OutFile);
  pid_t StartInPeer(const std::vector<std::string> &Argv, const std::string &OutFile);

  // Ends a started process (SIGTERM, SIGKILL after two seconds) and reaps it.
  void Stop(pid_t Pid);
  // Waits up to Ms for a started process to end by itself; its exit status, -1 when it did not.
  int WaitExit(pid_t Pid, int Ms);

  const std::string Fw, Peer;

private:
  pid_t Start(const std::string &Ns, const std::vector<std::string> &Argv,
              const std::string &OutFile);
  int Run(const std::string &Ns, const std::vector<std::string> &Argv, std::string *Out,
          int Seconds);
  bool Setup();
  std::string Why;
  std::vector<pid_t> Started;
};

// dnsmasq as the DHCP server on br0 (no DNS service): the range 192.0.2.100-150 with 10-minute
// leases and a "dhcp-option=" line for each of Options, its configuration, lease file "leases" and
// log "dnsmasq.log" in the folder Dir. The PID, once the log says it serves the range.
pid_t StartDhcpServer(NetBed &Bed, const std::string &Dir, const std::vector<std::string> &Options);

// Waits up to Ms for File to contain Text.
bool WaitForText(const std::string &File, const std::string &Text, int Ms);

// The runner started in the firmware's namespace with a NIC on eth0 (and Extra options), on
// Image with its arguments.
std::vector<std::string> RunnerOnNic(const std::string &Image, const std::vector<std::string> &Args,
                                     const std::vector<std::string> &Extra = {});

} // namespace nettest
