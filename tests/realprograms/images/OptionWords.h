// For test images without libraries: whether an image's load options contain a word.
#pragma once

#include "uefi/protocol/LoadedImage.h"

inline bool LoadOptionsContain(const EFI_LOADED_IMAGE_PROTOCOL &Image, const char16_t *Word) {
  const auto *Text = static_cast<const CHAR16 *>(Image.LoadOptions);
  UINTN Count = Image.LoadOptionsSize / sizeof(CHAR16);
  for (UINTN I = 0; Text != nullptr && I < Count && Text[I] != 0; ++I) {
    UINTN J = 0;
    while (Word[J] != 0 && I + J < Count && Text[I + J] == Word[J]) {
      ++J;
    }
    if (Word[J] == 0) {
      return true;
    }
  }
  return false;
}
