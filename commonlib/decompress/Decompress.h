// The decoder of the standard's compressed data format, phase-neutral: it keeps all of its state
// in the caller's scratch buffer and allocates nothing, so the early-boot phase links it as well as
// the platform's decompress protocol.
#pragma once

#include "uefi/Base.h"

// Reads the header of the SourceSize bytes at Source: *DestinationSize receives the original
// size and *ScratchSize the scratch size DecompressStream needs. EFI_INVALID_PARAMETER when the
// source cannot hold the 8-byte header or the compressed size it declares, or a pointer is NULL.
EFI_STATUS DecompressGetInfo(const VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                             UINT32 *ScratchSize);

// Decodes Source into Destination, which must hold the original size, using ScratchSize bytes
// of Scratch (the size DecompressGetInfo gave). Every count, code-length table and copy in the
// stream is checked: a stream that is not one this format produces, that reads past its
// compressed size or that copies from before the start of the output gives
// EFI_INVALID_PARAMETER (the destination may then hold a partial result).
EFI_STATUS DecompressStream(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                            UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);
