// The decoder of the standard's compressed data format. A stream is blocks of Huffman-coded
// items; each block opens with its item count and three code-length tables: the code of the
// character-and-length code lengths (19 symbols), the 510 character-and-length lengths coded by
// it, and the 14 position-bit-length lengths. Codes are canonical and at most 16 bits long; a
// table whose lengths do not form a complete code is refused, so decoding never meets an
// unassigned pattern. Each table keeps a direct look-up for short codes and the canonical
// first-code walk for the longer ones. Bits are read most significant first; the reader counts
// what it consumed and a stream that needs more bits than it declared is refused.
#include "commonlib/decompress/Decompress.h"

namespace {

constexpr UINT32 HeaderSize = 8;
constexpr UINT32 CharAndLengthSymbols = 510; // 256 literals, then lengths 3..256
constexpr UINT32 LengthCodeSymbols = 19;
constexpr UINT32 PositionSymbols = 14;
constexpr UINT32 MaxCodeLength = 16;
constexpr UINT32 ShortestMatch = 3;

UINT32 ReadLe32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

struct BitReader {
  const UINT8 *Data;
  UINT32 Size;   // bytes of the stream
  UINT32 Next;   // next byte to load
  UINT64 Buffer; // loaded bits, the oldest highest
  UINT32 Count;  // loaded bits not consumed
  BOOLEAN Overrun;

