// The snapshot reader and the services over it: configuration access through the root bridge
// and PCI I/O, the bridge's descriptors, and accesses that land in the emulated windows only.
#include "platform/pci/PciServices.h"
#include "pi/CpuIo2.h"
#include "platform/core/Platform.h"
#include "platform/startup/Startup.h"
#include "uefi/protocol/PciIo.h"
#include "uefi/protocol/PciRootBridgeIo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::PciFunctionSpace;

// A row of 16 bytes at Offset, each byte Offset + its index.
std::string Row(unsigned Offset) {
  char Text[80];
  int N = std::snprintf(Text, sizeof(Text), "%03x:", Offset);
  for (unsigned I = 0; I < 16; ++I) {
    // The mask makes the pattern repeat every 256 bytes: offset 0x104 holds 0x04. Expected values
    // in the tests below follow from this.
    N += std::snprintf(Text + N, sizeof(Text) - N, " %02x", (Offset + I) & 0xFF);
  }
  return std::string(Text) + "\n";
}

// Consecutive rows from offset 0, so Rows(4) is the 64-byte minimum, Rows(256) a whole space, and
// Rows(257) adds a row labelled "1000:".
std::string Rows(unsigned Count) {
  std::string Text;
  for (unsigned I = 0; I < Count; ++I) {
    Text += Row(I * 16);
  }
  return Text;
}

TEST(PciSnapshot, ReadsLspciRowsAndRefusesMalformedText) {
  struct Case {
    const char *Name;
    std::string Text;
    bool Accepted;
  };
  // Refused texts stay close to valid ones, so that the rule named is what stops them. The skipped
  // row still leaves four rows, enough for the minimum length, and fails because offset 32 arrives
  // when 16 is due.
  const std::vector<Case> Cases = {
      {"short form, 64 bytes", "00:1f.3 Audio device: X\n" + Rows(4), true},
      {"domain form, 4096 bytes", "0001:02:03.4 Bridge\n" + Rows(256), true},
      {"bytes before a function", Rows(4), false},
      {"a row skipped", "00:00.0 Host\n" + Row(0) + Row(32) + Row(48) + Row(64), false},
      {"a row past 4096", "00:00.0 Host\n" + Rows(257), false},
      {"device 0x20", "00:20.0 Host\n" + Rows(4), false},
      {"function 8", "00:00.8 Host\n" + Rows(4), false},
      {"fewer than 64 bytes", "00:00.0 Host\n" + Rows(3), false},
      {"a function twice", "00:00.0 A\n" + Rows(4) + "00:00.0 B\n" + Rows(4), false},
      {"a short row", "00:00.0 Host\n000: 00 11\n", false},
      {"not a byte",
       "00:00.0 Host\n" + Rows(3) + "030: zz 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f\n",
       false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<PciFunctionSpace> Functions;
    std::string Error;
    EXPECT_EQ(platform::ParsePciSnapshotText(C.Text, Functions, Error), C.Accepted) << Error;
  }
  std::vector<PciFunctionSpace> Functions;
  std::string Error;
  ASSERT_TRUE(platform::ParsePciSnapshotText("0001:02:03.4 Bridge\n" + Rows(16), Functions, Error));
  ASSERT_EQ(Functions.size(), 1u);
  EXPECT_EQ(Functions[0].Segment, 1u);
  EXPECT_EQ(Functions[0].Bus, 2u);
  EXPECT_EQ(Functions[0].Device, 3u);
  EXPECT_EQ(Functions[0].Function, 4u);
  // This 0xFF is the pattern's own last byte. At 0x100 the pattern would start again at 0x00, so
  // the 0xFF there can only be the filler.
  EXPECT_EQ(Functions[0].Bytes[0xFF], 0xFF);
  EXPECT_EQ(Functions[0].Bytes[0x42], 0x42);
  EXPECT_EQ(Functions[0].Bytes[0x100], 0xFF); // past the snapshot
}

TEST(PciSnapshot, ReadsTheHostFolderLayoutAndSkipsWhatItCannotUse) {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char Template[] = "/tmp/pcihostXXXXXX";
  ASSERT_NE(mkdtemp(Template), nullptr);
  std::string Root = Template;
  auto Put = [&](const std::string &Name, size_t Bytes) {
    std::string Dir = Root + "/" + Name;
    ASSERT_EQ(mkdir(Dir.c_str(), 0755), 0);
    std::string Data(Bytes, '\0');
    for (size_t I = 0; I < Bytes; ++I) {
      Data[I] = char(I);
    }
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the folder is read.
    std::ofstream(Dir + "/config", std::ios::binary) << Data;
  };
  Put("0000:00:1f.3", 256);
  Put("0001:02:00.0", 4096);
  Put("0000:00:02.0", 32);    // shorter than a header: left out
  Put("not-a-function", 256); // not a location: left out
  std::vector<PciFunctionSpace> Functions = platform::ReadHostPciFunctions(Root);
  // The results come in name order. "0000:00:02.0" would sort first but is too short, which leaves
  // 1f.3 at index 0 and the segment 1 function at index 1.
  ASSERT_EQ(Functions.size(), 2u);
  EXPECT_EQ(Functions[0].Device, 0x1Fu);
  EXPECT_EQ(Functions[0].Function, 3u);
  EXPECT_EQ(Functions[0].Length, 256u);
  EXPECT_EQ(Functions[0].Bytes[0x100], 0xFF);
  EXPECT_EQ(Functions[1].Segment, 1u);
  EXPECT_EQ(Functions[1].Bus, 2u);
  EXPECT_EQ(Functions[1].Bytes[0x123], 0x23);
  std::filesystem::remove_all(Root);
}

// Gives each test a new platform whose snapshot is one function, 00:02.0, with all 4096 bytes
// patterned. With a single function and a single segment, LocateProtocol has just one PCI I/O
// instance and one root bridge to find.
class PciServicesTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::vector<PciFunctionSpace> Functions;
    std::string Error;
    ASSERT_TRUE(platform::ParsePciSnapshotText("00:02.0 Ethernet\n" + Rows(256), Functions, Error))
        << Error;
    // The snapshot is taken up by the next installation of the PCI services, so it must be set
    // before the platform is created.
    platform::SetPciFunctions(Functions);
    P = &platform::CreatePlatform();
    BS = P->SystemTable.BootServices;
    ASSERT_EQ(BS->LocateProtocol(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr,
                                 reinterpret_cast<VOID **>(&Bridge)),
              EFI_SUCCESS);
    ASSERT_EQ(
        BS->LocateProtocol(&EFI_CPU_IO2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&CpuIo)),
        EFI_SUCCESS);
  }
  // Drops the snapshot so that a platform created later in this process does not inherit the
  // function.
  void TearDown() override { platform::SetPciFunctions({}); }

  platform::Platform *P = nullptr;
  EFI_BOOT_SERVICES *BS = nullptr;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = nullptr;
  EFI_CPU_IO2_PROTOCOL *CpuIo = nullptr;
};

