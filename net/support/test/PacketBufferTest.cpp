// Packet buffers against a counting pool: cuts, clones, wrapped fragments, span edges, copies,
// checksums, and that every block is freed exactly once whatever the release order.
#include "net/support/PacketBuffer.h"

#include "commonlib/memory/List.h"
#include "net/support/test/CountingPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using nettest::CountingPool;

// Passed as the Context of a free callback, so it must stay alive until the last buffer that
// shares the vector is released.
struct Released {
  int Calls = 0;
};

VOID EFIAPI CountRelease(VOID *Context) {
  ++static_cast<Released *>(Context)->Calls;
}

// A buffer of Size bytes 0, 1, 2, ... behind Room bytes of head room.
PacketBuffer *Filled(UINT32 Size, UINT32 Room = 0) {
  // The block is exactly room plus data. Filled(5, 3) allocates 8 bytes, moves head and tail to 3,
  // then appends bytes 3 to 7 of the block, which leaves no room behind the data.
  PacketBuffer *P = AllocatePacketBuffer(Size + Room);
  EXPECT_NE(P, nullptr);
  // Has to come before the data is added, because it moves head and tail together and would carry
  // existing data's window along without moving the bytes.
  EXPECT_EQ(ReservePacketHeadRoom(P, Room), EFI_SUCCESS);
  UINT8 *Data = AllocatePacketSpace(P, Size, FALSE);
  for (UINT32 I = 0; I < Size; ++I) {
    Data[I] = UINT8(I);
  }
  return P;
}

// Flattens the packet across its spans, so that tests can compare contents without caring how the
// data is divided.
std::vector<UINT8> Bytes(PacketBuffer *P) {
  std::vector<UINT8> Out(P->TotalSize);
  EXPECT_EQ(CopyPacketBytes(P, 0, P->TotalSize, Out.data()), P->TotalSize);
  return Out;
}

