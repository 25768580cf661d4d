// 64-bit shifts, products, quotients, unaligned access and narrowing.
#include "commonlib/memory/Arithmetic64.h"
#include "commonlib/memory/Unaligned.h"

#include <gtest/gtest.h>

namespace {

TEST(Arithmetic64, ShiftsTakeTheCountModulo64) {
  EXPECT_EQ(ShiftLeft64(1, 63), 0x8000000000000000ULL);
  // Counts of 64 and 65 act as 0 and 1, so 3 stays 3 and then becomes 6. A plain C++ shift by 64
  // or more would be undefined.
  EXPECT_EQ(ShiftLeft64(3, 64), 3u);
  EXPECT_EQ(ShiftLeft64(3, 65), 6u);
  EXPECT_EQ(ShiftRight64(0x8000000000000000ULL, 63), 1u);
  EXPECT_EQ(ShiftRight64(0x8000000000000000ULL, 127), 1u);
  EXPECT_EQ(ShiftRight64(~0ULL, 4), 0x0FFFFFFFFFFFFFFFULL);
}

TEST(Arithmetic64, ProductsKeepTheLow64Bits) {
  EXPECT_EQ(Multiply64By32(0x100000000ULL, 0xFFFFFFFFU), 0xFFFFFFFF00000000ULL);
  EXPECT_EQ(Multiply64By32(0x8000000000000001ULL, 2), 2u);
  // (2^64 - 1) squared is 2^128 - 2^65 + 1, whose low 64 bits are 1.
  EXPECT_EQ(Multiply64By64(0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL), 1u);
}

TEST(Arithmetic64, QuotientsAndRemainders) {
  // 99 is none of the remainders expected below, so a call that left its output unwritten would
  // fail.
  UINT32 Remainder32 = 99;
  UINT64 Remainder64 = 99;
  EXPECT_EQ(Divide64By32(0xFFFFFFFFFFFFFFFFULL, 0x10), 0x0FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(GetRemainder64By32(1000000000007ULL, 1000), 7u);
  EXPECT_EQ(Divide64By32WithRemainder(0x123456789ULL, 0x10000, &Remainder32), 0x12345u);
  EXPECT_EQ(Remainder32, 0x6789u);
  EXPECT_EQ(Divide64By32WithRemainder(10, 3, nullptr), 3u);
  EXPECT_EQ(Divide64By64WithRemainder(0xFFFFFFFFFFFFFFFFULL, 0x100000000ULL, &Remainder64),
            0xFFFFFFFFULL);
  EXPECT_EQ(Remainder64, 0xFFFFFFFFULL);
  EXPECT_EQ(Divide64By64WithRemainder(7, 7, nullptr), 1u);
}

TEST(Unaligned, LoadsAndStoresAtEveryOffset) {
  for (int Offset = 0; Offset < 8; ++Offset) {
    alignas(8) UINT8 Bytes[24] = {};
    EXPECT_EQ(StoreUnaligned64(Bytes + Offset, 0x0807060504030201ULL), 0x0807060504030201ULL);
    EXPECT_EQ(Bytes[Offset], 1);
    EXPECT_EQ(Bytes[Offset + 7], 8);
    EXPECT_EQ(LoadUnaligned64(Bytes + Offset), 0x0807060504030201ULL);
    // The stored value puts n + 1 into byte n, lowest byte first, so four bytes from byte 1 read
    // as 05040302.
    EXPECT_EQ(LoadUnaligned32(Bytes + Offset + 1), 0x05040302U);
    EXPECT_EQ(LoadUnaligned16(Bytes + Offset + 3), 0x0504);
    // The 32-bit store covers bytes 9 to 12 and the 16-bit one bytes 13 and 14. Bytes 8 and 15
    // stay zero, hence the 00 at both ends of the final load.
    EXPECT_EQ(StoreUnaligned32(Bytes + Offset + 9, 0xAABBCCDDU), 0xAABBCCDDU);
    EXPECT_EQ(StoreUnaligned16(Bytes + Offset + 13, 0xEEFF), 0xEEFF);
    EXPECT_EQ(LoadUnaligned64(Bytes + Offset + 8), 0x00EEFFAABBCCDD00ULL);
  }
}

TEST(Narrowing, ReportsValuesThatDoNotFit) {
  struct Case {
    UINT64 Value;
    EFI_STATUS Status;
    UINT32 Result;
  };
  const Case Cases[] = {
      {0, EFI_SUCCESS, 0},
      {0xFFFFFFFFULL, EFI_SUCCESS, 0xFFFFFFFFU},
      {0x100000000ULL, EFI_BUFFER_TOO_SMALL, 0xFFFFFFFFU},
      {~0ULL, EFI_BUFFER_TOO_SMALL, 0xFFFFFFFFU},
  };
  for (const auto &C : Cases) {
    // 12345 differs from each expected result, so the cases that do not fit must have written
    // 0xFFFFFFFF themselves.
    UINT32 Result = 12345;
    EXPECT_EQ(NarrowUint64ToUint32(C.Value, &Result), C.Status) << C.Value;
    EXPECT_EQ(Result, C.Result) << C.Value;
  }
  EXPECT_EQ(NarrowUint64ToUint32(1, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
