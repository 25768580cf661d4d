// The area's start-up: what CreatePlatform installs and how the runner's NICs join.
#include "platform/network/Network.h"

#include "platform/core/Events.h"
#include "platform/network/Nic.h"

namespace platform {
namespace {

// Keeps one network configuration for the whole process and applies it in two steps: StartNetwork
// installs the drivers, then AddConfiguredNics creates the NICs and connects them, so the drivers
// have to be there first. ConfigureNetwork must run before both, or the defaults apply and nothing
// is installed.
NetworkConfig &Configured() {
  static auto *Config = new NetworkConfig();
  return *Config;
}

EFI_EVENT gLateDhcp4 = nullptr;

// Installs the DHCPv4 driver and offers it every controller, as a driver loaded late would be.
void EFIAPI InstallLateDhcp4(EFI_EVENT Event, VOID *Context) {
  auto *BS = static_cast<EFI_BOOT_SERVICES *>(Context);
  BS->CloseEvent(Event);
  gLateDhcp4 = nullptr;
  net::InstallDhcp4Driver(BS);
  for (const auto &N : net::Nics()) {
    // TRUE connects recursively, so handles below the NIC's, such as a VLAN child, are offered the
    // driver too.
    BS->ConnectController(N->Handle, nullptr, nullptr, TRUE);
  }
}

} // namespace

bool CheckNetworkConfig(const NetworkConfig &Config, std::string &Error) {
  if (Config.Rng != "raw" && Config.Rng != "none") {
    Error = "--rng must be 'raw' or 'none', not '" + Config.Rng + "'";
    return false;
  }
  // Parses for the verdict alone; AddConfiguredNics parses each text again.
  for (const std::string &Text : Config.Nics) {
    net::NicConfig Nic;
    if (!net::ParseNicConfig(Text, Nic, Error)) {
      return false;
    }
  }
  return true;
}

void ConfigureNetwork(const NetworkConfig &Config) {
  Configured() = Config;
}

void StartNetwork(Platform &P) {
  EFI_BOOT_SERVICES *BS = &P.BootServices;
  net::ResetNics();
  gLateDhcp4 = nullptr;
  if (!Configured().Enabled) {
    return;
  }
  // Comes first because the managed network driver completes its tokens through deferred calls.
  net::InstallDeferredCalls(BS);
  if (Configured().Rng == "raw") {
    net::InstallRandomNumberGenerator(BS);
  }
  net::InstallManagedNetworkDriver(BS);
  net::InstallArpDriver(BS);
  if (!Configured().LateDhcp4) {
    net::InstallDhcp4Driver(BS);
  } else if (!EFI_ERROR(BS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                        InstallLateDhcp4, BS, &gLateDhcp4))) {
    // 10,000,000 units of 100 ns make one second.
    BS->SetTimer(gLateDhcp4, TimerRelative, 10000000);
  }
}

bool AddConfiguredNics(Platform &P, std::string &Error) {
  for (const std::string &Text : Configured().Nics) {
    net::NicConfig Config;
    net::Nic *Added = nullptr;
    if (!net::ParseNicConfig(Text, Config, Error) ||
        !net::AddNic(&P.BootServices, Config, &Added, Error)) {
      Error = "--nic " + Text + ": " + Error;
      // NICs added before the failing one stay installed and connected.
      return false;
    }
    P.BootServices.ConnectController(Added->PciHandle, nullptr, nullptr, TRUE);
  }
  return true;
}

} // namespace platform
