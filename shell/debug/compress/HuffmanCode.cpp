// Huffman code construction for the encoder: a min-heap of the counted symbols builds the
// tree, depths beyond 16 are folded back until the code is complete again (the Kraft sum exactly
// 2^16), the leaves get their lengths least frequent first, and codes are assigned canonically
// (shorter codes first, increasing symbol order within a length).
#include "shell/debug/compress/HuffmanCode.h"

namespace {

constexpr UINT32 CodeLimit = HuffmanBuilder::CodeLimit;

void DownHeap(HuffmanBuilder &S, const UINT16 *Freq, UINT32 I) {
  UINT16 K = S.Heap[I];
  UINT32 J;
  while ((J = 2 * I) <= S.HeapSize) {
    if (J < S.HeapSize && Freq[S.Heap[J]] > Freq[S.Heap[J + 1]]) {
      ++J;
    }
    if (Freq[K] <= Freq[S.Heap[J]]) {
      break;
    }
    S.Heap[I] = S.Heap[J];
    I = J;
  }
  S.Heap[I] = K;
}

// Code lengths from the tree at Root (symbols below N are leaves), limited to 16 bits. Order
// lists the leaves least frequent first.
void MakeLengths(HuffmanBuilder &S, UINT32 N, UINT32 Root, const UINT16 *Order, UINT8 *Length) {
  for (UINT32 D = 0; D <= CodeLimit; ++D) {
    S.LengthCount[D] = 0;
  }
  // Depth-first walk with an explicit stack; a tree over N leaves is at most N - 1 deep.
  UINT16 Stack[2 * HuffmanBuilder::LargestAlphabet];
  UINT16 Depth[2 * HuffmanBuilder::LargestAlphabet];
  UINT32 Top = 0;
  Stack[Top] = static_cast<UINT16>(Root);
  Depth[Top++] = 0;
  while (Top > 0) {
    --Top;
    UINT32 Node = Stack[Top];
    UINT32 D = Depth[Top];
    if (Node < N) {
      ++S.LengthCount[D < CodeLimit ? D : CodeLimit];
      continue;
    }
    Stack[Top] = S.Right[Node];
    Depth[Top++] = static_cast<UINT16>(D + 1);
    Stack[Top] = S.Left[Node];
    Depth[Top++] = static_cast<UINT16>(D + 1);
  }
  UINT32 Sum = 0;
  for (UINT32 D = CodeLimit; D >= 1; --D) {
    Sum += static_cast<UINT32>(S.LengthCount[D]) << (CodeLimit - D);
  }
  while (Sum != (1U << CodeLimit)) {
    --S.LengthCount[CodeLimit];
    for (UINT32 D = CodeLimit - 1; D >= 1; --D) {
      if (S.LengthCount[D] != 0) {
        --S.LengthCount[D];
        S.LengthCount[D + 1] += 2;
        break;
      }
    }
    --Sum;
  }
  UINT32 Leaf = 0;
  for (UINT32 D = CodeLimit; D >= 1; --D) {
    for (UINT32 K = 0; K < S.LengthCount[D]; ++K) {
      Length[Order[Leaf++]] = static_cast<UINT8>(D);
    }
  }
}

void MakeCodes(HuffmanBuilder &S, UINT32 N, const UINT8 *Length, UINT16 *Code) {
  UINT16 Start[CodeLimit + 2];
  Start[1] = 0;
  for (UINT32 D = 1; D <= CodeLimit; ++D) {
    Start[D + 1] = static_cast<UINT16>((Start[D] + S.LengthCount[D]) << 1);
  }
  for (UINT32 I = 0; I < N; ++I) {
    Code[I] = Length[I] == 0 ? 0 : Start[Length[I]]++;
  }
}

} // namespace

UINT32 MakeHuffmanCode(HuffmanBuilder &S, UINT32 N, UINT16 *Freq, UINT8 *Length, UINT16 *Code) {
  S.HeapSize = 0;
  S.Heap[1] = 0;
  for (UINT32 I = 0; I < N; ++I) {
    Length[I] = 0;
    if (Freq[I] != 0) {
      S.Heap[++S.HeapSize] = static_cast<UINT16>(I);
    }
  }
  if (S.HeapSize < 2) {
    Code[S.Heap[1]] = 0;
    return S.Heap[1];
  }
  for (UINT32 I = S.HeapSize / 2; I >= 1; --I) {
    DownHeap(S, Freq, I);
  }
  // The leaves in the order they leave the heap, kept in Code until the codes are assigned.
  UINT16 *Order = Code;
  UINT32 Leaves = 0;
  UINT32 Avail = N;
  UINT32 K;
  do {
    UINT32 I = S.Heap[1];
    if (I < N) {
      Order[Leaves++] = static_cast<UINT16>(I);
    }
    S.Heap[1] = S.Heap[S.HeapSize--];
    DownHeap(S, Freq, 1);
    UINT32 J = S.Heap[1];
    if (J < N) {
      Order[Leaves++] = static_cast<UINT16>(J);
    }
    K = Avail++;
    Freq[K] = static_cast<UINT16>(Freq[I] + Freq[J]);
    S.Heap[1] = static_cast<UINT16>(K);
    DownHeap(S, Freq, 1);
    S.Left[K] = static_cast<UINT16>(I);
    S.Right[K] = static_cast<UINT16>(J);
  } while (S.HeapSize > 1);
  MakeLengths(S, N, K, Order, Length);
  MakeCodes(S, N, Length, Code);
  return K;
}
