// The namespaces, the veth pair and the bridge of the test bed, and its processes.
#include "tests/net/NetBed.h"

#include "tests/harness/Process.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace nettest {
namespace {

// The process id keeps names apart between test processes and the counter between calls. The
// constructor calls this twice, so with pid 4711 the first bed gets fw-4711-0 and peer-4711-1, the
// next fw-4711-2 and peer-4711-3.
std::string Suffix() {
  static std::atomic<int> Count{0};
  return std::to_string(getpid()) + "-" + std::to_string(Count++);
}

// The monotonic clock keeps the deadlines built on this right when the wall clock is set during a
// test.
uint64_t NowMs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return uint64_t(T.tv_sec) * 1000 + uint64_t(T.tv_nsec) / 1000000;
}

int Quiet(const std::vector<std::string> &Argv) {
  return harness::RunProcess(Argv, "", 20).Exit;
}

} // namespace

// A failure is kept in Why instead of thrown, so the object counts as constructed and its
// destructor still removes whatever a half-finished Setup left behind.
NetBed::NetBed() : Fw("fw-" + Suffix()), Peer("peer-" + Suffix()) {
  if (geteuid() != 0) {
    Why = "network namespaces need root";
    return;
  }
  if (access("/usr/sbin/ip", X_OK) != 0 && access("/sbin/ip", X_OK) != 0) {
    Why = "iproute2 is not installed";
    return;
  }
  if (!Setup()) {
    Why = "the namespaces could not be set up";
  }
}

bool NetBed::Setup() {
  const std::string Ip = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
  if (Quiet({Ip, "netns", "add", Fw}) != 0 || Quiet({Ip, "netns", "add", Peer}) != 0) {
    return false;
  }
  // The order matters: the veth pair and the bridge must exist before port0 can join br0, and IPv6
  // is turned off on eth0 before the link comes up, so the kernel sends no IPv6 frames of its own
  // from there. A zero forward_delay spares the bridge port its listening and learning time, and
  // nodad makes the IPv6 address usable without duplicate detection.
  const std::vector<std::vector<std::string>> Steps = {
      {Ip, "-n", Fw, "link", "set", "lo", "up"},
      {Ip, "-n", Peer, "link", "set", "lo", "up"},
      {Ip, "-n", Fw, "link", "add", "eth0", "type", "veth", "peer", "name", "port0", "netns", Peer},
      {Ip, "-n", Peer, "link", "add", "br0", "type", "bridge", "forward_delay", "0"},
      {Ip, "-n", Peer, "link", "set", "port0", "master", "br0"},
      {Ip, "netns", "exec", Fw, "sysctl", "-qw", "net.ipv6.conf.eth0.disable_ipv6=1"},
      {Ip, "-n", Peer, "addr", "add", "192.0.2.1/24", "dev", "br0"},
      {Ip, "-n", Peer, "addr", "add", "2001:db8::1/64", "dev", "br0", "nodad"},
      {Ip, "-n", Fw, "link", "set", "eth0", "up"},
      {Ip, "-n", Peer, "link", "set", "port0", "up"},
      {Ip, "-n", Peer, "link", "set", "br0", "up"},
  };
  for (const auto &Step : Steps) {
    if (Quiet(Step) != 0) {
      return false;
    }
  }
  // Not every feature can be turned off on every kind of device; what can is.
  const std::string Features[] = {"tx",  "off", "rx",  "off", "tso",
                                  "off", "gso", "off", "gro", "off"};
  for (const auto &[Ns, Dev] : {std::pair{Fw, "eth0"}, {Peer, "port0"}, {Peer, "br0"}}) {
    std::vector<std::string> Argv = {Ip, "netns", "exec", Ns, "/usr/sbin/ethtool", "-K", Dev};
    Argv.insert(Argv.end(), std::begin(Features), std::end(Features));
    // The exit status is dropped on purpose, since a refused feature must not fail the setup.
    Quiet(Argv);
  }
  // The link is usable once the bridge forwards on its port and the firmware's end has a
  // carrier; frames sent before that are lost.
  for (uint64_t End = NowMs() + 10000; NowMs() < End; usleep(50000)) {
    harness::ProcessResult Port = harness::RunProcess(
        {"/usr/sbin/bridge", "-n", Peer, "link", "show", "dev", "port0"}, "", 5);
    harness::ProcessResult Eth =
        harness::RunProcess({Ip, "-n", Fw, "link", "show", "dev", "eth0"}, "", 5);
    if (Port.Out.find("state forwarding") != std::string::npos &&
        Eth.Out.find("LOWER_UP") != std::string::npos) {
      return true;
    }
  }
  return false;
}

NetBed::~NetBed() {
  // Stop leads to WaitExit, which erases from Started, so the loop walks a copy. Processes go
  // first because a running one keeps its namespace alive after the name is deleted.
  for (pid_t Pid : std::vector<pid_t>(Started)) {
    Stop(Pid);
  }
  if (geteuid() == 0) {
    const std::string Ip = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
    Quiet({Ip, "netns", "del", Fw});
    Quiet({Ip, "netns", "del", Peer});
  }
}