TEST_F(PciServicesTest, ConfigurationReadsReachTheExtendedSpaceAndAbsentFunctionsReadAllOnes) {
  UINT32 Value = 0;
  ASSERT_EQ(Bridge->Pci.Read(Bridge, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 2, 0, 0x40), 1, &Value),
            EFI_SUCCESS);
  // Bytes 40 41 42 43 read as one little-endian value.
  EXPECT_EQ(Value, 0x43424140u);
  // The register field of EFI_PCI_ADDRESS holds only 8 bits, so offsets from 0x100 up go into the
  // upper 32 bits of the address. Offset 0x104 holds 04 05 06 07.
  UINT64 Extended = EFI_PCI_ADDRESS(0, 2, 0, 0) | (UINT64(0x104) << 32);
  ASSERT_EQ(Bridge->Pci.Read(Bridge, EfiPciWidthUint32, Extended, 1, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x07060504u);
  ASSERT_EQ(Bridge->Pci.Read(Bridge, EfiPciWidthUint16, EFI_PCI_ADDRESS(0, 3, 0, 0), 1, &Value),
            EFI_SUCCESS);
  // A 16-bit read fills only the low half of Value; the upper half is still left from the read
  // before, hence the mask.
  EXPECT_EQ(Value & 0xFFFF, 0xFFFFu);
  // Four bytes from 0xFFE would end at 0x1002, two past the space.
  UINT64 PastEnd = EFI_PCI_ADDRESS(0, 2, 0, 0) | (UINT64(0xFFE) << 32);
  EXPECT_EQ(Bridge->Pci.Read(Bridge, EfiPciWidthUint32, PastEnd, 1, &Value), EFI_INVALID_PARAMETER);

  // The function's PCI I/O sees the same space, and a write through it reaches the bridge.
  EFI_PCI_IO_PROTOCOL *Io = nullptr;
  ASSERT_EQ(BS->LocateProtocol(&EFI_PCI_IO_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Io)),
            EFI_SUCCESS);
  // Starting from 9 shows that the zeros expected below were really written by GetLocation.
  UINTN Seg = 9, Bus = 9, Dev = 9, Fn = 9;
  ASSERT_EQ(Io->GetLocation(Io, &Seg, &Bus, &Dev, &Fn), EFI_SUCCESS);
  EXPECT_EQ(Seg + Bus + Fn, 0u);
  EXPECT_EQ(Dev, 2u);
  // The pattern holds 0x0504 at offset 4, so reading 0x0006 back through the bridge proves that
  // both protocols share one space.
  UINT16 Command = 0x0006;
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint16, 4, 1, &Command), EFI_SUCCESS);
  ASSERT_EQ(Bridge->Pci.Read(Bridge, EfiPciWidthUint16, EFI_PCI_ADDRESS(0, 2, 0, 4), 1, &Value),
            EFI_SUCCESS);
  EXPECT_EQ(Value & 0xFFFF, 0x0006u);
}

