// Length-limited canonical Huffman codes of the encoder's three alphabets.
#pragma once

#include "uefi/Base.h"

// Working storage of one code construction (large enough for the 510-symbol alphabet).
struct HuffmanBuilder {
  static constexpr UINT32 LargestAlphabet = 510;
  static constexpr UINT32 CodeLimit = 16;
  UINT16 Heap[LargestAlphabet + 1];
  UINT16 Left[2 * LargestAlphabet - 1];
  UINT16 Right[2 * LargestAlphabet - 1];
  UINT16 LengthCount[CodeLimit + 2];
  UINT32 HeapSize;
};

// Builds the code of the N symbols (N at most 510) counted in Freq, which has room for 2N - 1
// counts (the tree's inner nodes are counted behind the symbols). Length[s] receives the code
// length (0 for an unused symbol, at most 16) and Code[s] the code. Returns the tree's root (N
// or above); when fewer than two symbols occur, returns the only one (0 when none), whose length
// is 0 and code 0.
UINT32 MakeHuffmanCode(HuffmanBuilder &Builder, UINT32 N, UINT16 *Freq, UINT8 *Length,
                       UINT16 *Code);
