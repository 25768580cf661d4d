// A network interface of the hosted platform: a PCI I/O handle for the adapter and, below it,
// the NIC handle with its device path (PciRoot/Pci/MAC), the simple network protocol over a
// Link, the network interface identifier 3.1 and adapter information.
#pragma once

#include "platform/network/Link.h"
#include "uefi/protocol/AdapterInformation.h"
#include "uefi/protocol/NetworkInterfaceIdentifier.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/SimpleNetwork.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::net {

// What `--nic KIND:ARGS[,pci=B:D.F][,vlan=N][,ipv6=no][,netboot]` asks for.
struct NicConfig {
  LinkConfig Link;
  uint8_t Bus = 0, Device = 3, Function = 0;
  bool DeviceGiven = false;
  uint16_t Vlan = 0; // 0: untagged
  bool Ipv6 = true;
  bool NetworkBoot = false; // adapter information carries a network-boot block
};

// Parses the option's value; false with a one-line reason.
bool ParseNicConfig(const std::string &Text, NicConfig &Config, std::string &Error);

struct Nic {
  static constexpr uint32_t kSignature = 0x4e49434e; // "NCIN"
  uint32_t Signature = kSignature;
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL Nii{};
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip{};
  EFI_PCI_IO_PROTOCOL PciIo{};

  NicConfig Config;
  net::Link Wire;
  EFI_HANDLE PciHandle = nullptr;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> PciPath, NicPath;
  std::deque<Frame> Received;
  std::vector<VOID *> Recycled; // transmit buffers GetStatus has not handed back yet
  EFI_NETWORK_STATISTICS Statistics{};
  // Runs (at the TPL of whoever waits) when frames have been queued; the managed network's
  // background poll hooks in here.
  std::function<void()> OnReceive;

  // The link's arrival hook: queues what passes the receive filters and wakes the waiters.
  void OnArrival();
  // Reads what the link has into Received (frames that fail the filters are counted and
  // dropped; nothing is kept unless the interface is initialised).
  void Pump();
};

// Opens the link and installs both handles; false with a reason. The NIC lives until the next
// platform is created.
bool AddNic(EFI_BOOT_SERVICES *BS, const NicConfig &Config, Nic **Out, std::string &Error);

// The NIC behind a simple network protocol the platform installed; null for any other.
Nic *NicFromSnp(EFI_SIMPLE_NETWORK_PROTOCOL *Snp);

// Every NIC added since the platform was created, in order.
const std::vector<std::unique_ptr<Nic>> &Nics();
void ResetNics();

} // namespace platform::net
