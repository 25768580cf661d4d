// PNG encoding of a frame buffer: 8-bit RGB, no interlace, every row with filter type 0, the
// image data compressed by zlib (deflate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Encodes Width x Height pixels of 4 bytes each in blue, green, red, reserved order (a frame
// buffer's layout), rows Stride pixels apart. The reserved byte is dropped.
std::vector<uint8_t> EncodePng(const uint8_t *Pixels, uint32_t Width, uint32_t Height,
                               uint32_t Stride);

// Writes EncodePng's bytes to Path through a temporary file and a rename; false with the
// reason in Error when it cannot.
bool WritePng(const std::string &Path, const uint8_t *Pixels, uint32_t Width, uint32_t Height,
              uint32_t Stride, std::string &Error);

} // namespace platform
