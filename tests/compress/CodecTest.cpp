// The encoder's exact output for inputs small enough to derive by hand, its round trip through
// the decoder over inputs that exercise the window and the block buffer, and the code lengths
// of skewed frequencies.
#include "commonlib/decompress/Decompress.h"
#include "commonlib/pool/ServiceTables.h"
#include "platform/runtime/RuntimeServices.h"
#include "platform/startup/Startup.h"
#include "shell/debug/compress/HuffmanCode.h"
#include "shell/debug/compress/UefiCompress.h"
#include "uefi/protocol/Decompress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct CodecTest : ::testing::Test {
  platform::Platform *P = nullptr;
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(platform::ConfigureRuntime({}, Error)) << Error;
    P = &platform::CreatePlatform();
    platform::Platform &P = *this->P;
    CaptureServiceTables(nullptr, &P.SystemTable);
    VOID *Interface = nullptr;
    ASSERT_EQ(P.BootServices.LocateProtocol(const_cast<EFI_GUID *>(&EFI_DECOMPRESS_PROTOCOL_GUID),
                                            nullptr, &Interface),
              EFI_SUCCESS);
    Protocol = static_cast<EFI_DECOMPRESS_PROTOCOL *>(Interface);
  }
  void TearDown() override { Protocol = nullptr; }
  // The platform's decompress protocol, which every decoding below goes through.
  static inline EFI_DECOMPRESS_PROTOCOL *Protocol = nullptr;
};

Bytes Compress(const Bytes &Input) {
  UINT64 Size = 0;
  EFI_STATUS Status = CompressWithUefiAlgorithm(Input.data(), Input.size(), nullptr, &Size);
  EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
  Bytes Output(Size);
  Status = CompressWithUefiAlgorithm(Input.data(), Input.size(), Output.data(), &Size);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Size, Output.size());
  return Output;
}

