// A recording double of the IPsec protocol (second revision) for tests of an IP driver: every
// ProcessExt and Process call is kept with what it was handed, and the answer is the test's.
// Nothing installs it unless a test asks.
#pragma once

#include "uefi/protocol/Ipsec2.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::net {

struct IpsecCall {
  bool Extended; // ProcessExt (true) or Process
  EFI_HANDLE Nic;
  UINT8 IpVersion;
  std::vector<uint8_t> Header; // the first 20 bytes of the IPv4 header (40 of IPv6)
  UINT8 LastHead;
  UINT32 OptionsLength;
  UINT32 FragmentCount;
  UINT64 PayloadLength; // the fragments' lengths added up
  EFI_IPSEC_TRAFFIC_DIR Direction;
};

struct IpsecDouble {
  static constexpr uint32_t kSignature = 0x44535049; // "IPSD"
  uint32_t Signature = kSignature;
  EFI_IPSEC2_PROTOCOL Ipsec{};
  EFI_HANDLE Handle = nullptr;
  std::vector<IpsecCall> Calls;
  // What every call answers; an error makes the caller drop the packet.
  EFI_STATUS Answer = EFI_SUCCESS;
  // When set, a successful call hands back a copy of the payload in one fragment of the double's
  // own, with a recycle event that frees it (as IPsec replaces a datagram's fragments).
  bool Replace = false;
  // Replacements handed back, and those whose recycle event has been signalled.
  int Replaced = 0;
  int Recycled = 0;
  struct Copy {
    IpsecDouble *Owner;
    std::vector<uint8_t> Bytes;
    EFI_IPSEC_FRAGMENT_DATA Fragment;
    EFI_EVENT Recycle;
  };
  std::vector<std::unique_ptr<Copy>> Copies;
};

// Installs the double on a new handle with its DisabledEvent (signalled by the test to say that
// IPsec went off) and DisabledFlag FALSE. Null when the installation fails. The double must
// outlive the platform's use of it.
std::unique_ptr<IpsecDouble> InstallIpsecDouble(EFI_BOOT_SERVICES *BS);

} // namespace platform::net
