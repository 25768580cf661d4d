// Checksums of byte ranges at odd and even offsets, over one block and split into spans at odd
// boundaries, against scapy's checksum() of the same bytes.
#include "commonlib/memory/Memory.h"
#include "net/support/PacketBuffer.h"
#include "net/support/test/CountingPool.h"
#include "tests/harness/Process.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

struct Case {
  std::vector<UINT8> Data;
  UINT32 Offset = 0, Length = 0;
  unsigned Scapy = 0;
};

std::vector<Case> ScapyCases() {
  harness::ProcessResult R = harness::RunProcess(
      {"/usr/bin/python3", FW_SOURCE_DIR "/net/support/test/checksum_cases.py"});
  EXPECT_EQ(R.Exit, 0) << R.Err;
  std::vector<Case> Cases;
  std::istringstream Lines(R.Out);
  std::string Hex;
  Case C;
  while (Lines >> Hex >> C.Offset >> C.Length >> C.Scapy) {
    C.Data.clear();
    for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
      C.Data.push_back(UINT8(std::stoi(Hex.substr(I, 2), nullptr, 16)));
    }
    Cases.push_back(C);
  }
  return Cases;
}

// scapy gives the complemented sum as a big-endian value; ours is the sum in memory order.
unsigned AsScapy(UINT16 Sum) {
  return ReverseBytes16(UINT16(~Sum));
}

VOID EFIAPI Keep(VOID *) {}

TEST(PacketChecksum, BlocksAndSplitPacketsSumAsScapyDoesAtAnyOffset) {
  std::vector<Case> Cases = ScapyCases();
  ASSERT_GT(Cases.size(), 40u);
  nettest::CountingPool Pool;
  for (Case &C : Cases) {
    UINT8 *Start = C.Data.data() + C.Offset;
    EXPECT_EQ(AsScapy(ChecksumBlock16(Start, C.Length)), C.Scapy)
        << "offset " << C.Offset << " length " << C.Length;
    // The same bytes as spans starting at odd offsets of the packet.
    for (UINT32 Split : {1u, 3u}) {
      if (Split >= C.Length) {
        continue;
      }
      UINT32 Second = (C.Length - Split) / 2;
      PacketFragment Fragments[] = {{Split, Start},
                                    {Second, Start + Split},
                                    {C.Length - Split - Second, Start + Split + Second}};
      PacketBuffer *P = BuildPacketFromFragments(Fragments, 3, 0, 0, Keep, nullptr);
      ASSERT_NE(P, nullptr);
      EXPECT_EQ(AsScapy(ChecksumPacket16(P)), C.Scapy)
          << "split " << Split << " length " << C.Length;
      ReleasePacketBuffer(P);
    }
  }
  EXPECT_EQ(Pool.Live(), 0u);
}

} // namespace
