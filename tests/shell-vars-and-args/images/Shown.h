// Text of a possibly missing string, for the test images' output.
#pragma once

#include "uefi/Base.h"

inline const CHAR16 *Shown(const CHAR16 *Text) {
  return Text != nullptr ? Text : u"<none>";
}