TEST(PacketBuffer, CutsEndingAtTheDataEndSucceedAndOneBytePastOrEmptyFail) {
  CountingPool Pool;
  PacketBuffer *P = Filled(100);
  // 90 + 10 is exactly the 100 bytes there are, the last range that is accepted; starting at 91
  // would need byte 100.
  PacketBuffer *Whole = CutPacketRange(P, 90, 10, 0);
  ASSERT_NE(Whole, nullptr);
  EXPECT_EQ(Whole->TotalSize, 10u);
  EXPECT_EQ(Bytes(Whole)[0], 90);
  EXPECT_EQ(CutPacketRange(P, 91, 10, 0), nullptr);
  EXPECT_EQ(CutPacketRange(P, 10, 0, 0), nullptr);
  // In 32 bits the sum is 0x10, which is below 100, so a check that adds first and compares
  // afterwards would let this range through.
  EXPECT_EQ(CutPacketRange(P, 0xFFFFFFF0u, 0x20, 0), nullptr); // no wrap-around
  ReleasePacketBuffer(Whole);
  ReleasePacketBuffer(P);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(PacketBuffer, ACutWithHeadRoomTakesHeadersWithoutTouchingTheSharedData) {
  CountingPool Pool;
  PacketBuffer *P = Filled(64);
  // Gives two spans: an empty one over a new 20-byte block, and one over the shared bytes 8 to 47.
  PacketBuffer *Cut = CutPacketRange(P, 8, 40, 20);
  ASSERT_NE(Cut, nullptr);
  EXPECT_EQ(PacketSpans(Cut)[0].Size, 0u);
  // Taken before the header is written, to show afterwards that prepending went into the new block
  // and not over the bytes in front of the cut.
  std::vector<UINT8> Before = Bytes(P);
  UINT8 *Header = AllocatePacketSpace(Cut, 20, TRUE);
  ASSERT_NE(Header, nullptr);
  std::memset(Header, 0xEE, 20);
  EXPECT_EQ(AllocatePacketSpace(Cut, 1, TRUE), nullptr);  // the head room is used up
  EXPECT_EQ(AllocatePacketSpace(Cut, 1, FALSE), nullptr); // behind it is the source's data
  EXPECT_EQ(Bytes(P), Before);
  std::vector<UINT8> Seen = Bytes(Cut);
  // 20 header bytes plus 40 shared ones. Index 19 is the last header byte and index 20 is the
  // first byte of the cut, which holds 8.
  ASSERT_EQ(Seen.size(), 60u);
  EXPECT_EQ(Seen[19], 0xEE);
  EXPECT_EQ(Seen[20], 8);
  ReleasePacketBuffer(Cut);
  ReleasePacketBuffer(P);
  EXPECT_EQ(Pool.Live(), 0u);
  EXPECT_FALSE(Pool.BadFree());
}

TEST(PacketBuffer, SharedBlocksOutliveTheFirstReleaseAndAreFreedOnceInEitherOrder) {
  // Both release orders are run with and without head room, as head room gives the cut a block of
  // its own besides the shared ones. Each round has a fresh pool, so its counts start at zero.
  for (bool CutFirst : {true, false}) {
    for (UINT32 Room : {0u, 16u}) {
      CountingPool Pool;
      Released R;
      UINT8 A[30], B[30];
      std::iota(A, A + 30, 0);
      std::iota(B, B + 30, 30);
      PacketFragment Fragments[] = {{30, A}, {30, B}};
      PacketBuffer *P = BuildPacketFromFragments(Fragments, 2, 0, 0, CountRelease, &R);
      ASSERT_NE(P, nullptr);
      // Crosses the fragment boundary: bytes 25 to 29 come from A and 30 to 34 from B.
      PacketBuffer *Cut = CutPacketRange(P, 25, 10, Room);
      PacketBuffer *Clone = ClonePacketBuffer(Cut);
      ASSERT_NE(Cut, nullptr);
      ReleasePacketBuffer(CutFirst ? Cut : P);
      EXPECT_EQ(R.Calls, 0);
      // One of the buffers is already gone, yet the clone must still read all ten bytes.
      std::vector<UINT8> Seen = Bytes(Clone);
      EXPECT_EQ(Seen, (std::vector<UINT8>{25, 26, 27, 28, 29, 30, 31, 32, 33, 34}));
      ReleasePacketBuffer(CutFirst ? P : Cut);
      EXPECT_EQ(R.Calls, 0);
      ReleasePacketBuffer(Clone);
      // The clone was the last user, so the callback runs now, and once only although there are
      // two fragments.
      EXPECT_EQ(R.Calls, 1);
      EXPECT_EQ(Pool.Live(), 0u);
      EXPECT_FALSE(Pool.BadFree());
    }
  }
}

TEST(PacketBuffer, AHeaderSpreadOverTwoFragmentsIsGatheredAndTheTableKept) {
  CountingPool Pool;
  Released R;
  std::vector<UINT8> First(8), Second(100);
  std::iota(First.begin(), First.end(), 0);
  std::iota(Second.begin(), Second.end(), 8);
  PacketFragment Fragments[] = {{8, First.data()}, {100, Second.data()}};
  PacketFragment Saved[2];
  std::memcpy(Saved, Fragments, sizeof(Saved));
  // The 20 header bytes exceed the 8 of the first fragment, so all 8 of those and 12 of the second
  // are copied together. The second span then starts at Second + 12 with 88 bytes, and the total
  // stays 108.
  PacketBuffer *P = BuildPacketFromFragments(Fragments, 2, 14, 20, CountRelease, &R);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(std::memcmp(Saved, Fragments, sizeof(Saved)), 0);
  ASSERT_EQ(P->SpanCount, 2u);
  EXPECT_EQ(PacketSpans(P)[0].Size, 20u);
  EXPECT_EQ(PacketSpans(P)[1].Head, Second.data() + 12);
  EXPECT_EQ(PacketSpans(P)[1].Size, 88u);
  EXPECT_EQ(P->TotalSize, 108u);
  std::vector<UINT8> Expected(108);
  std::iota(Expected.begin(), Expected.end(), 0);
  EXPECT_EQ(Bytes(P), Expected);
  EXPECT_NE(AllocatePacketSpace(P, 14, TRUE), nullptr); // the head room in front
  ReleasePacketBuffer(P);
  EXPECT_EQ(R.Calls, 1);
  EXPECT_EQ(Pool.Live(), 0u);

  // Every allocation failing in turn: NULL, nothing left behind, the table as it was.
  for (long Fail = 0; Fail < 3; ++Fail) {
    // Shares its counts with the outer pool and resets them when it is made and when it goes. That
    // works because nothing is live in the outer pool by now.
    CountingPool Failing;
    Failing.FailAt(Fail);
    EXPECT_EQ(BuildPacketFromFragments(Fragments, 2, 14, 20, CountRelease, &R), nullptr);
    EXPECT_EQ(std::memcmp(Saved, Fragments, sizeof(Saved)), 0);
    EXPECT_EQ(Failing.Live(), 0u);
  }
  // Still the one call from the successful build: a build that fails does not run the callback, so
  // the fragments remain the caller's to free.
  EXPECT_EQ(R.Calls, 1);
}

TEST(PacketBuffer, AHeaderWithinTheFirstFragmentIsNotGathered) {
  CountingPool Pool;
  UINT8 A[40] = {}, B[40] = {};
  PacketFragment Fragments[] = {{40, A}, {40, B}};
  // The first fragment already holds 40 bytes, enough for a 20-byte header, so nothing is copied
  // and the first span points straight at A.
  PacketBuffer *P = BuildPacketFromFragments(Fragments, 2, 0, 20, nullptr, nullptr);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->SpanCount, 2u);
  EXPECT_EQ(PacketSpans(P)[0].Head, A);
  // Without a callback the library owns the blocks: these are not pool blocks, so free them not.
  P->Vector->FreeCallback = CountRelease;
  Released R;
  // The build was given a null context, which CountRelease would write through, so this has to be
  // set before the release.
  P->Vector->Context = &R;
  ReleasePacketBuffer(P);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(PacketBuffer, ExportSkipsEmptySpansAndReportsAShortTable) {
  CountingPool Pool;
  UINT8 A[4] = {}, B[4] = {};
  PacketFragment Fragments[] = {{4, A}, {0, B}, {4, B}};
  PacketBuffer *P = BuildPacketFromFragments(Fragments, 3, 0, 0, CountRelease, nullptr);
  ASSERT_NE(P, nullptr);
  PacketFragment Out[2];
  UINT32 Count = 2;
  EXPECT_EQ(ExportPacketFragments(P, Out, &Count), EFI_SUCCESS);
  // Three spans went in, but the empty middle one takes no entry, so B comes second in the table.
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Out[1].Start, B);
  // Count is both input and output, so it has to be set again. With room for one entry the first
  // is still written, and the count says so along with the error.
  Count = 1;
  EXPECT_EQ(ExportPacketFragments(P, Out, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(Out[0].Start, A);
  // The context is null, so the callback must not run. Without it the library would free each
  // block itself, hence the block count of zero as well.
  P->Vector->FreeCallback = nullptr; // stack blocks: take them out of the vector
  P->Vector->BlockCount = 0;
  ReleasePacketBuffer(P);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(PacketBuffer, TrimmingMoreThanTheDataEmptiesItAndCountsWhatWasThere) {
  CountingPool Pool;
  PacketBuffer *P = Filled(30);
  EXPECT_EQ(TrimPacket(P, 0, TRUE), 0u);
  // Five bytes off each end of 0 to 29 leave 5 to 24, so the later request for 100 can only take
  // the remaining 20.
  EXPECT_EQ(TrimPacket(P, 5, TRUE), 5u);
  EXPECT_EQ(TrimPacket(P, 5, FALSE), 5u);
  EXPECT_EQ(Bytes(P).front(), 5);
  EXPECT_EQ(Bytes(P).back(), 24);
  EXPECT_EQ(TrimPacket(P, 100, TRUE), 20u);
  EXPECT_EQ(P->TotalSize, 0u);
  EXPECT_EQ(TrimPacket(P, 1, FALSE), 0u);
  ReleasePacketBuffer(P);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(PacketBuffer, HeadRoomIsRefusedWithoutRoomAndTheBufferKept) {
  CountingPool Pool;
  PacketBuffer *P = AllocatePacketBuffer(16);
  EXPECT_EQ(ReservePacketHeadRoom(P, 17), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(PacketSpans(P)[0].Head, PacketSpans(P)[0].BlockStart);
  // Uses the whole block as head room: head and tail now stand at its end, so not one byte fits
  // behind, while all 16 fit in front.
  EXPECT_EQ(ReservePacketHeadRoom(P, 16), EFI_SUCCESS);
  EXPECT_EQ(AllocatePacketSpace(P, 1, FALSE), nullptr);
  EXPECT_NE(AllocatePacketSpace(P, 16, TRUE), nullptr);
  ReleasePacketBuffer(P);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(PacketBuffer, DuplicatesCopyTheDataBehindHeadRoomIntoANewOrGivenBuffer) {
  CountingPool Pool;
  PacketBuffer *P = Filled(40);
  P->ProtocolData[3] = 0x5A;
  PacketBuffer *Copy = DuplicatePacketBuffer(P, nullptr, 10);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Bytes(Copy), Bytes(P));
  EXPECT_EQ(Copy->ProtocolData[3], 0x5A);
  EXPECT_NE(AllocatePacketSpace(Copy, 10, TRUE), nullptr);
  // One byte short of the 10 of head room plus 40 of data; the next target has exactly 50 and is
  // accepted.
  PacketBuffer *Small = AllocatePacketBuffer(49);
  EXPECT_EQ(DuplicatePacketBuffer(P, Small, 10), nullptr);
  PacketBuffer *Fits = AllocatePacketBuffer(50);
  EXPECT_EQ(DuplicatePacketBuffer(P, Fits, 10), Fits);
  EXPECT_EQ(Bytes(Fits), Bytes(P));
  // The failed copy did not take Small over, and Fits came back as the same pointer it was passed
  // as, so each of the four is released once.
  for (PacketBuffer *B : {P, Copy, Small, Fits}) {
    ReleasePacketBuffer(B);
  }
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(PacketBuffer, LocatingABytePassesOverEmptySpans) {
  CountingPool Pool;
  UINT8 A[3] = {1, 2, 3}, B[2] = {4, 5};
  PacketFragment Fragments[] = {{3, A}, {0, B}, {2, B}};
  Released R;
  PacketBuffer *P = BuildPacketFromFragments(Fragments, 3, 0, 0, CountRelease, &R);
  UINT32 Span = 99;
  // Offset 3 is the first byte after A. The empty span 1 has the same address B, so only the index
  // shows that it was passed over.
  EXPECT_EQ(LocatePacketByte(P, 3, &Span), B);
  EXPECT_EQ(Span, 2u);
  EXPECT_EQ(LocatePacketByte(P, 5, &Span), nullptr);
  UINT8 Out[8] = {};
  // Eight bytes are asked for, but only three lie from offset 2 to the end: one from A and two
  // from B.
  EXPECT_EQ(CopyPacketBytes(P, 2, 8, Out), 3u);
  EXPECT_EQ(Out[0], 3);
  EXPECT_EQ(Out[2], 5);
  EXPECT_EQ(CopyPacketBytes(P, 5, 1, Out), 0u);
  ReleasePacketBuffer(P);
  EXPECT_EQ(R.Calls, 1);
}

TEST(PacketBuffer, ABufferListBecomesOneBufferOverAllItsSpans) {
  CountingPool Pool;
  PacketBuffer *A = Filled(10);
  PacketBuffer *B = Filled(5, 3);
  ListLink List;
  MakeEmptyList(&List);
  LinkAtBack(&List, &A->Link);
  LinkAtBack(&List, &B->Link);
  Released R;
  // The joined buffer points into the blocks of A and B and copies nothing, as the header length
  // is 0. The head room of B is left out, so 10 + 5 bytes remain.
  PacketBuffer *Joined = BuildPacketFromBufferList(&List, 4, 0, CountRelease, &R);
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Joined->TotalSize, 15u);
  std::vector<UINT8> Seen = Bytes(Joined);
  EXPECT_EQ(Seen[9], 9);
  // Byte 10 is the first data byte of B, where the numbering starts at 0 again.
  EXPECT_EQ(Seen[10], 0);
  ReleasePacketBuffer(Joined);
  EXPECT_EQ(R.Calls, 1);
  // Only after the joined buffer is gone, since it reads from their blocks. The callback here just
  // counts, so it releases neither of them.
  ReleasePacketBuffer(A);
  ReleasePacketBuffer(B);
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(PacketBuffer, ReleasingWithoutCallbackFreesTheOwnedBlockButRunsNoCallback) {
  CountingPool Pool;
  Released R;
  UINT8 A[8] = {}, B[40] = {};
  PacketFragment Fragments[] = {{8, A}, {40, B}};
  // The header is longer than the first fragment, so block 0 is a gathered copy from the pool
  // while the other block stays the caller's array.
  PacketBuffer *P = BuildPacketFromFragments(Fragments, 2, 0, 20, CountRelease, &R);
  ASSERT_NE(P, nullptr);
  ReleasePacketWithoutCallback(P);
  EXPECT_EQ(R.Calls, 0);
  // The gathered block, the vector and the record must all be freed, although the callback was
  // skipped.
  EXPECT_EQ(Pool.Live(), 0u);
}

TEST(PacketChecksum, ThreeBytesSumAsALittleEndianWordPlusTheLastByte) {
  const UINT8 Data[] = {0x12, 0x34, 0x56};
  // 0x12 and 0x34 form the word 0x3412. The odd last byte counts as the low half of a word padded
  // with zero, which gives 0x3468.
  EXPECT_EQ(ChecksumBlock16(Data, 3), 0x3412 + 0x56);
  const UINT8 Carry[] = {0xFF, 0xFF, 0x02, 0x00};
  EXPECT_EQ(ChecksumBlock16(Carry, 4), 0x0002); // 0xFFFF + 2 folds to 2
}

TEST(PacketChecksum, APacketSumsTheSameWhateverItsSpanBoundaries) {
  CountingPool Pool;
  std::vector<UINT8> Data(61);
  for (size_t I = 0; I < Data.size(); ++I) {
    Data[I] = UINT8(I * 37 + 11);
  }
  UINT16 Whole = ChecksumBlock16(Data.data(), UINT32(Data.size()));
  // Odd splits start the last span at an odd offset, so its bytes change places within their words
  // and its sum cannot simply be added. A split at 60 leaves a single byte there, and the empty
  // span between must not disturb the parity.
  for (UINT32 Split : {1u, 2u, 7u, 30u, 60u}) {
    PacketFragment Fragments[] = {{Split, Data.data()},
                                  {0, Data.data() + Split},
                                  {UINT32(Data.size()) - Split, Data.data() + Split}};
    Released R;
    PacketBuffer *P = BuildPacketFromFragments(Fragments, 3, 0, 0, CountRelease, &R);
    EXPECT_EQ(ChecksumPacket16(P), Whole) << "split at " << Split;
    ReleasePacketBuffer(P);
  }
  EXPECT_EQ(Pool.Live(), 0u);
}

} // namespace
