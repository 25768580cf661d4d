// CRC-32 with a 256-entry table built on first use.
#include "platform/core/Crc32.h"

#include <array>

namespace platform {
namespace {

std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> T{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t C = I;
    for (int K = 0; K < 8; ++K) {
      C = (C & 1) != 0 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    }
    T[I] = C;
  }
  return T;
}

} // namespace

uint32_t Crc32(const void *Data, size_t Length, uint32_t Crc) {
  static const std::array<uint32_t, 256> Table = MakeTable();
  auto *P = static_cast<const uint8_t *>(Data);
  uint32_t C = ~Crc;
  for (size_t I = 0; I < Length; ++I) {
    C = Table[(C ^ P[I]) & 0xFF] ^ (C >> 8);
  }
  return ~C;
}

} // namespace platform
