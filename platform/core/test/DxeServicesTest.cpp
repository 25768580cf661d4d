// The DXE services table: the memory and I/O space maps, adding, allocating, freeing and removing
// ranges, attributes and capabilities.
#include "pi/DxeServices.h"
#include "platform/core/Memory.h"
#include "platform/core/Misc.h"
#include "platform/core/test/CoreFixture.h"

namespace platform::test {
namespace {

// Exercises the DXE services through the table that the platform publishes in its configuration
// table, as a client would find it. SetUp builds a new platform for each test and looks the table
// up, and the tests then change the memory or I/O map and read descriptors back to see how ranges
// split, merge and change owner. The steps within a test build on each other: later expectations
// depend on which ranges earlier steps added, allocated or freed.
class DxeServicesTest : public CoreTest {
protected:
  // The base SetUp must come first, since it creates the platform whose configuration table is
  // searched. A failed assertion here keeps the test body from running with a null Dxe.
  void SetUp() override {
    CoreTest::SetUp();
    Dxe = static_cast<DXE_SERVICES *>(FindConfigurationTable(DXE_SERVICES_TABLE_GUID));
    ASSERT_NE(Dxe, nullptr);
    ASSERT_EQ(Dxe->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  }

  // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // function that returns one. On failure the test goes on with whatever D holds, zeros if the
  // service wrote nothing.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Memory(uint64_t Address) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR D{};
    EXPECT_EQ(Dxe->GetMemorySpaceDescriptor(Address, &D), EFI_SUCCESS);
    return D;
  }

