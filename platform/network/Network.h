// The hosted platform's network below IPv4: NICs over Linux links (Nic.h), the managed network,
// ARP and DHCPv4 drivers with their service bindings, the deferred-procedure-call protocol, the
// random number generator and the IPsec recording double.
#pragma once

#include "platform/core/Platform.h"
#include "uefi/protocol/DeferredCall.h"

#include <string>
#include <vector>

namespace platform {

struct NetworkConfig {
  // Nothing of the area is installed unless a network option asked for it, so that platforms
  // without a network keep their handle database as it was.
  bool Enabled = false;
  std::vector<std::string> Nics; // `--nic` values
  std::string Rng = "raw";       // "raw": a generator over getrandom; "none": no generator
  bool LateDhcp4 = false;        // the DHCPv4 driver is installed one second after start-up
};

// Checks the `--nic` and `--rng` values without opening anything; false with a reason.
bool CheckNetworkConfig(const NetworkConfig &Config, std::string &Error);

// Sets what StartNetwork (from CreatePlatform) installs; kept for every later platform.
void ConfigureNetwork(const NetworkConfig &Config);

// With the area enabled, installs the deferred-procedure-call protocol, the generator (unless
// "none") and the network drivers' bindings. Called by CreatePlatform; resets the area first.
void StartNetwork(Platform &P);

// Opens the configured NICs, installs their handles and connects them to the drivers; false
// with a reason naming the NIC.
bool AddConfiguredNics(Platform &P, std::string &Error);

namespace net {

// Queues a deferred call and runs the queue, as the protocol's members do.
EFI_STATUS QueueDpc(EFI_TPL Tpl, EFI_DEFERRED_PROCEDURE Procedure, VOID *Context);
void RunDpcs();
EFI_STATUS InstallDeferredCalls(EFI_BOOT_SERVICES *BS);

EFI_STATUS InstallManagedNetworkDriver(EFI_BOOT_SERVICES *BS);
// For tests: the next receive request that a frame would complete for a child taking EtherType
// completes with Status and no data instead (the frame goes to the request after it).
void FailNextReceive(EFI_STATUS Status, UINT16 EtherType);
EFI_STATUS InstallArpDriver(EFI_BOOT_SERVICES *BS);
EFI_STATUS InstallDhcp4Driver(EFI_BOOT_SERVICES *BS);
EFI_STATUS InstallRandomNumberGenerator(EFI_BOOT_SERVICES *BS);

} // namespace net
} // namespace platform
