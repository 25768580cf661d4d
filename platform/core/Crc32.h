// CRC-32 as UEFI computes it (IEEE 802.3 polynomial, reflected, initial and final value all ones).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// CRC-32 of Length bytes at Data; pass the previous result as Crc to continue over more data.
uint32_t Crc32(const void *Data, size_t Length, uint32_t Crc = 0);

} // namespace platform