// Out receives all of stdout followed by all of stderr, not interleaved, and is filled after a
// timeout too. A timeout gives -1, which no exit status can be.
int NetBed::Run(const std::string &Ns, const std::vector<std::string> &Argv, std::string *Out,
                int Seconds) {
  std::vector<std::string> Full = {"/usr/sbin/ip", "netns", "exec", Ns};
  Full.insert(Full.end(), Argv.begin(), Argv.end());
  harness::ProcessResult R = harness::RunProcess(Full, "", Seconds);
  if (Out != nullptr) {
    *Out = R.Out + R.Err;
  }
  return R.TimedOut ? -1 : R.Exit;
}

int NetBed::RunInFw(const std::vector<std::string> &Argv, std::string *Out, int Seconds) {
  return Run(Fw, Argv, Out, Seconds);
}

int NetBed::RunInPeer(const std::vector<std::string> &Argv, std::string *Out, int Seconds) {
  return Run(Peer, Argv, Out, Seconds);
}

// "ip netns exec" replaces itself with the command, so the forked PID is the program's own and
// signals from Stop reach it directly. If fork fails, -1 is returned and not recorded.
pid_t NetBed::Start(const std::string &Ns, const std::vector<std::string> &Argv,
                    const std::string &OutFile) {
  std::vector<std::string> Full = {"/usr/sbin/ip", "netns", "exec", Ns};
  Full.insert(Full.end(), Argv.begin(), Argv.end());
  pid_t Pid = fork();
  if (Pid == 0) {
    int In = open("/dev/null", O_RDONLY);
    int Out = open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(In, 0);
    dup2(Out, 1);
    dup2(Out, 2);
    harness::ExecOrExit(Full);
  }
  if (Pid > 0) {
    Started.push_back(Pid);
  }
  return Pid;
}

pid_t NetBed::StartInFw(const std::vector<std::string> &Argv, const std::string &OutFile) {
  return Start(Fw, Argv, OutFile);
}

pid_t NetBed::StartInPeer(const std::vector<std::string> &Argv, const std::string &OutFile) {
  return Start(Peer, Argv, OutFile);
}

// The process is checked before the deadline, so Ms of 0 still gives one try. Death by a signal is
// reported as in a shell: SIGTERM (15) gives 143. Once reaped, the PID leaves Started, because the
// kernel may hand the number to another process.
int NetBed::WaitExit(pid_t Pid, int Ms) {
  uint64_t End = NowMs() + uint64_t(Ms);
  for (;;) {
    int Status = 0;
    if (waitpid(Pid, &Status, WNOHANG) == Pid) {
      std::erase(Started, Pid);
      return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }
    if (NowMs() >= End) {
      return -1;
    }
    usleep(20000);
  }
}

// Only PIDs still in Started are signalled. Stopping a process that WaitExit has already reaped
// does nothing, and the -1 of a failed fork can't reach kill, where it would mean every process.
void NetBed::Stop(pid_t Pid) {
  if (std::find(Started.begin(), Started.end(), Pid) == Started.end()) {
    return;
  }
  kill(Pid, SIGTERM);
  if (WaitExit(Pid, 2000) < 0) {
    kill(Pid, SIGKILL);
    WaitExit(Pid, 2000);
  }
}

// The range lies inside br0's subnet, and no-ping skips the probe that would delay an offer. With
// --no-daemon dnsmasq stays in the foreground under the PID that is returned, so Stop can end it.
pid_t StartDhcpServer(NetBed &Bed, const std::string &Dir,
                      const std::vector<std::string> &Options) {
  std::string Config = "interface=br0\nbind-interfaces\nport=0\nno-ping\nlog-dhcp\n"
                       "dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,10m\n"
                       "dhcp-leasefile=" +
                       Dir + "/leases\n";
  for (const std::string &Option : Options) {
    Config += "dhcp-option=" + Option + "\n";
  }
  harness::WriteFile(Dir + "/dnsmasq.conf", Config);
  pid_t Pid = Bed.StartInPeer({"/usr/sbin/dnsmasq", "--conf-file=" + Dir + "/dnsmasq.conf",
                               "--no-daemon", "--pid-file=" + Dir + "/dnsmasq.pid",
                               "--log-facility=" + Dir + "/dnsmasq.log"},
                              Dir + "/dnsmasq.out");
  // The result is not passed on; StartDnsmasq waits for the same text again and reports a server
  // that did not come up.
  WaitForText(Dir + "/dnsmasq.log", "DHCP, IP range", 10000);
  return Pid;
}

// The whole file is read again on each poll, and at least once even when Ms is 0. Text already
// there counts, so waiting for a second occurrence doesn't work.
bool WaitForText(const std::string &File, const std::string &Text, int Ms) {
  uint64_t End = NowMs() + uint64_t(Ms);
  while (harness::ReadFile(File).find(Text) == std::string::npos) {
    if (NowMs() >= End) {
      return false;
    }
    usleep(20000);
  }
  return true;
}

// This only builds the command line; the caller runs it. Extra must precede Image, since what
// follows Image is the image's own arguments.
std::vector<std::string> RunnerOnNic(const std::string &Image, const std::vector<std::string> &Args,
                                     const std::vector<std::string> &Extra) {
  std::vector<std::string> Argv = {harness::RunnerPath(), "--nic", "packet:eth0"};
  Argv.insert(Argv.end(), Extra.begin(), Extra.end());
  Argv.push_back(Image);
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return Argv;
}

} // namespace nettest
