// The quick sort against std::sort, against the plain left-recursive form of the same
// partitioning, and its stack depth on input that puts every element left of the pivot.
#include "commonlib/memory/Sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// At 24 bytes without padding, a record takes the sort's general path, where the size is not a
// constant, and can be compared with memcmp. Serial tells records with equal keys apart.
struct Record {
  UINT32 Key;
  UINT32 Serial;
  UINT64 Padding[2];
};

// Serial is left out on purpose: records with the same key must tie, or the tests of tie order
// would have nothing to show.
INTN EFIAPI CompareKeys(const VOID *A, const VOID *B) {
  auto Left = static_cast<const Record *>(A)->Key;
  auto Right = static_cast<const Record *>(B)->Key;
  return Left < Right ? -1 : (Left > Right ? 1 : 0);
}

INTN EFIAPI CompareUint32(const VOID *A, const VOID *B) {
  // Widening comes before the subtraction. In 32 bits 0 - 0xFFFFFFFF would wrap to 1 and order the
  // pair the wrong way round.
  return INTN(*static_cast<const UINT32 *>(A)) - INTN(*static_cast<const UINT32 *>(B));
}

// The partitioning written as a loop over the right part and a recursion on the left part.
void LeftRecursiveSort(UINT8 *Base, UINTN Count, UINTN Size, SortCompare Compare, UINT8 *Tmp) {
  auto Swap = [&](UINT8 *A, UINT8 *B) {
    std::memcpy(Tmp, A, Size);
    // A and B may be the same element, because the loop below swaps even when J equals Store;
    // memmove allows that overlap.
    std::memmove(A, B, Size);
    std::memcpy(B, Tmp, Size);
  };
  while (Count > 1) {
    UINT8 *Pivot = Base + (Count - 1) * Size;
    UINTN Store = 0;
    // Keys 3 1 2 have pivot 2: 3 stays, 1 is swapped into slot 0, which gives 1 3 2 with Store 1,
    // and the swap after the loop gives 1 2 3.
    for (UINTN J = 0; J + 1 < Count; ++J) {
      if (Compare(Base + J * Size, Pivot) <= 0) {
        Swap(Base + J * Size, Base + Store * Size);
        ++Store;
      }
    }
    Swap(Pivot, Base + Store * Size);
    // On sorted input this nests about Count deep, so the reference form suits small inputs only;
    // the largest it gets here is 1040 records.
    if (Store > 1) {
      LeftRecursiveSort(Base, Store, Size, Compare, Tmp);
    }
    Base += (Store + 1) * Size;
    // The pivot is in its final place and belongs to neither part. Store is at most Count - 1, so
    // the subtraction cannot wrap.
    Count -= Store + 1;
  }
}

std::vector<Record> MakeRecords(UINTN Count, UINT32 KeyRange, unsigned Seed) {
  std::mt19937 Random(Seed);
  std::vector<Record> Records(Count);
  for (UINTN I = 0; I < Count; ++I) {
    // A KeyRange of 0 gives every record key 7 and avoids a modulo by zero. Serial and Padding
    // come from I, so a record whose bytes were mixed with another's can be told.
    Records[I] = {KeyRange ? UINT32(Random() % KeyRange) : 7, UINT32(I), {I, ~UINT64(I)}};
  }
  return Records;
}

void Sort(std::vector<Record> &Records) {
  Record Scratch;
  SortArrayWithScratch(Records.data(), Records.size(), sizeof(Record), CompareKeys, &Scratch);
}

// Keys in order and every record still present, unchanged.
void ExpectSortedPermutation(std::vector<Record> Input, std::vector<Record> Output) {
  // A size mismatch has to stop here, since the loop below indexes Output by the size of Input.
  ASSERT_EQ(Input.size(), Output.size());
  EXPECT_TRUE(std::is_sorted(Output.begin(), Output.end(),
                             [](const Record &A, const Record &B) { return A.Key < B.Key; }));
  auto BySerial = [](const Record &A, const Record &B) { return A.Serial < B.Serial; };
  // Serials are unique, so this order pairs each input record with its own output record wherever
  // ties ended up. Both vectors are copies, so the caller's stay as they were.
  std::sort(Input.begin(), Input.end(), BySerial);
  std::sort(Output.begin(), Output.end(), BySerial);
  for (UINTN I = 0; I < Input.size(); ++I) {
    ASSERT_EQ(std::memcmp(&Input[I], &Output[I], sizeof(Record)), 0) << I;
  }
}

