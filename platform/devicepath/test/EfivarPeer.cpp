// Calls the peer's formatter; only ever given paths our own walk accepted, since the peer trusts
// its input.
#include "platform/devicepath/test/EfivarPeer.h"

extern "C" {
#include <efivar/efivar.h>
}

namespace platform::test {

std::string EfivarText(const std::vector<uint8_t> &Path) {
  std::vector<char> Buffer(8192);
  ssize_t Length =
      efidp_format_device_path(Buffer.data(), Buffer.size(),
                               reinterpret_cast<const_efidp>(Path.data()), ssize_t(Path.size()));
  if (Length < 0) {
    return "<peer failed>";
  }
  return std::string(Buffer.data());
}

} // namespace platform::test