  DXE_SERVICES *Dxe = nullptr;
  // Only the addresses of these two tags matter: they give distinct, non-null handles to compare
  // with what the descriptors report.
  int ImageTag = 0;
  int DeviceTag = 0;
  EFI_HANDLE Image = &ImageTag;
  EFI_HANDLE Device = &DeviceTag;
};

TEST_F(DxeServicesTest, MemorySpaceDescribesTheRamAndKeepsAttributes) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR D{};
  ASSERT_EQ(Dxe->GetMemorySpaceDescriptor(RamBase() + 0x5000, &D), EFI_SUCCESS);
  EXPECT_EQ(D.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_EQ(D.BaseAddress, RamBase());
  EXPECT_EQ(D.Length, RamSize());
  EXPECT_NE(D.Capabilities & EFI_MEMORY_XP, 0u);
  ASSERT_EQ(Dxe->GetMemorySpaceDescriptor(0x1000, &D), EFI_SUCCESS);
  EXPECT_EQ(D.GcdMemoryType, EfiGcdMemoryTypeNonExistent);

  // Setting attributes on part of the RAM must split its descriptor. The lookup one page into the
  // changed part has to return exactly the 0x3000 bytes from At, not the whole RAM.
  uint64_t At = RamBase() + 0x10000;
  ASSERT_EQ(Dxe->SetMemorySpaceAttributes(At, 0x3000, EFI_MEMORY_WB | EFI_MEMORY_XP), EFI_SUCCESS);
  ASSERT_EQ(Dxe->GetMemorySpaceDescriptor(At + 0x1000, &D), EFI_SUCCESS);
  EXPECT_EQ(D.BaseAddress, At);
  EXPECT_EQ(D.Length, 0x3000u);
  EXPECT_EQ(D.Attributes, EFI_MEMORY_WB | EFI_MEMORY_XP);
  // Three different refusals: an attribute outside the range's capabilities, a base that is not
  // page aligned, and a range where no memory exists.
  EXPECT_EQ(Dxe->SetMemorySpaceAttributes(At, 0x3000, EFI_MEMORY_UCE), EFI_UNSUPPORTED);
  EXPECT_EQ(Dxe->SetMemorySpaceAttributes(At + 1, 0x1000, EFI_MEMORY_WB), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dxe->SetMemorySpaceAttributes(0x1000, 0x1000, EFI_MEMORY_WB), EFI_NOT_FOUND);

  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = nullptr;
  ASSERT_EQ(Dxe->GetMemorySpaceMap(&Count, &Map), EFI_SUCCESS);
  // Each descriptor must start where the previous one ended, so the map has no gaps or overlaps
  // from address 0 up to 2^48, with non-existent space described too.
  uint64_t Next = 0;
  for (UINTN I = 0; I < Count; ++I) {
    EXPECT_EQ(Map[I].BaseAddress, Next);
    Next += Map[I].Length;
  }
  EXPECT_EQ(Next, uint64_t(1) << 48);
  // The map comes from pool and belongs to the caller.
  EXPECT_EQ(Bs->FreePool(Map), EFI_SUCCESS);
}

// A range of 1 MiB, from 0xFE000000 up to but not including 0xFE100000, that nothing occupies
// until the test adds it.
constexpr uint64_t kMmio = 0xFE000000;
constexpr uint64_t kMmioSize = 0x100000;

TEST_F(DxeServicesTest, AddedMemoryMappedIoCanBeAllocatedFreedAndRemoved) {
  ASSERT_EQ(Dxe->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kMmio, kMmioSize, EFI_MEMORY_UC),
            EFI_SUCCESS);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR D = Memory(kMmio + 0x1000);
  EXPECT_EQ(D.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(D.BaseAddress, kMmio);
  EXPECT_EQ(D.Length, kMmioSize);
  EXPECT_EQ(D.Capabilities, EFI_MEMORY_UC);

  struct AddCase {
    const char *Name;
    EFI_GCD_MEMORY_TYPE Type;
    uint64_t Base;
    uint64_t Length;
    EFI_STATUS Expected;
  };
  // Every row must be refused. The first one starts a page below the added range and ends a page
  // inside it, so a partial overlap is enough for EFI_ACCESS_DENIED.
  const AddCase Adds[] = {
      {"overlapping", EfiGcdMemoryTypeMemoryMappedIo, kMmio - 0x1000, 0x2000, EFI_ACCESS_DENIED},
      {"over the RAM", EfiGcdMemoryTypeReserved, RamBase(), 0x1000, EFI_ACCESS_DENIED},
      {"system memory the RAM does not back", EfiGcdMemoryTypeSystemMemory, 0x10000000000, 0x1000,
       EFI_UNSUPPORTED},
      {"beyond the address width", EfiGcdMemoryTypeMemoryMappedIo, uint64_t(1) << 48, 0x1000,
       EFI_UNSUPPORTED},
      {"unaligned", EfiGcdMemoryTypeMemoryMappedIo, 0xFD000800, 0x1000, EFI_INVALID_PARAMETER},
      {"non-existent type", EfiGcdMemoryTypeNonExistent, 0xFD000000, 0x1000, EFI_INVALID_PARAMETER},
  };
  for (const AddCase &C : Adds) {
    EXPECT_EQ(Dxe->AddMemorySpace(C.Type, C.Base, C.Length, 0), C.Expected) << C.Name;
  }

  EFI_PHYSICAL_ADDRESS Low = 0, High = 0, Fixed = kMmio + 0x40000;
  // The alignment argument is a power of two exponent: 16 asks for a multiple of 0x10000. The base
  // of the range already is one, so the first block lands right on it.
  ASSERT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp,
                                     EfiGcdMemoryTypeMemoryMappedIo, 16, 0x2000, &Low, Image,
                                     Device),
            EFI_SUCCESS);
  EXPECT_EQ(Low, kMmio);
  ASSERT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchTopDown, EfiGcdMemoryTypeMemoryMappedIo,
                                     0, 0x3000, &High, Image, Device),
            EFI_SUCCESS);
  // The top-down search takes the end of the range: 0xFE100000 - 0x3000 = 0xFE0FD000.
  EXPECT_EQ(High, kMmio + kMmioSize - 0x3000);
  ASSERT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0,
                                     0x1000, &Fixed, Image, nullptr),
            EFI_SUCCESS);
  // The fixed page must have a descriptor of its own, with the image as owner and no device, since
  // null was passed for the device.
  D = Memory(Fixed);
  EXPECT_EQ(D.ImageHandle, Image);
  EXPECT_EQ(D.DeviceHandle, nullptr);
  EXPECT_EQ(D.Length, 0x1000u);
  // The next bottom-up allocation with 64 KiB alignment skips the first one.
  EFI_PHYSICAL_ADDRESS Next = 0;
  ASSERT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp,
                                     EfiGcdMemoryTypeMemoryMappedIo, 16, 0x1000, &Next, Image,
                                     Device),
            EFI_SUCCESS);
  // The first free address is 0xFE002000, which rounds up to 0xFE010000.
  EXPECT_EQ(Next, kMmio + 0x10000);

  // An allocation at an address that is already taken reports EFI_NOT_FOUND, the same status as a
  // search that finds no room.
  EFI_PHYSICAL_ADDRESS Taken = Fixed;
  EXPECT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0,
                                     0x1000, &Taken, Image, nullptr),
            EFI_NOT_FOUND);
  // The limit lies just under the added range, so the search has no memory mapped I/O to choose
  // from.
  EFI_PHYSICAL_ADDRESS Below = kMmio - 1;
  EXPECT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateMaxAddressSearchTopDown,
                                     EfiGcdMemoryTypeMemoryMappedIo, 0, 0x1000, &Below, Image,
                                     nullptr),
            EFI_NOT_FOUND);
  // The image handle is required, while the device handle may be null, as the allocation of Fixed
  // showed.
  EFI_PHYSICAL_ADDRESS Any = 0;
  EXPECT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp,
                                     EfiGcdMemoryTypeMemoryMappedIo, 0, 0x1000, &Any, nullptr,
                                     nullptr),
            EFI_INVALID_PARAMETER);
  // The RAM belongs to the page services.
  EXPECT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory,
                                     0, 0x1000, &Any, Image, nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Dxe->FreeMemorySpace(RamBase(), 0x1000), EFI_ACCESS_DENIED);
  EXPECT_EQ(Dxe->RemoveMemorySpace(RamBase(), 0x1000), EFI_ACCESS_DENIED);

  // Four blocks are still allocated, and the range cannot be removed while any part of it is in
  // use.
  EXPECT_EQ(Dxe->RemoveMemorySpace(kMmio, kMmioSize), EFI_ACCESS_DENIED);
  EXPECT_EQ(Dxe->FreeMemorySpace(Fixed, 0x1000), EFI_SUCCESS);
  // A second free of the same page finds no allocation there.
  EXPECT_EQ(Dxe->FreeMemorySpace(Fixed, 0x1000), EFI_NOT_FOUND);
  for (auto [At, Length] :
       {std::pair<uint64_t, uint64_t>{Low, 0x2000}, {High, 0x3000}, {Next, 0x1000}}) {
    EXPECT_EQ(Dxe->FreeMemorySpace(At, Length), EFI_SUCCESS);
  }
  // With all four blocks freed, the whole range can go in one call although it had been split. Its
  // addresses are non-existent again, so a second removal finds nothing.
  EXPECT_EQ(Dxe->RemoveMemorySpace(kMmio, kMmioSize), EFI_SUCCESS);
  EXPECT_EQ(Memory(kMmio).GcdMemoryType, EfiGcdMemoryTypeNonExistent);
  EXPECT_EQ(Dxe->RemoveMemorySpace(kMmio, kMmioSize), EFI_NOT_FOUND);
}

