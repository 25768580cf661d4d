// Recording test doubles of a network interface: a simple network protocol with the UEFI state
// machine and receive filters, and an adapter information protocol that reports a scripted
// sequence of media states, installed together on one handle with a MAC address device path.
#pragma once

#include "uefi/DevicePath.h"
#include "uefi/protocol/AdapterInformation.h"
#include "uefi/protocol/SimpleNetwork.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct NetworkDoubleConfig {
  UINT32 State = EfiSimpleNetworkStopped;
  bool MediaPresentSupported = true;
  bool MediaPresent = false; // what the mode shows at first
  bool Link = false;         // what Initialize finds on the wire and shows in the mode
  // GetStatus as the UEFI specification has it fails unless the interface is initialised; some
  // drivers answer in every state.
  bool StatusInEveryState = false;
  UINT32 ReceiveFilterMask =
      EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
      EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS;
  UINT32 ReceiveFilterSetting = 0;
  std::vector<EFI_MAC_ADDRESS> MCastFilter;
  // With adapter information: the media states GetInformation reports, one per call, the last
  // repeated; an empty list installs no adapter information protocol.
  std::vector<EFI_STATUS> MediaStates;
  // A status GetInformation returns instead of a block (e.g. EFI_UNSUPPORTED); EFI_SUCCESS: none.
  EFI_STATUS InformationFailure = EFI_SUCCESS;
};

// The published part, a standard-layout record that the members find from their interface.
struct NetworkInterfaces {
  UINT32 Signature;
  EFI_SIMPLE_NETWORK_PROTOCOL Snp;
  EFI_SIMPLE_NETWORK_MODE Mode;
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip;
};

struct NetworkDouble : NetworkInterfaces {
  NetworkDoubleConfig Config;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath; // a MAC address node and the end node
  // Every member call in order: "Start", "Initialize", "ReceiveFilters(...)", "GetInformation".
  std::vector<std::string> Calls;
  // Platform clock (ns) of every GetInformation call.
  std::vector<uint64_t> InformationTimes;
  // A status a member returns instead of doing its work, by member name.
  std::map<std::string, EFI_STATUS> Failures;
};

// Installs a double on a new handle (device path, simple network and, with media states,
// adapter information) through BS. The double must outlive that platform's use of the handle;
// tests make a new platform per case. Null when the installation fails.
std::unique_ptr<NetworkDouble> InstallNetworkDouble(EFI_BOOT_SERVICES *BS,
                                                    const NetworkDoubleConfig &Config);

// The calls recorded so far, joined with ", ", and cleared.
std::string TakeCalls(NetworkDouble &Double);

} // namespace platform
