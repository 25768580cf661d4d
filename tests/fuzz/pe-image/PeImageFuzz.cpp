// Fuzz target: arbitrary bytes as an image file. The PE32+ loader must refuse them with a reason
// or map, relocate and unmap them without touching memory outside the file or the mapping.
#include "platform/loader/PeImage.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File(Data, Data + Size);
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  platform::LooksLikePeImage(File);
  platform::PeImageKind(File, Machine, Subsystem);
  platform::PeImage Image;
  std::string Error;
  if (platform::LoadPeImage(File, Image, Error)) {
    // Every byte the loader says is the package list lies in the mapping.
    volatile uint8_t Sum = 0;
    for (uint32_t I = 0; Image.HiiPackageList != nullptr && I < Image.HiiPackageListSize; ++I) {
      Sum = Sum + Image.HiiPackageList[I];
    }
    platform::UnloadPeImage(Image);
  }
  return 0;
}
