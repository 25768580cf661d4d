// The screenshot of an image's block transfers equals, pixel for pixel, the picture the transfers
// describe; the PNG is read back here with zlib, chunk CRCs checked.
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Rgb = std::array<uint8_t, 3>;

struct Picture {
  uint32_t Width = 0, Height = 0;
  std::vector<Rgb> Pixels;
  // Row by row, with no bounds check: X must be below Width and Y below Height, and Pixels must
  // already hold Width * Height entries.
  Rgb &At(uint32_t X, uint32_t Y) { return Pixels[size_t(Y) * Width + X]; }
};

// Each byte goes through uint8_t first, because a plain char of 0x80 or more may be negative and
// would set the higher bits. The bytes 00 00 02 80 give 640.
uint32_t BigEndian32(const std::string &S, size_t At) {
  return uint32_t(uint8_t(S[At])) << 24 | uint32_t(uint8_t(S[At + 1])) << 16 |
         uint32_t(uint8_t(S[At + 2])) << 8 | uint32_t(uint8_t(S[At + 3]));
}

// Reads an 8-bit RGB PNG without interlace whose rows all use filter 0.
bool ReadPng(const std::string &File, Picture &Out, std::string &Why) {
  if (File.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0) {
    Why = "no PNG signature";
    return false;
  }
  std::string Compressed;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes besides its
  // data. The walk starts after the 8-byte signature.
  for (size_t At = 8; At + 12 <= File.size();) {
    uint32_t Length = BigEndian32(File, At);
    std::string Type = File.substr(At + 4, 4);
    if (At + 12 + Length > File.size()) {
      Why = "chunk past the end";
      return false;
    }
    // The CRC covers the type and the data but not the length field, hence the start at At + 4 and
    // the 4 extra bytes.
    uLong Crc = crc32(0, reinterpret_cast<const Bytef *>(File.data() + At + 4), Length + 4);
    if (Crc != BigEndian32(File, At + 8 + Length)) {
      Why = "bad CRC in " + Type;
      return false;
    }
    std::string Data = File.substr(At + 8, Length);
    if (Type == "IHDR") {
      Out.Width = BigEndian32(Data, 0);
      Out.Height = BigEndian32(Data, 4);
      // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace 0. The explicit
      // length 5 keeps the zero bytes in the string.
      if (Data.substr(8, 5) != std::string("\x08\x02\x00\x00\x00", 5)) {
        Why = "not 8-bit RGB without interlace";
        return false;
      }
    } else if (Type == "IDAT") {
      // One zlib stream may be split over several IDAT chunks at any byte, so the parts are joined
      // before inflating.
      Compressed += Data;
    } else if (Type == "IEND") {
      break;
    }
    At += 12 + Length;
  }
  // Each row starts with its filter byte: a width of 640 gives 1921 bytes.
  size_t RowBytes = size_t(Out.Width) * 3 + 1;
  std::vector<uint8_t> Raw(RowBytes * Out.Height);
  uLongf RawSize = uLongf(Raw.size());
  // RawSize goes in as the room available and comes back as the bytes produced, so a stream that
  // is too long or too short is refused.
  if (uncompress(Raw.data(), &RawSize, reinterpret_cast<const Bytef *>(Compressed.data()),
                 uLong(Compressed.size())) != Z_OK ||
      RawSize != Raw.size()) {
    Why = "the image data does not inflate to its rows";
    return false;
  }
  Out.Pixels.resize(size_t(Out.Width) * Out.Height);
  for (uint32_t Y = 0; Y < Out.Height; ++Y) {
    const uint8_t *Row = Raw.data() + Y * RowBytes;
    if (Row[0] != 0) {
      Why = "a row filter other than none";
      return false;
    }
    for (uint32_t X = 0; X < Out.Width; ++X) {
      Out.At(X, Y) = {Row[1 + X * 3], Row[2 + X * 3], Row[3 + X * 3]};
    }
  }
  return true;
}

// Must give the same colours as the test image's own Gradient, which lists blue first where this
// lists red. Over 32 by 8 pixels the largest values are 248 and 224, so neither wraps.
Rgb Gradient(uint32_t X, uint32_t Y) {
  return {uint8_t(X * 8), uint8_t(Y * 32), 0x80};
}

// The picture the image's transfers describe, in their order.
Picture Expected() {
  Picture P;
  P.Width = 640;
  P.Height = 480;
  P.Pixels.assign(size_t(640) * 480, Rgb{0x10, 0x20, 0x30});
  for (uint32_t Y = 50; Y < 150; ++Y) {
    for (uint32_t X = 100; X < 300; ++X) {
      P.At(X, Y) = {0xFF, 0, 0};
    }
  }
  for (uint32_t Y = 0; Y < 8; ++Y) {
    for (uint32_t X = 0; X < 32; ++X) {
      P.At(10 + X, 10 + Y) = Gradient(X, Y);
    }
  }
  for (uint32_t Y = 0; Y < 4; ++Y) {
    for (uint32_t X = 0; X < 8; ++X) {
      // This part begins at column 4, row 2 of the gradient, so pixel (400, 400) is {32, 64,
      // 0x80}.
      P.At(400 + X, 400 + Y) = Gradient(4 + X, 2 + Y);
    }
  }
  // The overlapping copy moves the gradient whole, whatever it overlaps.
  for (uint32_t Y = 0; Y < 8; ++Y) {
    for (uint32_t X = 0; X < 32; ++X) {
      // Written after the first gradient because the two overlap: pixel (20, 14) held Gradient(10,
      // 4) and ends as Gradient(0, 0).
      P.At(20 + X, 14 + Y) = Gradient(X, Y);
    }
  }
  return P;
}

TEST(Screenshot, BlockTransfersShowPixelForPixel) {
  Picture Want = Expected();
  for (const std::string &Image : harness::ImageForms("bltpattern")) {
    harness::ScratchDir Dir;
    std::string Png = Dir / "shot.png";
    harness::ProcessResult R = harness::RunProcess(
        {harness::RunnerPath(), "--vars", Dir / "vars", "--screenshot", Png, Image});
    ASSERT_EQ(R.Exit, 0) << Image << "\n" << R.Err;
    Picture Got;
    std::string Why;
    ASSERT_TRUE(ReadPng(harness::ReadFile(Png), Got, Why)) << Image << ": " << Why;
    // The sizes must match before the loop below, which indexes both pictures with the expected
    // bounds.
    ASSERT_EQ(Got.Width, Want.Width);
    ASSERT_EQ(Got.Height, Want.Height);
    size_t Wrong = 0;
    for (uint32_t Y = 0; Y < Want.Height; ++Y) {
      for (uint32_t X = 0; X < Want.Width; ++X) {
        // Wrong is raised only where the pixels differ, so it counts every mismatch while only the
        // first five are reported.
        if (Got.At(X, Y) != Want.At(X, Y) && Wrong++ < 5) {
          ADD_FAILURE() << Image << ": pixel " << X << "," << Y;
        }
      }
    }
    EXPECT_EQ(Wrong, 0u) << Image;
  }
}

// The folder "missing" is never created in the fresh scratch folder; the runner must exit with 2
// and name the option in its error text.
TEST(Screenshot, AFolderThatDoesNotExistIsRefusedBeforeTheRun) {
  harness::ScratchDir Dir;
  harness::ProcessResult R =
      harness::RunProcess({harness::RunnerPath(), "--screenshot", Dir / "missing/shot.png",
                           harness::ImageForms("bltpattern").front()});
  EXPECT_EQ(R.Exit, 2);
  EXPECT_NE(R.Err.find("--screenshot"), std::string::npos) << R.Err;
}

} // namespace
