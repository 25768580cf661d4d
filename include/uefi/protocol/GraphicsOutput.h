// The graphics output protocol (modes, frame buffer, block transfers) and the EDID protocols of
// a display: the EDID the display reported, the one in effect, and a platform override.
#pragma once

#include "uefi/SystemTable.h"

// Fixes the binary interface through which a display's modes are listed and set and its pixels
// moved, together with the records that carry its EDID. A caller starts from the protocol's Mode
// record, tries mode numbers with QueryMode and switches with SetMode. Pixels then go through Blt
// or, if the pixel format allows it, straight into the frame buffer. These layouts are shared with
// separately built firmware, so member order and widths must not change; the size assertions stop
// the build when a record changes size.
inline constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
inline constexpr EFI_GUID EFI_EDID_DISCOVERED_PROTOCOL_GUID = {
    0x1c0c34f6, 0xd380, 0x41fa, {0xa0, 0x49, 0x8a, 0xd0, 0x6c, 0x1a, 0x66, 0xaa}};
inline constexpr EFI_GUID EFI_EDID_ACTIVE_PROTOCOL_GUID = {
    0xbd8c1056, 0x9f36, 0x44ec, {0x92, 0xa8, 0xa6, 0x33, 0x7f, 0x81, 0x79, 0x86}};
inline constexpr EFI_GUID EFI_EDID_OVERRIDE_PROTOCOL_GUID = {
    0x48ecb431, 0xfb72, 0x45c0, {0xa9, 0x22, 0xf4, 0x58, 0xfe, 0x04, 0x0b, 0xd5}};

// Meaningful only with PixelBitMask. A set bit marks a pixel bit of that colour: with RedMask
// 0x00FF0000, red is (pixel & 0x00FF0000) >> 16.
struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  // Such a mode offers no linear frame buffer, so drawing has to go through Blt.
  PixelBltOnly,
  PixelFormatMax
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // Counts pixels, not bytes, and can exceed HorizontalResolution because of padding. With 32-bit
  // pixels and 1024 per line, pixel (10, 2) starts at byte (2 * 1024 + 10) * 4 = 8232.
  UINT32 PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  // A count, so valid mode numbers run from 0 to MaxMode - 1.
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40);

// Blt buffers keep this byte order whatever PixelFormat says; Blt converts to the display's own
// format.
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};

enum EFI_GRAPHICS_OUTPUT_BLT_OPERATION : UINT32 {
  // Reads just the first pixel of BltBuffer and repeats it over the rectangle.
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo,
  EfiGraphicsOutputBltOperationMax
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

// *Info is a new pool buffer of *SizeOfInfo bytes that the caller releases.
using EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE =
    EFI_STATUS(EFIAPI *)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                         EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
using EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE =
    EFI_STATUS(EFIAPI *)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);
using EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT = EFI_STATUS(EFIAPI *)(
    EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
    UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 32);

// The discovered and the active EDID share one layout.
struct EFI_EDID_DISCOVERED_PROTOCOL {
  UINT32 SizeOfEdid;
  UINT8 *Edid;
};
static_assert(sizeof(EFI_EDID_DISCOVERED_PROTOCOL) == 16);
using EFI_EDID_ACTIVE_PROTOCOL = EFI_EDID_DISCOVERED_PROTOCOL;

struct EFI_EDID_OVERRIDE_PROTOCOL;

inline constexpr UINT32 EFI_EDID_OVERRIDE_DONT_OVERRIDE = 0x01;
inline constexpr UINT32 EFI_EDID_OVERRIDE_ENABLE_HOT_PLUG = 0x02;

using EFI_EDID_OVERRIDE_PROTOCOL_GET_EDID = EFI_STATUS(EFIAPI *)(EFI_EDID_OVERRIDE_PROTOCOL *This,
                                                                 EFI_HANDLE *ChildHandle,
                                                                 UINT32 *Attributes,
                                                                 UINTN *EdidSize, UINT8 **Edid);

struct EFI_EDID_OVERRIDE_PROTOCOL {
  EFI_EDID_OVERRIDE_PROTOCOL_GET_EDID GetEdid;
};
