// The runner's network options: NICs, the random number generator and when DHCPv4 comes.
#include "platform/network/Network.h"
#include "platform/runner/Options.h"

namespace platform {

// Checks and stores one network option at a time, and prints the help for them. A value passes
// through a trial configuration before it reaches the runner's options. The caller should go by
// Stored, since the function also returns true for an option it recognised but refused, with the
// reason in Error.
bool StoreNetworkOption(const std::string &Name, const std::string &Value, RunnerOptions &O,
                        bool &Stored, std::string &Error) {
  Stored = false;
  if (Value.empty()) {
    Error = Name + " needs a non-empty value";
    return true;
  }
  // Only the new value goes into this trial configuration, so a refused one leaves O unchanged.
  NetworkConfig Check;
  if (Name == "--nic") {
    Check.Nics.push_back(Value);
  } else if (Name == "--rng") {
    Check.Rng = Value;
  } else if (Name == "--dhcp4") {
    if (Value != "now" && Value != "late") {
      Error = "--dhcp4 must be 'now' or 'late', not '" + Value + "'";
      return true;
    }
  } else {
    return false;
  }
  if (!CheckNetworkConfig(Check, Error)) {
    return true;
  }
  if (Name == "--nic") {
    O.Nics.push_back(Value);
  } else if (Name == "--rng") {
    O.Rng = Value;
  } else {
    O.Dhcp4 = Value;
  }
  // main enables the network by this flag, so --rng or --dhcp4 alone turns it on even without a
  // NIC.
  O.NetworkGiven = true;
  Stored = true;
  return true;
}

void PrintNetworkUsage(FILE *Out) {
  std::fprintf(Out,
               "Network:\n"
               "  --nic packet:IF[,pci=B:D.F][,vlan=N][,ipv6=no][,netboot]\n"
               "                       a NIC on the Linux interface IF (an AF_PACKET socket;\n"
               "                       needs CAP_NET_RAW), repeatable\n"
               "  --nic pcap:IN,OUT[,...]\n"
               "                       a NIC that replays the frames of IN at their times and\n"
               "                       writes the frames it sends to OUT\n"
               "  --rng KIND           'raw' (default: random numbers from the host) or 'none'\n"
               "  --dhcp4 WHEN         'now' (default) or 'late': the DHCPv4 driver comes one\n"
               "                       second after start-up\n");
}

} // namespace platform
