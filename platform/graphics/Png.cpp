// The PNG encoder: signature, IHDR, one IDAT with the zlib stream of the filtered rows, IEND;
// each chunk's CRC is zlib's CRC-32 over its type and data.
#include "platform/graphics/Png.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace platform {
namespace {

// Most significant byte first, as PNG wants its integers: 1024 becomes 00 00 04 00.
void PutBigEndian32(std::vector<uint8_t> &Out, uint32_t V) {
  Out.insert(Out.end(), {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)});
}

// The length counts the data alone, while the CRC also covers the type. TypeAt is an offset
// because the inserts may move the vector's memory.
void Chunk(std::vector<uint8_t> &Out, const char Type[4], const std::vector<uint8_t> &Data) {
  PutBigEndian32(Out, uint32_t(Data.size()));
  size_t TypeAt = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  Out.insert(Out.end(), Data.begin(), Data.end());
  uLong Crc = crc32(0L, Out.data() + TypeAt, uInt(Out.size() - TypeAt));
  PutBigEndian32(Out, uint32_t(Crc));
}

} // namespace

std::vector<uint8_t> EncodePng(const uint8_t *Pixels, uint32_t Width, uint32_t Height,
                               uint32_t Stride) {
  std::vector<uint8_t> Raw;
  // One filter byte and three colour bytes per pixel: 480 * (640 * 3 + 1) = 922,080 bytes for
  // 640x480. The casts keep the product from wrapping at 32 bits.
  Raw.reserve(size_t(Height) * (size_t(Width) * 3 + 1));
  for (uint32_t Y = 0; Y < Height; ++Y) {
    Raw.push_back(0); // filter type: none
    const uint8_t *Row = Pixels + size_t(Y) * Stride * 4;
    for (uint32_t X = 0; X < Width; ++X) {
      Raw.insert(Raw.end(), {Row[X * 4 + 2], Row[X * 4 + 1], Row[X * 4]});
    }
  }
  // Packed goes in as the capacity, zlib's worst case, and comes out as the real size, to which
  // Idat is then cut.
  uLongf Packed = compressBound(uLong(Raw.size()));
  std::vector<uint8_t> Idat(Packed);
  if (compress2(Idat.data(), &Packed, Raw.data(), uLong(Raw.size()), Z_BEST_SPEED) != Z_OK) {
    // An empty result means failure to WritePng; a finished image has at least its signature.
    return {};
  }
  Idat.resize(Packed);

  std::vector<uint8_t> Out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> Header;
  PutBigEndian32(Header, Width);
  PutBigEndian32(Header, Height);
  Header.insert(Header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, filter set 0, no interlace
  Chunk(Out, "IHDR", Header);
  Chunk(Out, "IDAT", Idat);
  Chunk(Out, "IEND", {});
  return Out;
}

bool WritePng(const std::string &Path, const uint8_t *Pixels, uint32_t Width, uint32_t Height,
              uint32_t Stride, std::string &Error) {
  std::vector<uint8_t> Png = EncodePng(Pixels, Width, Height, Stride);
  if (Png.empty()) {
    Error = "cannot compress the screenshot";
    return false;
  }
  std::string Temporary = Path + ".tmp";
  FILE *F = std::fopen(Temporary.c_str(), "wb");
  if (F == nullptr) {
    Error = "'" + Temporary + "': " + std::strerror(errno);
    return false;
  }
  bool Written = std::fwrite(Png.data(), 1, Png.size(), F) == Png.size();
  // fclose stands first so that the file is closed even after a short write; it also reports
  // errors in flushing buffered data.
  Written = std::fclose(F) == 0 && Written;
  if (!Written || std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    // The message is built before remove, which could change errno. A file already at Path is left
    // as it was.
    Error = "'" + Path + "': " + std::strerror(errno);
    std::remove(Temporary.c_str());
    return false;
  }
  return true;
}

} // namespace platform
