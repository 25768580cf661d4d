// The HII font protocol's identity: the common library locates it for the components that draw
// text with the platform's fonts. Its members join here with the first component that calls one.
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID EFI_HII_FONT_PROTOCOL_GUID = {
    0xe9ca4775, 0x8657, 0x47fc, {0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24}};

struct EFI_HII_FONT_PROTOCOL;