// The I/O space starts as one free range of 0x10000 ports, so adding ports inside it is denied and
// port 0x10000 is the first one outside.
TEST_F(DxeServicesTest, IoSpaceIsThePortRangeAndPortsCanBeClaimed) {
  EFI_GCD_IO_SPACE_DESCRIPTOR Io{};
  ASSERT_EQ(Dxe->GetIoSpaceDescriptor(0x3F8, &Io), EFI_SUCCESS);
  EXPECT_EQ(Io.GcdIoType, EfiGcdIoTypeIo);
  EXPECT_EQ(Io.BaseAddress, 0u);
  EXPECT_EQ(Io.Length, 0x10000u);
  EXPECT_EQ(Dxe->GetIoSpaceDescriptor(0x10000, &Io), EFI_NOT_FOUND);
  EXPECT_EQ(Dxe->AddIoSpace(EfiGcdIoTypeIo, 0x3F8, 8), EFI_ACCESS_DENIED);

  EFI_PHYSICAL_ADDRESS Uart = 0x3F8;
  ASSERT_EQ(Dxe->AllocateIoSpace(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 0, 8, &Uart, Image, Device),
            EFI_SUCCESS);
  // A lookup in the middle of the claimed ports returns the block of eight that starts at 0x3F8,
  // with both owners.
  ASSERT_EQ(Dxe->GetIoSpaceDescriptor(0x3FA, &Io), EFI_SUCCESS);
  EXPECT_EQ(Io.BaseAddress, 0x3F8u);
  EXPECT_EQ(Io.Length, 8u);
  EXPECT_EQ(Io.ImageHandle, Image);
  EXPECT_EQ(Io.DeviceHandle, Device);
  // 0x3FC lies inside the claimed ports 0x3F8 to 0x3FF, so even two ports there are refused.
  EFI_PHYSICAL_ADDRESS Again = 0x3FC;
  EXPECT_EQ(
      Dxe->AllocateIoSpace(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 0, 2, &Again, Image, nullptr),
      EFI_NOT_FOUND);
  EFI_PHYSICAL_ADDRESS Top = 0;
  ASSERT_EQ(Dxe->AllocateIoSpace(EfiGcdAllocateAnySearchTopDown, EfiGcdIoTypeIo, 4, 0x20, &Top,
                                 Image, nullptr),
            EFI_SUCCESS);
  // 0x10000 - 0x20 = 0xFFE0, which already is a multiple of the 16 asked for by exponent 4.
  EXPECT_EQ(Top, 0xFFE0u);

  UINTN Count = 0;
  EFI_GCD_IO_SPACE_DESCRIPTOR *Map = nullptr;
  ASSERT_EQ(Dxe->GetIoSpaceMap(&Count, &Map), EFI_SUCCESS);
  EXPECT_EQ(Count, 4u); // free, the UART, free, the top block
  EXPECT_EQ(Bs->FreePool(Map), EFI_SUCCESS);

  // Claimed ports have to be freed before they can be removed.
  EXPECT_EQ(Dxe->RemoveIoSpace(0x3F8, 8), EFI_ACCESS_DENIED);
  EXPECT_EQ(Dxe->FreeIoSpace(0x3F8, 8), EFI_SUCCESS);
  EXPECT_EQ(Dxe->FreeIoSpace(0xFFE0, 0x20), EFI_SUCCESS);
  ASSERT_EQ(Dxe->GetIoSpaceMap(&Count, &Map), EFI_SUCCESS);
  // Freeing both blocks must merge the four descriptors back into the single one the test started
  // with.
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(Bs->FreePool(Map), EFI_SUCCESS);
  // Nothing waits to be dispatched, scheduled or trusted.
  EXPECT_EQ(Dxe->Dispatch(), EFI_NOT_FOUND);
  EXPECT_EQ(Dxe->Schedule(nullptr, &DXE_SERVICES_TABLE_GUID), EFI_NOT_FOUND);
}

} // namespace
} // namespace platform::test
