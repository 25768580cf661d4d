// An image in either form, ready to be entered: a PE32+ file mapped by the PE loader, or a host
// shared object opened with dlopen(RTLD_LOCAL) so that it keeps its own globals.
#pragma once

#include "platform/loader/PeImage.h"
#include "uefi/SystemTable.h"

#include <string>
#include <vector>

namespace platform {

struct ImageFile {
  enum class Form { None, Pe, SharedObject };
  Form Kind = Form::None;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  uint16_t Subsystem = 0;
  void *Base = nullptr; // image base (PE) or the object's load address
  uint64_t Size = 0;
  const uint8_t *HiiPackageList = nullptr;
  uint32_t HiiPackageListSize = 0;
  PeImage Pe;
  void *Handle = nullptr; // dlopen handle
  // The in-memory file the shared object was opened from, kept open while it is loaded: dlopen
  // knows objects by path, and a reused descriptor number would name the loaded one again.
  int MemoryFd = -1;
};

// Loads an image from bytes; a host shared object is recognised by its ELF header. A PE32+
// image goes into pages from Placement (null: a private mapping below 4 GiB).
bool LoadImageFromBuffer(const std::vector<uint8_t> &Data, ImageFile &Image, std::string &Error,
                         const PagePlacement *Placement = nullptr);

// Reads and loads an image file.
bool LoadImageFromPath(const std::string &Path, ImageFile &Image, std::string &Error);

void UnloadImageFile(ImageFile &Image);

bool ReadWholeFile(const std::string &Path, std::vector<uint8_t> &Data, std::string &Error);

} // namespace platform
