// The names of memory types and pixel formats.
#pragma once

#include "uefi/Base.h"

// The name of memory type Type ("EfiLoaderCode" ...) as a new pool string; NULL for a value
// without a name or when memory runs out.
CHAR16 *MemoryTypeName(UINT32 Type);

// The name of graphics pixel format Format ("PixelBitMask" ...) as a new pool string; NULL for
// a value without a name or when memory runs out.
CHAR16 *PixelFormatName(UINT32 Format);
