// CRC-32 eight bytes at a time (slicing by eight), with tables built on first use.
#include "platform/core/Crc32.h"

#include <array>
#include <cstring>

namespace platform {
namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Table K gives the CRC of a byte followed by K zero bytes.
Tables MakeTables() {
  Tables T{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t C = I;
    for (int K = 0; K < 8; ++K) {
      C = (C & 1) != 0 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    }
    T[0][I] = C;
  }
  for (uint32_t I = 0; I < 256; ++I) {
    for (size_t K = 1; K < 8; ++K) {
      T[K][I] = T[0][T[K - 1][I] & 0xFF] ^ (T[K - 1][I] >> 8);
    }
  }
  return T;
}

} // namespace

uint32_t Crc32(const void *Data, size_t Length, uint32_t Crc) {
  static const Tables T = MakeTables();
  auto *P = static_cast<const uint8_t *>(Data);
  uint32_t C = ~Crc;
  for (; Length >= 8; Length -= 8, P += 8) {
    uint32_t Low;
    uint32_t High;
    std::memcpy(&Low, P, 4);
    std::memcpy(&High, P + 4, 4);
    Low ^= C; // little-endian: the first byte is the low one
    C = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^
        T[3][High & 0xFF] ^ T[2][(High >> 8) & 0xFF] ^ T[1][(High >> 16) & 0xFF] ^ T[0][High >> 24];
  }
  for (; Length > 0; --Length, ++P) {
    C = T[0][(C ^ *P) & 0xFF] ^ (C >> 8);
  }
  return ~C;
}

} // namespace platform
