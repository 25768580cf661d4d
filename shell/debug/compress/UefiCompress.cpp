// The encoder. The text buffer holds two windows and a look-ahead: the current position runs
// from 8192 to 16383 and every 8192 bytes the upper half moves down. A suffix trie over the
// window finds the longest match for each position: leaves are text positions (8192-16383),
// internal nodes 1-8191 come from a free list, and the root of each first byte is 8192 + byte
// (roots and leaves share numbers, but a root is never anyone's child and a leaf's level is never
// read). Children hang off hash chains keyed by (parent, byte). Internal nodes carry the latest
// position that passed through them; after a long match the next search resumes on the previous
// leaf's path, and the nodes it skipped are marked to take the position lazily (the mark is the
// top bit of the recorded position). Items collect in a buffer in groups of eight behind a flag
// byte; a full buffer becomes one block.
#include "shell/debug/compress/UefiCompress.h"
#include "shell/debug/compress/HuffmanCode.h"

#include "commonlib/memory/Memory.h"
#include "commonlib/pool/Pool.h"
#include "commonlib/pool/PoolPointer.h"

namespace {

constexpr UINT32 WindowBits = 13;
constexpr UINT32 WindowSize = 1U << WindowBits; // 8192
constexpr UINT32 LongestMatch = 256;
constexpr UINT32 ShortestMatch = 3;
constexpr UINT32 CharAndLengthSymbols = 510; // NC
constexpr UINT32 PositionSymbols = 14;       // NP
constexpr UINT32 LengthCodeSymbols = 19;     // NT
constexpr UINT32 CountBitsNc = 9;
constexpr UINT32 CountBitsNt = 5;
constexpr UINT32 CountBitsNp = 4;
constexpr UINT32 TextSize = 2 * WindowSize + LongestMatch;
constexpr UINT32 NodeCount = WindowSize + 256; // internal nodes and roots
constexpr UINT32 LinkCount = 2 * WindowSize;   // nodes and leaves
constexpr UINT32 HashHeads = 3 * WindowSize + (WindowSize / 512 + 1) * 255 + 1;
constexpr UINT16 Nil = 0;
constexpr UINT16 AwaitingUpdate = 0x8000;
constexpr UINT32 ItemBufferSize = 16384;
constexpr UINT32 SmallestItemBuffer = 4096;
constexpr UINT32 HeaderSize = 8;

constexpr UINT32 Hash(UINT32 Node, UINT32 Byte) {
  return Node + (Byte << (WindowBits - 9)) + 2 * WindowSize;
}
static_assert(Hash(NodeCount - 1, 255) < HashHeads);

struct EncoderState {
  // Text and match finder.
  UINT8 Text[TextSize];
  UINT8 Level[NodeCount];
  UINT8 ChildCount[NodeCount];
  UINT16 Position[NodeCount];
  UINT16 Parent[LinkCount];
  UINT16 Prev[LinkCount];
  UINT16 Next[HashHeads];
  UINT32 Pos;
  UINT32 MatchLength;
  UINT32 MatchPos;
  UINT32 Avail;
  UINT32 Remainder;

  // Input.
  const UINT8 *Source;
  UINT64 SourceSize;
  UINT64 SourceRead;

  // Items of the current block.
  UINT8 *Items;
  UINT32 ItemsSize;
  UINT32 ItemsUsed;
  UINT32 FlagIndex;
  UINT32 FlagMask;

  // Huffman codes. Frequencies keep room for the internal nodes of the tree.
  UINT16 CharFreq[2 * CharAndLengthSymbols - 1];
  UINT16 PositionFreq[2 * PositionSymbols - 1];
  UINT16 LengthCodeFreq[2 * LengthCodeSymbols - 1];
  UINT8 CharLength[CharAndLengthSymbols];
  UINT16 CharCode[CharAndLengthSymbols];
  UINT8 SmallLength[LengthCodeSymbols]; // the NT code, then the NP code of a block
  UINT16 SmallCode[LengthCodeSymbols];
  HuffmanBuilder Huffman;

