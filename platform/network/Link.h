// A network link as the simple network protocol sees it: frames out, frames in, the station
// MAC and the carrier. Two kinds: an AF_PACKET socket bound to a Linux interface (the firmware's
// end of a veth pair), and a pcap replay that delivers a capture's frames at their times on the
// platform clock (counted from when the interface first comes up) and writes every sent frame to a
// capture of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform::net {

using Frame = std::vector<uint8_t>;

struct LinkConfig {
  std::string Kind;      // "packet" or "pcap"
  std::string Interface; // packet: the Linux interface
  std::string PcapIn;    // pcap: frames to deliver
  std::string PcapOut;   // pcap: where sent frames go
};

class Link {
public:
  Link() = default;
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;
  ~Link();

  // Opens the link; false with a one-line reason. OnFrames runs whenever frames may have
  // arrived (from the platform's waits); the owner then calls Take.
  bool Open(const LinkConfig &Config, std::function<void()> OnFrames, std::string &Error);

  // Sends one whole Ethernet frame; false when the host refuses it.
  bool Send(const uint8_t *Data, size_t Size);

  // Reads what has arrived into Out (appended, oldest first), at most Limit frames; frames
  // beyond that are read and counted as dropped so that the waits keep sleeping.
  void Take(std::deque<Frame> &Out, size_t Limit, uint64_t &Dropped);

  // The interface comes up: a socket drops what it holds from before; a replay starts its
  // clock (the first time only), so its frames come at their times after this moment.
  void Begin();

  // True while the link has a carrier (the peer end is up).
  bool Carrier() const;

  const uint8_t *Mac() const { return MacAddress; }

private:
  void ArmReplay();

  LinkConfig Config;
  int Fd = -1;
  int IfIndex = 0;
  uint8_t MacAddress[6] = {};
  std::function<void()> Notify;
  // pcap replay: the frames and their times (ns after the first), the next one to deliver, the
  // timer that delivers it and the capture of sent frames.
  std::vector<std::pair<uint64_t, Frame>> Replay;
  size_t ReplayNext = 0;
  bool ReplayStarted = false;
  uint64_t ReplayBase = 0;
  std::deque<Frame> Delivered;
  void *ReplayTimer = nullptr;
  FILE *Out = nullptr;
};

} // namespace platform::net
