// Port and memory-mapped access from this process reach the emulated port bus through the
// platform's instruction trap; the debug UART is programmed with the exact register sequence.
#include "commonlib/io/DebugUart.h"
#include "commonlib/io/MappedIo.h"
#include "commonlib/io/PortIo.h"
#include "platform/ports/Hardware.h"
#include "platform/startup/Startup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Checks the port and memory-mapped routines by what reaches the other side. The fixture puts
// recording devices on the emulated bus, the port tests compare the recorded accesses with an
// exact list, and the memory test uses an ordinary byte array as its device. The defaulted
// comparison covers all four fields, so kind, port, width, value and order must all agree.
struct Access {
  char Kind; // 'r' or 'w'
  uint16_t Port;
  unsigned Width;
  uint32_t Value;
  bool operator==(const Access &) const = default;
};

// A fresh platform whose bus carries a recording device at 0x80..0x8F that answers reads with
// a pattern, and the debug UART behind a recorder.
struct PortFixture : ::testing::Test {
  std::vector<Access> Log;

  void SetUp() override {
    platform::CreatePlatform();
    platform::PortBus &Bus = platform::Ports();
    // Emptying the bus first leaves the two devices attached below as the only ones that answer.
    Bus.Clear();
    Bus.Attach({0x80, 16, 1 | 2 | 4,
                [this](uint16_t Port, unsigned Width) {
                  Log.push_back({'r', Port, Width, 0});
                  // The full 32-bit pattern is returned whatever the width, and the reader keeps
                  // the low part: 0x44 for 8 bits, 0x3344 for 16.
                  return uint32_t(0x11223344u);
                },
                [this](uint16_t Port, unsigned Width, uint32_t Value) {
                  Log.push_back({'w', Port, Width, Value});
                }});
    platform::Uart16550 *Uart = &platform::DebugUart();
    Bus.Attach({platform::Uart16550::kCom1, 8, 1,
                [Uart](uint16_t Port, unsigned) {
                  // UART reads are passed on without being logged, so the log of the UART test
                  // holds writes only.
                  return uint32_t(Uart->Read(Port - platform::Uart16550::kCom1));
                },
                [this, Uart](uint16_t Port, unsigned Width, uint32_t Value) {
                  // The write is logged and then passed on, so a test can check both the sequence
                  // and the state the UART ends in.
                  Log.push_back({'w', Port, Width, Value});
                  Uart->Write(Port - platform::Uart16550::kCom1, uint8_t(Value));
                }});
  }
};

TEST_F(PortFixture, PortRoutinesIssueOneAccessOfTheirWidth) {
  EXPECT_EQ(ReadPort8(0x81), 0x44);
  EXPECT_EQ(ReadPort16(0x82), 0x3344);
  EXPECT_EQ(ReadPort32(0x84), 0x11223344u);
  EXPECT_EQ(WritePort8(0x88, 0xA5), 0xA5);
  EXPECT_EQ(WritePort16(0x8A, 0xBEEF), 0xBEEF);
  EXPECT_EQ(WritePort32(0x8C, 0xCAFEF00Du), 0xCAFEF00Du);
  EXPECT_EQ(Log, (std::vector<Access>{{'r', 0x81, 1, 0},
                                      {'r', 0x82, 2, 0},
                                      {'r', 0x84, 4, 0},
                                      {'w', 0x88, 1, 0xA5},
                                      {'w', 0x8A, 2, 0xBEEF},
                                      {'w', 0x8C, 4, 0xCAFEF00Du}}));
}

TEST_F(PortFixture, SixtyFourBitPortAccessTouchesNoPortAndGivesZero) {
  EXPECT_EQ(ReadPort64(0x80), 0u);
  EXPECT_EQ(WritePort64(0x80, 0x0102030405060708ull), 0u);
  // The zero results alone would not prove that the bus was left alone; the empty log does.
  EXPECT_TRUE(Log.empty());
}

TEST_F(PortFixture, DebugUartGetsTheLatchSequenceAndEndsAt115200Baud) {
  ASSERT_EQ(StartDebugOutput(nullptr, nullptr), EFI_SUCCESS);
  // 0x87 is the latch bit 0x80 with line control 0x07. The divisor 1 follows as high byte 0x00 and
  // low byte 0x01, and the final 0x07 closes the latch.
  EXPECT_EQ(Log, (std::vector<Access>{{'w', 0x3FB, 1, 0x87},
                                      {'w', 0x3F9, 1, 0x00},
                                      {'w', 0x3F8, 1, 0x01},
                                      {'w', 0x3FB, 1, 0x07}}));
  EXPECT_EQ(platform::DebugUart().LineControl(), 0x07);
  EXPECT_EQ(platform::DebugUart().Divisor(), 1);
}

TEST(MappedIo, LoadsAndStoresExactlyTheWidth) {
  alignas(8) uint8_t Bytes[16] = {};
  for (int I = 0; I < 16; ++I) {
    // Each byte holds 0xF0 plus its index, so a value read shows which bytes were loaded: 16 bits
    // at offset 2 give 0xF3F2 in little-endian order.
    Bytes[I] = uint8_t(0xF0 + I);
  }
  auto At = [&](int Offset) { return UINTN(Bytes + Offset); };
  EXPECT_EQ(ReadMapped8(At(1)), 0xF1);
  EXPECT_EQ(ReadMapped16(At(2)), 0xF3F2);
  EXPECT_EQ(ReadMapped32(At(4)), 0xF7F6F5F4u);
  EXPECT_EQ(ReadMapped64(At(8)), 0xFFFEFDFCFBFAF9F8ull);

  EXPECT_EQ(WriteMapped8(At(0), 0x01), 0x01);
  EXPECT_EQ(WriteMapped16(At(2), 0x0302), 0x0302);
  EXPECT_EQ(WriteMapped32(At(4), 0x07060504u), 0x07060504u);
  EXPECT_EQ(WriteMapped64(At(8), 0x0F0E0D0C0B0A0908ull), 0x0F0E0D0C0B0A0908ull);
  // Byte 1 still holds 0xF1, which shows that the 8-bit store at offset 0 did not spill into its
  // neighbour.
  const uint8_t Expected[16] = {0x01, 0xF1, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 16), std::vector<uint8_t>(Expected, Expected + 16));
}

} // namespace