  // Output: bits gather in a byte; bytes past the destination are counted, not stored.
  UINT8 *Destination;
  UINT64 DestinationSize;
  UINT64 Written; // bytes of the bit stream
  UINT32 BitBuffer;
  UINT32 BitsFree;
};

// ---- Output ----

void PutByte(EncoderState &S, UINT8 Byte) {
  UINT64 Offset = HeaderSize + S.Written;
  if (S.Destination != nullptr && Offset < S.DestinationSize) {
    S.Destination[Offset] = Byte;
  }
  ++S.Written;
}

// Appends the low Count bits (0-16) of Value, most significant first.
void PutBits(EncoderState &S, UINT32 Count, UINT32 Value) {
  Value &= (1U << Count) - 1;
  while (Count > 0) {
    UINT32 Take = Count < S.BitsFree ? Count : S.BitsFree;
    Count -= Take;
    S.BitBuffer |= ((Value >> Count) & ((1U << Take) - 1)) << (S.BitsFree - Take);
    S.BitsFree -= Take;
    if (S.BitsFree == 0) {
      PutByte(S, static_cast<UINT8>(S.BitBuffer));
      S.BitBuffer = 0;
      S.BitsFree = 8;
    }
  }
}

// ---- Block output ----

void CountLengthCodeFreq(EncoderState &S) {
  for (UINT32 I = 0; I < LengthCodeSymbols; ++I) {
    S.LengthCodeFreq[I] = 0;
  }
  UINT32 N = CharAndLengthSymbols;
  while (N > 0 && S.CharLength[N - 1] == 0) {
    --N;
  }
  UINT32 I = 0;
  while (I < N) {
    UINT32 K = S.CharLength[I++];
    if (K != 0) {
      ++S.LengthCodeFreq[K + 2];
      continue;
    }
    UINT32 Run = 1;
    while (I < N && S.CharLength[I] == 0) {
      ++I;
      ++Run;
    }
    if (Run <= 2) {
      S.LengthCodeFreq[0] = static_cast<UINT16>(S.LengthCodeFreq[0] + Run);
    } else if (Run <= 18) {
      ++S.LengthCodeFreq[1];
    } else if (Run == 19) {
      ++S.LengthCodeFreq[0];
      ++S.LengthCodeFreq[1];
    } else {
      ++S.LengthCodeFreq[2];
    }
  }
}

// Writes the lengths of the NT or NP code; after the third length (ZeroRunAfter 3, the NT code)
// a 2-bit count of the zero lengths at indexes 3-5 follows.
void WriteSmallLengths(EncoderState &S, UINT32 N, UINT32 CountBits, UINT32 ZeroRunAfter) {
  while (N > 0 && S.SmallLength[N - 1] == 0) {
    --N;
  }
  PutBits(S, CountBits, N);
  UINT32 I = 0;
  while (I < N) {
    UINT32 K = S.SmallLength[I++];
    if (K <= 6) {
      PutBits(S, 3, K);
    } else {
      PutBits(S, K - 3, (1U << (K - 3)) - 2);
    }
    if (I == ZeroRunAfter) {
      while (I < 6 && S.SmallLength[I] == 0) {
        ++I;
      }
      PutBits(S, 2, (I - 3) & 3);
    }
  }
}

void PutSmallCode(EncoderState &S, UINT32 Symbol) {
  PutBits(S, S.SmallLength[Symbol], S.SmallCode[Symbol]);
}

void WriteCharLengths(EncoderState &S) {
  UINT32 N = CharAndLengthSymbols;
  while (N > 0 && S.CharLength[N - 1] == 0) {
    --N;
  }
  PutBits(S, CountBitsNc, N);
  UINT32 I = 0;
  while (I < N) {
    UINT32 K = S.CharLength[I++];
    if (K != 0) {
      PutSmallCode(S, K + 2);
      continue;
    }
    UINT32 Run = 1;
    while (I < N && S.CharLength[I] == 0) {
      ++I;
      ++Run;
    }
    if (Run <= 2) {
      for (UINT32 R = 0; R < Run; ++R) {
        PutSmallCode(S, 0);
      }
    } else if (Run <= 18) {
      PutSmallCode(S, 1);
      PutBits(S, 4, Run - 3);
    } else if (Run == 19) {
      PutSmallCode(S, 0);
      PutSmallCode(S, 1);
      PutBits(S, 4, 15);
    } else {
      PutSmallCode(S, 2);
      PutBits(S, CountBitsNc, Run - 20);
    }
  }
}

UINT32 BitLength(UINT32 Value) {
  UINT32 Bits = 0;
  while (Value != 0) {
    Value >>= 1;
    ++Bits;
  }
  return Bits;
}

void SendBlock(EncoderState &S) {
  UINT32 Items = 0;
  for (UINT32 I = 0; I < CharAndLengthSymbols; ++I) {
    Items += S.CharFreq[I];
  }
  UINT32 Root =
      MakeHuffmanCode(S.Huffman, CharAndLengthSymbols, S.CharFreq, S.CharLength, S.CharCode);
  PutBits(S, 16, Items);
  if (Root >= CharAndLengthSymbols) {
    CountLengthCodeFreq(S);
    UINT32 TRoot =
        MakeHuffmanCode(S.Huffman, LengthCodeSymbols, S.LengthCodeFreq, S.SmallLength, S.SmallCode);
    if (TRoot >= LengthCodeSymbols) {
      WriteSmallLengths(S, LengthCodeSymbols, CountBitsNt, 3);
    } else {
      PutBits(S, CountBitsNt, 0);
      PutBits(S, CountBitsNt, TRoot);
    }
    WriteCharLengths(S);
  } else {
    PutBits(S, CountBitsNt, 0);
    PutBits(S, CountBitsNt, 0);
    PutBits(S, CountBitsNc, 0);
    PutBits(S, CountBitsNc, Root);
  }
  UINT32 PRoot =
      MakeHuffmanCode(S.Huffman, PositionSymbols, S.PositionFreq, S.SmallLength, S.SmallCode);
  if (PRoot >= PositionSymbols) {
    WriteSmallLengths(S, PositionSymbols, CountBitsNp, 0);
  } else {
    PutBits(S, CountBitsNp, 0);
    PutBits(S, CountBitsNp, PRoot);
  }

  UINT32 At = 0;
  UINT32 Flags = 0;
  for (UINT32 I = 0; I < Items; ++I) {
    Flags = (I % 8 == 0) ? S.Items[At++] : (Flags << 1) & 0xFF;
    if ((Flags & 0x80) == 0) {
      UINT32 C = S.Items[At++];
      PutBits(S, S.CharLength[C], S.CharCode[C]);
      continue;
    }
    UINT32 C = S.Items[At++] + 256U;
    PutBits(S, S.CharLength[C], S.CharCode[C]);
    UINT32 Value = (static_cast<UINT32>(S.Items[At]) << 8) | S.Items[At + 1];
    At += 2;
    UINT32 Bits = BitLength(Value);
    PutSmallCode(S, Bits);
    if (Bits > 1) {
      PutBits(S, Bits - 1, Value);
    }
  }
  for (UINT32 I = 0; I < CharAndLengthSymbols; ++I) {
    S.CharFreq[I] = 0;
  }
  for (UINT32 I = 0; I < PositionSymbols; ++I) {
    S.PositionFreq[I] = 0;
  }
}

// Stores one item: a literal (Symbol below 256) or a match (Symbol = length + 253) with its
// position value.
void EmitItem(EncoderState &S, UINT32 Symbol, UINT32 PositionValue) {
  S.FlagMask >>= 1;
  if (S.FlagMask == 0) {
    S.FlagMask = 0x80;
    // A group of eight takes up to 25 bytes: its flag byte and eight 3-byte matches.
    if (S.ItemsSize - S.ItemsUsed < 1 + 8 * 3) {
      SendBlock(S);
      S.ItemsUsed = 0;
    }
    S.FlagIndex = S.ItemsUsed++;
    S.Items[S.FlagIndex] = 0;
  }
  S.Items[S.ItemsUsed++] = static_cast<UINT8>(Symbol);
  ++S.CharFreq[Symbol];
  if (Symbol >= 256) {
    S.Items[S.FlagIndex] = static_cast<UINT8>(S.Items[S.FlagIndex] | S.FlagMask);
    S.Items[S.ItemsUsed++] = static_cast<UINT8>(PositionValue >> 8);
    S.Items[S.ItemsUsed++] = static_cast<UINT8>(PositionValue);
    ++S.PositionFreq[BitLength(PositionValue)];
  }
}

// ---- Match finder ----

void InitSlide(EncoderState &S) {
  for (UINT32 I = WindowSize; I <= WindowSize + 255; ++I) {
    S.Level[I] = 1;
    S.Position[I] = Nil;
  }
  for (UINT32 I = WindowSize; I < 2 * WindowSize; ++I) {
    S.Parent[I] = Nil;
  }
  S.Avail = 1;
  for (UINT32 I = 1; I < WindowSize - 1; ++I) {
    S.Next[I] = static_cast<UINT16>(I + 1);
  }
  S.Next[WindowSize - 1] = Nil;
  for (UINT32 I = 2 * WindowSize; I < HashHeads; ++I) {
    S.Next[I] = Nil;
  }
}

// The child of Node for Byte, or Nil. Parent[Nil] is the chain's stop mark.
UINT32 Child(EncoderState &S, UINT32 Node, UINT32 Byte) {
  UINT32 R = S.Next[Hash(Node, Byte)];
  S.Parent[Nil] = static_cast<UINT16>(Node);
  while (S.Parent[R] != Node) {
    R = S.Next[R];
  }
  return R;
}

void MakeChild(EncoderState &S, UINT32 Node, UINT32 Byte, UINT32 Child) {
  UINT32 H = Hash(Node, Byte);
  UINT32 T = S.Next[H];
  S.Next[H] = static_cast<UINT16>(Child);
  S.Next[Child] = static_cast<UINT16>(T);
  S.Prev[T] = static_cast<UINT16>(Child);
  S.Prev[Child] = static_cast<UINT16>(H);
  S.Parent[Child] = static_cast<UINT16>(Node);
  ++S.ChildCount[Node];
}

// Splits the edge into Old at the matched length: a new internal node takes Old and the
// current position as its two children.
void Split(EncoderState &S, UINT32 Old) {
  UINT32 New = S.Avail;
  S.Avail = S.Next[New];
  S.ChildCount[New] = 0;
  UINT32 T = S.Prev[Old];
  S.Prev[New] = static_cast<UINT16>(T);
  S.Next[T] = static_cast<UINT16>(New);
  T = S.Next[Old];
  S.Next[New] = static_cast<UINT16>(T);
  S.Prev[T] = static_cast<UINT16>(New);
  S.Parent[New] = S.Parent[Old];
  S.Level[New] = static_cast<UINT8>(S.MatchLength);
  S.Position[New] = static_cast<UINT16>(S.Pos);
  MakeChild(S, New, S.Text[S.MatchPos + S.MatchLength], Old);
  MakeChild(S, New, S.Text[S.Pos + S.MatchLength], S.Pos);
}

// Inserts the current position and finds its longest match (MatchLength, MatchPos).
void InsertNode(EncoderState &S) {
  UINT32 Q;
  UINT32 R;
  if (S.MatchLength >= 4) {
    // Resume on the path of the previous match's successor position.
    --S.MatchLength;
    R = (S.MatchPos + 1) | WindowSize;
    while ((Q = S.Parent[R]) == Nil) {
      R = S.Next[R]; // a replaced leaf links to its replacement
    }
    while (S.Level[Q] >= S.MatchLength) {
      R = Q;
      Q = S.Parent[Q];
    }
    UINT32 T = Q;
    while ((S.Position[T] & AwaitingUpdate) != 0) {
      S.Position[T] = static_cast<UINT16>(S.Pos);
      T = S.Parent[T];
    }
    if (T < WindowSize) {
      S.Position[T] = static_cast<UINT16>(S.Pos | AwaitingUpdate);
    }
  } else {
    Q = S.Text[S.Pos] + WindowSize;
    UINT32 C = S.Text[S.Pos + 1];
    R = Child(S, Q, C);
    if (R == Nil) {
      MakeChild(S, Q, C, S.Pos);
      S.MatchLength = 1;
      return;
    }
    S.MatchLength = 2;
  }

  for (;;) {
    UINT32 J;
    if (R >= WindowSize) {
      J = LongestMatch;
      S.MatchPos = R;
    } else {
      J = S.Level[R];
      S.MatchPos = S.Position[R] & ~AwaitingUpdate;
    }
    if (S.MatchPos >= S.Pos) {
      S.MatchPos -= WindowSize;
    }
    const UINT8 *T1 = &S.Text[S.Pos + S.MatchLength];
    const UINT8 *T2 = &S.Text[S.MatchPos + S.MatchLength];
    while (S.MatchLength < J) {
      if (*T1 != *T2) {
        Split(S, R);
        return;
      }
      ++S.MatchLength;
      ++T1;
      ++T2;
    }
    if (S.MatchLength >= LongestMatch) {
      break;
    }
    S.Position[R] = static_cast<UINT16>(S.Pos);
    Q = R;
    R = Child(S, Q, *T1);
    if (R == Nil) {
      MakeChild(S, Q, *T1, S.Pos);
      return;
    }
    ++S.MatchLength;
  }

  // A full-length match: the current position replaces the old leaf.
  UINT32 T = S.Prev[R];
  S.Prev[S.Pos] = static_cast<UINT16>(T);
  S.Next[T] = static_cast<UINT16>(S.Pos);
  T = S.Next[R];
  S.Next[S.Pos] = static_cast<UINT16>(T);
  S.Prev[T] = static_cast<UINT16>(S.Pos);
  S.Parent[S.Pos] = static_cast<UINT16>(Q);
  S.Parent[R] = Nil;
  S.Next[R] = static_cast<UINT16>(S.Pos);
}

// Removes the leaf of the position that leaves the window (the current one, whose old text is
// 8192 bytes back); an internal node left with one child goes too.
void DeleteNode(EncoderState &S) {
  if (S.Parent[S.Pos] == Nil) {
    return;
  }
  UINT32 R = S.Prev[S.Pos];
  UINT32 Sn = S.Next[S.Pos];
  S.Next[R] = static_cast<UINT16>(Sn);
  S.Prev[Sn] = static_cast<UINT16>(R);
  R = S.Parent[S.Pos];
  S.Parent[S.Pos] = Nil;
  if (R >= WindowSize) {
    return;
  }
  --S.ChildCount[R];
  if (S.ChildCount[R] > 1) {
    return;
  }
  UINT32 T = S.Position[R] & ~AwaitingUpdate;
  if (T >= S.Pos) {
    T -= WindowSize;
  }
  UINT32 Largest = T;
  UINT32 Q = S.Parent[R];
  UINT32 U = S.Position[Q];
  while ((U & AwaitingUpdate) != 0) {
    U &= ~AwaitingUpdate;
    if (U >= S.Pos) {
      U -= WindowSize;
    }
    if (U > Largest) {
      Largest = U;
    }
    S.Position[Q] = static_cast<UINT16>(Largest | WindowSize);
    Q = S.Parent[Q];
    U = S.Position[Q];
  }
  if (Q < WindowSize) {
    if (U >= S.Pos) {
      U -= WindowSize;
    }
    if (U > Largest) {
      Largest = U;
    }
    S.Position[Q] = static_cast<UINT16>(Largest | WindowSize | AwaitingUpdate);
  }
  UINT32 Remaining = Child(S, R, S.Text[T + S.Level[R]]);
  T = S.Prev[Remaining];
  UINT32 U2 = S.Next[Remaining];
  S.Next[T] = static_cast<UINT16>(U2);
  S.Prev[U2] = static_cast<UINT16>(T);
  T = S.Prev[R];
  S.Next[T] = static_cast<UINT16>(Remaining);
  S.Prev[Remaining] = static_cast<UINT16>(T);
  T = S.Next[R];
  S.Prev[T] = static_cast<UINT16>(Remaining);
  S.Next[Remaining] = static_cast<UINT16>(T);
  S.Parent[Remaining] = S.Parent[R];
  S.Parent[R] = Nil;
  S.Next[R] = static_cast<UINT16>(S.Avail);
  S.Avail = R;
}

UINT32 ReadInput(EncoderState &S, UINT8 *To, UINT32 Count) {
  UINT64 Left = S.SourceSize - S.SourceRead;
  UINT32 N = Left < Count ? static_cast<UINT32>(Left) : Count;
  if (N != 0) {
    MoveBytes(To, S.Source + S.SourceRead, N);
  }
  S.SourceRead += N;
  return N;
}

// Advances one position, moving the window down when the position reaches the top.
EFI_STATUS NextMatch(EncoderState &S) {
  --S.Remainder;
  if (++S.Pos == 2 * WindowSize) {
    PoolPointer<UINT8> Moving(ObtainPool(WindowSize + LongestMatch));
    if (!Moving) {
      return EFI_OUT_OF_RESOURCES;
    }
    MoveBytes(Moving.Get(), &S.Text[WindowSize], WindowSize + LongestMatch);
    MoveBytes(&S.Text[0], Moving.Get(), WindowSize + LongestMatch);
    S.Remainder += ReadInput(S, &S.Text[WindowSize + LongestMatch], WindowSize);
    S.Pos = WindowSize;
  }
  DeleteNode(S);
  InsertNode(S);
  return EFI_SUCCESS;
}

EFI_STATUS Encode(EncoderState &S) {
  InitSlide(S);
  S.FlagMask = 1; // the first item opens a group
  S.BitsFree = 8;
  S.Remainder = ReadInput(S, &S.Text[WindowSize], WindowSize + LongestMatch);
  S.MatchLength = 0;
  S.Pos = WindowSize;
  InsertNode(S);
  if (S.MatchLength > S.Remainder) {
    S.MatchLength = S.Remainder;
  }
  while (S.Remainder > 0) {
    UINT32 LastLength = S.MatchLength;
    UINT32 LastPos = S.MatchPos;
    EFI_STATUS Status = NextMatch(S);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (S.MatchLength > S.Remainder) {
      S.MatchLength = S.Remainder;
    }
    if (S.MatchLength > LastLength || LastLength < ShortestMatch) {
      EmitItem(S, S.Text[S.Pos - 1], 0);
      continue;
    }
    EmitItem(S, LastLength + (256 - ShortestMatch), (S.Pos - LastPos - 2) & (WindowSize - 1));
    while (--LastLength > 0) {
      Status = NextMatch(S);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (S.MatchLength > S.Remainder) {
      S.MatchLength = S.Remainder;
    }
  }
  SendBlock(S);
  PutBits(S, 7, 0);
  return EFI_SUCCESS;
}

void PutHeaderField(EncoderState &S, UINT32 Offset, UINT32 Value) {
  for (UINT32 I = 0; I < 4; ++I) {
    if (S.Destination != nullptr && Offset + I < S.DestinationSize) {
      S.Destination[Offset + I] = static_cast<UINT8>(Value >> (8 * I));
    }
  }
}

} // namespace

EFI_STATUS CompressWithUefiAlgorithm(const VOID *Source, UINT64 SourceSize, VOID *Destination,
                                     UINT64 *DestinationSize) {
  if (DestinationSize == nullptr || (Source == nullptr && SourceSize != 0) ||
      SourceSize > 0xFFFFFFFFULL) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<EncoderState> State(ObtainZeroedPool(sizeof(EncoderState)));
  if (!State) {
    return EFI_OUT_OF_RESOURCES;
  }
  EncoderState &S = *State.Get();
  UINT32 Size = ItemBufferSize;
  PoolPointer<UINT8> Items(ObtainZeroedPool(Size));
  while (!Items) {
    Size = Size / 10 * 9;
    if (Size < SmallestItemBuffer) {
      return EFI_OUT_OF_RESOURCES;
    }
    Items.Reset(static_cast<UINT8 *>(ObtainZeroedPool(Size)));
  }
  S.Items = Items.Get();
  S.ItemsSize = Size;
  S.Source = static_cast<const UINT8 *>(Source);
  S.SourceSize = SourceSize;
  S.Destination = static_cast<UINT8 *>(Destination);
  S.DestinationSize = Destination == nullptr ? 0 : *DestinationSize;

  EFI_STATUS Status = Encode(S);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The closing zero byte, then the header.
  PutByte(S, 0);
  UINT64 Total = HeaderSize + S.Written;
  if (S.Written > 0xFFFFFFFFULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PutHeaderField(S, 0, static_cast<UINT32>(S.Written));
  PutHeaderField(S, 4, static_cast<UINT32>(SourceSize));
  BOOLEAN Fitted = Total <= S.DestinationSize;
  *DestinationSize = Total;
  return Fitted ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}
