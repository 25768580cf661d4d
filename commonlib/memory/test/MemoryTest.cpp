// Byte, GUID and byte-order primitives against the host library's reference behaviour.
#include "commonlib/memory/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<UINT8> Pattern(UINTN Size) {
  std::vector<UINT8> Bytes(Size);
  for (UINTN I = 0; I < Size; ++I) {
    // Because 7 is odd, the values repeat only after 256 bytes. In the 80- and 48-byte buffers
    // below every byte is distinct, so one copied from the wrong place shows.
    Bytes[I] = UINT8(I * 7 + 1);
  }
  return Bytes;
}

// Source and Destination are offsets into the same 80-byte buffer, so each of them plus Length
// must stay within 80.
struct MoveCase {
  const char *Name;
  UINTN Source;
  UINTN Destination;
  UINTN Length;
};

TEST(MoveBytes, CopiesLikeMemmoveForEveryOverlap) {
  const MoveCase Cases[] = {
      {"destination one byte inside the source", 0, 1, 40},
      {"destination at the source's last byte", 3, 3 + 20 - 1, 20},
      {"destination just past the source", 3, 23, 20},
      {"destination below, overlapping", 9, 2, 37},
      {"destination below by one", 1, 0, 50},
      {"disjoint, tail of 3 bytes", 0, 40, 19},
      {"same address", 5, 5, 30},
      {"length 0", 5, 6, 0},
      {"one byte", 5, 6, 1},
  };
  for (const auto &C : Cases) {
    auto Actual = Pattern(80);
    auto Expected = Actual;
    std::memmove(Expected.data() + C.Destination, Expected.data() + C.Source, C.Length);
    VOID *Result = MoveBytes(Actual.data() + C.Destination, Actual.data() + C.Source, C.Length);
    EXPECT_EQ(Result, Actual.data() + C.Destination) << C.Name;
    // The whole buffer is compared, not just the destination, so a stray write on either side of
    // it fails too.
    EXPECT_EQ(Actual, Expected) << C.Name;
  }
  // Every short length, overlapping either way by every distance, and disjoint.
  for (UINTN Length = 1; Length <= 20; ++Length) {
    // The source starts at offset Length. Destination 0 therefore ends right where it begins,
    // Length is the same address, and 2 * Length is the first one past it. At Length 20 the
    // highest byte written is 41 + 19 = 60, inside the 80.
    for (UINTN Destination = 0; Destination <= 2 * Length + 1; ++Destination) {
      auto Actual = Pattern(80);
      auto Expected = Actual;
      std::memmove(Expected.data() + Destination, Expected.data() + Length, Length);
      MoveBytes(Actual.data() + Destination, Actual.data() + Length, Length);
      EXPECT_EQ(Actual, Expected) << Length << " bytes to offset " << Destination;
    }
  }
}

TEST(ByteFill, StoresExactlyTheRequestedBytesAtAnyAlignment) {
  for (UINTN Offset = 0; Offset < 8; ++Offset) {
    // Lengths up to 26 at each offset mix unaligned starts, several eight-byte words and odd
    // tails. The furthest fill ends at 7 + 26 = 33, which leaves pattern bytes behind it to expose
    // an overrun.
    for (UINTN Length = 0; Length < 27; ++Length) {
      auto Zeroed = Pattern(48);
      auto Expected = Zeroed;
      std::memset(Expected.data() + Offset, 0, Length);
      EXPECT_EQ(ZeroBytes(Zeroed.data() + Offset, Length), Zeroed.data() + Offset);
      EXPECT_EQ(Zeroed, Expected) << Offset << "+" << Length;

      auto Filled = Pattern(48);
      Expected = Filled;
      std::memset(Expected.data() + Offset, 0xA5, Length);
      EXPECT_EQ(FillBytes(Filled.data() + Offset, Length, 0xA5), Filled.data() + Offset);
      EXPECT_EQ(Filled, Expected) << Offset << "+" << Length;

      // Whole 16-bit slots only: an odd last byte keeps its value.
      auto Words = Pattern(48);
      Expected = Words;
      // With Length 5 the slots at 0 and 2 are written, and at I = 4 the test 6 <= 5 ends the
      // loop, so byte 4 keeps its pattern value.
      for (UINTN I = 0; I + 2 <= Length; I += 2) {
        Expected[Offset + I] = 0x34;
        Expected[Offset + I + 1] = 0x12;
      }
      EXPECT_EQ(FillWords16(Words.data() + Offset, Length, 0x1234), Words.data() + Offset);
      EXPECT_EQ(Words, Expected) << Offset << "+" << Length;
    }
  }
}

TEST(CompareBytes, ReturnsTheUnsignedDifferenceOfTheFirstUnequalPair) {
  const UINT8 A[] = {1, 2, 0x80, 9};
  const UINT8 B[] = {1, 2, 0x01, 0};
  const UINT8 C[] = {1, 2, 0xFF, 0};
  // 0x80 - 0x01 is 0x7F only for unsigned bytes; taken as signed they would give -129. The next
  // line likewise expects -254, where signed bytes would give 2.
  EXPECT_EQ(CompareBytes(A, B, 4), 0x7F);
  EXPECT_EQ(CompareBytes(B, C, 4), 1 - 0xFF);
  EXPECT_EQ(CompareBytes(A, B, 2), 0);
  EXPECT_EQ(CompareBytes(A, B, 0), 0);
}

TEST(CompareBytes, ReadsNothingForOneBufferOrLengthZero) {
  // A length far beyond the one-byte buffers: any read past them is caught by the sanitizers.
  UINT8 One = 1;
  UINT8 Other = 2;
  EXPECT_EQ(CompareBytes(&One, &One, UINTN(1) << 40), 0);
  EXPECT_EQ(CompareBytes(&One, &Other, 0), 0);
}

TEST(Guid, CopiesAndComparesAtOddAddresses) {
  const EFI_GUID Reference = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  alignas(8) UINT8 Storage[40] = {};
  // The two GUIDs take bytes 1 to 16 and 19 to 34. Bytes 0 and 17 border the first one and must
  // still be zero after the copy.
  auto *Odd = reinterpret_cast<EFI_GUID *>(Storage + 1);
  auto *Other = reinterpret_cast<EFI_GUID *>(Storage + 19);
  EXPECT_EQ(AssignGuid(Odd, &Reference), Odd);
  EXPECT_EQ(std::memcmp(Storage + 1, &Reference, 16), 0);
  EXPECT_EQ(Storage[0], 0);
  EXPECT_EQ(Storage[17], 0);
  AssignGuid(Other, Odd);
  EXPECT_TRUE(IsSameGuid(Odd, Other));
  Storage[19 + 15] ^= 1; // last byte of the second half
  EXPECT_FALSE(IsSameGuid(Odd, Other));
  // Undoing the flip makes the GUIDs equal again, so the last check depends on the first half
  // alone.
  Storage[19 + 15] ^= 1;
  Storage[19] ^= 0x80; // first byte of the first half
  EXPECT_FALSE(IsSameGuid(Odd, Other));
}

TEST(ByteOrder, ReversesBytes) {
  EXPECT_EQ(ReverseBytes16(0x1234), 0x3412);
  EXPECT_EQ(ReverseBytes32(0x0A000001U), 0x0100000AU);
  EXPECT_EQ(ReverseBytes32(0x12345678U), 0x78563412U);
}

} // namespace