TEST_F(PciServicesTest, TheBridgeAnswersBusMemoryAndIoDescriptors) {
  VOID *Resources = nullptr;
  ASSERT_EQ(Bridge->Configuration(Bridge, &Resources), EFI_SUCCESS);
  auto *D = static_cast<const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *>(Resources);
  // The order matters as well as the values, since the loop walks the descriptors in step with
  // this table. Max is the last address included: 0xC00FFFFF for memory and 0xC0FF for ports.
  const struct {
    UINT8 Type;
    UINT64 Min, Max;
  } Expected[] = {{ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0xFF},
                  {ACPI_ADDRESS_SPACE_TYPE_MEM, platform::kPciMmioBase,
                   platform::kPciMmioBase + platform::kPciMmioSize - 1},
                  {ACPI_ADDRESS_SPACE_TYPE_IO, platform::kPciPortBase,
                   platform::kPciPortBase + platform::kPciPortCount - 1u}};
  for (const auto &E : Expected) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Copy;
    std::memcpy(&Copy, D, sizeof(Copy)); // the descriptors are packed
    EXPECT_EQ(Copy.Desc, ACPI_ADDRESS_SPACE_DESCRIPTOR);
    EXPECT_EQ(Copy.ResType, E.Type);
    // EXPECT_EQ takes its arguments by reference, so the packed fields are first read into aligned
    // locals.
    UINT64 Min = Copy.AddrRangeMin, Max = Copy.AddrRangeMax;
    EXPECT_EQ(Min, E.Min);
    EXPECT_EQ(Max, E.Max);
    ++D;
  }
  // Three steps of D have passed the three descriptors, so it now points at the end tag that
  // closes the list.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(D)[0], ACPI_END_TAG_DESCRIPTOR);
}

TEST_F(PciServicesTest, WritesLandInTheirWindowOnlyAndAreRecorded) {
  UINT32 Value = 0xA1B2C3D4;
  ASSERT_EQ(Bridge->Mem.Write(Bridge, EfiPciWidthUint32, platform::kPciMmioBase + 0x10, 1, &Value),
            EFI_SUCCESS);
  // The read covers window offsets 0x04 to 0x1B, so the write at 0x10 shows up at index 12, low
  // byte first. The zeros on both sides prove that its neighbours were left alone.
  UINT8 Around[24] = {};
  ASSERT_EQ(Bridge->Mem.Read(Bridge, EfiPciWidthUint8, platform::kPciMmioBase + 4, 24, Around),
            EFI_SUCCESS);
  const UINT8 Want[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(std::memcmp(Around, Want, sizeof(Want)), 0);
  const auto &Log = platform::PciAccesses();
  // Installing the services clears the record, so entry 0 is the write above and the reads come
  // after it.
  ASSERT_FALSE(Log.empty());
  EXPECT_TRUE(Log[0].Write);
  EXPECT_EQ(Log[0].Address, platform::kPciMmioBase + 0x10);
  EXPECT_EQ(Log[0].Width, 4u);
  EXPECT_EQ(Log[0].Value, 0xA1B2C3D4u);

  // The bridge refuses what it does not decode; CPU I/O serves the platform window and RAM.
  EXPECT_EQ(Bridge->Mem.Write(Bridge, EfiPciWidthUint32, platform::kPlatformMmioBase, 1, &Value),
            EFI_UNSUPPORTED);
  // The access starts inside the window but its last two bytes fall outside, and it is refused as
  // a whole.
  EXPECT_EQ(Bridge->Mem.Write(Bridge, EfiPciWidthUint32,
                              platform::kPciMmioBase + platform::kPciMmioSize - 2, 1, &Value),
            EFI_UNSUPPORTED);
  ASSERT_EQ(
      CpuIo->Mem.Write(CpuIo, EfiCpuIoWidthUint32, platform::kPlatformMmioBase + 8, 1, &Value),
      EFI_SUCCESS);
  UINT32 Back = 0;
  ASSERT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint32, platform::kPlatformMmioBase + 8, 1, &Back),
            EFI_SUCCESS);
  EXPECT_EQ(Back, Value);
  // CPU I/O has limits too: this address is in neither the RAM nor a window.
  EXPECT_EQ(CpuIo->Mem.Read(CpuIo, EfiCpuIoWidthUint32, 0x1000, 1, &Back), EFI_UNSUPPORTED);

  // Ports: the bridge decodes its window; CPU I/O reaches every port; 8-byte port access is none.
  UINT16 Port = 0xBEEF;
  // Port 0xC002 takes 0xEF and port 0xC003 takes 0xBE. Reading the second one through CPU I/O
  // shows that both protocols reach the same port device.
  ASSERT_EQ(Bridge->Io.Write(Bridge, EfiPciWidthUint16, platform::kPciPortBase + 2, 1, &Port),
            EFI_SUCCESS);
  UINT8 Low = 0;
  ASSERT_EQ(CpuIo->Io.Read(CpuIo, EfiCpuIoWidthUint8, platform::kPciPortBase + 3, 1, &Low),
            EFI_SUCCESS);
  EXPECT_EQ(Low, 0xBE);
  // Port 0x70 lies outside the bridge's 0xC000 to 0xC0FF, even though the port bus has a device
  // there.
  EXPECT_EQ(Bridge->Io.Read(Bridge, EfiPciWidthUint8, 0x70, 1, &Low), EFI_UNSUPPORTED);
  UINT64 Wide = 0;
  EXPECT_EQ(CpuIo->Io.Read(CpuIo, EfiCpuIoWidthUint64, platform::kPciPortBase, 1, &Wide),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform::PciAccesses().back().Space, platform::PciSpace::Port);
}

