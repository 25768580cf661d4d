// PE32+ image loading for the hosted platform: validation, section placement below 4 GiB, base
// relocation, and lookup of the HII package list in the resource section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Where an image's pages come from. Allocate gets the size (whole pages) and the image's PE
// subsystem and returns page-aligned, executable memory below 4 GiB, or null; Free gives it back.
struct PagePlacement {
  std::function<uint8_t *(uint64_t Size, uint16_t Subsystem)> Allocate;
  std::function<void(uint8_t *Base, uint64_t Size)> Free;
};

struct PeImage {
  uint8_t *Base = nullptr; // where the image is mapped (below 4 GiB)
  uint64_t Size = 0;       // SizeOfImage, rounded to pages
  uint64_t EntryRva = 0;
  uint16_t Subsystem = 0;
  uint16_t Machine = 0;
  const uint8_t *HiiPackageList = nullptr; // inside the mapped image, or null
  uint32_t HiiPackageListSize = 0;
  std::function<void(uint8_t *Base, uint64_t Size)> Free; // null: a private mapping
};

// Maps and relocates the PE32+ file in File, in pages from Placement (null: a private mapping
// below 4 GiB). On failure returns false and says why in Error; nothing stays mapped then.
bool LoadPeImage(const std::vector<uint8_t> &File, PeImage &Image, std::string &Error,
                 const PagePlacement *Placement = nullptr);

// Machine and subsystem from a PE32+ file's headers; false when Data is not a PE32+ file.
bool PeImageKind(const std::vector<uint8_t> &Data, uint16_t &Machine, uint16_t &Subsystem);

// Releases the mapping of a loaded image.
void UnloadPeImage(PeImage &Image);

// True when Data starts with a DOS header that points at a PE signature.
bool LooksLikePeImage(const std::vector<uint8_t> &Data);

} // namespace platform
