// The shell's encoder of the standard's compressed data format (the format the decompress
// protocol decodes): an 8 KiB sliding window searched by a suffix trie, one-step lazy parsing,
// and blocks of items coded with length-limited canonical Huffman codes.
#pragma once

#include "uefi/Base.h"

// Compresses SourceSize bytes of Source into Destination (*DestinationSize bytes; Destination
// may be NULL with *DestinationSize 0). *DestinationSize always receives the full output size:
// the 8-byte header (compressed size, original size), the bit stream and a closing zero byte.
// EFI_SUCCESS when the output fitted; EFI_BUFFER_TOO_SMALL when it did not (only the bytes that
// fit were written); EFI_OUT_OF_RESOURCES when working storage could not be had;
// EFI_INVALID_PARAMETER for a NULL size, a NULL source with bytes, or an input of 4 GiB or more,
// whose size the header cannot hold.
EFI_STATUS CompressWithUefiAlgorithm(const VOID *Source, UINT64 SourceSize, VOID *Destination,
                                     UINT64 *DestinationSize);