TEST(Sort, OrdersRecordsLikeStdSort) {
  struct Shape {
    const char *Name;
    UINTN Count;
    UINT32 KeyRange; // 0: all keys equal
    bool Presorted;
    bool Reversed;
  };
  const Shape Shapes[] = {
      {"empty", 0, 100, false, false},
      {"one", 1, 100, false, false},
      {"two", 2, 100, false, false},
      {"random", 5000, 1u << 30, false, false},
      {"many duplicates", 5000, 8, false, false},
      {"sorted", 3000, 1u << 30, true, false},
      {"reversed", 3000, 1u << 30, true, true},
      {"all equal", 3000, 0, false, false},
  };
  for (const auto &S : Shapes) {
    auto Input = MakeRecords(S.Count, S.KeyRange, 11);
    if (S.Presorted) {
      std::sort(Input.begin(), Input.end(),
                [&](const Record &A, const Record &B) { return (A.Key < B.Key) != S.Reversed; });
    }
    auto Output = Input;
    Sort(Output);
    SCOPED_TRACE(S.Name);
    ExpectSortedPermutation(Input, Output);
  }
}

TEST(Sort, ArrangesEqualKeysExactlyAsTheLeftRecursiveForm) {
  for (unsigned Seed = 1; Seed <= 20; ++Seed) {
    // Between 1 and 9 distinct keys are spread over 337 to 1040 records, so ties dominate. Seeds 9
    // and 18 give a range of 1, where all keys are 0.
    auto Input = MakeRecords(300 + Seed * 37, 1 + Seed % 9, Seed);
    auto Ours = Input;
    Sort(Ours);
    auto Reference = Input;
    Record Tmp;
    LeftRecursiveSort(reinterpret_cast<UINT8 *>(Reference.data()), Reference.size(), sizeof(Record),
                      CompareKeys, reinterpret_cast<UINT8 *>(&Tmp));
    EXPECT_EQ(std::memcmp(Ours.data(), Reference.data(), Ours.size() * sizeof(Record)), 0)
        << "seed " << Seed;
  }
}

// Inputs full of ties and runs, where a shortcut for runs could part from the plain algorithm.
TEST(Sort, TieHeavyInputsComeOutByteForByteAsTheLeftRecursiveForm) {
  struct Shape {
    const char *Name;
    UINT32 (*KeyAt)(UINTN Index, UINTN Count);
  };
  // "Descending then one high" with 4 elements is 4 3 2 5: pivot 5 moves nothing, and the left
  // part 4 3 2 is strictly decreasing, so the sort reverses it. The shapes with equal neighbours
  // check that a run with ties is not reversed, as that would change the order of their serials.
  const Shape Shapes[] = {
      {"ascending pairs", [](UINTN I, UINTN) { return UINT32(I / 2); }},
      {"descending pairs", [](UINTN I, UINTN N) { return UINT32((N - I) / 2); }},
      {"strictly descending", [](UINTN I, UINTN N) { return UINT32(N - I); }},
      {"ascending then one low", [](UINTN I, UINTN N) { return I + 1 == N ? 0 : UINT32(I + 1); }},
      {"descending then one high",
       [](UINTN I, UINTN N) { return I + 1 == N ? UINT32(N + 1) : UINT32(N - I); }},
      {"organ pipe", [](UINTN I, UINTN N) { return UINT32(I < N / 2 ? I : N - I); }},
      {"sawtooth of equal runs", [](UINTN I, UINTN) { return UINT32(I / 5 % 4); }},
      {"two keys alternating", [](UINTN I, UINTN) { return UINT32(I % 2); }},
      {"all equal but the last", [](UINTN I, UINTN N) { return I + 1 == N ? 1u : 2u; }},
      {"all equal but the first", [](UINTN I, UINTN) { return I == 0 ? 1u : 0u; }},
      {"equal runs descending", [](UINTN I, UINTN N) { return UINT32((N - I) / 7); }},
  };
  for (const Shape &S : Shapes) {
    for (UINTN Count : {2, 3, 17, 400}) {
      std::vector<Record> Input(Count);
      for (UINTN I = 0; I < Count; ++I) {
        Input[I] = {S.KeyAt(I, Count), UINT32(I), {I, ~UINT64(I)}};
      }
      auto Ours = Input;
      Sort(Ours);
      auto Reference = Input;
      Record Tmp;
      LeftRecursiveSort(reinterpret_cast<UINT8 *>(Reference.data()), Reference.size(),
                        sizeof(Record), CompareKeys, reinterpret_cast<UINT8 *>(&Tmp));
      EXPECT_EQ(std::memcmp(Ours.data(), Reference.data(), Count * sizeof(Record)), 0)
          << S.Name << ", " << Count << " elements";
    }
  }
}