  // The next 16 bits; zero bits stand in past the end (consuming them is the overrun).
  UINT32 Peek16() {
    while (Count < 16) {
      UINT8 Byte = Next < Size ? Data[Next] : 0;
      ++Next;
      Buffer = (Buffer << 8) | Byte;
      Count += 8;
    }
    return static_cast<UINT32>(Buffer >> (Count - 16)) & 0xFFFF;
  }
  void Skip(UINT32 Bits) {
    Peek16();
    Count -= Bits;
    // Bytes loaded past the end are the zero stand-ins; the ones still unconsumed are fine.
    if (Next > Size && (Next - Size) * 8 > Count) {
      Overrun = TRUE;
    }
  }
  UINT32 Get(UINT32 Bits) {
    if (Bits == 0) {
      return 0;
    }
    UINT32 Value = Peek16() >> (16 - Bits);
    Skip(Bits);
    return Value;
  }
};

// A canonical code over N symbols with a direct table of FastBits bits.
template <UINT32 N, UINT32 FastBits> struct CodeTable {
  UINT16 Single; // the symbol of a code with one symbol and no bits, else 0xFFFF
  UINT16 Count[MaxCodeLength + 1];
  UINT16 First[MaxCodeLength + 1];
  UINT16 Offset[MaxCodeLength + 1];
  UINT16 Sorted[N];
  UINT16 Fast[1U << FastBits]; // symbol << 5 | length, 0 for codes longer than FastBits

  void SetSingle(UINT16 Symbol) { Single = Symbol; }

  // FALSE unless Lengths (N entries, each 0..16) form a complete prefix code.
  BOOLEAN Build(const UINT8 *Lengths) {
    Single = 0xFFFF;
    for (UINT32 L = 0; L <= MaxCodeLength; ++L) {
      Count[L] = 0;
    }
    for (UINT32 S = 0; S < N; ++S) {
      if (Lengths[S] > MaxCodeLength) {
        return FALSE;
      }
      ++Count[Lengths[S]];
    }
    UINT32 Kraft = 0;
    for (UINT32 L = 1; L <= MaxCodeLength; ++L) {
      Kraft += static_cast<UINT32>(Count[L]) << (MaxCodeLength - L);
    }
    if (Kraft != (1U << MaxCodeLength)) {
      return FALSE;
    }
    UINT32 Code = 0;
    UINT32 Index = 0;
    for (UINT32 L = 1; L <= MaxCodeLength; ++L) {
      First[L] = static_cast<UINT16>(Code);
      Offset[L] = static_cast<UINT16>(Index);
      Code = (Code + Count[L]) << 1;
      Index += Count[L];
    }
    UINT16 NextIndex[MaxCodeLength + 1];
    for (UINT32 L = 1; L <= MaxCodeLength; ++L) {
      NextIndex[L] = Offset[L];
    }
    for (UINT32 E = 0; E < (1U << FastBits); ++E) {
      Fast[E] = 0;
    }
    for (UINT32 S = 0; S < N; ++S) {
      UINT32 L = Lengths[S];
      if (L == 0) {
        continue;
      }
      UINT32 Rank = NextIndex[L]++;
      Sorted[Rank] = static_cast<UINT16>(S);
      if (L <= FastBits) {
        UINT32 SymbolCode = First[L] + (Rank - Offset[L]);
        UINT32 Start = SymbolCode << (FastBits - L);
        for (UINT32 E = 0; E < (1U << (FastBits - L)); ++E) {
          Fast[Start + E] = static_cast<UINT16>((S << 5) | L);
        }
      }
    }
    return TRUE;
  }

  UINT32 Decode(BitReader &Bits) const {
    if (Single != 0xFFFF) {
      return Single;
    }
    UINT32 Window = Bits.Peek16();
    UINT16 Entry = Fast[Window >> (16 - FastBits)];
    if (Entry != 0) {
      Bits.Skip(Entry & 31);
      return Entry >> 5;
    }
    for (UINT32 L = FastBits + 1; L <= MaxCodeLength; ++L) {
      UINT32 Code = Window >> (16 - L);
      if (Code >= First[L] && Code - First[L] < Count[L]) {
        Bits.Skip(L);
        return Sorted[Offset[L] + (Code - First[L])];
      }
    }
    // A complete code assigns every 16-bit pattern, so this is not reached.
    Bits.Overrun = TRUE;
    return 0;
  }
};

struct DecoderState {
  BitReader Bits;
  UINT8 CharLengths[CharAndLengthSymbols];
  UINT8 SmallLengths[LengthCodeSymbols];
  CodeTable<LengthCodeSymbols, 8> LengthCode;
  CodeTable<CharAndLengthSymbols, 12> CharCode;
  CodeTable<PositionSymbols, 8> PositionCode;
};

constexpr UINT32 ScratchBytes = sizeof(DecoderState) + alignof(DecoderState);

// The lengths of the 19-symbol or 14-symbol code: a count, then each length in 3 bits, or for 7
// and more as 111 followed by one 1 bit per extra unit and a closing 0. After the length at
// index ZeroRunAfter - 1 a 2-bit count of zero lengths follows.
template <UINT32 N, UINT32 FastBits>
BOOLEAN ReadSmallCode(DecoderState &S, UINT32 CountBits, UINT32 ZeroRunAfter,
                      CodeTable<N, FastBits> &Table) {
  UINT32 Count = S.Bits.Get(CountBits);
  if (Count == 0) {
    UINT32 Symbol = S.Bits.Get(CountBits);
    if (Symbol >= N) {
      return FALSE;
    }
    Table.SetSingle(static_cast<UINT16>(Symbol));
    return TRUE;
  }
  if (Count > N) {
    return FALSE;
  }
  UINT32 I = 0;
  while (I < Count) {
    UINT32 Window = S.Bits.Peek16();
    UINT32 Length = Window >> 13;
    if (Length == 7) {
      for (UINT32 Mask = 1U << 12; (Window & Mask) != 0; Mask >>= 1) {
        ++Length;
      }
      if (Length > MaxCodeLength) {
        return FALSE;
      }
    }
    S.Bits.Skip(Length < 7 ? 3 : Length - 3);
    S.SmallLengths[I++] = static_cast<UINT8>(Length);
    if (I == ZeroRunAfter) {
      UINT32 Zeros = S.Bits.Get(2);
      if (I + Zeros > N) {
        return FALSE;
      }
      while (Zeros-- > 0) {
        S.SmallLengths[I++] = 0;
      }
    }
  }
  while (I < N) {
    S.SmallLengths[I++] = 0;
  }
  return Table.Build(S.SmallLengths);
}

// The 510 character-and-length lengths, coded by the length code: symbols 0-2 are runs of zero
// lengths (one; 3 + a 4-bit count; 20 + a 9-bit count), symbol k above 2 a length of k - 2.
BOOLEAN ReadCharCode(DecoderState &S) {
  UINT32 Count = S.Bits.Get(9);
  if (Count == 0) {
    UINT32 Symbol = S.Bits.Get(9);
    if (Symbol >= CharAndLengthSymbols) {
      return FALSE;
    }
    S.CharCode.SetSingle(static_cast<UINT16>(Symbol));
    return TRUE;
  }
  if (Count > CharAndLengthSymbols) {
    return FALSE;
  }
  UINT32 I = 0;
  while (I < Count) {
    UINT32 Symbol = S.LengthCode.Decode(S.Bits);
    if (Symbol > 2) {
      S.CharLengths[I++] = static_cast<UINT8>(Symbol - 2);
      continue;
    }
    UINT32 Run = Symbol == 0 ? 1 : Symbol == 1 ? S.Bits.Get(4) + 3 : S.Bits.Get(9) + 20;
    if (Run > Count - I) {
      return FALSE;
    }
    while (Run-- > 0) {
      S.CharLengths[I++] = 0;
    }
  }
  while (I < CharAndLengthSymbols) {
    S.CharLengths[I++] = 0;
  }
  return S.CharCode.Build(S.CharLengths);
}

BOOLEAN ReadBlockHeader(DecoderState &S) {
  return ReadSmallCode(S, 5, 3, S.LengthCode) && ReadCharCode(S) &&
         ReadSmallCode(S, 4, 0, S.PositionCode) && !S.Bits.Overrun;
}

} // namespace

