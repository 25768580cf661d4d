// Fuzz target: arbitrary bytes as a compressed stream. The decoder must stay inside the source,
// the exact-size destination and the scratch buffer it asked for (the sanitizers watch), and
// a second decoding of an accepted stream must give the same bytes.
#include "commonlib/decompress/Decompress.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 0xFFFFFFFFu) {
    return 0;
  }
  // A copy of exactly Size bytes, so a read past the source is caught.
  std::vector<uint8_t> Source(Data, Data + Size);
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  if (DecompressGetInfo(Source.data(), static_cast<UINT32>(Size), &DestinationSize, &ScratchSize) !=
      EFI_SUCCESS) {
    return 0;
  }
  if (DestinationSize > (1U << 20)) {
    return 0; // a claimed size the input cannot reach costs memory, not coverage
  }
  std::vector<uint8_t> Out(DestinationSize);
  std::vector<uint8_t> Scratch(ScratchSize);
  EFI_STATUS Status = DecompressStream(Source.data(), static_cast<UINT32>(Size), Out.data(),
                                       DestinationSize, Scratch.data(), ScratchSize);
  if (Status != EFI_SUCCESS) {
    if (Status != EFI_INVALID_PARAMETER) {
      std::fprintf(stderr, "decompress fuzz: unexpected status %llx\n",
                   static_cast<unsigned long long>(Status));
      std::abort();
    }
    return 0;
  }
  std::vector<uint8_t> Again(DestinationSize);
  std::memset(Scratch.data(), 0xA5, Scratch.size());
  if (DecompressStream(Source.data(), static_cast<UINT32>(Size), Again.data(), DestinationSize,
                       Scratch.data(), ScratchSize) != EFI_SUCCESS ||
      Again != Out) {
    std::fprintf(stderr, "decompress fuzz: a second decoding differs\n");
    std::abort();
  }
  return 0;
}
