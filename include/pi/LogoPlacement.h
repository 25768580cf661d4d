// The logo placement protocol: whoever draws or clears a logo on the screen reports the area it
// now covers, so that the platform knows what to keep when it hands the screen on.
#pragma once

#include "uefi/protocol/GraphicsOutput.h"

inline constexpr EFI_GUID LOGO_PLACEMENT_PROTOCOL_GUID = {
    0x30b22213, 0xa381, 0x45e2, {0xa2, 0xa4, 0xfa, 0xba, 0x15, 0x3a, 0x70, 0xbd}};

struct LOGO_PLACEMENT_PROTOCOL;

// Image (Width x Height pixels) now stands at X, Y; a NULL image with a zero area: no logo is on
// the screen any more. EFI_INVALID_PARAMETER for an image without an area or an area without an
// image.
using LOGO_PLACEMENT_REPORT_AREA = EFI_STATUS(EFIAPI *)(LOGO_PLACEMENT_PROTOCOL *This,
                                                        EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Image,
                                                        UINTN X, UINTN Y, UINTN Width,
                                                        UINTN Height);

struct LOGO_PLACEMENT_PROTOCOL {
  LOGO_PLACEMENT_REPORT_AREA ReportLogoArea;
};
static_assert(sizeof(LOGO_PLACEMENT_PROTOCOL) == 8);
