// Helpers of the IPv4 driver's image tests: the images, the variable encoder, ip4cfg on replay
// NICs and the firmware's MAC in the test bed.
#pragma once

#include "tests/harness/Process.h"
#include "tests/net/NetBed.h"

#include <string>
#include <vector>

namespace ipv4test {

inline const std::string kGuid = "5b446ed1-e30b-4faa-871a-3654eca36080";
inline const std::string kReplayMac = "020000000009"; // the MAC of every pcap NIC

#define NEED_BED(Bed)                                                                              \
  if (!(Bed).Unavailable().empty()) {                                                              \
    GTEST_SKIP() << (Bed).Unavailable();                                                           \
  }

// ip4cfg in the PE32+ form where it is built, and the driver in the same form.
std::string Ip4cfg();
std::string Driver();

// The encoder's variable file for Args (tests/net/ip4config_var.py), as bytes.
std::string Encode(const harness::ScratchDir &Dir, const std::vector<std::string> &Args);

// Words separated by spaces.
std::vector<std::string> Split(const std::string &Words);

// The IPv4 configuration variables in a variable store folder (file names, sorted).
std::vector<std::string> Ipv4Variables(const std::string &Folder);

// An empty capture file.
void WriteEmptyCapture(const std::string &Path);

// The runner on replay NICs (Nics: the options after "pcap:IN,OUT" of each) on the virtual clock
// with the driver and the variable store Dir/vars, running ip4cfg with Commands; In is the
// capture the NICs replay (an empty one when empty).
harness::ProcessResult RunOnReplay(const harness::ScratchDir &Dir, const std::string &Commands,
                                   const std::vector<std::string> &Nics = {""},
                                   const std::vector<std::string> &Extra = {},
                                   const std::string &In = "");

std::string Lower(std::string S);

// The MAC of the firmware's eth0, twelve upper-case digits, and with colons.
std::string FirmwareMac(nettest::NetBed &Bed);
std::string WithColons(const std::string &Mac);

// Writes Dir/vars/MAC-GUID from the encoder's Args for the firmware's NIC; the bytes.
std::string StoreVariable(nettest::NetBed &Bed, const harness::ScratchDir &Dir,
                          const std::vector<std::string> &Args);

} // namespace ipv4test