// A global because SortCompare is a plain function pointer without room for a context; it must be
// reset before each sort that is measured.
UINTN gComparisons;

INTN EFIAPI CompareUint64Counting(const VOID *A, const VOID *B) {
  ++gComparisons;
  UINT64 Left = *static_cast<const UINT64 *>(A);
  UINT64 Right = *static_cast<const UINT64 *>(B);
  return Left < Right ? -1 : (Left > Right ? 1 : 0);
}

TEST(Sort, SortedReversedAndEqualKeysTakeLinearTime) {
  const UINTN Count = 100000;
  std::vector<UINT64> Sorted(Count), Reversed(Count), Equal(Count, 9);
  for (UINTN I = 0; I < Count; ++I) {
    Sorted[I] = I;
    Reversed[I] = Count - I;
  }
  for (auto *Values : {&Sorted, &Reversed, &Equal}) {
    auto Expected = *Values;
    std::sort(Expected.begin(), Expected.end());
    gComparisons = 0;
    UINT64 Scratch;
    SortArrayWithScratch(Values->data(), Count, sizeof(UINT64), CompareUint64Counting, &Scratch);
    EXPECT_EQ(*Values, Expected);
    // Sorted and equal keys cost Count - 1 comparisons for the partition and Count - 2 for the run
    // check. Reversed keys need two partitions, as the first only brings the lowest key to the
    // front, and then the reversal check: 3 * Count - 5 in all.
    EXPECT_LE(gComparisons, 4 * Count);
  }
}

// The lowest comparator frame seen, as a measure of the sort's stack depth.
UINTN gLowestFrame;

INTN EFIAPI CompareUint32Measuring(const VOID *A, const VOID *B) {
  // The stack grows downwards on x86-64, so the lowest frame address belongs to the deepest call.
  // The sort compares at each level that has at least two elements.
  gLowestFrame = std::min(gLowestFrame, reinterpret_cast<UINTN>(__builtin_frame_address(0)));
  return CompareUint32(A, B);
}

TEST(Sort, StackDepthStaysLogarithmicWhenEveryElementGoesLeft) {
  // Sorted and all-equal input leave the right part empty at every step; recursing into the
  // left part would nest Count deep.
  const UINTN Count = 10000;
  std::vector<UINT32> Sorted(Count), Equal(Count, 5);
  for (UINTN I = 0; I < Count; ++I) {
    Sorted[I] = UINT32(I);
  }
  for (auto *Values : {&Sorted, &Equal}) {
    // Both inputs are already in order, so the copy taken before the sort is also the expected
    // result.
    auto Expected = *Values;
    UINT32 Scratch;
    UINTN Top = reinterpret_cast<UINTN>(__builtin_frame_address(0));
    gLowestFrame = Top;
    SortArrayWithScratch(Values->data(), Count, sizeof(UINT32), CompareUint32Measuring, &Scratch);
    EXPECT_EQ(*Values, Expected);
    // Nesting 10000 deep would take 80000 bytes for the 8-byte return addresses alone, far beyond
    // this limit.
    EXPECT_LT(Top - gLowestFrame, 16u * 1024);
  }
}

} // namespace
