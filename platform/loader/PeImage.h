// PE32+ image loading for the hosted platform: validation, section placement below 4 GiB, base
// relocation, and lookup of the HII package list in the resource section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct PeImage {
  uint8_t *Base = nullptr;     // where the image is mapped (below 4 GiB)
  uint64_t Size = 0;           // SizeOfImage, rounded to pages
  uint64_t EntryRva = 0;
  uint16_t Subsystem = 0;
  uint16_t Machine = 0;
  const uint8_t *HiiPackageList = nullptr; // inside the mapped image, or null
  uint32_t HiiPackageListSize = 0;
};

// Maps and relocates the PE32+ file in File. On failure returns false and says why in Error;
// nothing stays mapped then.
bool LoadPeImage(const std::vector<uint8_t> &File, PeImage &Image, std::string &Error);

// Releases the mapping of a loaded image.
void UnloadPeImage(PeImage &Image);

// True when Data starts with a DOS header that points at a PE signature.
bool LooksLikePeImage(const std::vector<uint8_t> &Data);

} // namespace platform
