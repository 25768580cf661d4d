// The decompress protocol: the size query and the decoder of the standard's compressed data
// format (an 8-byte header of compressed and original sizes, then Huffman-coded blocks).
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID EFI_DECOMPRESS_PROTOCOL_GUID = {
    0xd8117cfe, 0x94a6, 0x11d4, {0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

struct EFI_DECOMPRESS_PROTOCOL;

// The uncompressed size and the scratch size Decompress needs for Source.
using EFI_DECOMPRESS_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                     UINT32 SourceSize, UINT32 *DestinationSize,
                                                     UINT32 *ScratchSize);
using EFI_DECOMPRESS_DECOMPRESS = EFI_STATUS(EFIAPI *)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                       UINT32 SourceSize, VOID *Destination,
                                                       UINT32 DestinationSize, VOID *Scratch,
                                                       UINT32 ScratchSize);

struct EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO GetInfo;
  EFI_DECOMPRESS_DECOMPRESS Decompress;
};
static_assert(sizeof(EFI_DECOMPRESS_PROTOCOL) == 16);