EFI_STATUS DecompressGetInfo(const VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                             UINT32 *ScratchSize) {
  if (Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr ||
      SourceSize < HeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Source);
  UINT64 CompressedSize = ReadLe32(Bytes);
  if (CompressedSize + HeaderSize > SourceSize) {
    return EFI_INVALID_PARAMETER;
  }
  *DestinationSize = ReadLe32(Bytes + 4);
  *ScratchSize = ScratchBytes;
  return EFI_SUCCESS;
}

EFI_STATUS DecompressStream(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                            UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize) {
  UINT32 OriginalSize = 0;
  UINT32 Needed = 0;
  EFI_STATUS Status = DecompressGetInfo(Source, SourceSize, &OriginalSize, &Needed);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Scratch == nullptr || ScratchSize < Needed || DestinationSize < OriginalSize ||
      (Destination == nullptr && OriginalSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Aligned = (reinterpret_cast<UINTN>(Scratch) + alignof(DecoderState) - 1) &
                  ~static_cast<UINTN>(alignof(DecoderState) - 1);
  DecoderState &S = *reinterpret_cast<DecoderState *>(Aligned);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Source);
  S.Bits = {.Data = Bytes + HeaderSize,
            .Size = ReadLe32(Bytes),
            .Next = 0,
            .Buffer = 0,
            .Count = 0,
            .Overrun = FALSE};

  UINT8 *Out = static_cast<UINT8 *>(Destination);
  UINT32 Written = 0;
  UINT32 ItemsLeft = 0;
  while (Written < OriginalSize) {
    if (ItemsLeft == 0) {
      ItemsLeft = S.Bits.Get(16);
      // An empty block before the end would never produce the missing bytes.
      if (ItemsLeft == 0 || !ReadBlockHeader(S)) {
        return EFI_INVALID_PARAMETER;
      }
    }
    --ItemsLeft;
    UINT32 Symbol = S.CharCode.Decode(S.Bits);
    if (Symbol < 256) {
      Out[Written++] = static_cast<UINT8>(Symbol);
    } else {
      UINT32 Length = Symbol - 256 + ShortestMatch;
      UINT32 Bits = S.PositionCode.Decode(S.Bits);
      UINT32 Position = Bits < 2 ? Bits : (1U << (Bits - 1)) + S.Bits.Get(Bits - 1);
      UINT32 Distance = Position + 1;
      if (Distance > Written || Length > OriginalSize - Written) {
        return EFI_INVALID_PARAMETER;
      }
      const UINT8 *From = Out + Written - Distance;
      for (UINT32 I = 0; I < Length; ++I) {
        Out[Written + I] = From[I];
      }
      Written += Length;
    }
    if (S.Bits.Overrun) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}