TEST_F(PciServicesTest, PciIoReachesItsBarsInTheWindows) {
  EFI_PCI_IO_PROTOCOL *Io = nullptr;
  ASSERT_EQ(BS->LocateProtocol(&EFI_PCI_IO_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Io)),
            EFI_SUCCESS);
  // A type 0 header with BAR0 at the MMIO window, BAR1 an I/O BAR at the port window and BAR2
  // left unset.
  UINT8 HeaderType = 0;
  // The snapshot's pattern leaves 0x0E in this byte, which is not a type 0 header, so it is
  // cleared before the BARs are used.
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint8, 0x0E, 1, &HeaderType), EFI_SUCCESS);
  // Bit 0 set marks an I/O BAR, so BAR1 holds 0xC001 for port base 0xC000. BAR0's low bits are
  // clear, which makes it a 32-bit memory BAR.
  UINT32 Bars[3] = {UINT32(platform::kPciMmioBase), UINT32(platform::kPciPortBase) | 1, 0};
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint32, 0x10, 3, Bars), EFI_SUCCESS);
  UINT32 Value = 0x5A5A1234;
  // BAR0 plus offset 0x20 is 0xC0000020, the address the bridge then reads directly.
  ASSERT_EQ(Io->Mem.Write(Io, EfiPciIoWidthUint32, 0, 0x20, 1, &Value), EFI_SUCCESS);
  UINT32 Back = 0;
  ASSERT_EQ(Bridge->Mem.Read(Bridge, EfiPciWidthUint32, platform::kPciMmioBase + 0x20, 1, &Back),
            EFI_SUCCESS);
  EXPECT_EQ(Back, Value);
  UINT8 Port = 0x77;
  // BAR1's flag bit is not part of the address: offset 5 lands on port 0xC005, not 0xC006.
  ASSERT_EQ(Io->Io.Write(Io, EfiPciIoWidthUint8, 1, 5, 1, &Port), EFI_SUCCESS);
  UINT8 PortBack = 0;
  ASSERT_EQ(CpuIo->Io.Read(CpuIo, EfiCpuIoWidthUint8, platform::kPciPortBase + 5, 1, &PortBack),
            EFI_SUCCESS);
  EXPECT_EQ(PortBack, 0x77);
  // Three ways to name an unusable BAR: one that is unset, a memory BAR used for port access, and
  // index 6, past the six BARs of a type 0 header.
  EXPECT_EQ(Io->Mem.Read(Io, EfiPciIoWidthUint32, 2, 0, 1, &Back), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->Io.Read(Io, EfiPciIoWidthUint8, 0, 0, 1, &PortBack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->Mem.Read(Io, EfiPciIoWidthUint32, 6, 0, 1, &Back), EFI_INVALID_PARAMETER);
}

TEST_F(PciServicesTest, TheMemoryWindowHoldsItsPatternAtItsAddress) {
  // A plain pointer works because the platform maps this window as real memory at a fixed address;
  // no protocol is involved.
  auto *Window = reinterpret_cast<const UINT8 *>(platform::kPciMemoryWindowBase);
  // Offset 0x1234 checks the part of the formula that uses the high offset bits: its byte is 0x5D
  // ^ 0x12 = 0x4F, while offset 0x34 holds 0x5D. The last offset shows that the window is filled
  // to its end.
  for (UINT64 I :
       {UINT64(0), UINT64(1), UINT64(0x1234), UINT64(platform::kPciMemoryWindowSize - 1)}) {
    EXPECT_EQ(Window[I], platform::PciMemoryWindowByte(I));
  }
}

} // namespace
