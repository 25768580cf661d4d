// Placeholder until the DHCPv4 client lands: no binding is installed.
#include "platform/network/Network.h"

namespace platform::net {

EFI_STATUS InstallDhcp4Driver(EFI_BOOT_SERVICES *) {
  return EFI_UNSUPPORTED;
}

} // namespace platform::net
