// The HII image protocol's identity: the common library locates it for the components that draw
// package images. Its members join here with the first component that calls one.
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID EFI_HII_IMAGE_PROTOCOL_GUID = {
    0x31a6406a, 0x6bdf, 0x4e46, {0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20}};

struct EFI_HII_IMAGE_PROTOCOL;