EFI_STATUS Decompress(Bytes Stream, Bytes &Output) {
  EFI_DECOMPRESS_PROTOCOL *D = CodecTest::Protocol;
  UINT32 Size = 0;
  UINT32 ScratchSize = 0;
  EFI_STATUS Status =
      D->GetInfo(D, Stream.data(), static_cast<UINT32>(Stream.size()), &Size, &ScratchSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Output.assign(Size, 0);
  Bytes Scratch(ScratchSize);
  return D->Decompress(D, Stream.data(), static_cast<UINT32>(Stream.size()), Output.data(), Size,
                       Scratch.data(), ScratchSize);
}

// Packs a derivation written as groups of '0'/'1' (blanks ignored) most significant bit first,
// pads the last byte with zeros, adds the closing zero byte and the header.
Bytes Stream(const std::string &Bits, uint32_t OriginalSize) {
  Bytes Body;
  unsigned Used = 0;
  for (char C : Bits) {
    if (C != '0' && C != '1') {
      continue;
    }
    if (Used % 8 == 0) {
      Body.push_back(0);
    }
    if (C == '1') {
      Body.back() |= static_cast<uint8_t>(0x80 >> (Used % 8));
    }
    ++Used;
  }
  Body.push_back(0);
  Bytes Out;
  for (uint32_t V : {static_cast<uint32_t>(Body.size()), OriginalSize}) {
    for (int I = 0; I < 4; ++I) {
      Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
    }
  }
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

Bytes Text(const std::string &S) {
  return Bytes(S.begin(), S.end());
}

struct HandDerived {
  const char *Name;
  Bytes Input;
  std::string Bits;
};

// Each derivation: the item count, the code of the NC code lengths (count, lengths, the 2-bit
// zero run after the third), the NC lengths through it, the NP code, then the items.
std::vector<HandDerived> HandDerivedStreams() {
  return {
      {"empty input: one block of no items, every code a single symbol",
       {},
       "0000000000000000 00000 00000 000000000 000000000 0000 0000"},
      {"1000 equal bytes: a literal, three 256-byte matches and a 231-byte one at distance 1",
       Bytes(1000, 'A'),
       // 5 items; NT lengths 0,0,1,(no zeros),2,2: symbol 2 '0', 3 '10', 4 '11'.
       "0000000000000101 00101 000 000 001 00 010 010"
       // 510 NC lengths: 65 zeros, 2, 418 zeros, 2, 24 zeros, 1.
       " 111111110 0 000101101 11 0 110001110 11 0 000000100 10"
       // NP: the single symbol 0 (every position value is 0).
       " 0000 0000"
       // 'A' = 10, length 256 = 0 (three times), length 231 = 11.
       " 10 0 0 0 11"},
      {"a 3-byte repeat becomes a match at distance 3", Text("abcabc"),
       "0000000000000100 00101 000 000 001 01 001"
       // 257 NC lengths: 97 zeros, 2, 2, 2, 156 zeros, 2; symbols 2 '0', 4 '1'.
       " 100000001 0 001001101 1 1 1 0 010001000 1"
       // NP: the single symbol 2 (position value 2).
       " 0000 0010"
       // a 00, b 01, c 10, length 3 = 11 and the low bit of position 2.
       " 00 01 10 11 0"},
      {"a 2-byte repeat stays literals", Text("abcab"),
       "0000000000000101 00101 000 000 010 00 010 001"
       // 100 NC lengths: 97 zeros, 2, 1, 2; symbols 2 '10', 3 '11', 4 '0'.
       " 001100100 10 001001101 0 11 0"
       " 0000 0000"
       // a 10, b 0, c 11, a 10, b 0.
       " 10 0 11 10 0"},
  };
}

TEST_F(CodecTest, SmallInputsGiveTheHandDerivedStreamsAndDecodeBack) {
  for (const HandDerived &Case : HandDerivedStreams()) {
    SCOPED_TRACE(Case.Name);
    Bytes Expected = Stream(Case.Bits, static_cast<uint32_t>(Case.Input.size()));
    Bytes Actual = Compress(Case.Input);
    EXPECT_EQ(Actual, Expected);
    Bytes Decoded;
    ASSERT_EQ(Decompress(Actual, Decoded), EFI_SUCCESS);
    EXPECT_EQ(Decoded, Case.Input);
  }
}

TEST_F(CodecTest, AShortBufferGetsTheExactSizeAndOnlyTheBytesThatFit) {
  Bytes Input = Text("the quick brown fox jumps over the lazy dog, the quick brown fox");
  Bytes Full = Compress(Input);
  UINT64 Size = Full.size() - 1;
  Bytes Short(Full.size(), 0xEE);
  EXPECT_EQ(CompressWithUefiAlgorithm(Input.data(), Input.size(), Short.data(), &Size),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Full.size());
  EXPECT_TRUE(std::equal(Full.begin(), Full.end() - 1, Short.begin()));
  EXPECT_EQ(Short.back(), 0xEE);
  // A destination shorter than the header gets the header's first bytes only.
  UINT64 Tiny = 3;
  Bytes Three(4, 0xEE);
  EXPECT_EQ(CompressWithUefiAlgorithm(Input.data(), Input.size(), Three.data(), &Tiny),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Tiny, Full.size());
  EXPECT_EQ(Bytes(Three.begin(), Three.begin() + 3), Bytes(Full.begin(), Full.begin() + 3));
  EXPECT_EQ(Three[3], 0xEE);
}

TEST_F(CodecTest, InputsTheHeaderCannotDescribeAreRefused) {
  UINT64 Size = 0;
  uint8_t Byte = 0;
  EXPECT_EQ(CompressWithUefiAlgorithm(&Byte, 0x100000000ULL, nullptr, &Size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(CompressWithUefiAlgorithm(nullptr, 1, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CompressWithUefiAlgorithm(&Byte, 1, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

Bytes RandomBytes(size_t Size, unsigned Seed, unsigned Alphabet = 256) {
  std::mt19937 Gen(Seed);
  std::uniform_int_distribution<unsigned> Dist(0, Alphabet - 1);
  Bytes Out(Size);
  for (uint8_t &B : Out) {
    B = static_cast<uint8_t>(Dist(Gen));
  }
  return Out;
}

// Words from a small vocabulary: long and short matches at every distance, many blocks.
Bytes Prose(size_t Size, unsigned Seed) {
  static const char *const Words[] = {"firmware ", "volume ", "section ", "header ",
                                      "image ",    "the ",    "of ",      "boot ",
                                      "memory\n",  "phase, ", "driver ",  "table "};
  std::mt19937 Gen(Seed);
  Bytes Out;
  while (Out.size() < Size) {
    const char *W = Words[Gen() % 12];
    Out.insert(Out.end(), W, W + std::char_traits<char>::length(W));
  }
  Out.resize(Size);
  return Out;
}

TEST_F(CodecTest, EveryOutputDecodesToItsInput) {
  struct Case {
    const char *Name;
    Bytes Input;
  };
  std::vector<Case> Cases = {
      {"one byte", Text("x")},
      {"random bytes across two window moves", RandomBytes(40000, 1)},
      {"a window and a look-ahead exactly", RandomBytes(8192 + 256, 2, 4)},
      {"just past the first window move", RandomBytes(16384 + 257, 3, 3)},
      {"prose over many blocks", Prose(300000, 4)},
      {"long runs of one byte", Bytes(70000, 0)},
      {"a 4-symbol alphabet", RandomBytes(100000, 5, 4)},
  };
  // Runs broken by one changed byte every 300: a full-length match replaced over and over.
  Bytes Runs(50000, 'r');
  for (size_t I = 0; I < Runs.size(); I += 300) {
    Runs[I] = 's';
  }
  Cases.push_back({"runs with a byte changed every 300", Runs});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes Decoded;
    ASSERT_EQ(Decompress(Compress(C.Input), Decoded), EFI_SUCCESS);
    EXPECT_TRUE(Decoded == C.Input);
  }
}

// A 400-byte random piece repeated Distance bytes later inside random data.
Bytes RepeatAt(size_t Distance) {
  Bytes Data = RandomBytes(30000, 9);
  std::copy(Data.begin() + 1000, Data.begin() + 1400, Data.begin() + 1000 + Distance);
  return Data;
}

TEST_F(CodecTest, MatchesReachBackLessThanTheWindow) {
  // A position leaves the match finder just before the one 8192 bytes later enters it, so the
  // farthest match reaches 8191 bytes back: the repeat at 8191 is found, the ones at 8192 and
  // 8193 cost as much as random data.
  size_t Random = Compress(RandomBytes(30000, 9)).size();
  size_t Found = Compress(RepeatAt(8191)).size();
  EXPECT_LT(Found + 300, Random);
  for (size_t Distance : {8192u, 8193u}) {
    size_t Size = Compress(RepeatAt(Distance)).size();
    EXPECT_LT(Size > Random ? Size - Random : Random - Size, 16u) << Distance;
  }
  for (size_t Distance : {8191u, 8192u, 8193u}) {
    Bytes Decoded;
    Bytes Input = RepeatAt(Distance);
    ASSERT_EQ(Decompress(Compress(Input), Decoded), EFI_SUCCESS);
    EXPECT_TRUE(Decoded == Input) << Distance;
  }
}

// Pool requests of the sizes in gRefused fail; the rest go to the platform.
std::vector<UINTN> gRefused;
EFI_ALLOCATE_POOL gRealAllocatePool = nullptr;
EFI_STATUS EFIAPI RefusingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (std::find(gRefused.begin(), gRefused.end(), Size) != gRefused.end()) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gRealAllocatePool(Type, Size, Buffer);
}

struct RefusedPool {
  platform::Platform &P;
  explicit RefusedPool(platform::Platform &P, std::vector<UINTN> Sizes) : P(P) {
    gRefused = std::move(Sizes);
    gRealAllocatePool = P.BootServices.AllocatePool;
    P.BootServices.AllocatePool = RefusingAllocatePool;
  }
  ~RefusedPool() { P.BootServices.AllocatePool = gRealAllocatePool; }
};

TEST_F(CodecTest, TheItemBufferShrinksByTenthsAndTooLittleStorageIsOutOfResources) {
  Bytes Input = Prose(100000, 12);
  UINT64 Size = 0;
  Bytes Normal = Compress(Input);
  // 16384, 14742 and 13266 bytes are refused: the encoder works with 11934 and the output, in
  // smaller blocks, still decodes.
  {
    RefusedPool Refuse(*P, {16384, 14742, 13266});
    Bytes Out(200000);
    Size = Out.size();
    ASSERT_EQ(CompressWithUefiAlgorithm(Input.data(), Input.size(), Out.data(), &Size),
              EFI_SUCCESS);
    Out.resize(Size);
    Bytes Decoded;
    ASSERT_EQ(Decompress(Out, Decoded), EFI_SUCCESS);
    EXPECT_TRUE(Decoded == Input);
    EXPECT_NE(Out, Normal); // different block boundaries
  }
  // Every size down to the last one above 4096 refused.
  std::vector<UINTN> AllSizes;
  for (UINTN S = 16384; S >= 4096; S = S / 10 * 9) {
    AllSizes.push_back(S);
  }
  EXPECT_EQ(AllSizes.back(), 4131u);
  {
    RefusedPool Refuse(*P, AllSizes);
    Size = 0;
    EXPECT_EQ(CompressWithUefiAlgorithm(Input.data(), Input.size(), nullptr, &Size),
              EFI_OUT_OF_RESOURCES);
  }
  // The window move's temporary buffer: only inputs that reach the move need it.
  {
    RefusedPool Refuse(*P, {8192 + 256});
    Size = 0;
    EXPECT_EQ(CompressWithUefiAlgorithm(Input.data(), 8000, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(CompressWithUefiAlgorithm(Input.data(), Input.size(), nullptr, &Size),
              EFI_OUT_OF_RESOURCES);
  }
}

TEST(HuffmanCode, SkewedCountsAreLimitedTo16BitsWithACompleteCode) {
  // Fibonacci counts would give a 20-bit code to the rarest symbols.
  constexpr UINT32 N = 22;
  UINT16 Freq[2 * N - 1] = {};
  UINT16 A = 1;
  UINT16 B = 1;
  for (UINT32 I = 0; I < N; ++I) {
    Freq[I] = A;
    UINT16 Next = static_cast<UINT16>(A + B);
    A = B;
    B = Next;
  }
  UINT8 Length[N] = {};
  UINT16 Code[N] = {};
  HuffmanBuilder Builder{};
  ASSERT_GE(MakeHuffmanCode(Builder, N, Freq, Length, Code), N);
  uint32_t Kraft = 0;
  UINT8 Longest = 0;
  for (UINT32 I = 0; I < N; ++I) {
    ASSERT_GE(Length[I], 1);
    Kraft += 1U << (16 - Length[I]);
    Longest = std::max(Longest, Length[I]);
  }
  EXPECT_EQ(Kraft, 1U << 16);
  EXPECT_EQ(Longest, 16);
  // More frequent symbols never get longer codes; the codes are canonical and prefix-free.
  for (UINT32 I = 1; I < N; ++I) {
    EXPECT_LE(Length[I], Length[I - 1]);
  }
  for (UINT32 I = 0; I < N; ++I) {
    for (UINT32 J = 0; J < N; ++J) {
      if (I == J || Length[I] > Length[J]) {
        continue;
      }
      EXPECT_NE(Code[J] >> (Length[J] - Length[I]), Code[I]) << I << " prefixes " << J;
    }
  }
}

TEST_F(CodecTest, SkewedLiteralsRoundTrip) {
  // 20 byte values with Fibonacci counts, scattered: the NC code needs its length limit.
  Bytes Input;
  unsigned A = 1;
  unsigned B = 1;
  for (unsigned Symbol = 0; Symbol < 20; ++Symbol) {
    Input.insert(Input.end(), A, static_cast<uint8_t>(Symbol * 13));
    unsigned Next = A + B;
    A = B;
    B = Next;
  }
  std::mt19937 Gen(7);
  std::shuffle(Input.begin(), Input.end(), Gen);
  Bytes Decoded;
  ASSERT_EQ(Decompress(Compress(Input), Decoded), EFI_SUCCESS);
  EXPECT_TRUE(Decoded == Input);
}

TEST_F(CodecTest, TheDecoderRefusesStreamsNoEncoderProduces) {
  struct Case {
    const char *Name;
    Bytes Stream;
  };
  const std::string Abcabc = "0000000000000100 00101 000 000 001 01 001"
                             " 100000001 0 001001101 1 1 1 0 010001000 1 0000 0010";
  const std::string Abcab = "0000000000000101 00101 000 000 010 00 010 001";
  Bytes Truncated = Stream(Abcabc + " 00 01 10 11 0", 6);
  Truncated.resize(12);
  Truncated[0] = 4;
  std::vector<Case> Cases = {
      {"a source shorter than the header", Bytes(7, 0)},
      {"a compressed size past the source",
       [] {
         Bytes B = Stream("0000000000000000 00000 00000 000000000 000000000 0000 0000", 0);
         B[0] = static_cast<uint8_t>(B[0] + 1);
         return B;
       }()},
      {"a stream that needs bits past its compressed size", Truncated},
      {"a match before any output", Stream(Abcabc + " 11 0 00 01 10", 6)},
      {"a match past the original size", Stream(Abcabc + " 00 01 10 11 0", 5)},
      {"an empty block before the end",
       Stream("0000000000000000 00000 00000 000000000 000000000 0000 0000", 1)},
      {"NC lengths that leave codes unassigned",
       Stream(Abcab + " 001100100 10 001001101 0 0 0 0000 0000 10 0 11 10 0", 5)},
      {"more NT lengths than symbols", Stream("0000000000000001 10100", 1)},
      {"an NT length above 16", Stream("0000000000000001 00101 111111111111111111", 1)},
      {"a single NC symbol past the alphabet",
       Stream("0000000000000001 00000 00000 000000000 111111111 0000 0000", 1)},
      {"a single NP symbol past the alphabet",
       Stream("0000000000000001 00000 00000 000000000 001000001 0000 1110", 1)},
      {"a zero run past the NC count",
       Stream(Abcab + " 001100100 10 011111111 0 11 0 0000 0000 10 0 11 10 0", 5)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes Decoded;
    EXPECT_EQ(Decompress(C.Stream, Decoded), EFI_INVALID_PARAMETER);
  }
}

TEST_F(CodecTest, TheDecoderRefusesBuffersSmallerThanTheHeaderAsksFor) {
  Bytes Good = Stream("0000000000000100 00101 000 000 001 01 001"
                      " 100000001 0 001001101 1 1 1 0 010001000 1 0000 0010 00 01 10 11 0",
                      6);
  UINT32 Size = 0;
  UINT32 ScratchSize = 0;
  ASSERT_EQ(DecompressGetInfo(Good.data(), static_cast<UINT32>(Good.size()), &Size, &ScratchSize),
            EFI_SUCCESS);
  ASSERT_EQ(Size, 6u);
  Bytes Out(6);
  Bytes Scratch(ScratchSize);
  EXPECT_EQ(DecompressStream(Good.data(), static_cast<UINT32>(Good.size()), Out.data(), 5,
                             Scratch.data(), ScratchSize),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(DecompressStream(Good.data(), static_cast<UINT32>(Good.size()), Out.data(), 6,
                             Scratch.data(), ScratchSize - 1),
            EFI_INVALID_PARAMETER);
  // Scratch at any alignment works.
  Bytes Wide(ScratchSize + 1);
  EXPECT_EQ(DecompressStream(Good.data(), static_cast<UINT32>(Good.size()), Out.data(), 6,
                             Wide.data() + 1, ScratchSize),
            EFI_SUCCESS);
  EXPECT_EQ(Out, Text("abcabc"));
}

} // namespace
